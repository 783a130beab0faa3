#include "app/label_format_tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/label_item.h"

namespace orv {
namespace {

using namespace std::string_literals;
using Items = std::vector<std::pair<int, std::string>>;

Items parse(std::string format) {
    TNLabelItemArray array;
    ParseLabelFormat(std::move(format), array);
    Items result;
    for (const TNLabelItem& item : array) result.emplace_back(item.kind, item.text);
    return result;
}

struct Case {
    const char* name;
    std::string input;
    Items items;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class TokenizerTest : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerTest, AppendsTheItemsOfTheString) {
    EXPECT_EQ(parse(GetParam().input), GetParam().items) << "input: " << GetParam().input;
}

const Case kDocumentedCases[] = {
    {"empty", "", {}},
    {"white space only", " \t\r\n\v\f ", {}},
    {"literal then long number", "$Lot no.$ 12", {{0, "Lot no. "}, {0, " "}}},
    {"empty literal", "$$", {{0, " "}}},
    {"unclosed literal", "$abc def", {{0, "abc def "}}},
    {"word", "Name", {{0, "$Name "}}},
    {"word with punctuation", "a-b", {{0, "$a-b "}}},
    {"word with dollar", "x$y", {{0, "$x$y "}}},
    {"four has no text", "4", {{7, ""}}},
    {"ten has no text", "10", {{51, ""}}},
    {"three", "3", {{6, " "}}},
    {"zero", "0", {{19, " "}}},
    {"leading zeros", "007", {{1, " "}}},
    {"number then letters", "4x", {{7, ""}}},
    {"minus dropped", "-5", {{22, " "}}},
    {"comma inside a word", "a,b c", {{0, "$a,b "}, {0, "$c "}}},
    {"number literal word", "1 $x$ y", {{20, " "}, {0, "x "}, {0, "$y "}}},
    {"percent dropped", "% Name", {{0, "$Name "}}},
};
INSTANTIATE_TEST_SUITE_P(Documented, TokenizerTest, ::testing::ValuesIn(kDocumentedCases));

const Case kEdgeCases[] = {
    // Numbers too long for any integer saturate; none may wrap into the table (2^32 + 4 and
    // 2^64 + 4 would both wrap to 4).
    {"2^32 plus 4", "4294967300", {{0, " "}}},
    {"2^64 plus 4", "18446744073709551620", {{0, " "}}},
    {"many digits", std::string(400, '9'), {{0, " "}}},
    {"largest int", "2147483647", {{0, " "}}},
    {"eleven", "11", {{0, " "}}},
    {"leading zeros before ten", "00000000000000000000010", {{51, ""}}},
    // Only blank, tab and line feed end a word; the other white space belongs to it.
    {"word delimiters", "a\tb\nc d", {{0, "$a "}, {0, "$b "}, {0, "$c "}, {0, "$d "}}},
    {"white space inside a word", "a\rb\vc\fd", {{0, "$a\rb\vc\fd "}}},
    {"white space trimmed around", "\r\v Name \f\r", {{0, "$Name "}}},
    {"literal keeps inner bytes", "$ a\t7, $", {{0, " a\t7,  "}}},
    {"literal ends before the dollar", "$a$b$c$", {{0, "a "}, {0, "$b$c$ "}}},
    {"lone dollar at the end", "Name $", {{0, "$Name "}, {0, " "}}},
    {"white space after a closing dollar", "$a$ \t\n b", {{0, "a "}, {0, "$b "}}},
    // Bytes of 0x80 and above cannot start a word but stay inside one.
    {"high byte dropped", "\xE9t\xE9", {{0, "$t\xE9 "}}},
    {"high bytes only", "\x80\xFF", {}},
    {"zero byte dropped", "\0x"s, {{0, "$x "}}},
    {"zero byte inside a word", "a\0b c"s, {{0, "$a\0b "s}, {0, "$c "}}},
    {"zero byte inside a literal", "$a\0b$"s, {{0, "a\0b "s}}},
    {"punctuation only", "-%,.;:!?\"'", {}},
};
INSTANTIATE_TEST_SUITE_P(Edges, TokenizerTest, ::testing::ValuesIn(kEdgeCases));

TEST(TokenizerKindTest, EveryNumberOfTheTableGivesItsKind) {
    const Items expected = {{19, " "}, {20, " "}, {21, " "}, {6, " "},  {7, ""}, {22, " "},
                            {23, " "}, {1, " "},  {48, " "}, {49, " "}, {51, ""}};
    EXPECT_EQ(parse("0 1 2 3 4 5 6 7 8 9 10"), expected);
}

TEST(TokenizerMixTest, LineWithEveryTokenKind) {
    const Items expected = {
        {0, "Lot "},    // literal
        {0, "$Name "},  // word
        {7, ""},        // number without text
        {51, ""},       // the other number without text
        {6, " "},       // number with text
        {0, "$x-y "},   // punctuation stays inside a word
        {0, " "},       // number outside the table
        {0, "$z "},     // after a dropped minus and high byte
        {0, " 9 x "},   // an unclosed literal takes the rest
    };
    EXPECT_EQ(parse("  $Lot$Name 4x\t10\n3 x-y 11 -\xC0z $ 9 x  "), expected);
}

TEST(TokenizerMixTest, ItemsAreAppendedAfterThoseAlreadyThere) {
    TNLabelItemArray array;
    array.append(49, "kept");
    ParseLabelFormat("A 4", array);
    ParseLabelFormat("", array);
    ParseLabelFormat("$B$", array);
    ASSERT_EQ(array.count(), 4u);
    EXPECT_EQ(array[0], TNLabelItem(49, "kept"));
    EXPECT_EQ(array[1], TNLabelItem(0, "$A "));
    EXPECT_EQ(array[2], TNLabelItem(7, ""));
    EXPECT_EQ(array[3], TNLabelItem(0, "B "));
}

// The documented rule written out plainly, byte by byte, to check the tokenizer against.
Items referenceParse(const std::string& format) {
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::size_t at = 0;
    std::size_t end = format.size();
    while (end > 0 && isBlank(format[end - 1])) --end;
    const auto skipBlanks = [&] {
        while (at < end && isBlank(format[at])) ++at;
    };
    Items items;
    skipBlanks();
    while (at < end) {
        const char c = format[at];
        if (c == '$') {
            std::string literal;
            for (++at; at < end && format[at] != '$'; ++at) literal += format[at];
            if (at < end) ++at;
            items.emplace_back(0, literal + " ");
            skipBlanks();
        } else if (isDigit(c) || isLetter(c)) {
            std::string word;
            for (; at < end && format[at] != ' ' && format[at] != '\t' && format[at] != '\n'; ++at)
                word += format[at];
            if (isLetter(c)) {
                items.emplace_back(0, "$" + word + " ");
            } else {
                long long number = 0;
                for (std::size_t i = 0; i < word.size() && isDigit(word[i]) && number < 100; ++i)
                    number = number * 10 + (word[i] - '0');
                const int kind = number < 11 ? kDigitKindTable[number] : 0;
                items.emplace_back(kind, kind == 7 || kind == 51 ? "" : " ");
            }
            skipBlanks();
        } else {
            ++at;
        }
    }
    return items;
}

TEST(TokenizerMixTest, RandomStringsMatchAPlainReading) {
    // Every byte class the rule tells apart, dollars and blanks often enough to make many items.
    // A view of the literal, zero byte and all: g++ 12 takes the copy an appended string makes
    // for an out-of-bounds write.
    static constexpr char kAlphabet[] = "$$  \t\n\r\vaZq0123456789-%.\xC0";
    constexpr std::string_view alphabet(kAlphabet, sizeof kAlphabet);
    std::mt19937 random(1215);
    for (int round = 0; round < 3000; ++round) {
        // Every other string long enough for more items than the tokenizer keeps waiting in
        // one pass.
        std::string format(random() % (round % 2 == 0 ? 48 : 240), ' ');
        for (char& c : format) c = alphabet[random() % alphabet.size()];
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(parse(format), referenceParse(format));
    }
}

// The items are counted before the block is sized, so it is sized once and to fit: a fresh
// array gets exactly its items, one with room to spare keeps its block, and items already in
// an array stay in front of the new ones.
TEST(TokenizerBlockTest, TheBlockIsSizedOnceToFitTheItems) {
    TNLabelItemArray fresh;
    ParseLabelFormat("$Lot no.$ 12 Name 4 $Batch$", fresh);
    EXPECT_EQ(fresh.count(), 5u);
    EXPECT_EQ(fresh.capacity(), 5u);

    ParseLabelFormat("Date 7", fresh);
    EXPECT_EQ(fresh.count(), 7u);
    EXPECT_EQ(fresh.capacity(), 7u);
    EXPECT_EQ(fresh[0].text, "Lot no. ");
    EXPECT_EQ(fresh[5].text, "$Date ");

    TNLabelItemArray roomy;
    roomy.reserve(64);
    ParseLabelFormat("Name 4", roomy);
    EXPECT_EQ(roomy.count(), 2u);
    EXPECT_EQ(roomy.capacity(), 64u);

    // The format may be the text of one of the items: it is read before the block moves.
    TNLabelItemArray self;
    ParseLabelFormat("$Name 4$", self);
    ParseLabelFormat(self[0].text, self);
    ASSERT_EQ(self.count(), 3u);
    EXPECT_EQ(self[1].text, "$Name ");
    EXPECT_EQ(self[2].kind, kDigitKindTable[4]);

    TNLabelItemArray none;
    ParseLabelFormat("  - % ", none);
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.capacity(), 0u);
}

}  // namespace
}  // namespace orv
