#include "orv/journal/journal_recorder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/core/handle_mode.h"
#include "orv/journal/detail/journal_layout.h"
#include "orv/journal/journal_buffer.h"

namespace orv {

using detail::writeJournalValue;

GJournalBuffer& GJournalRecorder::target() {
    if (buffer_ == nullptr) throw std::logic_error("the journal recorder has no buffer attached");
    return *buffer_;
}

template <class T>
GArchive& GJournalRecorder::record(const T& value) {
    writeJournalValue(target().append(sizeof(T)), value);
    return *this;
}

template <class T>
GArchive& GJournalRecorder::recordArray(const GValueArray<T>& array) {
    const std::uint32_t count = array.count();
    const std::size_t bytes = std::size_t{count} * sizeof(T);
    std::byte* at = target().append(detail::kJournalCountBytes + bytes);
    writeJournalValue(at, count);
    if (bytes != 0) std::memcpy(at + detail::kJournalCountBytes, array.data(), bytes);
    return *this;
}

void GJournalRecorder::recordReference(GAtom* atom, std::uint8_t mode) {
    std::byte* at = target().append(detail::kJournalReferenceBytes);
    writeJournalValue(at, atom);
    writeJournalValue(at + detail::kJournalPointerBytes, withoutBits(mode, GMode::noticed));
}

GArchive& GJournalRecorder::visitHandleArray(GHandleArray& array) {
    std::uint8_t mode = array.mode();
    std::uint32_t count = array.count();
    visitUChar(mode);
    visitULong(count);
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

GArchive& GJournalRecorder::visitString(std::string& value) {
    const std::size_t length = std::min(value.find('\0'), value.size());
    std::byte* at = target().append(length + 1);
    // The slot was zeroed, so the terminating zero is already in place.
    if (length != 0) std::memcpy(at, value.data(), length);
    return *this;
}

GArchive& GJournalRecorder::visitLongDoubleArray(GValueArray<GLongDouble>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitDoubleArray(GValueArray<double>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitFloatArray(GValueArray<float>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitBoolArray(GValueArray<bool>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitUCharArray(GValueArray<std::uint8_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitSCharArray(GValueArray<std::int8_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitUShortArray(GValueArray<std::uint16_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitShortArray(GValueArray<std::int16_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitUIntArray(GValueArray<std::uint32_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitIntArray(GValueArray<std::int32_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitULongArray(GValueArray<std::uint32_t>& array) {
    return recordArray(array);
}
GArchive& GJournalRecorder::visitLongArray(GValueArray<std::int32_t>& array) {
    return recordArray(array);
}

GArchive& GJournalRecorder::visitPointer(GAtom*& pointer) {
    return record(pointer);
}

GArchive& GJournalRecorder::visitLink(GAtomLink& link) {
    recordReference(link.get(), link.mode());
    return *this;
}

GArchive& GJournalRecorder::visitHandle(GAtomPtr& handle) {
    recordReference(handle.get(), handle.mode());
    return *this;
}

GArchive& GJournalRecorder::visitLongDouble(GLongDouble& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitDouble(double& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitFloat(float& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitBool(bool& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitUChar(std::uint8_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitSChar(std::int8_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitUShort(std::uint16_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitShort(std::int16_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitUInt(std::uint32_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitInt(std::int32_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitULong(std::uint32_t& value) {
    return record(value);
}
GArchive& GJournalRecorder::visitLong(std::int32_t& value) {
    return record(value);
}

}  // namespace orv
