#pragma once

namespace orv {

class GArchive;
class GAtom;
class GAtomPtr;
class GMember;

/// What a holder is told about one of its references: the referent, the member that handles
/// the event instead of the holder (null in the framework's own walks) and the holder's handle.
struct GReferentEvent {
    GAtom* referent = nullptr;
    GMember* member = nullptr;
    GAtomPtr* handle = nullptr;
};

/// An object embedded in an atom as a field (an item array, a container member). It describes
/// its own fields when the atom visits it with `visitStruct`, and may take referent events in
/// the atom's place.
class GMember {
public:
    virtual ~GMember() = default;

    virtual void describe(GArchive& archive);
    /// Keeps the handle and propagates a change of its holder when the handle has `propagate`;
    /// otherwise empties the handle.
    virtual void onReferentEvent(GReferentEvent& event);
    /// Empties the handle.
    virtual void onReadOnlyReferentEvent(GReferentEvent& event);

protected:
    GMember() = default;
    GMember(const GMember&) = default;
    GMember& operator=(const GMember&) = default;
};

}  // namespace orv
