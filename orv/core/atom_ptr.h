#pragma once

#include <cstdint>

#include "orv/core/detail/counted_reference.h"
#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

/// A handle: a reference to an atom that may hold a counted access (normal or read-only) and
/// may join the atom's ring, through which the atom finds and notifies its holders.
///
/// Which of these it does is its mode (`GMode`): `GMode::normal` (counted, ring-linked) is the
/// usual field or stack handle; `GMode::pin` keeps an atom alive without opening it;
/// `GMode::ringOnly` hears about an atom without keeping it alive. The referent, holder, mode
/// and access are those every counted reference has; the ring is what a handle adds.
class GAtomPtr : public detail::CountedReference<GAtomPtr> {
public:
    /// A handle on `atom` (which may be null) with `mode`, held by `holder` (null on the stack).
    explicit GAtomPtr(GAtom* atom = nullptr, std::uint8_t mode = GMode::counted,
                      GAtom* holder = nullptr);
    /// A handle on `other`'s atom with `mode`: by default a ring-only one, which hears about the
    /// atom but does not keep it alive. The holder is not copied.
    GAtomPtr(const GAtomPtr& other, std::uint8_t mode = GMode::ringOnly);
    /// Takes over `other`'s atom, access, mode, holder and place in the ring; `other` is left
    /// empty with its mode.
    GAtomPtr(GAtomPtr&& other) noexcept;
    ~GAtomPtr();

    /// Refers to `other`'s atom with this handle's own mode.
    GAtomPtr& operator=(const GAtomPtr& other);
    /// Refers to `other`'s atom with this handle's own mode, then empties `other`.
    GAtomPtr& operator=(GAtomPtr&& other);
    GAtomPtr& operator=(GAtom* atom) {
        assign(atom);
        return *this;
    }

    using CountedReference::assign;
    /// As `assign(other.get())`, after clearing this handle's `noticed` bit.
    void assign(const GAtomPtr& other);

    /// Replaces a placeholder left by `unbind` with `atom`, taking the access and the ring place
    /// the mode calls for. Does nothing on an empty handle.
    void rebind(GAtom* atom);
    /// Releases the atom (leaving its ring) and stores the non-reference value `placeholder`
    /// in its place, such as a store number. Until `rebind`, the handle must not be used as a
    /// reference. Does nothing on an empty handle.
    void unbind(std::uintptr_t placeholder);

    /// The referent, which the handle must hold, as `operator->`.
    GAtom& operator*() const noexcept { return *operator->(); }

    /// Ring neighbours; null when the handle is not in a ring.
    GAtomPtr* next() const noexcept { return next_; }
    GAtomPtr* prev() const noexcept { return prev_; }
    bool isInRing() const noexcept { return next_ != nullptr; }

private:
    friend class detail::CountedReference<GAtomPtr>;
    friend struct detail::QuietLink;

    static constexpr bool kCountsEveryMode = false;
    void leaveRing() noexcept {
        if (isInRing()) unlinkFromRing();
    }
    void joinRing(std::uint8_t mode) {
        if (orv::belongsInRing(mode) && !isInRing()) linkIntoRing();
    }
    void linkIntoRing();
    void unlinkFromRing() noexcept;

    GAtomPtr* next_ = nullptr;
    GAtomPtr* prev_ = nullptr;
};

extern template class detail::CountedReference<GAtomPtr>;

}  // namespace orv
