/*
 * Checks the text that GTextTokenFormatter writes: store and record framing, numbers, quoted text,
 * references, arrays, containers, and its behaviour when the sink takes too little. Small cases go
 * through expectCases as a writer function with its expected bytes; the other tests attach a
 * GMemorySink, write, and compare sink.bytes(). The state that links one write to the next is
 * whether a number needs a blank before it: it does at the start and after a number, class header
 * or reference, but not after quoted text, "::", ")" or "~". Longer quoted texts are checked
 * against referenceQuoted, and number texts come from floatText and doubleText.
 */
#include "orv/store/text_token_formatter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "orv/store/memory_sink.h"
#include "tests/support/formatter_cases.h"

namespace orv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

using Case = testing::FormatterCase;

// Returns the bytes of a single writer function, for a check that does not fit a table. They
// include the blank that a first number gets, so putLong(-1234567) is expected as " -1234567".
std::string textOf(testing::FormatterWriter write) {
    return testing::formattedBytes<GTextTokenFormatter>(write);
}

// Fixes the formatter type for the shared case runner, so the tables below need only a name, a
// writer and the expected bytes. The writers take the GTokenFormatter interface and not the
// concrete class.
void expectCases(std::span<const Case> cases) {
    testing::expectFormatterCases<GTextTokenFormatter>(cases);
}

// Runs between escapes are copied word-wise, in overlapping pieces: a text of every length up
// to past the word copies, with an escaped byte at each end or none, must arrive whole.
TEST(TextTokenFormatterTest, TextsOfEveryShortLengthArriveWhole) {
    // Starts at 0 so that the empty run is covered too, once as an empty text and once as two
    // escaped bytes with nothing between them. The letters cycle through the alphabet, so a piece
    // copied to the wrong place changes the result, which a run of one repeated letter would hide.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string run;
        for (std::size_t i = 0; i < length; ++i) run += static_cast<char>('a' + i % 26);
        for (const char* edge : {"", "\\"}) {
            SCOPED_TRACE(std::to_string(length) + (*edge ? " with escapes" : ""));
            const std::string text = edge + run + edge;
            // Each backslash in the input becomes two in the output, so a run of 3 letters with
            // edges is 5 bytes going in and 7 bytes between the quotes coming out.
            const std::string escaped = *edge ? "\\\\" + run + "\\\\" : run;
            GMemorySink sink;
            GTextTokenFormatter f;
            f.setSink(&sink);
            f.putString(text);
            // A number straight after the text shows that the write position ended up exactly
            // behind the closing quote: a copy that ran too far or stopped short would displace or
            // damage the 5. It gets no blank because quoted text already ends a token.
            f.putLong(5);
            f.deliver();
            EXPECT_EQ(sink.bytes(), "\"" + escaped + "\"5");
        }
    }
}

TEST(TextTokenFormatterTest, StoreAndRecordFrame) {
    const Case cases[] = {
        {"begin store", [](GTokenFormatter& f) { f.beginStore(); }, "BEGIN_DATA "},
        {"version after begin store",
         [](GTokenFormatter& f) {
             // The blank that ends "BEGIN_DATA " does not count as the separator of the number.
             // The 6 still brings its own, which gives two blanks in a row.
             f.beginStore();
             f.putUShort(6);
         },
         "BEGIN_DATA  6"},
        {"end store", [](GTokenFormatter& f) { f.endStore(); }, "END_DATA"},
        {"class header", [](GTokenFormatter& f) { f.classHeader("TN", "ALF", 1); }, "[TN]ALF:1"},
        {"class header without namespace",
         [](GTokenFormatter& f) { f.classHeader("", "Set", 65535); }, "Set:65535"},
        {"class header right after a number",
         [](GTokenFormatter& f) {
             // A class header starts with "[" or a name and needs no blank, even directly after a
             // number.
             f.putInt(5);
             f.classHeader("ORV", "Bs", 1);
         },
         " 5[ORV]Bs:1"},
        {"number after a class header",
         [](GTokenFormatter& f) {
             // The header ends in its version number, so it counts as a number for the blank rule.
             // Without the blank, version 1 followed by 7 would read as version 17.
             f.classHeader("ORV", "Bs", 1);
             f.putInt(7);
         },
         "[ORV]Bs:1 7"},
        {"class chain",
         [](GTokenFormatter& f) {
             // A chain is one header per class, joined by "-" and closed by "::" from beginFields.
             // The second header has an empty namespace and so drops the brackets altogether
             // instead of writing "[]".
             f.classHeader("ORV", "Lst", 2);
             f.classSeparator();
             f.classHeader("", "Bs", 1);
             f.beginFields();
         },
         "[ORV]Lst:2-Bs:1::"},
        {"number after a separator",
         [](GTokenFormatter& f) {
             f.classSeparator();
             f.putInt(7);
         },
         "-7"},
        {"number after begin fields",
         [](GTokenFormatter& f) {
             f.beginFields();
             f.putInt(7);
         },
         "::7"},
        {"end record",
         [](GTokenFormatter& f) {
             // endRecord writes ";" and a line feed, while endHeader in the next case writes the
             // line feed alone. Both clear the need for a blank, so the 7 starts its line
             // directly.
             f.putInt(1);
             f.endRecord();
             f.putInt(7);
         },
         " 1;\n7"},
        {"end header",
         [](GTokenFormatter& f) {
             f.putInt(1);
             f.endHeader();
             f.putInt(7);
         },
         " 1\n7"},
    };
    expectCases(cases);
}

