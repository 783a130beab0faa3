/*
 * Checks two renderings of byte strings: the JSON form, a string for valid UTF-8 and a base64
 * object for other bytes, and the quoted ASCII form used in the dump. A fixed table pins the exact
 * output of both, then random strings test the rules that hold in general. In both tests the JSON
 * form is parsed and turned back into bytes, so a lossy encoding fails even where the text looks
 * right.
 */
#include "orv/tool/store_dump.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "tests/support/json_value.h"

namespace orv::storetool {
namespace {

using namespace std::string_view_literals;

struct EscapeCase {
    const char* name;
    std::string_view bytes;
    std::string_view json;
    std::string_view quoted;
};

// The control bytes need the `sv` suffix: built from a plain `const char*` the view would end at
// the leading NUL and be empty. One bad sequence turns the whole string into base64, as with
// `x\xE2\x82`, whose valid `x` goes into `eOKC` too.
const EscapeCase kEscapes[] = {
    {"plain", "LBL1", R"("LBL1")", R"("LBL1")"},
    {"empty", "", R"("")", R"("")"},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
    {"control bytes", "\0\t\n\r\x1f\x7f"sv, R"("\u0000\u0009\u000a\u000d\u001f\u007f")",
     R"("\x00\t\n\r\x1f\x7f")"},
    {"valid UTF-8 passes", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
     R"("caf\xc3\xa9 \xf0\x9f\x98\x80")"},
    {"lone high bytes", "\xFF\x80", R"({"base64":"/4A="})", R"("\xff\x80")"},
    {"overlong zero", "\xC0\x80", R"({"base64":"wIA="})", R"("\xc0\x80")"},
    {"encoded surrogate", "\xED\xA0\x80", R"({"base64":"7aCA"})", R"("\xed\xa0\x80")"},
    {"past the last code point", "\xF4\x90\x80\x80", R"({"base64":"9JCAgA=="})",
     R"("\xf4\x90\x80\x80")"},
    {"truncated before a valid one", "\xE2\x82\xC3\xA9", R"({"base64":"4oLDqQ=="})",
     R"("\xe2\x82\xc3\xa9")"},
    {"truncated at the end", "x\xE2\x82", R"({"base64":"eOKC"})", R"("x\xe2\x82")"},
};

TEST(OrvStoreDumpTest, StringsAreEscapedForJsonAndForTheDump) {
    for (const EscapeCase& c : kEscapes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.bytes), c.json);
        EXPECT_EQ(quotedBytes(c.bytes), c.quoted);
        EXPECT_EQ(testing::storeBytes(testing::parseJson(jsonString(c.bytes))), c.bytes);
    }
    // The chosen delimiter is what gets escaped, so a double quote inside single quotes stays
    // bare.
    EXPECT_EQ(quotedBytes("'", '\''), R"('\'')");
    EXPECT_EQ(quotedBytes("\"", '\''), R"('"')");
}

// Random bytes, weighted to the high half where UTF-8 goes wrong, against the bytes themselves
// as the model: the JSON form parses back to them (a string exactly for valid UTF-8), and the
// dump form is one line of ASCII.
TEST(OrvStoreDumpTest, EveryByteStringSurvivesTheJsonForm) {
    std::mt19937 random(6);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 16, ' ');
        for (char& c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
        const std::string json = jsonString(bytes);
        ASSERT_EQ(testing::storeBytes(testing::parseJson(json)), bytes) << json;
        // A string starts with a quote, the base64 object with a brace.
        ASSERT_EQ(json.front() == '"', isUtf8(bytes)) << json;
        for (const char c : quotedBytes(bytes)) {
            ASSERT_GE(static_cast<unsigned char>(c), 0x20);
            ASSERT_LT(static_cast<unsigned char>(c), 0x7F);
        }
    }
}

}  // namespace
}  // namespace orv::storetool
