#pragma once

#include "orv/core/archive.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/value_visits.h"

namespace orv {

class GFormatData;

/// The base of the archives that read or write stores. It knows which atom is being described,
/// and decomposes arrays, strings and handle arrays into scalar visits the way a reader needs
/// them: the count first (which a reader may change, resizing the field), then each element.
/// Concrete archives supply every scalar and reference visit.
class GFormatArchive : public GArrayVisits<GFormatArchive> {
public:
    /// The atom being described, set by the writer before each atom; null between atoms.
    GAtom* currentAtom() const noexcept { return currentAtom_; }
    void setCurrentAtom(GAtom* atom) noexcept { currentAtom_ = atom; }

    /// The format data that maps class versions for this archive; null when there is none.
    GFormatData* formatData() const noexcept;
    /// Shares `data` (null for none) with this archive.
    void setFormatData(GFormatData* data);
    /// The format data, created (a new `GFormatData` held through this archive's handle) when
    /// there is none. Throws g_error(3, "Insufficient Memory") when it cannot be created.
    GFormatData& ensureFormatData();

    /// The format data's version for the current atom; the class's own without a current atom
    /// or without format data.
    std::uint16_t classVersion(const GClassInfo& descriptor) override;
    /// Stores `value` as the note of `descriptor` for `atom`, or the current atom when `atom`
    /// is null, creating the format data when needed; does nothing when there is neither atom.
    GArchive& setClassNote(std::int32_t value, const GClassInfo& descriptor, GAtom* atom) override;
    /// The note of `descriptor` for `atom`, or the current atom when `atom` is null; 0 without
    /// format data or without either atom.
    std::int32_t classNote(const GClassInfo& descriptor, GAtom* atom) override;

    /// The length, then every byte including the terminating zero.
    GArchive& visitString(std::string& value) override;
    /// The mode byte and the count, then every entry as a handle.
    GArchive& visitHandleArray(GHandleArray& array) override;

    GArchive& visitPointer(GAtom*& pointer) override = 0;
    GArchive& visitLink(GAtomLink& link) override = 0;
    GArchive& visitHandle(GAtomPtr& handle) override = 0;
    GArchive& visitLongDouble(GLongDouble& value) override = 0;
    GArchive& visitDouble(double& value) override = 0;
    GArchive& visitFloat(float& value) override = 0;
    GArchive& visitBool(bool& value) override = 0;
    GArchive& visitUChar(std::uint8_t& value) override = 0;
    GArchive& visitSChar(std::int8_t& value) override = 0;
    GArchive& visitUShort(std::uint16_t& value) override = 0;
    GArchive& visitShort(std::int16_t& value) override = 0;
    GArchive& visitUInt(std::uint32_t& value) override = 0;
    GArchive& visitInt(std::int32_t& value) override = 0;
    GArchive& visitULong(std::uint32_t& value) override = 0;
    GArchive& visitLong(std::int32_t& value) override = 0;

protected:
    GFormatArchive(std::uint16_t kind, GVisitMode visitMode) noexcept;

private:
    friend GValueVisitAccess;

    /// The count through `visitULong`, resizing when it came back changed, then each element
    /// through the scalar visit of its kind.
    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array);

    GAtom* currentAtom_ = nullptr;
    GAtomPtr formatData_;
};

extern template class GArrayVisits<GFormatArchive>;

}  // namespace orv