TEST(TextTokenFormatterTest, BlanksOnlySeparateNumbers) {
    const Case cases[] = {
        {"first number", [](GTokenFormatter& f) { f.putInt(1); }, " 1"},
        {"two integers",
         [](GTokenFormatter& f) {
             f.putInt(1);
             f.putLong(-2);
         },
         " 1 -2"},
        {"every number kind in a row",
         [](GTokenFormatter& f) {
             // beginFields clears the blank that a first number would get, so the expected text
             // starts with "::1". Bool, float and double follow the same blank rule as the
             // integers, and a bool is written as 1 or 0.
             f.beginFields();
             f.putULong(1);
             f.putLong(2);
             f.putUInt(3);
             f.putInt(4);
             f.putUShort(5);
             f.putShort(6);
             f.putBool(true);
             f.putFloat(0.5F);
             f.putDouble(2.0);
         },
         "::1 2 3 4 5 6 1 0.5 2.0"},
        {"integer after a string",
         [](GTokenFormatter& f) {
             f.putString("a");
             f.putInt(7);
         },
         "\"a\"7"},
        {"integer after a character",
         [](GTokenFormatter& f) {
             f.putUChar('x');
             f.putInt(7);
         },
         "'x'7"},
        {"character after an integer",
         [](GTokenFormatter& f) {
             f.putInt(7);
             f.putSChar('x');
         },
         " 7'x'"},
        {"string after an integer",
         [](GTokenFormatter& f) {
             f.putInt(7);
             f.putString("a");
         },
         " 7\"a\""},
        {"reference after an integer",
         [](GTokenFormatter& f) {
             f.putInt(7);
             f.putReference(1, 3);
         },
         " 7!3"},
        {"integer after a reference",
         [](GTokenFormatter& f) {
             // A reference ends in digits, so a number after it needs the blank: "!3 7" would
             // otherwise read as reference 37. The other way round needs none, because the marker
             // sign itself ends the number.
             f.putReference(1, 3);
             f.putInt(7);
         },
         "!3 7"},
        {"integer after an array",
         [](GTokenFormatter& f) {
             // Within the parentheses the first element has no blank, and the closing parenthesis
             // ends the token, so neither the 2 nor the 7 is preceded by one.
             f.putInt(1);
             const std::int32_t values[] = {2};
             f.putIntArray(values);
             f.putInt(7);
         },
         " 1i[1](2)7"},
        {"integer after a collection",
         [](GTokenFormatter& f) {
             // The closing parenthesis of a filled collection and the lone "~" of an empty one
             // both end a token, so the number that follows has no blank in either case.
             f.openCollection(1, 3);
             f.collectionItem(3, 1);
             f.closeCollection(1);
             f.putULong(1);
         },
         "c![1](!1~)1"},
        {"integer after an empty collection",
         [](GTokenFormatter& f) {
             f.putInt(1);
             f.openCollection(0, 3);
             f.closeCollection(0);
             f.putInt(7);
         },
         " 1~7"},
        {"comments keep the blank state",
         [](GTokenFormatter& f) {
             f.putInt(1);
             f.openComment();
             f.putULong(2);
             f.closeComment();
             f.putInt(3);
         },
         " 1/*  2 */ 3"},
        {"comment text",
         [](GTokenFormatter& f) {
             // Here "::" has cleared the state and neither the comment marks nor the comment text
             // set it again, so the 3 follows the comment directly.
             f.beginFields();
             f.openComment();
             f.commentText("TNAutoLabelFormat");
             f.closeComment();
             f.putInt(3);
         },
         "::/* TNAutoLabelFormat */3"},
    };
    expectCases(cases);
}

