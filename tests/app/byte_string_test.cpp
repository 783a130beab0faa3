/*
 * Pins down the byte helpers that split and edit strings: character classes, trimming, prefix
 * scanning, search and range deletion. Most tests walk a table of inputs and expected results, and
 * the character class test runs through all 256 byte values instead. Zero bytes and bytes of 0x80
 * and above turn up throughout, because the helpers must treat them as ordinary content.
 */
#include "app/byte_string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace orv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(ByteStringTest, CharacterClassesAreAsciiOnly) {
    // The C locale's classes are the ASCII ones; every byte of 0x80 and above is outside them.
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const char c = static_cast<char>(value);
        // The standard functions are asked only below 0x80, since the && stops first; above that,
        // the expected answer is false whatever the locale says.
        const bool ascii = value < 0x80;
        EXPECT_EQ(bytes::isWhiteSpace(c), ascii && std::isspace(value) != 0);
        EXPECT_EQ(bytes::isDigit(c), ascii && std::isdigit(value) != 0);
        EXPECT_EQ(bytes::isLetterOrDigit(c), ascii && std::isalnum(value) != 0);
    }
}

TEST(ByteStringTest, TrimRemovesEveryWhiteSpaceByteAndNothingElse) {
    struct Case {
        std::string_view input;
        std::string_view left;
        std::string_view right;
        std::string_view both;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n\v\f\r", "", "", ""},
        {"word", "word", "word", "word"},
        {" \ta b\r\n", "a b\r\n", " \ta b", "a b"},
        // Zero and bytes of 0x80 and above are content, not white space.
        {"\0 x \0"sv, "\0 x \0"sv, "\0 x \0"sv, "\0 x \0"sv},
        {" \xA0x\xA0 ", "\xA0x\xA0 ", " \xA0x\xA0", "\xA0x\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(bytes::trimLeft(c.input), c.left);
        EXPECT_EQ(bytes::trimRight(c.input), c.right);
        EXPECT_EQ(bytes::trim(c.input), c.both);
    }
}

// The result is the part of the input before the first byte found in the set, or the whole input
// when none is found, as with an empty set. The sv literals carry their length, so "a\0b$c"
// reaches the helper with its zero byte and the bytes after it.
TEST(ByteStringTest, SpanExcludingStopsAtTheFirstByteOfTheSet) {
    struct Case {
        std::string_view input;
        std::string_view set;
        std::string_view prefix;
    };
    const Case cases[] = {
        {"", " ", ""},
        {"abc def", " ", "abc"},
        {"abc", " ", "abc"},
        {" abc", " ", ""},
        {"a\tb c", " ", "a\tb"},
        {"a\tb c", " \t\n", "a"},
        {"abc", "", "abc"},
        // A zero byte neither ends the input nor the set.
        {"a\0b$c"sv, "$", "a\0b"sv},
        {"ab\0c"sv, "\0"sv, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(bytes::spanExcluding(c.input, c.set), c.prefix);
    }
}

TEST(ByteStringTest, FindAnswersTheFirstIndexOrNotFound) {
    EXPECT_EQ(bytes::find("a\"b\"", '"'), 1u);
    EXPECT_EQ(bytes::find("\0\""sv, '"'), 1u);
    EXPECT_EQ(bytes::find("abc", '"'), bytes::kNotFound);
    EXPECT_EQ(bytes::find("", '"'), bytes::kNotFound);
}

// A count past the end removes what is left: index 4 with count 10 turns "abcdef" into "abcd". An
// index at or beyond the end changes nothing, where std::string::erase would throw for 100.
TEST(ByteStringTest, DeleteRangeIsCutToTheString) {
    struct Case {
        std::string input;
        std::size_t index;
        std::size_t count;
        std::string result;
    };
    const Case cases[] = {
        {"abcdef", 0, 2, "cdef"},   {"abcdef", 2, 2, "abef"},     {"abcdef", 4, 10, "abcd"},
        {"abcdef", 6, 1, "abcdef"}, {"abcdef", 100, 1, "abcdef"}, {"abc", 0, std::string::npos, ""},
        {"a\0b"s, 1, 1, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " at " + std::to_string(c.index));
        // The deletion works in place, so it gets a copy of the constant case.
        std::string s = c.input;
        bytes::deleteRange(s, c.index, c.count);
        EXPECT_EQ(s, c.result);
    }
}

}  // namespace
}  // namespace orv
