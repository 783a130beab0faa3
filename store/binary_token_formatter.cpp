/*
 * Encodes store tokens in the binary form and hands them to the writer one whole token at a time.
 * A writing method asks startToken for enough room, lets the put helpers advance the shared
 * position at_ through it, and ends with emit, which commits the bytes up to that position. The
 * size asked for is an upper limit: a token may end short of it but must not pass it, as putBytes
 * checks no bounds. While a comment is open, muted_ makes emit drop tokens instead. Container
 * openers write a count, and the caller must follow with that many items.
 */
#include "store/binary_token_formatter.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace orv {

namespace {

// Token tags of the binary store.
constexpr std::uint8_t kEndStoreTag = 3;
constexpr std::uint8_t kClassEntryTag = 4;
constexpr std::uint8_t kClassSeparatorTag = 5;
constexpr std::uint8_t kBeginFieldsTag = 6;
constexpr std::uint8_t kEndRecordTag = 7;
constexpr std::uint8_t kBoolArrayTag = 8;
constexpr std::uint8_t kBoolTag = 9;
// Shares its value with kBoolTag, so a stored 9 followed by 1 can be either true or the signed
// value 1.
constexpr std::uint8_t kSCharTag = 9;
constexpr std::uint8_t kSCharArrayTag = 10;
constexpr std::uint8_t kUCharTag = 11;
constexpr std::uint8_t kUCharArrayTag = 12;
constexpr std::uint8_t kShortTag = 13;
constexpr std::uint8_t kShortArrayTag = 14;
constexpr std::uint8_t kUShortTag = 15;
constexpr std::uint8_t kUShortArrayTag = 16;
constexpr std::uint8_t kIntTag = 17;
constexpr std::uint8_t kIntArrayTag = 18;
constexpr std::uint8_t kUIntTag = 19;
constexpr std::uint8_t kUIntArrayTag = 20;
constexpr std::uint8_t kFloatTag = 21;
constexpr std::uint8_t kFloatArrayTag = 22;
constexpr std::uint8_t kDoubleTag = 23;
constexpr std::uint8_t kDoubleArrayTag = 24;
constexpr std::uint8_t kReferenceTag = 25;
constexpr std::uint8_t kReferenceArrayTag = 26;
constexpr std::uint8_t kCollectionTag = 27;
constexpr std::uint8_t kHashTag = 28;
constexpr std::uint8_t kMapTag = 29;
constexpr std::uint8_t kStringTag = 31;
// Stands for an empty collection and ends every container item.
constexpr std::uint8_t kTerminator = 32;

// References keep the four low mode bits. Container headers keep counted, ringLinked and
// notifyOnRelease; a collection's header moves propagate up to a bit of its own.
constexpr std::uint32_t kReferenceModeMask = 0x0F;
constexpr std::uint32_t kContainerModeMask = 0x0B;
constexpr std::uint8_t kPropagateBit = 0x04;
constexpr std::uint32_t kContainerPropagateBit = 0x10;

constexpr std::uint32_t referenceMode(std::uint8_t mode) {
    return mode & kReferenceModeMask;
}

// Mode 0x05 has the propagate bit 0x04, which the mask removes and 0x10 replaces, giving 0x11;
// mode 0x03 has no such bit and stays 0x03.
constexpr std::uint32_t collectionModeWord(std::uint8_t mode) {
    const std::uint32_t propagate = (mode & kPropagateBit) != 0 ? kContainerPropagateBit : 0;
    return (mode & kContainerModeMask) | propagate;
}

}  // namespace

void GBinaryTokenFormatter::beginStore() {
    startToken(10);
    putBytes("BEGIN_ORVA");
    emit();
}

void GBinaryTokenFormatter::endStore() {
    startToken(9);
    putByte(kEndStoreTag);
    putBytes("END_ORVA");
    emit();
}