TEST(TextTokenFormatterTest, ScalarValues) {
    // Limits of each integer width, where a wrong signedness would show: 4294967295 would turn
    // into -1 if read as signed. The lowest value is spelled -2147483647 - 1 because 2147483648
    // does not fit a 32-bit int. The signed character -1 comes out as the raw byte 0xFF in quotes,
    // not as a number.
    const Case cases[] = {
        {"unsigned long", [](GTokenFormatter& f) { f.putULong(4294967295U); }, " 4294967295"},
        {"long", [](GTokenFormatter& f) { f.putLong(-2147483647 - 1); }, " -2147483648"},
        {"unsigned int", [](GTokenFormatter& f) { f.putUInt(0); }, " 0"},
        {"int", [](GTokenFormatter& f) { f.putInt(2147483647); }, " 2147483647"},
        {"unsigned short", [](GTokenFormatter& f) { f.putUShort(65535); }, " 65535"},
        {"short", [](GTokenFormatter& f) { f.putShort(-32768); }, " -32768"},
        {"bool true", [](GTokenFormatter& f) { f.putBool(true); }, " 1"},
        {"bool false", [](GTokenFormatter& f) { f.putBool(false); }, " 0"},
        {"signed character", [](GTokenFormatter& f) { f.putSChar(-1); }, "'\xFF'"},
    };
    expectCases(cases);
}

TEST(TextTokenFormatterTest, CharactersGoThroughTheEscapeTable) {
    struct EscapeCase {
        std::uint8_t byte;
        std::string_view text;
    };
    // The same escapes apply in single quotes as in strings: the double quote is escaped though it
    // would not end a character, and the apostrophe stays bare, giving three in a row. A zero byte
    // has the escape \0 here, whereas in a string it ends the text. Control bytes without an
    // escape, such as 0x02 and 0x1B, and bytes from 0x80 up pass through unchanged.
    const EscapeCase cases[] = {
        {0x00, R"('\0')"}, {0x01, R"('\1')"}, {0x07, R"('\a')"}, {0x08, R"('\b')"},
        {0x09, R"('\t')"}, {0x0A, R"('\n')"}, {0x0B, R"('\v')"}, {0x0C, R"('\f')"},
        {0x0D, R"('\r')"}, {0x22, R"('\"')"}, {0x3F, R"('\?')"}, {0x5C, R"('\\')"},
        {0x27, "'''"},     {0x02, "'\x02'"},  {0x1B, "'\x1B'"},  {0x41, "'A'"},
        {0x80, "'\x80'"},  {0xFF, "'\xFF'"},  {0x20, "' '"},     {0x7F, "'\x7F'"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(c.byte));
        GMemorySink sink;
        GTextTokenFormatter formatter;
        formatter.setSink(&sink);
        formatter.putUChar(c.byte);
        formatter.deliver();
        EXPECT_EQ(sink.bytes(), c.text);
    }
}

TEST(TextTokenFormatterTest, StringsAreEscapedUpToTheFirstZeroByte) {
    struct StringCase {
        std::string_view value;
        std::string_view text;
    };
    // The sv suffix matters for the two values with a zero byte inside: built from a plain
    // literal, the view would stop at that byte and the case would no longer test the cut. With
    // it, the 3-byte value a, zero, b reaches putString whole and only the a is written.
    const StringCase cases[] = {
        {"", R"("")"},
        {"Lot no. ", R"("Lot no. ")"},
        {"a\0b"sv, R"("a")"},
        {"\0b"sv, R"("")"},
        {"\x01\a\b\t\n\v\f\r\"?\\", R"("\1\a\b\t\n\v\f\r\"\?\\")"},
        {"it's \x80\xFF\x02", "\"it's \x80\xFF\x02\""},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value of " << c.value.size() << " bytes");
        GMemorySink sink;
        GTextTokenFormatter formatter;
        formatter.setSink(&sink);
        formatter.putString(c.value);
        formatter.deliver();
        EXPECT_EQ(sink.bytes(), c.text);
    }
}

// The escaping rule written out byte by byte, the plain way, to check the formatter's runs.
std::string referenceQuoted(std::string_view value) {
    std::string text = "\"";
    for (const char c : value) {
        switch (static_cast<std::uint8_t>(c)) {
            case 0x00:
                // The closing quote is added here as well, because the text ends at the zero byte
                // and whatever follows it is dropped.
                return text + '"';
            case 0x01:
                text += "\\1";
                break;
            case 0x07:
                text += "\\a";
                break;
            case 0x08:
                text += "\\b";
                break;
            case 0x09:
                text += "\\t";
                break;
            case 0x0A:
                text += "\\n";
                break;
            case 0x0B:
                text += "\\v";
                break;
            case 0x0C:
                text += "\\f";
                break;
            case 0x0D:
                text += "\\r";
                break;
            case 0x22:
                text += "\\\"";
                break;
            case 0x3F:
                text += "\\?";
                break;
            case 0x5C:
                text += "\\\\";
                break;
            // Takes in the apostrophe, the control bytes not listed above and the bytes from 0x80
            // up, which are all copied as they are.
            default:
                text += c;
        }
    }
    return text + '"';
}

