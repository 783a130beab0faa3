/*
 * Encodes a store as a run of binary tokens: a method asks for a token with room enough, puts its
 * bytes in and emits it whole. Single values and value arrays pass through two templates that take
 * the tag from the shared store layout and the bytes from one encoder. Collections, hashes and
 * maps are a header with a count followed by untagged items, so the caller has to deliver as many
 * items as it announced; nothing here counts them.
 */
#include "orv/store/binary_token_formatter.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "orv/store/detail/binary_layout.h"

namespace orv {

namespace {

using namespace detail;

// Widens the four low mode bits to the 32-bit word stored with a reference: 0x15 becomes 0x05.
constexpr std::uint32_t referenceMode(std::uint8_t mode) {
    return mode & kReferenceModeMask;
}

// Bit 0x04 is not in the container mask, so propagate travels as 0x10 instead: mode 0x0F gives
// 0x0B | 0x10 = 0x1B, and 0x05 gives 0x11.
constexpr std::uint32_t collectionModeWord(std::uint8_t mode) {
    const std::uint32_t propagate = (mode & kPropagateBit) != 0 ? kContainerPropagateBit : 0;
    return (mode & kContainerModeMask) | propagate;
}

}  // namespace

void GBinaryTokenFormatter::beginStore() {
    detail::TokenCursor token = startToken(10);
    token.put(kBinaryBegin);
    emit(token);
}

void GBinaryTokenFormatter::endStore() {
    detail::TokenCursor token = startToken(9);
    token.putByte(kEndStoreTag);
    token.put(kBinaryEnd);
    emit(token);
}

void GBinaryTokenFormatter::classHeader(std::string_view nameSpace, std::string_view name,
                                        std::uint16_t version) {
    // Leaving here also keeps a name that is too long from marking the writer failed while output
    // is muted.
    if (muted_) return;
    // Asked before the next two lines replace both names by their header text; afterwards the
    // originals would be gone.
    const bool cut = detail::SinkWriter::isCut(nameSpace) || detail::SinkWriter::isCut(name);
    nameSpace = detail::SinkWriter::headerText(nameSpace);
    name = detail::SinkWriter::headerText(name);
    // The five bytes besides the names are the tag, two one-byte lengths and the 16-bit version.
    detail::TokenCursor token = startToken(5 + nameSpace.size() + name.size());
    token.putByte(kClassEntryTag);
    token.putByte(static_cast<std::uint8_t>(nameSpace.size()));
    token.put(nameSpace);
    token.putByte(static_cast<std::uint8_t>(name.size()));
    token.put(name);
    token.putU16(version);
    emit(token);
    // The entry goes out with the shortened text first; only then is the writer marked failed.
    if (cut) writer_.markFailed();
}

void GBinaryTokenFormatter::classSeparator() {
    detail::TokenCursor token = startToken(1);
    token.putByte(kClassSeparatorTag);
    emit(token);
}

void GBinaryTokenFormatter::beginFields() {
    detail::TokenCursor token = startToken(1);
    token.putByte(kBeginFieldsTag);
    emit(token);
}

void GBinaryTokenFormatter::endRecord() {
    detail::TokenCursor token = startToken(5);
    token.putByte(kEndRecordTag);
    token.put("END;");
    emit(token);
}

// The header's line end belongs to the text store only.
void GBinaryTokenFormatter::endHeader() {}

void GBinaryTokenFormatter::putDoubleArray(std::span<const double> values) {
    putArray<GValueKind::Double>(values);
}

void GBinaryTokenFormatter::putFloatArray(std::span<const float> values) {
    putArray<GValueKind::Float>(values);
}

void GBinaryTokenFormatter::putULongArray(std::span<const std::uint32_t> values) {
    putArray<GValueKind::ULong>(values);
}

void GBinaryTokenFormatter::putLongArray(std::span<const std::int32_t> values) {
    putArray<GValueKind::Long>(values);
}

void GBinaryTokenFormatter::putUIntArray(std::span<const std::uint32_t> values) {
    putArray<GValueKind::UInt>(values);
}

void GBinaryTokenFormatter::putIntArray(std::span<const std::int32_t> values) {
    putArray<GValueKind::Int>(values);
}

void GBinaryTokenFormatter::putUShortArray(std::span<const std::uint16_t> values) {
    putArray<GValueKind::UShort>(values);
}

void GBinaryTokenFormatter::putShortArray(std::span<const std::int16_t> values) {
    putArray<GValueKind::Short>(values);
}

void GBinaryTokenFormatter::putBoolArray(std::span<const bool> values) {
    putArray<GValueKind::Bool>(values);
}

void GBinaryTokenFormatter::putUCharArray(std::span<const std::uint8_t> values) {
    putArray<GValueKind::UChar>(values);
}

void GBinaryTokenFormatter::putSCharArray(std::span<const std::int8_t> values) {
    putArray<GValueKind::SChar>(values);
}

// The length leaves out the closing zero byte: "ab" becomes tag 31, the length 2 in four bytes,
// the two characters and a zero, 8 bytes in all. A zero byte inside the text counts like any other
// character.
void GBinaryTokenFormatter::putString(std::string_view value) {
    assert(value.size() < std::numeric_limits<std::uint32_t>::max() &&
           "a string's length fits the store's 32 bits");
    detail::TokenCursor token = startToken(6 + value.size());
    token.putByte(kStringTag);
    token.putU32(static_cast<std::uint32_t>(value.size()));
    token.put(value);
    token.putByte(0);
    emit(token);
}

// A NaN or an infinity is stored as 0.0; a finite value keeps its exact bits.
void GBinaryTokenFormatter::putDouble(double value) {
    putScalar<GValueKind::Double>(std::isfinite(value) ? value : 0.0);
}

void GBinaryTokenFormatter::putFloat(float value) {
    putScalar<GValueKind::Float>(std::isfinite(value) ? value : 0.0F);
}

// Writes the same bytes as `putUInt`: 5 becomes 19, 5, 0, 0, 0 from either call, so a reader
// cannot tell the two apart.
void GBinaryTokenFormatter::putULong(std::uint32_t value) {
    putScalar<GValueKind::ULong>(value);
}

void GBinaryTokenFormatter::putLong(std::int32_t value) {
    putScalar<GValueKind::Long>(value);
}

void GBinaryTokenFormatter::putUInt(std::uint32_t value) {
    putScalar<GValueKind::UInt>(value);
}

void GBinaryTokenFormatter::putInt(std::int32_t value) {
    putScalar<GValueKind::Int>(value);
}

void GBinaryTokenFormatter::putUShort(std::uint16_t value) {
    putScalar<GValueKind::UShort>(value);
}

void GBinaryTokenFormatter::putShort(std::int16_t value) {
    putScalar<GValueKind::Short>(value);
}

void GBinaryTokenFormatter::putUChar(std::uint8_t value) {
    putScalar<GValueKind::UChar>(value);
}

void GBinaryTokenFormatter::putSChar(std::int8_t value) {
    putScalar<GValueKind::SChar>(value);
}

void GBinaryTokenFormatter::putBool(bool value) {
    putScalar<GValueKind::Bool>(value);
}

void GBinaryTokenFormatter::putReference(std::uint8_t mode, std::uint32_t number) {
    detail::TokenCursor token = startToken(9);
    token.putByte(kReferenceTag);
    token.putU32(number);
    token.putU32(referenceMode(mode));
    emit(token);
}

void GBinaryTokenFormatter::openReferenceArray(std::uint32_t count, std::uint8_t mode) {
    detail::TokenCursor token = startToken(9);
    token.putByte(kReferenceArrayTag);
    token.putU32(count);
    token.putU32(referenceMode(mode));
    emit(token);
}

// The count in the opening token is the only sign of where the array ends.
void GBinaryTokenFormatter::closeReferenceArray() {}

void GBinaryTokenFormatter::openCollection(std::uint32_t count, std::uint8_t mode) {
    detail::TokenCursor token = startToken(9);
    // An empty collection is the terminator byte alone, so its mode is not stored. A hash or map
    // with no items still gets its full header.
    if (count == 0) {
        token.putByte(kTerminator);
        emit(token);
        return;
    }
    token.putByte(kCollectionTag);
    token.putU32(count);
    token.putU32(collectionModeWord(mode));
    emit(token);
}

// Binary containers are closed by their count: nothing marks their end.
void GBinaryTokenFormatter::closeCollection(std::uint32_t) {}

void GBinaryTokenFormatter::openHash(std::uint32_t count, std::uint8_t mode) {
    detail::TokenCursor token = startToken(9);
    token.putByte(kHashTag);
    token.putU32(count);
    token.putU32(collectionModeWord(mode));
    emit(token);
}

void GBinaryTokenFormatter::closeHash(std::uint32_t) {}

// Both modes lose the propagate bit, which gets no substitute here as it does in a collection or
// hash: 0x0F is stored as 0x0B. The 17 bytes are the tag, three 32-bit words, the map flag and the
// letters "map".
void GBinaryTokenFormatter::openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                                    std::uint8_t valueMode) {
    detail::TokenCursor token = startToken(17);
    token.putByte(kMapTag);
    token.putU32(count);
    token.putU32(keyMode & kContainerModeMask);
    token.putU32(valueMode & kContainerModeMask);
    token.putByte(isMap ? 1 : 0);
    token.put("map");
    emit(token);
}

