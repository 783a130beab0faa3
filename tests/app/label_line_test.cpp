/*
 * Checks how one line is split into two words and a label string. Blanks alone end the words, and
 * a line without a second word is refused. The label runs from the line's first quote to the next
 * one, or to the end of the line, and is trimmed.
 */
#include "app/label_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orv {
namespace {

TEST(LabelLineTest, TheLineGrammar) {
    struct Case {
        const char* name;
        std::string_view line;
        bool accepted;
        std::string_view first, second, label;
    };
    // The first quote counts even inside the second word: A B"x" y gives the word B"x" and the
    // label x. Without a quote the label is everything after the first word, so A B C gives B C.
    const Case cases[] = {
        {"worked example", "LBL1 A4 \"$Lot no.$ 4 Name\"", true, "LBL1", "A4", "$Lot no.$ 4 Name"},
        {"empty", "", false, "", "", ""},
        {"white space only", " \t\r\v\f", false, "", "", ""},
        {"one word", "LBL1", false, "", "", ""},
        {"one word and blanks", "  LBL1   ", false, "", "", ""},
        {"tab does not end a word", "A\tB C \"x\"", true, "A\tB", "C", "x"},
        {"tab and no blank", "A\tB", false, "", "", ""},
        {"no closing quote", "A B \" x y ", true, "A", "B", "x y"},
        {"no quote at all", "A B C", true, "A", "B", "B C"},
        {"text after the closing quote", "A B \"x\" ignored \"y\"", true, "A", "B", "x"},
        {"leading white space", " \t A  B \"x\"", true, "A", "B", "x"},
        {"white space inside quotes", "A B \"  x y \t\"", true, "A", "B", "x y"},
        {"quote inside the second word", "A B\"x\" y", true, "A", "B\"x\"", "x"},
        {"empty label", "A B \"\"", true, "A", "B", ""},
        {"carriage return inside", "A\rB C", true, "A\rB", "C", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = ParseLabelLine(c.line);
        // Stops the test on a mismatch, so the parts are read only when present.
        ASSERT_EQ(parts.has_value(), c.accepted);
        if (!parts) continue;
        EXPECT_EQ(parts->firstWord, c.first);
        EXPECT_EQ(parts->secondWord, c.second);
        EXPECT_EQ(parts->labelString, c.label);
    }
}

}  // namespace
}  // namespace orv