TEST(TextTokenFormatterTest, RandomStringsMatchTheByteByByteEscape) {
    // Mostly plain bytes with escapes, zeros and high bytes mixed in at several densities, so
    // runs of every length meet escapes at their start, middle and end.
    std::mt19937 random(20261215);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t length = random() % 64;
        // Sets how many draws in eight come from the full byte range for this round: 1 leaves
        // about seven of eight bytes as sure letters, 8 leaves none. The fixed seed makes each run
        // see the same 2000 values, so the round number in a failure is enough to find the value
        // again.
        const unsigned special = 1 + random() % 8;
        std::string value;
        for (std::size_t i = 0; i < length; ++i) {
            // A byte drawn from the full range is zero once in 256 times, and only one such zero
            // in four is kept. Even in the densest rounds, then, about one byte in 1024 ends the
            // text early.
            const bool rare = random() % 8 < special;
            const unsigned byte = rare ? random() % 256 : 'a' + random() % 26;
            // Zeros end the text: keep them rare, or most values would be cut short.
            value += static_cast<char>(byte == 0 && random() % 4 != 0 ? 'z' : byte);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round);
        GMemorySink sink;
        GTextTokenFormatter formatter;
        formatter.setSink(&sink);
        formatter.putString(value);
        formatter.deliver();
        // Stops at the first mismatch, so that one broken escape does not report up to 2000
        // failures.
        ASSERT_EQ(sink.bytes(), referenceQuoted(value));
    }
}

// The scan tests a word at a time, and the last bytes of a text as the word that ends it: every
// byte value at every position of texts around a word's length, among plain letters or among
// bytes that are one off an escaped one, must come out as the byte-by-byte escape gives it (a
// zero byte ends the text there).
TEST(TextTokenFormatterTest, EveryByteAtEveryPositionMatchesTheByteByByteEscape) {
    // Lengths one below, at and one above 8 and 16 are where the handling of the last bytes
    // changes; 1 is shorter than a word and 24 is three whole words.
    for (const std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u}) {
        // Apart from the plain letter, the fillers are neighbours of escaped bytes: 0x0E follows
        // 0x0D, 0x21 and 0x23 enclose 0x22, 0x3E precedes 0x3F and 0x5D follows 0x5C. A word-wise
        // comparison that lets a carry or borrow spill into the next byte would take one of them
        // for an escape.
        for (const char filler : {'a', '\x0e', '\x21', '\x23', '\x3e', '\x5d'}) {
            for (std::size_t at = 0; at < length; ++at) {
                for (unsigned byte = 0; byte < 256; ++byte) {
                    std::string value(length, filler);
                    value[at] = static_cast<char>(byte);
                    GMemorySink sink;
                    GTextTokenFormatter formatter;
                    formatter.setSink(&sink);
                    formatter.putString(value);
                    formatter.deliver();
                    ASSERT_EQ(sink.bytes(), referenceQuoted(value))
                        << "length " << length << ", byte " << byte << " at " << at;
                }
            }
        }
    }
}

TEST(TextTokenFormatterTest, EveryCharacterMatchesTheByteByByteEscape) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(::testing::Message() << "byte " << byte);
        GMemorySink sink;
        GTextTokenFormatter formatter;
        formatter.setSink(&sink);
        formatter.putUChar(static_cast<std::uint8_t>(byte));
        formatter.deliver();
        const char c = static_cast<char>(byte);
        // A zero byte alone would end the reference text; it has its own escape.
        const std::string quoted = byte == 0 ? "\"\\0\"" : referenceQuoted({&c, 1});
        // Swaps the double quotes of the reference text for single ones and keeps the escape
        // between them. For byte 0x22 the reference is four characters long, and the middle two, a
        // backslash and the quote, remain.
        EXPECT_EQ(sink.bytes(), "'" + quoted.substr(1, quoted.size() - 2) + "'");
    }
}

TEST(TextTokenFormatterTest, ReferenceMarkersShowCountedPropagateAndNotify) {
    struct MarkerCase {
        std::uint8_t mode;
        std::string_view text;
    };
    // Bits 0x01 and 0x04 choose the sign: neither gives "@", the first "!", the second "^", both
    // "&". Bit 0x08 adds the "a". The other bits must not show: 0x46 has only 0x04 of the three
    // and gives "^", while 0x7F and 0xFF have all three and give "&a".
    const MarkerCase cases[] = {
        {0x00, "@12"},  {0x01, "!12"},  {0x04, "^12"},  {0x05, "&12"},  {0x08, "@a12"},
        {0x09, "!a12"}, {0x0C, "^a12"}, {0x0D, "&a12"}, {0x02, "@12"},  {0x03, "!12"},
        {0x11, "!12"},  {0x13, "!12"},  {0x46, "^12"},  {0x7F, "&a12"}, {0xFF, "&a12"},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode));
        GMemorySink sink;
        GTextTokenFormatter formatter;
        formatter.setSink(&sink);
        formatter.putReference(c.mode, 12);
        formatter.deliver();
        EXPECT_EQ(sink.bytes(), c.text);
    }
}

