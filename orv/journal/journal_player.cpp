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

GArchive& GJournalPlayer::setVisitMode(GVisitMode mode) {
    GArchive::setVisitMode(mode);
    if (recorder_ != nullptr) recorder_->setVisitMode(mode);
    return *this;
}

std::uint8_t GJournalPlayer::playedMode(std::uint8_t fieldMode,
                                        std::uint8_t recordedMode) const noexcept {
    const bool forced = forceReadOnly_ != nullptr && *forceReadOnly_;
    const std::uint8_t readOnly = forced ? GMode::readOnly : (fieldMode & GMode::readOnly);
    return static_cast<std::uint8_t>(readOnly |
                                     withoutBits(recordedMode, GMode::readOnly | GMode::noticed));
}

template <class T>
GArchive& GJournalPlayer::play(T& value) {
    value = readJournalValue<T>(buffer_.take(sizeof(T)));
    return *this;
}

template <class T>
GArchive& GJournalPlayer::playArray(GValueArray<T>& array) {
    const auto count = readJournalValue<std::uint32_t>(buffer_.take(detail::kJournalCountBytes));
    const std::size_t bytes = std::size_t{count} * sizeof(T);
    const std::byte* elements = buffer_.take(bytes);
    if (count != array.count()) array.resize(count);
    if (bytes != 0) std::memcpy(array.data(), elements, bytes);
    return *this;
}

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
    buffer_.take(length + 1);
    value.assign(reinterpret_cast<const char*>(at), length);
    return *this;
}

GArchive& GJournalPlayer::visitLongDoubleArray(GValueArray<GLongDouble>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitDoubleArray(GValueArray<double>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitFloatArray(GValueArray<float>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitBoolArray(GValueArray<bool>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitUCharArray(GValueArray<std::uint8_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitSCharArray(GValueArray<std::int8_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitUShortArray(GValueArray<std::uint16_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitShortArray(GValueArray<std::int16_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitUIntArray(GValueArray<std::uint32_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitIntArray(GValueArray<std::int32_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitULongArray(GValueArray<std::uint32_t>& array) {
    return playArray(array);
}
GArchive& GJournalPlayer::visitLongArray(GValueArray<std::int32_t>& array) {
    return playArray(array);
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

GArchive& GJournalPlayer::visitLongDouble(GLongDouble& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitDouble(double& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitFloat(float& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitBool(bool& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitUChar(std::uint8_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitSChar(std::int8_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitUShort(std::uint16_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitShort(std::int16_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitUInt(std::uint32_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitInt(std::int32_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitULong(std::uint32_t& value) {
    return play(value);
}
GArchive& GJournalPlayer::visitLong(std::int32_t& value) {
    return play(value);
}

}  // namespace orv
