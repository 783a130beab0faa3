/*
 * Checks the tag tables of the binary store in both directions: from a value kind to its tags,
 * letter, name and width, and from a byte back to the kinds it may be read into. The tests walk
 * tables of rows, and SCOPED_TRACE names the current row when a check fails. The two directions
 * have to agree: Int and Long both store tag 17, so looking up 17 must give both kinds.
 */
#include "orv/store/detail/binary_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string_view>

namespace orv::detail {
namespace {

// The layout of every value kind against the store's list of tags: a bool and a signed byte
// share tag 9, ints and longs 17 and 18, their unsigned kinds 19 and 20, and a long double is
// stored as a double with no arrays.
TEST(BinaryLayoutTest, EveryValueKindHasTheTagsLetterAndNameOfTheStore) {
    // Zero in arrayTag and arrayLetter means that the kind has no arrays. The width is the stored
    // size in bytes, so a Long takes 4 even where the platform's long is wider.
    struct Case {
        GValueKind kind;
        std::uint8_t tag;
        std::uint8_t arrayTag;
        char arrayLetter;
        std::string_view name;
        std::uint32_t width;
    };
    const Case cases[] = {
        {GValueKind::LongDouble, 23, 0, 0, "a double", 8},
        {GValueKind::Double, 23, 24, 'd', "a double", 8},
        {GValueKind::Float, 21, 22, 'f', "a float", 4},
        {GValueKind::Bool, 9, 8, 'b', "a bool", 1},
        {GValueKind::UChar, 11, 12, 'n', "an unsigned byte", 1},
        {GValueKind::SChar, 9, 10, 'n', "a signed byte", 1},
        {GValueKind::UShort, 15, 16, 's', "an unsigned short", 2},
        {GValueKind::Short, 13, 14, 's', "a short", 2},
        {GValueKind::UInt, 19, 20, 'i', "an unsigned int", 4},
        {GValueKind::Int, 17, 18, 'i', "an int", 4},
        {GValueKind::ULong, 19, 20, 'l', "an unsigned long", 4},
        {GValueKind::Long, 17, 18, 'l', "a long", 4},
    };
    // Adding a kind without a row here stops the build. Only the count is compared, so a repeated
    // kind would still compile.
    static_assert(std::size(cases) == kValueKindCount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreValueLayout layout = storeValue(c.kind);
        EXPECT_EQ(layout.tag, c.tag);
        EXPECT_EQ(layout.arrayTag, c.arrayTag);
        EXPECT_EQ(layout.arrayLetter, c.arrayLetter);
        EXPECT_EQ(layout.name, c.name);
        EXPECT_EQ(layout.width, c.width);
        // These lookups start from the array tag, not the kind: 18 must lead back to width 4 and
        // tag 17. LongDouble, with array tag 0, must give 0 for both although its own width is 8.
        EXPECT_EQ(binaryElementWidth(c.arrayTag), c.arrayTag == 0 ? 0 : c.width);
        EXPECT_EQ(binaryElementTag(c.arrayTag), c.arrayTag == 0 ? 0 : c.tag);
    }
}

// What a scanner looks up for a tag or a letter: the kinds a value of it may be read into.
TEST(BinaryLayoutTest, TagsAndLettersNameTheKindsTheyMayBeReadInto) {
    using K = GValueKind;
    // The same byte goes through three lookups, and a zero set means it has no meaning in that
    // role. Tag 17 must therefore be rejected both as an array tag and as a letter.
    struct Case {
        std::uint8_t byte;
        GValueKinds valueKinds;
        GValueKinds arrayKinds;
        GValueKinds letterKinds;
    };
    const Case cases[] = {
        {9, kindBit(K::Bool) | kindBit(K::SChar), 0, 0},
        {11, kindBit(K::UChar), 0, 0},
        {13, kindBit(K::Short), 0, 0},
        {15, kindBit(K::UShort), 0, 0},
        {17, kindBit(K::Int) | kindBit(K::Long), 0, 0},
        {19, kindBit(K::UInt) | kindBit(K::ULong), 0, 0},
        {21, kindBit(K::Float), 0, 0},
        {23, kindBit(K::Double) | kindBit(K::LongDouble), 0, 0},
        {8, 0, kindBit(K::Bool), 0},
        {10, 0, kindBit(K::SChar), 0},
        {12, 0, kindBit(K::UChar), 0},
        {14, 0, kindBit(K::Short), 0},
        {16, 0, kindBit(K::UShort), 0},
        {18, 0, kindBit(K::Int) | kindBit(K::Long), 0},
        {20, 0, kindBit(K::UInt) | kindBit(K::ULong), 0},
        {22, 0, kindBit(K::Float), 0},
        {24, 0, kindBit(K::Double), 0},
        {'d', 0, 0, kindBit(K::Double)},
        {'f', 0, 0, kindBit(K::Float)},
        {'l', 0, 0, kindBit(K::Long) | kindBit(K::ULong)},
        {'i', 0, 0, kindBit(K::Int) | kindBit(K::UInt)},
        {'s', 0, 0, kindBit(K::Short) | kindBit(K::UShort)},
        {'b', 0, 0, kindBit(K::Bool)},
        {'n', 0, 0, kindBit(K::UChar) | kindBit(K::SChar)},
        {25, 0, 0, 0},
        {'x', 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.byte});
        EXPECT_EQ(kindsOfTag(c.byte), c.valueKinds);
        EXPECT_EQ(kindsOfArrayTag(c.byte), c.arrayKinds);
        EXPECT_EQ(kindsOfArrayLetter(static_cast<char>(c.byte)), c.letterKinds);
    }
}

TEST(BinaryLayoutTest, TagsThatOpenNoValueArrayHaveNoElements) {
    // Scalar tags such as 9 and 17 must not pass for arrays, nor may 26 and 27, which open
    // reference arrays and collections.
    for (const std::uint8_t tag : {0, 3, 9, 17, 23, 25, 26, 27, 31, 32, 255}) {
        SCOPED_TRACE(int{tag});
        EXPECT_EQ(binaryElementWidth(tag), 0U);
        EXPECT_EQ(binaryElementTag(tag), 0);
    }
}

TEST(BinaryLayoutTest, TheTextStoreShowsCountedPropagateAndNotifyOnRelease) {
    // 0x0D keeps bits 0, 2 and 3. The container mask 0x0B lacks bit 2, so a mode of 0x07 comes out
    // as 0x03.
    EXPECT_EQ(kTextModeMask, 0x0D);
    EXPECT_EQ(kReferenceModeMask, 0x0FU);
    EXPECT_EQ(kContainerModeMask, 0x0BU);
}

}  // namespace
}  // namespace orv::detail