TEST(TextTokenFormatterTest, ValueArrays) {
    const Case cases[] = {
        {"double",
         [](GTokenFormatter& f) {
             // An array is its type letter, the count in brackets and the elements in parentheses
             // with one blank between them. The elements follow the same rules as single numbers,
             // so 10000.0 takes the exponent form here too, and the infinity in the float case is
             // written as 0.0.
             const double values[] = {1.5, 2.0, -0.25, 10000.0};
             f.putDoubleArray(values);
         },
         "d[4](1.5 2.0 -0.25 1.0e+004)"},
        {"float",
         [](GTokenFormatter& f) {
             const float values[] = {0.5F, std::numeric_limits<float>::infinity()};
             f.putFloatArray(values);
         },
         "f[2](0.5 0.0)"},
        {"unsigned long",
         [](GTokenFormatter& f) {
             const std::uint32_t values[] = {0, 4294967295U};
             f.putULongArray(values);
         },
         "l[2](0 4294967295)"},
        {"long",
         [](GTokenFormatter& f) {
             const std::int32_t values[] = {-2147483647 - 1, 7};
             f.putLongArray(values);
         },
         "l[2](-2147483648 7)"},
        {"unsigned int",
         [](GTokenFormatter& f) {
             // Signed and unsigned arrays share a letter, here "i", so the text does not tell them
             // apart. The value is above the signed maximum to show that the unsigned one is not
             // converted on the way.
             const std::uint32_t values[] = {3000000000U};
             f.putUIntArray(values);
         },
         "i[1](3000000000)"},
        {"int",
         [](GTokenFormatter& f) {
             const std::int32_t values[] = {-1, 0, 1};
             f.putIntArray(values);
         },
         "i[3](-1 0 1)"},
        {"unsigned short",
         [](GTokenFormatter& f) {
             const std::uint16_t values[] = {65535, 0};
             f.putUShortArray(values);
         },
         "s[2](65535 0)"},
        {"short",
         [](GTokenFormatter& f) {
             const std::int16_t values[] = {-32768, 32767};
             f.putShortArray(values);
         },
         "s[2](-32768 32767)"},
        {"bool",
         [](GTokenFormatter& f) {
             const bool values[] = {true, false, true};
             f.putBoolArray(values);
         },
         "b[3](1 0 1)"},
        {"unsigned char",
         [](GTokenFormatter& f) {
             // Elements of character arrays are written as numbers, unlike single characters: 39
             // is the apostrophe and appears as digits, without quotes or escapes.
             const std::uint8_t values[] = {0, 39, 255};
             f.putUCharArray(values);
         },
         "n[3](0 39 255)"},
        {"signed char",
         [](GTokenFormatter& f) {
             const std::int8_t values[] = {-128, 127};
             f.putSCharArray(values);
         },
         "n[2](-128 127)"},
        {"empty double", [](GTokenFormatter& f) { f.putDoubleArray({}); }, "d[0]()"},
        {"empty unsigned char", [](GTokenFormatter& f) { f.putUCharArray({}); }, "n[0]()"},
        {"array after a number",
         [](GTokenFormatter& f) {
             // An empty array keeps its count and parentheses, unlike an empty collection, hash or
             // map, which shrinks to "~".
             f.putInt(1);
             f.putShortArray({});
         },
         " 1s[0]()"},
    };
    expectCases(cases);
}

