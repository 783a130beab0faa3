/*
 * Flattens an atom's values into an attached buffer: a visit asks for zeroed slots behind the last
 * value, then fills them. No field names or types go in, so the player relies on this order and
 * these sizes, and a change of layout here needs the same change there. Atoms are stored as bare
 * addresses that keep nothing alive, so the source has to hold them until the copy has been
 * played.
 */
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

template <GValueKind K>
void GJournalRecorder::visitValue(GValueType<K>& value) {
    record(value);
}

template <GValueKind K>
void GJournalRecorder::visitValues(GValueArray<GValueType<K>>& array) {
    const std::uint32_t count = array.count();
    const std::size_t bytes = std::size_t{count} * sizeof(GValueType<K>);
    // Count and elements are reserved together, because a second `append` could move the block and
    // leave `at` pointing into the old one.
    std::byte* at = target().append(detail::kJournalCountBytes + bytes);
    writeJournalValue(at, count);
    if (bytes != 0) std::memcpy(at + detail::kJournalCountBytes, array.data(), bytes);
}

template class GArrayVisits<GJournalRecorder>;
template class GValueVisits<GJournalRecorder>;

void GJournalRecorder::recordReference(GAtom* atom, std::uint8_t mode) {
    std::byte* at = target().append(detail::kJournalReferenceBytes);
    writeJournalValue(at, atom);
    writeJournalValue(at + detail::kJournalPointerBytes, withoutBits(mode, GMode::noticed));
}

GArchive& GJournalRecorder::visitHandleArray(GHandleArray& array) {
    std::uint8_t mode = array.mode();
    std::uint32_t count = array.count();
    // The player reads mode, count and entries in just this order.
    visitUChar(mode);
    visitULong(count);
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

GArchive& GJournalRecorder::visitString(std::string& value) {
    // Without a zero byte `find` answers the largest size, so the minimum is the whole length. The
    // text "ab", a zero byte and "cd" gives 2; an empty string gives 0 and still takes a slot.
    const std::size_t length = std::min(value.find('\0'), value.size());
    std::byte* at = target().append(length + 1);
    // The slot was zeroed, so the terminating zero is already in place.
    if (length != 0) std::memcpy(at, value.data(), length);
    return *this;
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

}  // namespace orv