void GBinaryTokenFormatter::classHeader(std::string_view nameSpace, std::string_view name,
                                        std::uint16_t version) {
    // Leaves before the name checks, since emit alone would drop the bytes but an overlong name
    // inside a comment would still mark the writer failed.
    if (muted_) return;
    const bool cut = detail::SinkWriter::isCut(nameSpace) || detail::SinkWriter::isCut(name);
    // Both names are cut before they are measured, so the room asked for and the one-byte lengths
    // match the text that is written. Namespace "orv", name "Atom" and version 2 give 4, 3, "orv",
    // 4, "Atom", 2, 0: 5 + 3 + 4 = 12 bytes.
    nameSpace = detail::SinkWriter::headerText(nameSpace);
    name = detail::SinkWriter::headerText(name);
    startToken(5 + nameSpace.size() + name.size());
    putByte(kClassEntryTag);
    putByte(static_cast<std::uint8_t>(nameSpace.size()));
    putBytes(nameSpace);
    putByte(static_cast<std::uint8_t>(name.size()));
    putBytes(name);
    putU16(version);
    emit();
    // A header with a cut name still goes out complete in its shortened form; the failure mark is
    // what tells the caller that the store does not hold the full name.
    if (cut) writer_.markFailed();
}

void GBinaryTokenFormatter::classSeparator() {
    startToken(1);
    putByte(kClassSeparatorTag);
    emit();
}

void GBinaryTokenFormatter::beginFields() {
    startToken(1);
    putByte(kBeginFieldsTag);
    emit();
}

void GBinaryTokenFormatter::endRecord() {
    startToken(5);
    putByte(kEndRecordTag);
    putBytes("END;");
    emit();
}

// The header's line end belongs to the text store only.
void GBinaryTokenFormatter::endHeader() {}

void GBinaryTokenFormatter::putDoubleArray(std::span<const double> values) {
    putArray(kDoubleArrayTag, values);
}

void GBinaryTokenFormatter::putFloatArray(std::span<const float> values) {
    putArray(kFloatArrayTag, values);
}

void GBinaryTokenFormatter::putULongArray(std::span<const std::uint32_t> values) {
    putArray(kUIntArrayTag, values);
}

void GBinaryTokenFormatter::putLongArray(std::span<const std::int32_t> values) {
    putArray(kIntArrayTag, values);
}

void GBinaryTokenFormatter::putUIntArray(std::span<const std::uint32_t> values) {
    putArray(kUIntArrayTag, values);
}

void GBinaryTokenFormatter::putIntArray(std::span<const std::int32_t> values) {
    putArray(kIntArrayTag, values);
}

void GBinaryTokenFormatter::putUShortArray(std::span<const std::uint16_t> values) {
    putArray(kUShortArrayTag, values);
}

void GBinaryTokenFormatter::putShortArray(std::span<const std::int16_t> values) {
    putArray(kShortArrayTag, values);
}

void GBinaryTokenFormatter::putBoolArray(std::span<const bool> values) {
    putArray(kBoolArrayTag, values);
}

void GBinaryTokenFormatter::putUCharArray(std::span<const std::uint8_t> values) {
    putArray(kUCharArrayTag, values);
}

void GBinaryTokenFormatter::putSCharArray(std::span<const std::int8_t> values) {
    putArray(kSCharArrayTag, values);
}

// The length counts the text without the closing zero byte, so "abc" is stored as 31, then 3 in
// four bytes, the three characters and a 0: 6 + 3 = 9 bytes. The length also lets a text contain
// zero bytes itself.
void GBinaryTokenFormatter::putString(std::string_view value) {
    assert(value.size() < std::numeric_limits<std::uint32_t>::max() &&
           "a string's length fits the store's 32 bits");
    startToken(6 + value.size());
    putByte(kStringTag);
    putU32(static_cast<std::uint32_t>(value.size()));
    putBytes(value);
    putByte(0);
    emit();
}

void GBinaryTokenFormatter::putDouble(double value) {
    // NaN and the infinities are stored as 0.0 and cannot be told from a real zero afterwards.
    putScalar(kDoubleTag, std::isfinite(value) ? value : 0.0);
}

void GBinaryTokenFormatter::putFloat(float value) {
    putScalar(kFloatTag, std::isfinite(value) ? value : 0.0F);
}