TEST(TextTokenFormatterTest, ReferenceArraysAndContainers) {
    const Case cases[] = {
        {"reference array",
         [](GTokenFormatter& f) {
             // References in an array follow each other without a separator, since each marker
             // sign starts a new one. Items of a collection end in "~" instead.
             f.openReferenceArray(2, 3);
             f.putReference(3, 1);
             f.putReference(3, 0);
             f.closeReferenceArray();
         },
         "a![2](!1!0)"},
        {"empty reference array",
         [](GTokenFormatter& f) {
             f.openReferenceArray(0, 0x0D);
             f.closeReferenceArray();
         },
         "a&a[0]()"},
        {"collection",
         [](GTokenFormatter& f) {
             // The header shows the mode given to openCollection, and each item shows its own:
             // mode 7 gives "&" in the header and the first item, mode 3 gives "!" in the second.
             f.openCollection(2, 7);
             f.collectionItem(7, 1);
             f.collectionItem(3, 2);
             f.closeCollection(2);
         },
         "c&[2](&1~!2~)"},
        {"empty collection",
         [](GTokenFormatter& f) {
             f.openCollection(0, 3);
             f.closeCollection(0);
         },
         "~"},
        {"hash",
         [](GTokenFormatter& f) {
             f.openHash(2, 1);
             // The key comes first, then the mode and the number of the reference, all in one pair
             // of parentheses. No key needs a blank here, because the list's opening parenthesis
             // and the end of the previous item have both ended a token.
             f.hashItem(5, 1, 3);
             f.hashItem(-7, 9, 4);
             f.closeHash(2);
         },
         "h![2]((5!3~)(-7!a4~))"},
        {"empty hash",
         [](GTokenFormatter& f) {
             f.openHash(0, 1);
             f.closeHash(0);
         },
         "~"},
        {"hash item after a number",
         [](GTokenFormatter& f) {
             // The item's own opening parenthesis does not clear the blank state. The 1 before it
             // still asks for a separator, so the blank lands inside the parenthesis, before the
             // key 5.
             f.putInt(1);
             f.hashItem(5, 0, 3);
         },
         " 1( 5@3~)"},
        {"map proper shows propagating markers",
         [](GTokenFormatter& f) {
             // With the flag set, the header shows both modes with bit 0x04 added: key mode 3
             // changes from "!" to "&", and value mode 0x0A from "@a" to "^a". The items keep
             // their own modes, so the first is "(!1@a2~)".
             f.openMap(2, true, 3, 0x0A);
             f.mapItem(3, 1, 0x0A, 2);
             f.mapItem(1, 3, 0, 4);
             f.closeMap(2);
         },
         "m&^a[2]((!1@a2~)(!3@4~))"},
        {"map without the flag shows its modes",
         [](GTokenFormatter& f) {
             f.openMap(1, false, 0x0D, 0);
             f.mapItem(0x0D, 1, 0, 0);
             f.closeMap(1);
         },
         "m&a@[1]((&a1@0~))"},
        {"empty map",
         [](GTokenFormatter& f) {
             f.openMap(0, true, 3, 3);
             f.closeMap(0);
         },
         "~"},
        {"empty map without the flag",
         [](GTokenFormatter& f) {
             f.openMap(0, false, 3, 3);
             f.closeMap(0);
         },
         "~"},
        {"nested containers",
         [](GTokenFormatter& f) {
             // The empty inner hash leaves only its "~", and the collection goes on with its item
             // directly behind it. An empty container must not disturb the one around it.
             f.openCollection(1, 3);
             f.openHash(0, 3);
             f.closeHash(0);
             f.collectionItem(3, 1);
             f.closeCollection(1);
         },
         "c![1](~!1~)"},
    };
    expectCases(cases);
}

// Pairs a float with its text without a leading blank, as floatText returns it. Trailing zeros are
// dropped down to one decimal, so 5 is "5.0", and an exponent has at least three digits. Negative
// zero keeps its sign, while both infinities and NaN become a plain "0.0".
struct FloatCase {
    float value;
    std::string_view text;
};

// Whole values up to 9999 get one decimal; other values from 0.001 to 9999 in magnitude are
// fixed, with eight decimals below 0.1; everything else takes the exponent form.
constexpr FloatCase kFloatCases[] = {
    {0.0F, "0.0"},
    {5.0F, "5.0"},
    {-3.0F, "-3.0"},
    {9999.0F, "9999.0"},
    {-9999.0F, "-9999.0"},
    {9998.5F, "9998.5"},
    {9999.25F, "9.99925e+003"},
    {9999.5F, "9.9995e+003"},
    {-9999.5F, "-9.9995e+003"},
    {10000.0F, "1.0e+004"},
    {-10000.0F, "-1.0e+004"},
    {123456.7F, "1.234567e+005"},
    {1e38F, "1.0e+038"},
    {1.5F, "1.5"},
    {0.3F, "0.3"},
    {1.0F / 3.0F, "0.333333"},
    {0.1F, "0.1"},
    {-0.1F, "-0.1"},
    {0.0999F, "0.0999"},
    {0.05F, "0.05"},
    {-0.05F, "-0.05"},
    {0.0123456789F, "0.01234568"},
    // An exact tie rounds away from zero.
    {1.0078125F, "1.007813"},
    {-1.0078125F, "-1.007813"},
    {0.001F, "0.001"},
    {-0.001F, "-0.001"},
    {0.00099F, "9.9e-004"},
    {0.0001F, "1.0e-004"},
    {1e-5F, "1.0e-005"},
    {-1e-5F, "-1.0e-005"},
    {0x1p-149F, "1.401298e-045"},
    {-0.0F, "-0.0"},
    {std::numeric_limits<float>::infinity(), "0.0"},
    {-std::numeric_limits<float>::infinity(), "0.0"},
    {std::numeric_limits<float>::quiet_NaN(), "0.0"},
};

struct DoubleCase {
    double value;
    std::string_view text;
};

