#pragma once

#include <cstdint>
#include <string>

#include "orv/core/archive.h"

namespace orv {

class GJournalBuffer;

/// Records every value an atom describes into a journal buffer, in the order it is visited:
/// scalars in whole 4-byte slots, strings up to their first zero byte with that zero, arrays
/// as their count and elements, handles and links as their atom and their mode without
/// `noticed`. Holder pointers are not recorded. Handle arrays and containers are recorded as
/// their mode byte, their count and each element as a handle.
///
/// A string is recorded as a zero-terminated text: bytes after its first zero byte are not
/// recorded, and a copy ends there.
class GJournalRecorder : public GArchive {
public:
    GJournalRecorder() noexcept : GArchive(GArchiveKind::recorder, GVisitMode::contents) {}

    /// Records into `buffer` from now on, until `detach`.
    void attach(GJournalBuffer& buffer) noexcept { buffer_ = &buffer; }
    void detach() noexcept { buffer_ = nullptr; }
    GJournalBuffer* buffer() const noexcept { return buffer_; }

    // Every visit throws `g_rollback_error` when the buffer cannot grow, and
    // `std::logic_error` when no buffer is attached.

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
    GJournalBuffer& target();
    template <class T>
    GArchive& record(const T& value);
    template <class T>
    GArchive& recordArray(const GValueArray<T>& array);
    void recordReference(GAtom* atom, std::uint8_t mode);

    GJournalBuffer* buffer_ = nullptr;
};

}  // namespace orv