// Long and int values are both 32 bits wide here and share their tags, so putULong and putUInt
// give identical bytes for the same value.
void GBinaryTokenFormatter::putULong(std::uint32_t value) {
    putScalar(kUIntTag, value);
}

void GBinaryTokenFormatter::putLong(std::int32_t value) {
    putScalar(kIntTag, value);
}

void GBinaryTokenFormatter::putUInt(std::uint32_t value) {
    putScalar(kUIntTag, value);
}

void GBinaryTokenFormatter::putInt(std::int32_t value) {
    putScalar(kIntTag, value);
}

void GBinaryTokenFormatter::putUShort(std::uint16_t value) {
    putScalar(kUShortTag, value);
}

void GBinaryTokenFormatter::putShort(std::int16_t value) {
    putScalar(kShortTag, value);
}

void GBinaryTokenFormatter::putUChar(std::uint8_t value) {
    putScalar(kUCharTag, value);
}

void GBinaryTokenFormatter::putSChar(std::int8_t value) {
    putScalar(kSCharTag, value);
}

void GBinaryTokenFormatter::putBool(bool value) {
    putScalar(kBoolTag, value);
}

void GBinaryTokenFormatter::putReference(std::uint8_t mode, std::uint32_t number) {
    startToken(9);
    putByte(kReferenceTag);
    putU32(number);
    putU32(referenceMode(mode));
    emit();
}

void GBinaryTokenFormatter::openReferenceArray(std::uint32_t count, std::uint8_t mode) {
    startToken(9);
    putByte(kReferenceArrayTag);
    putU32(count);
    putU32(referenceMode(mode));
    emit();
}

void GBinaryTokenFormatter::closeReferenceArray() {}

void GBinaryTokenFormatter::openCollection(std::uint32_t count, std::uint8_t mode) {
    startToken(9);
    if (count == 0) {
        // An empty collection is this single byte; its mode is not stored. The 9 bytes asked for
        // above are the size of the full header.
        putByte(kTerminator);
        emit();
        return;
    }
    putByte(kCollectionTag);
    putU32(count);
    putU32(collectionModeWord(mode));
    emit();
}

// Binary containers are closed by their count: nothing marks their end.
void GBinaryTokenFormatter::closeCollection(std::uint32_t) {}

// Unlike a collection, an empty hash still writes its full header, with count 0 and its mode word.
void GBinaryTokenFormatter::openHash(std::uint32_t count, std::uint8_t mode) {
    startToken(9);
    putByte(kHashTag);
    putU32(count);
    putU32(collectionModeWord(mode));
    emit();
}

void GBinaryTokenFormatter::closeHash(std::uint32_t) {}

void GBinaryTokenFormatter::openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                                    std::uint8_t valueMode) {
    startToken(17);
    putByte(kMapTag);
    putU32(count);
    // The propagate bit is dropped from both modes and, unlike in collectionModeWord, not kept in
    // another place: mode 0x07 is stored as 0x03. The modes written by mapItem do keep it.
    putU32(keyMode & kContainerModeMask);
    putU32(valueMode & kContainerModeMask);
    putByte(isMap ? 1 : 0);
    putBytes("map");
    emit();
}

void GBinaryTokenFormatter::closeMap(std::uint32_t) {}

// Tokens are still built while muted, but emit does not commit them. The flag is no counter: the
// first closeComment ends the muting, however many times a comment was opened.
void GBinaryTokenFormatter::openComment() {
    muted_ = true;
}

void GBinaryTokenFormatter::commentText(std::string_view) {}

void GBinaryTokenFormatter::closeComment() {
    muted_ = false;
}

// Items carry no tag and are known only by their place after the header. Number, mode and
// terminator fill exactly 4 + 4 + 1 bytes, and a reader relies on this order.
void GBinaryTokenFormatter::collectionItem(std::uint8_t mode, std::uint32_t number) {
    startToken(9);
    putU32(number);
    putU32(referenceMode(mode));
    putByte(kTerminator);
    emit();
}