// Doubles follow the same forms with up to 14 decimals instead of six. 1 + 2^-15 is exactly
// 1.000030517578125, a tie at the fifteenth decimal, and rounds away from zero to end in 13. 0.1 +
// 0.2 is 0.30000000000000004, whose stray digit lies beyond the fourteenth decimal, so the trimmed
// result is 0.3.
constexpr DoubleCase kDoubleCases[] = {
    {0.0, "0.0"},
    {9999.0, "9999.0"},
    {-9999.0, "-9999.0"},
    {9999.5, "9.9995e+003"},
    {10000.0, "1.0e+004"},
    {10000.5, "1.00005e+004"},
    {123456789.0, "1.23456789e+008"},
    {1e300, "1.0e+300"},
    {-1e-300, "-1.0e-300"},
    // Places past the seventeenth significant digit are zeros, not the binary image's noise
    // (1234.567800000000033833...).
    {1234.5678, "1234.5678"},
    {0.1 + 0.2, "0.3"},
    {1.0 + 0x1p-15, "1.00003051757813"},
    // Shorter precisions round the 17-digit cut (7.8818923465432350e-11), not the exact value.
    {7.881892346543235e-11, "7.88189234654324e-011"},
    // Rounding carries into a new leading digit and a higher exponent.
    {9999999.9999999999, "1.0e+007"},
    {0.09999999999999999, "0.1"},
    {0.3, "0.3"},
    {1.0 / 3.0, "0.33333333333333"},
    {2.0 / 3.0, "0.66666666666667"},
    {0.1, "0.1"},
    {-0.1, "-0.1"},
    {0.05, "0.05"},
    {0.001, "0.001"},
    {0.0009, "9.0e-004"},
    {1e-5, "1.0e-005"},
    {-0.0, "-0.0"},
    // The whole test tolerates a fraction below 2^-1073, so the smallest subnormal is whole.
    {0x1p-1074, "0.0"},
    {0x1p-1073, "9.88131291682493e-324"},
    {std::numeric_limits<double>::infinity(), "0.0"},
    {-std::numeric_limits<double>::infinity(), "0.0"},
    {std::numeric_limits<double>::quiet_NaN(), "0.0"},
};

std::string floatText(float value) {
    GMemorySink sink;
    GTextTokenFormatter formatter;
    formatter.setSink(&sink);
    // Writes "::" first, which clears the blank a first number would get. Cutting those two
    // characters off then leaves exactly the number's text.
    formatter.beginFields();
    formatter.putFloat(value);
    formatter.deliver();
    return sink.bytes().substr(2);
}

// Must stay separate from floatText, because the precision depends on the type: a third is
// 0.333333 through putFloat and 0.33333333333333 through putDouble.
std::string doubleText(double value) {
    GMemorySink sink;
    GTextTokenFormatter formatter;
    formatter.setSink(&sink);
    formatter.beginFields();
    formatter.putDouble(value);
    formatter.deliver();
    return sink.bytes().substr(2);
}

TEST(TextTokenFormatterTest, FloatText) {
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(::testing::Message() << "expected " << c.text);
        EXPECT_EQ(floatText(c.value), c.text);
    }
}

TEST(TextTokenFormatterTest, DoubleText) {
    for (const DoubleCase& c : kDoubleCases) {
        SCOPED_TRACE(::testing::Message() << "expected " << c.text);
        EXPECT_EQ(doubleText(c.value), c.text);
    }
}

// Restores the C locale however the test ends.
class LocaleGuard {
public:
    // The string returned by setlocale may be overwritten by a later call, so it is copied into
    // saved_ before the test changes the locale. The null argument only queries and changes
    // nothing.
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }
    // Not copyable, so that only one object restores the locale, at the end of its scope.
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::string saved_;
};

TEST(TextTokenFormatterTest, NumbersIgnoreTheProcessLocale) {
    // Declared before the locale is changed, so its destructor also runs when the skip or the
    // failed assertion below returns early. Otherwise the tests that run later in this process
    // would inherit the foreign locale.
    LocaleGuard guard;
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        // A null result means that the locale is not installed and that the current one stays in
        // force, so the next name can simply be tried.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            switched = true;
            break;
        }
    }
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char probe[16];
    // Proves that the switch really affects number formatting. If the C library still printed a
    // point, the checks below would pass without showing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale should change the C library's numbers";

    EXPECT_EQ(floatText(1.5F), "1.5");
    EXPECT_EQ(floatText(1e-5F), "1.0e-005");
    EXPECT_EQ(doubleText(1234.5678), "1234.5678");
    EXPECT_EQ(doubleText(-1.0), "-1.0");
    EXPECT_EQ(textOf([](GTokenFormatter& f) { f.putLong(-1234567); }), " -1234567");
}

