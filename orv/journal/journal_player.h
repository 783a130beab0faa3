#pragma once

#include <cstdint>
#include <string>

#include "orv/core/archive.h"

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
class GJournalPlayer : public GArchive {
public:
    /// Reads `buffer`. When `recorder` is given, the player sets its visit mode too; when
    /// `forceReadOnly` is given and true, every copied reference becomes read-only.
    explicit GJournalPlayer(GJournalBuffer& buffer, GJournalRecorder* recorder = nullptr,
                            const bool* forceReadOnly = nullptr) noexcept
        : GArchive(GArchiveKind::player, GVisitMode::contents),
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

    GArchive& visitLongDoubleArray(GValueArray<GLongDouble>& array) override;
    GArchive& visitDoubleArray(GValueArray<double>& array) override;
    GArchive& visitFloatArray(GValueArray<float>& array) override;
    GArchive& visitBoolArray(GValueArray<bool>& array) override;
    GArchive& visitUCharArray(GValueArray<std::uint8_t>& array) override;
    GArchive& visitSCharArray(GValueArray<std::int8_t>& array) override;
    GArchive& visitUShortArray(GValueArray<std::uint16_t>& array) override;
    GArchive& visitShortArray(GValueArray<std::int16_t>& array) override;
    GArchive& visitUIntArray(GValueArray<std::uint32_t>& array) override;
    GArchive& visitIntArray(GValueArray<std::int32_t>& array) override;
    GArchive& visitULongArray(GValueArray<std::uint32_t>& array) override;
    GArchive& visitLongArray(GValueArray<std::int32_t>& array) override;

    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandle(GAtomPtr& handle) override;

    GArchive& visitLongDouble(GLongDouble& value) override;
    GArchive& visitDouble(double& value) override;
    GArchive& visitFloat(float& value) override;
    GArchive& visitBool(bool& value) override;
    GArchive& visitUChar(std::uint8_t& value) override;
    GArchive& visitSChar(std::int8_t& value) override;
    GArchive& visitUShort(std::uint16_t& value) override;
    GArchive& visitShort(std::int16_t& value) override;
    GArchive& visitUInt(std::uint32_t& value) override;
    GArchive& visitInt(std::int32_t& value) override;
    GArchive& visitULong(std::uint32_t& value) override;
    GArchive& visitLong(std::int32_t& value) override;

private:
    template <class T>
    GArchive& play(T& value);
    template <class T>
    GArchive& playArray(GValueArray<T>& array);
    template <class Reference>
    void playReference(Reference& reference);

    GJournalBuffer& buffer_;
    GJournalRecorder* recorder_;
    const bool* forceReadOnly_;
};

}  // namespace orv
