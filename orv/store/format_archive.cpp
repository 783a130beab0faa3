/*
 * Breaks strings, value arrays and handle arrays into scalar and handle visits, and answers
 * version and note queries through an optional format data object. Reading and writing share one
 * path: a container's size goes into a local that is visited by reference, and a value that comes
 * back changed resizes the container before its elements are visited.
 */
#include "orv/store/format_archive.h"

#include <stdexcept>
#include <utility>

#include "orv/base/error.h"
#include "orv/core/handle_array.h"
#include "orv/store/format_data.h"

namespace orv {

GFormatArchive::GFormatArchive(std::uint16_t kind, GVisitMode visitMode) noexcept
    : GArrayVisits(kind, visitMode), formatData_(nullptr, GMode::normal) {}

GFormatData* GFormatArchive::formatData() const noexcept {
    return static_cast<GFormatData*>(formatData_.get());
}

void GFormatArchive::setFormatData(GFormatData* data) {
    formatData_.assign(data);
}

namespace {

// The handle given back is never empty: a null instance ends in the insufficient memory error.
GAtomPtr createFormatData() {
    GAtomPtr created(GFormatData::classDescriptor.CreateInstance(), GMode::normal);
    if (!created) throwInsufficientMemory();
    return created;
}

}  // namespace

GFormatData& GFormatArchive::ensureFormatData() {
    if (GFormatData* data = formatData()) return *data;
    formatData_ = createFormatData();
    return *formatData();
}

std::uint16_t GFormatArchive::classVersion(const GClassInfo& descriptor) {
    GFormatData* data = formatData();
    // Without a current atom the format data is not asked at all, so even a version its stream
    // format lists is passed over.
    if (data == nullptr || currentAtom_ == nullptr) return descriptor.version();
    return data->version(currentAtom_, descriptor);
}

GArchive& GFormatArchive::setClassNote(std::int32_t value, const GClassInfo& descriptor,
                                       GAtom* atom) {
    GAtom* noted = atom != nullptr ? atom : currentAtom_;
    if (noted == nullptr) return *this;
    if (GFormatData* data = formatData()) {
        data->setNote(noted, descriptor, value);
        return *this;
    }
    // Taken only once the note is in, so a failure leaves the archive without format data.
    GAtomPtr created = createFormatData();
    static_cast<GFormatData&>(*created).setNote(noted, descriptor, value);
    formatData_ = std::move(created);
    return *this;
}

std::int32_t GFormatArchive::classNote(const GClassInfo& descriptor, GAtom* atom) {
    GAtom* noted = atom != nullptr ? atom : currentAtom_;
    GFormatData* data = formatData();
    if (data == nullptr || noted == nullptr) return 0;
    return data->getNote(noted, descriptor);
}

template <GValueKind K>
void GFormatArchive::visitValues(GValueArray<GValueType<K>>& array) {
    std::uint32_t count = array.count();
    visitULong(count);
    // The resize comes before the loop takes its iterators: a count of 3 that comes back as 5
    // gives five elements to visit.
    if (count != array.count()) array.resize(count);
    for (GValueType<K>& element : array) visitTyped<K>(*this, element);
}

// Stands after visitValues, whose body is visible only here.
template class GArrayVisits<GFormatArchive>;

GArchive& GFormatArchive::visitString(std::string& value) {
    // Without this check a size of 4294967296 would narrow to 0, and the comparison below would
    // then empty the string.
    if (value.size() > UINT32_MAX) throw std::length_error("string too long for a 32-bit length");
    std::uint32_t length = static_cast<std::uint32_t>(value.size());
    visitUInt(length);
    if (length != value.size()) value.resize(length, '\0');
    for (std::uint32_t i = 0; i < length; ++i) {
        // The visit needs a signed byte by reference, so each character goes through a local and
        // is copied back for a reader's value to arrive.
        auto byte = static_cast<std::int8_t>(value[i]);
        visitSChar(byte);
        value[i] = static_cast<char>(byte);
    }
    // The terminating zero is part of the visit; it stays zero whatever a reader makes of it.
    std::int8_t terminator = 0;
    visitSChar(terminator);
    return *this;
}

GArchive& GFormatArchive::visitHandleArray(GHandleArray& array) {
    std::uint8_t mode = array.mode();
    std::uint32_t count = array.count();
    // The mode is visited before the count, and both before either is applied; the order of these
    // visits is part of the stored layout.
    visitUChar(mode);
    visitULong(count);
    if (count != array.count()) array.resize(count);
    if (mode != array.mode()) array.setMode(mode);
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

}  // namespace orv