void GBinaryTokenFormatter::closeMap(std::uint32_t) {}

// Muting is a flag, not a depth: the first `closeComment` ends it, however many openings came
// before.
void GBinaryTokenFormatter::openComment() {
    muted_ = true;
}

void GBinaryTokenFormatter::commentText(std::string_view) {}

void GBinaryTokenFormatter::closeComment() {
    muted_ = false;
}

// An item is nine bytes: number, mode word, terminator. With no tag of its own, it can be
// understood only after the collection's header.
void GBinaryTokenFormatter::collectionItem(std::uint8_t mode, std::uint32_t number) {
    detail::TokenCursor token = startToken(9);
    token.putU32(number);
    token.putU32(referenceMode(mode));
    token.putByte(kTerminator);
    emit(token);
}

// A negative key is stored as its 32-bit two's complement, so -1 becomes 0xFFFFFFFF.
void GBinaryTokenFormatter::hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) {
    detail::TokenCursor token = startToken(13);
    token.putU32(static_cast<std::uint32_t>(key));
    token.putU32(number);
    token.putU32(referenceMode(mode));
    token.putByte(kTerminator);
    emit(token);
}

void GBinaryTokenFormatter::mapItem(std::uint8_t keyMode, std::uint32_t keyNumber,
                                    std::uint8_t valueMode, std::uint32_t valueNumber) {
    detail::TokenCursor token = startToken(17);
    token.putU32(keyNumber);
    token.putU32(referenceMode(keyMode));
    token.putU32(valueNumber);
    token.putU32(referenceMode(valueMode));
    token.putByte(kTerminator);
    emit(token);
}

