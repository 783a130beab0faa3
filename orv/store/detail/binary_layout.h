#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orv/core/value_kind.h"

// The bytes both sides of a store agree on: what the formatters write and the scanner reads.
namespace orv::detail {

inline constexpr std::string_view kTextBegin = "BEGIN_DATA";
inline constexpr std::string_view kTextEnd = "END_DATA";
inline constexpr std::string_view kBinaryBegin = "BEGIN_ORVA";
inline constexpr std::string_view kBinaryEnd = "END_ORVA";

// Token tags of the binary store.
inline constexpr std::uint8_t kEndStoreTag = 3;
inline constexpr std::uint8_t kClassEntryTag = 4;
inline constexpr std::uint8_t kClassSeparatorTag = 5;
inline constexpr std::uint8_t kBeginFieldsTag = 6;
inline constexpr std::uint8_t kEndRecordTag = 7;
inline constexpr std::uint8_t kBoolArrayTag = 8;
inline constexpr std::uint8_t kBoolTag = 9;
inline constexpr std::uint8_t kSCharTag = 9;
inline constexpr std::uint8_t kSCharArrayTag = 10;
inline constexpr std::uint8_t kUCharTag = 11;
inline constexpr std::uint8_t kUCharArrayTag = 12;
inline constexpr std::uint8_t kShortTag = 13;
inline constexpr std::uint8_t kShortArrayTag = 14;
inline constexpr std::uint8_t kUShortTag = 15;
inline constexpr std::uint8_t kUShortArrayTag = 16;
inline constexpr std::uint8_t kIntTag = 17;
inline constexpr std::uint8_t kIntArrayTag = 18;
inline constexpr std::uint8_t kUIntTag = 19;
inline constexpr std::uint8_t kUIntArrayTag = 20;
inline constexpr std::uint8_t kFloatTag = 21;
inline constexpr std::uint8_t kFloatArrayTag = 22;
inline constexpr std::uint8_t kDoubleTag = 23;
inline constexpr std::uint8_t kDoubleArrayTag = 24;
inline constexpr std::uint8_t kReferenceTag = 25;
inline constexpr std::uint8_t kReferenceArrayTag = 26;
inline constexpr std::uint8_t kCollectionTag = 27;
inline constexpr std::uint8_t kHashTag = 28;
inline constexpr std::uint8_t kMapTag = 29;
inline constexpr std::uint8_t kStringTag = 31;
// Stands for an empty collection and ends every container item.
inline constexpr std::uint8_t kTerminator = 32;

// Mode bits as the layouts show them. The text store's markers show counted, propagate and
// notifyOnRelease. A binary reference keeps the four low mode bits; a binary container header
// keeps counted, ringLinked and notifyOnRelease, and a collection's header moves propagate up
// to a bit of its own.
inline constexpr std::uint8_t kCountedBit = 0x01;
inline constexpr std::uint8_t kPropagateBit = 0x04;
inline constexpr std::uint8_t kNotifyOnReleaseBit = 0x08;
inline constexpr std::uint8_t kTextModeMask = kCountedBit | kPropagateBit | kNotifyOnReleaseBit;
inline constexpr std::uint32_t kReferenceModeMask = 0x0F;
inline constexpr std::uint32_t kContainerModeMask = 0x0B;
inline constexpr std::uint32_t kContainerPropagateBit = 0x10;

// Letters that open a value array in the text store.
inline constexpr char kDoubleArrayLetter = 'd';
inline constexpr char kFloatArrayLetter = 'f';
inline constexpr char kLongArrayLetter = 'l';
inline constexpr char kIntArrayLetter = 'i';
inline constexpr char kShortArrayLetter = 's';
inline constexpr char kBoolArrayLetter = 'b';
inline constexpr char kByteArrayLetter = 'n';

// The text store writes a single byte, unsigned or signed, as a character and every other value
// as a number; its arrays hold numbers only. A whole number may stand for a floating value.
inline constexpr GValueKinds kRealKinds =
    kindBit(GValueKind::LongDouble) | kindBit(GValueKind::Double) | kindBit(GValueKind::Float);
inline constexpr GValueKinds kTextCharacterKinds =
    kindBit(GValueKind::UChar) | kindBit(GValueKind::SChar);
inline constexpr GValueKinds kTextNumberKinds =
    static_cast<GValueKinds>(((1U << kValueKindCount) - 1) & ~kTextCharacterKinds);

/// How a store holds the values of one kind.
struct StoreValueLayout {
    /// The tag of one value in the binary store.
    std::uint8_t tag = 0;
    /// The tag of an array of them in the binary store; 0 where such arrays are not stored.
    std::uint8_t arrayTag = 0;
    /// The letter that opens an array of them in the text store; 0 where they are not stored.
    char arrayLetter = 0;
    /// Bytes of one of them in the binary store, alone or in an array.
    std::uint8_t width = 0;
    /// How a reader's messages name one of them.
    std::string_view name;
};

/// The layout of each value kind. A long double is stored as a double, and arrays of them are
/// not stored at all; longs and ints share their binary tags, not their text letters.
constexpr StoreValueLayout storeValue(GValueKind kind) noexcept {
    switch (kind) {
        case GValueKind::LongDouble:
            return {kDoubleTag, 0, 0, 8, "a double"};
        case GValueKind::Double:
            return {kDoubleTag, kDoubleArrayTag, kDoubleArrayLetter, 8, "a double"};
        case GValueKind::Float:
            return {kFloatTag, kFloatArrayTag, kFloatArrayLetter, 4, "a float"};
        case GValueKind::Bool:
            return {kBoolTag, kBoolArrayTag, kBoolArrayLetter, 1, "a bool"};
        case GValueKind::UChar:
            return {kUCharTag, kUCharArrayTag, kByteArrayLetter, 1, "an unsigned byte"};
        case GValueKind::SChar:
            return {kSCharTag, kSCharArrayTag, kByteArrayLetter, 1, "a signed byte"};
        case GValueKind::UShort:
            return {kUShortTag, kUShortArrayTag, kShortArrayLetter, 2, "an unsigned short"};
        case GValueKind::Short:
            return {kShortTag, kShortArrayTag, kShortArrayLetter, 2, "a short"};
        case GValueKind::UInt:
            return {kUIntTag, kUIntArrayTag, kIntArrayLetter, 4, "an unsigned int"};
        case GValueKind::Int:
            return {kIntTag, kIntArrayTag, kIntArrayLetter, 4, "an int"};
        case GValueKind::ULong:
            return {kUIntTag, kUIntArrayTag, kLongArrayLetter, 4, "an unsigned long"};
        case GValueKind::Long:
            return {kIntTag, kIntArrayTag, kLongArrayLetter, 4, "a long"};
    }
    return {};
}

// What the layout says of one byte as a binary tag and as a text array letter, worked out from
// `storeValue` when compiling, so that a scanner looks a tag up instead of searching the kinds.
struct ByteLayout {
    // The kinds a single binary value of this tag may be read into, and its width.
    GValueKinds valueKinds = 0;
    std::uint8_t valueWidth = 0;
    // The kinds whose binary arrays carry this tag, and the tag and width of one element.
    GValueKinds arrayKinds = 0;
    std::uint8_t elementTag = 0;
    std::uint8_t elementWidth = 0;
    // The kinds whose text arrays open with this letter.
    GValueKinds letterKinds = 0;
};

inline constexpr std::array<ByteLayout, 256> kByteLayouts = [] {
    std::array<ByteLayout, 256> table{};
    for (std::size_t index = 0; index < kValueKindCount; ++index) {
        const auto kind = static_cast<GValueKind>(index);
        const StoreValueLayout value = storeValue(kind);
        table[value.tag].valueKinds |= kindBit(kind);
        table[value.tag].valueWidth = value.width;
        if (value.arrayTag != 0) {
            table[value.arrayTag].arrayKinds |= kindBit(kind);
            table[value.arrayTag].elementTag = value.tag;
            table[value.arrayTag].elementWidth = value.width;
        }
        if (value.arrayLetter != 0)
            table[static_cast<unsigned char>(value.arrayLetter)].letterKinds |= kindBit(kind);
    }
    return table;
}();

// The kinds a single binary value of `tag` may be read into; none for a tag of no value.
constexpr GValueKinds kindsOfTag(std::uint8_t tag) noexcept {
    return kByteLayouts[tag].valueKinds;
}

// The kinds whose binary arrays carry `arrayTag`; none for a tag of no value array.
constexpr GValueKinds kindsOfArrayTag(std::uint8_t arrayTag) noexcept {
    return kByteLayouts[arrayTag].arrayKinds;
}

// The kinds whose text arrays open with `letter`; none for a letter of no value array.
constexpr GValueKinds kindsOfArrayLetter(char letter) noexcept {
    return kByteLayouts[static_cast<unsigned char>(letter)].letterKinds;
}

// The tag one element of a binary value array would have on its own; 0 for no such array.
constexpr std::uint8_t binaryElementTag(std::uint8_t arrayTag) noexcept {
    return kByteLayouts[arrayTag].elementTag;
}

// Bytes of a single binary value of `tag`; 0 for a tag of no value.
constexpr std::uint32_t binaryValueWidth(std::uint8_t tag) noexcept {
    return kByteLayouts[tag].valueWidth;
}

// Bytes per element of a binary value array, by the array's tag; 0 for no such array.
constexpr std::uint32_t binaryElementWidth(std::uint8_t arrayTag) noexcept {
    return kByteLayouts[arrayTag].elementWidth;
}

}  // namespace orv::detail