void GBinaryTokenFormatter::hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) {
    startToken(13);
    // The cast keeps the bit pattern of a negative key: -1 is stored as four 0xFF bytes.
    putU32(static_cast<std::uint32_t>(key));
    putU32(number);
    putU32(referenceMode(mode));
    putByte(kTerminator);
    emit();
}

void GBinaryTokenFormatter::mapItem(std::uint8_t keyMode, std::uint32_t keyNumber,
                                    std::uint8_t valueMode, std::uint32_t valueNumber) {
    startToken(17);
    putU32(keyNumber);
    putU32(referenceMode(keyMode));
    putU32(valueNumber);
    putU32(referenceMode(valueMode));
    putByte(kTerminator);
    emit();
}

void GBinaryTokenFormatter::putBytes(std::string_view bytes) noexcept {
    // An empty view may hold a null pointer, which memcpy must not be given even for a size of 0.
    if (bytes.empty()) return;
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
}

void GBinaryTokenFormatter::putU16(std::uint16_t value) noexcept {
    putByte(static_cast<std::uint8_t>(value));
    putByte(static_cast<std::uint8_t>(value >> 8));
}

// Built from shifts, so the byte order does not depend on the machine: 0x01020304 goes out as 04
// 03 02 01.
void GBinaryTokenFormatter::putU32(std::uint32_t value) noexcept {
    putU16(static_cast<std::uint16_t>(value));
    putU16(static_cast<std::uint16_t>(value >> 16));
}

void GBinaryTokenFormatter::putU64(std::uint64_t value) noexcept {
    putU32(static_cast<std::uint32_t>(value));
    putU32(static_cast<std::uint32_t>(value >> 32));
}

// Every stored value goes out at its store width, low byte first.
template <typename T>
void GBinaryTokenFormatter::putValue(T value) noexcept {
    // The bool and floating-point cases must come before the size checks, which would otherwise
    // take these types by their width and convert them as integers.
    if constexpr (std::is_same_v<T, bool>) {
        putByte(value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, double>) {
        putU64(std::bit_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, float>) {
        // Stores the bits, not a converted number: 1.5F is 0x3FC00000 and goes out as 00 00 C0 3F,
        // where a cast to an integer would leave 1.
        putU32(std::bit_cast<std::uint32_t>(value));
    } else if constexpr (sizeof(T) == 1) {
        putByte(static_cast<std::uint8_t>(value));
    } else if constexpr (sizeof(T) == 2) {
        putU16(static_cast<std::uint16_t>(value));
    } else {
        // Stops the build for a 64-bit integer, which the cast below would silently cut to its low
        // half.
        static_assert(sizeof(T) == 4, "store integers are 8, 16 or 32 bits");
        putU32(static_cast<std::uint32_t>(value));
    }
}

template <typename T>
void GBinaryTokenFormatter::putScalar(std::uint8_t tag, T value) {
    // Asks for the widest value, 8 bytes, whatever T is. An 8-bit value uses 2 of the 9 bytes, and
    // emit commits just those.
    startToken(1 + sizeof(std::uint64_t));
    putByte(tag);
    putValue(value);
    emit();
}

template <typename T>
void GBinaryTokenFormatter::putArray(std::uint8_t tag, std::span<const T> values) {
    assert(values.size() <= std::numeric_limits<std::uint32_t>::max() &&
           "an array's count fits the store's 32 bits");
    // Room is again taken at 8 bytes an element, a limit that holds for each type putValue
    // accepts. Three shorts ask for 5 + 24 = 29 bytes and use 5 + 6 = 11. An empty array is still
    // written, as its tag and a count of 0.
    startToken(5 + values.size() * sizeof(std::uint64_t));
    putByte(tag);
    putU32(static_cast<std::uint32_t>(values.size()));
    for (const T& value : values) putValue(value);
    emit();
}

// The one place where this class commits bytes, so a new token method that ends here follows the
// muting without a check of its own.
void GBinaryTokenFormatter::emit() noexcept {
    if (!muted_) writer_.commit(at_);
}

}  // namespace orv