// Every stored value goes out at its store width, low byte first.
template <typename T>
void GBinaryTokenFormatter::putValue(detail::TokenCursor& token, T value) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        token.putByte(value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, double>) {
        token.putU64(std::bit_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, float>) {
        // The bits are copied, not the number converted: without this branch a float would reach
        // the 4-byte integer case and 1.5 would be stored as 1.
        token.putU32(std::bit_cast<std::uint32_t>(value));
    } else if constexpr (sizeof(T) == 1) {
        token.putByte(static_cast<std::uint8_t>(value));
    } else if constexpr (sizeof(T) == 2) {
        // A short of -2 is 0xFFFE here and goes out as FE FF.
        token.putU16(static_cast<std::uint16_t>(value));
    } else {
        static_assert(sizeof(T) == 4, "store integers are 8, 16 or 32 bits");
        token.putU32(static_cast<std::uint32_t>(value));
    }
}

template <GValueKind K>
void GBinaryTokenFormatter::putScalar(GValueType<K> value) {
    // Room for the widest value; a bool fills only two of the nine bytes.
    detail::TokenCursor token = startToken(1 + sizeof(std::uint64_t));
    token.putByte(storeValue(K).tag);
    putValue(token, value);
    emit(token);
}

template <GValueKind K>
void GBinaryTokenFormatter::putArray(std::span<const GValueType<K>> values) {
    assert(values.size() <= std::numeric_limits<std::uint32_t>::max() &&
           "an array's count fits the store's 32 bits");
    // Eight bytes per element is an upper bound: three doubles fill all 29 bytes, three shorts
    // only 11, tag and count included.
    detail::TokenCursor token = startToken(5 + values.size() * sizeof(std::uint64_t));
    token.putByte(storeValue(K).arrayTag);
    token.putU32(static_cast<std::uint32_t>(values.size()));
    for (const GValueType<K>& value : values) putValue(token, value);
    emit(token);
}

}  // namespace orv
