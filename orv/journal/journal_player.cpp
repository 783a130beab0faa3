/*
 * Writes recorded values back into an atom by taking them from a shared buffer, one visit after
 * another. Nothing in the buffer names a field or its type, so the visits have to come in the
 * recorder's order and with its sizes, starting from a rewound cursor. Links, handles and the
 * entries of a handle array all end in one routine, which settles the mode before it hands over a
 * different atom.
 */
#include "orv/journal/journal_player.h"

#include <cstring>
#include <stdexcept>

#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/core/handle_mode.h"
#include "orv/journal/detail/journal_layout.h"
#include "orv/journal/journal_buffer.h"
#include "orv/journal/journal_recorder.h"

namespace orv {

using detail::readJournalValue;

// Both passes of a copy must visit the same fields in the same order, so the recorder is kept in
// the player's mode.
GArchive& GJournalPlayer::setVisitMode(GVisitMode mode) {
    GArchive::setVisitMode(mode);
    if (recorder_ != nullptr) recorder_->setVisitMode(mode);
    return *this;
}

std::uint8_t GJournalPlayer::playedMode(std::uint8_t fieldMode,
                                        std::uint8_t recordedMode) const noexcept {
    const bool forced = forceReadOnly_ != nullptr && *forceReadOnly_;
    const std::uint8_t readOnly = forced ? GMode::readOnly : (fieldMode & GMode::readOnly);
    // The recorder writes a handle array's mode with every bit it has, so `noticed` has to be
    // dropped here as well as in recorded references.
    return static_cast<std::uint8_t>(readOnly |
                                     withoutBits(recordedMode, GMode::readOnly | GMode::noticed));
}

template <GValueKind K>
void GJournalPlayer::visitValue(GValueType<K>& value) {
    value = readJournalValue<GValueType<K>>(buffer_.take(sizeof(GValueType<K>)));
}

template <GValueKind K>
void GJournalPlayer::visitValues(GValueArray<GValueType<K>>& array) {
    // Both takes come before the resize, so a buffer that ends too early throws while the array is
    // still untouched.
    const auto count = readJournalValue<std::uint32_t>(buffer_.take(detail::kJournalCountBytes));
    const std::size_t bytes = std::size_t{count} * sizeof(GValueType<K>);
    const std::byte* elements = buffer_.take(bytes);
    if (count != array.count()) array.resize(count);
    if (bytes != 0) std::memcpy(array.data(), elements, bytes);
}

template class GArrayVisits<GJournalPlayer>;
template class GValueVisits<GJournalPlayer>;

template <class Reference>
void GJournalPlayer::playReference(Reference& reference) {
    const std::byte* at = buffer_.take(detail::kJournalReferenceBytes);
    GAtom* const atom = readJournalValue<GAtom*>(at);
    const auto mode = playedMode(reference.mode(),
                                 readJournalValue<std::uint8_t>(at + detail::kJournalPointerBytes));
    // `noticed` is the field's own news, not part of the mode being copied.
    const bool modeDiffers = withoutBits(reference.mode(), GMode::noticed) != mode;
    if (reference.get() == atom) {
        if (modeDiffers) reference.setMode(mode);
        return;
    }
    // Emptied first, the reference lets the old atom go under the old mode and takes the new one
    // under the new mode; no atom is held while the mode changes.
    reference.assign(nullptr);
    if (modeDiffers) reference.setMode(mode);
    reference.assign(atom);
}

GArchive& GJournalPlayer::visitHandleArray(GHandleArray& array) {
    // The present atoms stay alive (and open or closed as they are) until the array holds its
    // new ones, so an atom that is both removed and added back never dies on the way.
    GHandleArray keep(0,
                      static_cast<std::uint8_t>(GMode::counted | (array.mode() & GMode::readOnly)));
    keep.assignFrom(array);
    std::uint8_t mode = array.mode();
    std::uint32_t count = array.count();
    visitUChar(mode);
    visitULong(count);
    mode = playedMode(array.mode(), mode);
    // From here on, an entry that throws leaves the array with its new count and only some of its
    // new atoms.
    if (count != array.count()) array.resize(count);
    if (mode != array.mode()) array.setMode(mode);
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

GArchive& GJournalPlayer::visitString(std::string& value) {
    const std::size_t left = buffer_.size() - buffer_.cursor();
    const std::byte* at = buffer_.data() + buffer_.cursor();
    const void* zero = std::memchr(at, 0, left);
    if (zero == nullptr) throw std::out_of_range("journal string runs past the end of the buffer");
    const auto length = static_cast<std::size_t>(static_cast<const std::byte*>(zero) - at);
    // The zero byte is taken too: "abc" moves the cursor by one slot and "abcd" by two.
    buffer_.take(length + 1);
    value.assign(reinterpret_cast<const char*>(at), length);
    return *this;
}

GArchive& GJournalPlayer::visitPointer(GAtom*& pointer) {
    GAtom* const recorded = readJournalValue<GAtom*>(buffer_.take(detail::kJournalPointerBytes));
    if (pointer != recorded) pointer = recorded;
    return *this;
}

GArchive& GJournalPlayer::visitLink(GAtomLink& link) {
    playReference(link);
    return *this;
}

GArchive& GJournalPlayer::visitHandle(GAtomPtr& handle) {
    playReference(handle);
    return *this;
}

}  // namespace orv