// Two label formats as the compiler writes them, with line feeds where the file sink puts
// carriage return and line feed.
TEST(TextTokenFormatterTest, WritesACompleteStore) {
    GMemorySink sink;
    GTextTokenFormatter f;
    f.setSink(&sink);

    f.beginStore();
    // The header in one line: after the 6 come the collection "c![2](!1~!2~)", the number 1
    // without a blank and the "~" of the empty hash. endHeader then closes the line.
    f.putUShort(6);
    f.openCollection(2, 3);
    f.collectionItem(3, 1);
    f.collectionItem(3, 2);
    f.closeCollection(2);
    f.putULong(1);
    f.openHash(0, 3);
    f.closeHash(0);
    f.endHeader();

    f.classHeader("TN", "ALF", 1);
    f.beginFields();
    f.putString("LBL1");
    f.putString("A4");
    // Follows a string and therefore has no blank. The next call writes its zero byte as a quoted
    // escape, so the pair appears as 3'\0'.
    f.putULong(3);
    f.putUChar(0);
    f.putString("Lot no. ");
    f.putUChar(7);
    f.putString("");
    f.putUChar(0);
    f.putString("$Name ");
    f.endRecord();

    f.classHeader("TN", "ALF", 1);
    f.beginFields();
    f.putString("LBL2");
    f.putString("A5");
    f.putULong(2);
    // 51 is the code of the digit 3, so putUChar writes it in quotes, while the 2 before it is a
    // bare number: 2'3'.
    f.putUChar(51);
    f.putString("");
    f.putUChar(0);
    f.putString("$Date ");
    f.endRecord();
    f.endStore();

    EXPECT_FALSE(f.isFailed());
    EXPECT_EQ(sink.bytes(),
              "BEGIN_DATA  6c![2](!1~!2~)1~\n"
              R"([TN]ALF:1::"LBL1""A4"3'\0'"Lot no. "'\a'""'\0'"$Name ";)"
              "\n"
              R"([TN]ALF:1::"LBL2""A5"2'3'""'\0'"$Date ";)"
              "\n"
              "END_DATA");
}

TEST(TextTokenFormatterTest, ShortWritesSetTheFailedFlagAndWritingGoesOn) {
    // Room for the 11 bytes of "BEGIN_DATA " and one more, so the limit falls in the middle of the
    // next token.
    GMemorySink sink(12);
    GTextTokenFormatter f;
    f.setSink(&sink);

    f.beginStore();
    EXPECT_FALSE(f.isFailed()) << "11 of 12 bytes taken";
    f.putInt(42);
    EXPECT_TRUE(f.isFailed()) << "1 of 3 bytes taken";
    EXPECT_EQ(sink.bytes(), "BEGIN_DATA  ");

    sink.setCapacity(GMemorySink::kUnlimited);
    // The sink has room again, but the lost "42" is not sent later: only the blank that fitted
    // stands before the new " 7", which makes three blanks in all. The flag stays set from the
    // earlier short write.
    f.putInt(7);
    EXPECT_TRUE(f.isFailed()) << "only setFailed clears the flag";
    EXPECT_EQ(sink.bytes(), "BEGIN_DATA   7");

    f.setFailed(false);
    f.endStore();
    EXPECT_FALSE(f.isFailed());
    sink.close();
    f.endStore();
    EXPECT_TRUE(f.isFailed()) << "a closed sink takes nothing";
}

TEST(TextTokenFormatterTest, FailedFlagCanBeSetByTheStream) {
    GTextTokenFormatter f;
    EXPECT_FALSE(f.isFailed());
    f.setFailed(true);
    EXPECT_TRUE(f.isFailed());
    f.setFailed(false);
    EXPECT_FALSE(f.isFailed());
}

TEST(TextTokenFormatterTest, WithoutASinkNothingIsWrittenAndNothingFails) {
    GMemorySink sink;
    GTextTokenFormatter f;
    // Without a sink these tokens are dropped and no failure is raised, but the blank state still
    // moves on with each of them.
    f.beginStore();
    f.putInt(1);
    f.putString("lost");
    EXPECT_FALSE(f.isFailed());

    f.setSink(&sink);
    f.putInt(2);
    // Detaching must not lose the 2 written just before, although deliver() is not called. The 3
    // after it has no sink and disappears.
    f.setSink(nullptr);
    f.putInt(3);
    EXPECT_FALSE(f.isFailed());
    // The string before the sink came still ended a token: no blank before the 2.
    EXPECT_EQ(sink.bytes(), "2");
}

TEST(TextTokenFormatterTest, OverlongClassNamesAreCutAndReported) {
    // Both names are over the limit of 255 bytes, the namespace by a single byte. Each is cut on
    // its own, so the brackets, the colon and the version are still written, and the failed flag
    // reports the loss although the sink took everything.
    const std::string name(300, 'N');
    const std::string nameSpace(256, 'S');
    GMemorySink sink;
    GTextTokenFormatter f;
    f.setSink(&sink);
    f.classHeader(nameSpace, name, 1);
    EXPECT_TRUE(f.isFailed());
    EXPECT_EQ(sink.bytes(), "[" + std::string(255, 'S') + "]" + std::string(255, 'N') + ":1");

    // The flag has to be cleared first, or the check below would still see the failure of the cut
    // names.
    f.setFailed(false);
    sink.clear();
    f.classHeader("", std::string(255, 'N'), 2);
    EXPECT_FALSE(f.isFailed()) << "255 bytes still fit";
    EXPECT_EQ(sink.bytes(), std::string(255, 'N') + ":2");
}

}  // namespace
}  // namespace orv
