/*
 * Pins the exact bytes that GBinaryTokenFormatter produces for its operations, and how it behaves
 * when muted, cut short or left without a sink. Table rows pair a lambda that drives the formatter
 * through the GTokenFormatter interface with the bytes expected from it, and go through
 * expectCases. Tests about state kept between calls build their own formatter and GMemorySink
 * instead. In those, the sink is read after deliver, isFailed or setSink(nullptr), an order to
 * keep when adding tests.
 */
#include "orv/store/binary_token_formatter.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "orv/store/memory_sink.h"
#include "tests/support/formatter_cases.h"

namespace orv {
namespace {

using namespace std::string_literals;

using Case = testing::FormatterCase;

// Fixes the formatter type in one place, so the tables below hold nothing but calls and bytes.
void expectCases(std::span<const Case> cases) {
    testing::expectFormatterCases<GBinaryTokenFormatter>(cases);
}

// A class header is tag 0x04, two names each led by a one-byte length, then a 16-bit version with
// the low byte first, so 0x0102 gives 02 01. The s suffix is needed because the expected bytes
// contain zeros, at which a plain literal would be cut. Some literals are split because a hex
// escape swallows every hex digit after it: the E of END_ORVA would otherwise become part of \x03.
TEST(BinaryTokenFormatterTest, StoreAndRecordFrame) {
    const Case cases[] = {
        {"begin store", [](GTokenFormatter& f) { f.beginStore(); }, "BEGIN_ORVA"s},
        {"end store", [](GTokenFormatter& f) { f.endStore(); },
         "\x03"
         "END_ORVA"s},
        {"class header", [](GTokenFormatter& f) { f.classHeader("TN", "ALF", 1); },
         "\x04\x02TN\x03"
         "ALF\x01\x00"s},
        {"class header without namespace",
         [](GTokenFormatter& f) { f.classHeader("", "Set", 0x0102); }, "\x04\x00\x03Set\x02\x01"s},
        {"class separator", [](GTokenFormatter& f) { f.classSeparator(); }, "\x05"s},
        {"begin fields", [](GTokenFormatter& f) { f.beginFields(); }, "\x06"s},
        {"end record", [](GTokenFormatter& f) { f.endRecord(); },
         "\x07"
         "END;"s},
        {"end header writes nothing", [](GTokenFormatter& f) { f.endHeader(); }, ""s},
        {"header of a store",
         [](GTokenFormatter& f) {
             // The empty collection leaves a lone 0x20 between the short and the unsigned long,
             // and endHeader adds nothing after them.
             f.beginStore();
             f.putUShort(6);
             f.openCollection(0, 3);
             f.closeCollection(0);
             f.putULong(1);
             f.endHeader();
         },
         "BEGIN_ORVA\x0F\x06\x00\x20\x13\x01\x00\x00\x00"s},
    };
    expectCases(cases);
}

// A scalar is one tag byte followed by its value, low byte first. Infinities and NaN are stored as
// plain zero, while negative zero keeps its sign bit and ends in 0x80. A string carries a 32-bit
// count that leaves out the closing zero byte, so an empty one still takes six bytes. A reference
// writes its second argument first and then the masked mode: 0x5B & 0x0F gives 0x0B.
TEST(BinaryTokenFormatterTest, ScalarsAreTaggedAndLittleEndian) {
    const Case cases[] = {
        {"unsigned long", [](GTokenFormatter& f) { f.putULong(0x01020304); },
         "\x13\x04\x03\x02\x01"s},
        {"long", [](GTokenFormatter& f) { f.putLong(-2); }, "\x11\xFE\xFF\xFF\xFF"s},
        {"unsigned int", [](GTokenFormatter& f) { f.putUInt(0xFFFFFFFF); },
         "\x13\xFF\xFF\xFF\xFF"s},
        {"int", [](GTokenFormatter& f) { f.putInt(256); }, "\x11\x00\x01\x00\x00"s},
        {"unsigned short", [](GTokenFormatter& f) { f.putUShort(0xABCD); }, "\x0F\xCD\xAB"s},
        {"short", [](GTokenFormatter& f) { f.putShort(-2); }, "\x0D\xFE\xFF"s},
        {"unsigned char", [](GTokenFormatter& f) { f.putUChar(0xFF); }, "\x0B\xFF"s},
        {"signed char", [](GTokenFormatter& f) { f.putSChar(-128); }, "\x09\x80"s},
        {"bool true", [](GTokenFormatter& f) { f.putBool(true); }, "\x09\x01"s},
        {"bool false", [](GTokenFormatter& f) { f.putBool(false); }, "\x09\x00"s},
        {"double", [](GTokenFormatter& f) { f.putDouble(1.5); },
         "\x17\x00\x00\x00\x00\x00\x00\xF8\x3F"s},
        {"negative zero double", [](GTokenFormatter& f) { f.putDouble(-0.0); },
         "\x17\x00\x00\x00\x00\x00\x00\x00\x80"s},
        {"infinite double",
         [](GTokenFormatter& f) { f.putDouble(std::numeric_limits<double>::infinity()); },
         "\x17\x00\x00\x00\x00\x00\x00\x00\x00"s},
        {"double not a number",
         [](GTokenFormatter& f) { f.putDouble(std::numeric_limits<double>::quiet_NaN()); },
         "\x17\x00\x00\x00\x00\x00\x00\x00\x00"s},
        {"float", [](GTokenFormatter& f) { f.putFloat(1.5F); }, "\x15\x00\x00\xC0\x3F"s},
        {"infinite float",
         [](GTokenFormatter& f) { f.putFloat(-std::numeric_limits<float>::infinity()); },
         "\x15\x00\x00\x00\x00"s},
        {"float not a number",
         [](GTokenFormatter& f) { f.putFloat(std::numeric_limits<float>::quiet_NaN()); },
         "\x15\x00\x00\x00\x00"s},
        {"string", [](GTokenFormatter& f) { f.putString("LBL1"); },
         "\x1F\x04\x00\x00\x00LBL1\x00"s},
        {"empty string", [](GTokenFormatter& f) { f.putString(""); }, "\x1F\x00\x00\x00\x00\x00"s},
        {"string with a zero byte keeps every byte",
         [](GTokenFormatter& f) { f.putString("a\0b"s); },
         "\x1F\x03\x00\x00\x00"
         "a\x00"
         "b\x00"s},
        {"string is not escaped", [](GTokenFormatter& f) { f.putString("\"\\\n"); },
         "\x1F\x03\x00\x00\x00\"\\\n\x00"s},
        {"reference keeps the four low mode bits",
         [](GTokenFormatter& f) { f.putReference(0x5B, 7); },
         "\x19\x07\x00\x00\x00\x0B\x00\x00\x00"s},
    };
    expectCases(cases);
}

// Short texts are copied word-wise, in overlapping pieces: every length up to past the word
// copies, each byte distinct, must arrive whole and in place, with nothing after it disturbed.
TEST(BinaryTokenFormatterTest, TextsOfEveryShortLengthArriveWhole) {
    for (std::size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        // The bytes run from 'A' upwards without repeating, up to 'h' at length 40, so a piece
        // copied to the wrong place shows up in the comparison.
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i);
        GMemorySink sink;
        GBinaryTokenFormatter f;
        f.setSink(&sink);
        f.putString(text);
        // A value straight after the text reveals a copy that ran too far or left the write
        // position wrong.
        f.putBool(true);
        // Hands the written bytes to the sink before they are compared.
        f.deliver();
        // Lengths up to 40 fit in the lowest byte of the 32-bit count, so the other three are
        // zero.
        const std::string lengthBytes{static_cast<char>(length), '\0', '\0', '\0'};
        EXPECT_EQ(sink.bytes(), "\x1F"s + lengthBytes + text + '\0' + "\x09\x01"s);
    }
}

// An array is its tag, a 32-bit count and the bare elements, with no tag per element. An empty
// array still writes the tag and a zero count.
TEST(BinaryTokenFormatterTest, ValueArrays) {
    const Case cases[] = {
        {"double keeps raw images",
         [](GTokenFormatter& f) {
             // Unlike putDouble, which stores NaN as zero, the array keeps the bits as they are,
             // so the second element ends in F8 7F.
             const double values[] = {1.5, std::numeric_limits<double>::quiet_NaN()};
             f.putDoubleArray(values);
         },
         "\x18\x02\x00\x00\x00"
         "\x00\x00\x00\x00\x00\x00\xF8\x3F"
         "\x00\x00\x00\x00\x00\x00\xF8\x7F"s},
        {"float",
         [](GTokenFormatter& f) {
             const float values[] = {-2.0F};
             f.putFloatArray(values);
         },
         "\x16\x01\x00\x00\x00\x00\x00\x00\xC0"s},
        {"unsigned long",
         [](GTokenFormatter& f) {
             const std::uint32_t values[] = {1, 0xFFFFFFFF};
             f.putULongArray(values);
         },
         "\x14\x02\x00\x00\x00\x01\x00\x00\x00\xFF\xFF\xFF\xFF"s},
        {"long",
         [](GTokenFormatter& f) {
             const std::int32_t values[] = {-1};
             f.putLongArray(values);
         },
         "\x12\x01\x00\x00\x00\xFF\xFF\xFF\xFF"s},
        {"unsigned int",
         [](GTokenFormatter& f) {
             const std::uint32_t values[] = {0x12345678};
             f.putUIntArray(values);
         },
         "\x14\x01\x00\x00\x00\x78\x56\x34\x12"s},
        {"int",
         [](GTokenFormatter& f) {
             const std::int32_t values[] = {258};
             f.putIntArray(values);
         },
         "\x12\x01\x00\x00\x00\x02\x01\x00\x00"s},
        {"unsigned short",
         [](GTokenFormatter& f) {
             const std::uint16_t values[] = {0x1234};
             f.putUShortArray(values);
         },
         "\x10\x01\x00\x00\x00\x34\x12"s},
        {"short",
         [](GTokenFormatter& f) {
             const std::int16_t values[] = {-1, 1};
             f.putShortArray(values);
         },
         "\x0E\x02\x00\x00\x00\xFF\xFF\x01\x00"s},
        {"bool",
         [](GTokenFormatter& f) {
             const bool values[] = {true, false};
             f.putBoolArray(values);
         },
         "\x08\x02\x00\x00\x00\x01\x00"s},
        {"unsigned char",
         [](GTokenFormatter& f) {
             const std::uint8_t values[] = {0, 0xFF};
             f.putUCharArray(values);
         },
         "\x0C\x02\x00\x00\x00\x00\xFF"s},
        {"signed char",
         [](GTokenFormatter& f) {
             const std::int8_t values[] = {-128};
             f.putSCharArray(values);
         },
         "\x0A\x01\x00\x00\x00\x80"s},
        {"empty", [](GTokenFormatter& f) { f.putUIntArray({}); }, "\x14\x00\x00\x00\x00"s},
    };
    expectCases(cases);
}

TEST(BinaryTokenFormatterTest, ReferenceArraysAndContainers) {
    const Case cases[] = {
        {"reference array",
         [](GTokenFormatter& f) {
             // The array mode 0xFF is cut to 0x0F. The elements are complete references with their
             // own 0x19 tag, and closing the array writes nothing.
             f.openReferenceArray(2, 0xFF);
             f.putReference(3, 1);
             f.putReference(3, 0);
             f.closeReferenceArray();
         },
         "\x1A\x02\x00\x00\x00\x0F\x00\x00\x00"
         "\x19\x01\x00\x00\x00\x03\x00\x00\x00"
         "\x19\x00\x00\x00\x00\x03\x00\x00\x00"s},
        {"collection moves propagate to its own bit",
         [](GTokenFormatter& f) {
             // Bit 2 of the collection's mode is stored as bit 4: 0x07 & 0x0B is 0x03, and adding
             // 0x10 gives 0x13. Items are masked with 0x0F instead, so 0x07 stays whole and 0x13
             // becomes 0x03. They are written without a tag, number before mode, and 0x20 closes
             // the list.
             f.openCollection(2, 0x07);
             f.collectionItem(0x07, 1);
             f.collectionItem(0x13, 2);
             f.closeCollection(2);
         },
         "\x1B\x02\x00\x00\x00\x13\x00\x00\x00"
         "\x01\x00\x00\x00\x07\x00\x00\x00\x20"
         "\x02\x00\x00\x00\x03\x00\x00\x00\x20"s},
        {"collection without propagate", [](GTokenFormatter& f) { f.openCollection(1, 0x1B); },
         "\x1B\x01\x00\x00\x00\x0B\x00\x00\x00"s},
        {"empty collection",
         [](GTokenFormatter& f) {
             // With a count of zero the header is dropped and the closing 0x20 is all that
             // remains. A hash or map does the opposite, keeping the header and leaving out the
             // 0x20.
             f.openCollection(0, 0x07);
             f.closeCollection(0);
         },
         "\x20"s},
        {"hash",
         [](GTokenFormatter& f) {
             // The mode moves as in a collection, 0x05 becoming 0x11. The item is written as key,
             // number, mode, which differs from the argument order.
             f.openHash(1, 0x05);
             f.hashItem(-1, 0x13, 2);
             f.closeHash(1);
         },
         "\x1C\x01\x00\x00\x00\x11\x00\x00\x00"
         "\xFF\xFF\xFF\xFF\x02\x00\x00\x00\x03\x00\x00\x00\x20"s},
        {"empty hash keeps its header",
         [](GTokenFormatter& f) {
             f.openHash(0, 3);
             f.closeHash(0);
         },
         "\x1C\x00\x00\x00\x00\x03\x00\x00\x00"s},
        {"map",
         [](GTokenFormatter& f) {
             // A map drops bit 2 instead of moving it: 0x0F becomes 0x0B and 0x04 becomes 0. The
             // flag byte and the letters "map" end the header. In an item each number comes before
             // its mode, so 0x1D, 5 is written as 5, 0x0D.
             f.openMap(1, false, 0x0F, 0x04);
             f.mapItem(0x1D, 5, 0x0A, 6);
             f.closeMap(1);
         },
         "\x1D\x01\x00\x00\x00\x0B\x00\x00\x00\x00\x00\x00\x00\x00map"
         "\x05\x00\x00\x00\x0D\x00\x00\x00\x06\x00\x00\x00\x0A\x00\x00\x00\x20"s},
        {"empty map keeps its header",
         [](GTokenFormatter& f) {
             f.openMap(0, true, 3, 3);
             f.closeMap(0);
         },
         "\x1D\x00\x00\x00\x00\x03\x00\x00\x00\x03\x00\x00\x00\x01map"s},
    };
    expectCases(cases);
}

// The two putBool calls around the comment are the only ones that may reach the sink, so a muted
// operation that leaks shows up between their bytes.
TEST(BinaryTokenFormatterTest, CommentsMuteEveryOperation) {
    GMemorySink sink;
    GBinaryTokenFormatter f;
    f.setSink(&sink);
    f.putBool(true);
    f.openComment();
    EXPECT_TRUE(f.isMuted());
    f.putULong(1);
    f.commentText("GLabel");
    f.beginStore();
    f.endStore();
    // A name of 300 characters would set the failed flag if it were written, so the later isFailed
    // check also shows that muting skips the length check.
    f.classHeader("ORV", std::string(300, 'N'), 1);
    f.classSeparator();
    f.beginFields();
    f.endRecord();
    f.putString("x");
    f.putDoubleArray({});
    f.putReference(1, 1);
    f.openReferenceArray(0, 0);
    f.openCollection(0, 0);
    f.openHash(0, 0);
    f.openMap(0, true, 0, 0);
    f.collectionItem(1, 1);
    f.hashItem(1, 1, 1);
    f.mapItem(1, 1, 1, 1);
    f.closeComment();
    EXPECT_FALSE(f.isMuted());
    f.putBool(false);
    EXPECT_FALSE(f.isFailed());
    EXPECT_EQ(sink.bytes(), "\x09\x01\x09\x00"s);
}

TEST(BinaryTokenFormatterTest, ShortWritesSetTheFailedFlagAndWritingGoesOn) {
    struct ShortCase {
        // The capacity is the number of bytes the sink accepts, and what fits is kept even when it
        // ends inside a value. With 14, the marker takes 10 and putInt loses the last of its 5
        // bytes; with 10, the marker is whole but the value is lost, which still counts as a
        // failure.
        const char* name;
        std::size_t capacity;
        bool failed;
        std::string bytes;
    };
    // beginStore then putInt(1): 10 bytes and 5 bytes.
    const ShortCase cases[] = {
        {"all fits", 15, false, "BEGIN_ORVA\x11\x01\x00\x00\x00"s},
        {"value cut", 14, true, "BEGIN_ORVA\x11\x01\x00\x00"s},
        {"store marker just fits", 10, true, "BEGIN_ORVA"s},
        {"store marker cut", 9, true, "BEGIN_ORV"s},
        {"nothing taken", 0, true, ""s},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        GMemorySink sink(c.capacity);
        GBinaryTokenFormatter f;
        f.setSink(&sink);
        f.beginStore();
        f.putInt(1);
        EXPECT_EQ(f.isFailed(), c.failed);
        EXPECT_EQ(sink.bytes(), c.bytes);
    }
}

TEST(BinaryTokenFormatterTest, FailedFlagStaysUntilCleared) {
    GMemorySink sink(9);
    GBinaryTokenFormatter f;
    f.setSink(&sink);
    f.beginStore();
    EXPECT_TRUE(f.isFailed()) << "9 of 10 bytes taken";
    // The sink takes everything from here on, yet the flag must stay set: a later write that
    // succeeds does not hide an earlier loss.
    sink.setCapacity(GMemorySink::kUnlimited);
    f.endStore();
    EXPECT_TRUE(f.isFailed());
    f.setFailed(false);
    f.endStore();
    EXPECT_FALSE(f.isFailed());
    // The lost final A of the begin marker is not written again once there is room. Both end
    // markers arrive, including the one written while the flag was still set.
    EXPECT_EQ(sink.bytes(),
              "BEGIN_ORV\x03"
              "END_ORVA\x03"
              "END_ORVA"s);
}

// Having no sink is not an error, unlike a sink that takes too little, so the failed flag stays
// clear.
TEST(BinaryTokenFormatterTest, WithoutASinkNothingIsWrittenAndNothingFails) {
    GBinaryTokenFormatter f;
    f.beginStore();
    f.putDouble(1.0);
    EXPECT_FALSE(f.isFailed());

    GMemorySink sink;
    f.setSink(&sink);
    f.putBool(true);
    // Detaching must not lose what was written before: the first bool has to be in the old sink,
    // and the second must not reach it.
    f.setSink(nullptr);
    f.putBool(false);
    EXPECT_EQ(sink.bytes(), "\x09\x01"s);
}

TEST(BinaryTokenFormatterTest, OverlongClassNamesAreCutAndReported) {
    GMemorySink sink;
    GBinaryTokenFormatter f;
    f.setSink(&sink);
    // The length is a single byte, so 255 is the longest name that fits. The 256-character
    // namespace loses one character and sets the flag, while the 255-character class name passes
    // whole. The header stays well formed because the length byte matches the shortened name.
    f.classHeader(std::string(256, 'S'), std::string(255, 'N'), 1);
    EXPECT_TRUE(f.isFailed());
    EXPECT_EQ(sink.bytes(),
              "\x04\xFF"s + std::string(255, 'S') + "\xFF"s + std::string(255, 'N') + "\x01\x00"s);
}

}  // namespace
}  // namespace orv
