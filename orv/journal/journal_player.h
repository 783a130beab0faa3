#pragma once

#include <cstdint>
#include <string>

#include "orv/core/archive.h"
#include "orv/core/value_visits.h"

namespace orv {

class GJournalBuffer;
class GJournalRecorder;

/// Plays values recorded by a `GJournalRecorder` back into an atom of the same class, reading
/// the buffer from its cursor in the order the atom describes its fields.
///
/// A copied handle or link refers to the recorded atom with the recorded mode, except that it
/// keeps its own `readOnly` bit (or becomes read-only when the journal forces it) and never
/// takes `noticed`. A reference that names the recorded atom already is only switched to the
/// new mode, and only when the mode differs; one that names another atom is emptied, switched
/// and then given the recorded atom. A handle array's atoms stay alive while it is rewritten.
///
/// Every visit throws `std::out_of_range` when the buffer holds less than the visit reads (an
/// atom described in another shape than it was recorded), and passes on the errors of the
/// fields it resizes.
class GJournalPlayer : public GValueVisits<GJournalPlayer> {
public:
    /// Reads `buffer`. When `recorder` is given, the player sets its visit mode too; when
    /// `forceReadOnly` is given and true, every copied reference becomes read-only.
    explicit GJournalPlayer(GJournalBuffer& buffer, GJournalRecorder* recorder = nullptr,
                            const bool* forceReadOnly = nullptr) noexcept
        : GValueVisits(GArchiveKind::player, GVisitMode::contents),
          buffer_(buffer),
          recorder_(recorder),
          forceReadOnly_(forceReadOnly) {}

    /// Sets this player's visit mode and its recorder's.
    GArchive& setVisitMode(GVisitMode mode) override;

    /// The mode a copied reference takes: the field's own `readOnly` bit (or `readOnly` when
    /// forced), with the recorded mode's other bits except `noticed`.
    std::uint8_t playedMode(std::uint8_t fieldMode, std::uint8_t recordedMode) const noexcept;

    GArchive& visitHandleArray(GHandleArray& array) override;
    GArchive& visitString(std::string& value) override;

    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandle(GAtomPtr& handle) override;

private:
    friend GValueVisitAccess;

    template <GValueKind K>
    void visitValue(GValueType<K>& value);
    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array);
    template <class Reference>
    void playReference(Reference& reference);

    GJournalBuffer& buffer_;
    GJournalRecorder* recorder_;
    const bool* forceReadOnly_;
};

extern template class GArrayVisits<GJournalPlayer>;
extern template class GValueVisits<GJournalPlayer>;

}  // namespace orv
