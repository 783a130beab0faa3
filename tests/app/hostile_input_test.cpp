// Huge and hostile inputs run through the whole compiler: a line of 100 MB, a million lines,
// random bytes, zero bytes and a line of quotes. Each compiles (or is skipped) as the line rules
// say, and the store read back holds exactly the label formats those rules give.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "app/label_line.h"
#include "orv/core/atom_ptr.h"
#include "orv/store/store_reader.h"
#include "tests/support/build_scale.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/label_formats.h"

namespace orv::testing {
namespace {

constexpr std::size_t kHugeLine = scaledToBuild(std::size_t{100} << 20);
// About a million lines of the benchmark's shape.
constexpr std::size_t kManyLines = scaledToBuild(41'000'000);

/// What a label format read back from a store holds.
struct StoredFormat {
    std::string firstWord;
    std::string secondWord;
    std::vector<TNLabelItem> items;
};

/// The label formats the line rules give for `input`, built from the rules' own parts line by
/// line, without the compiler's reader, driver or store.
std::vector<StoredFormat> formatsByTheLineRules(std::string_view input) {
    std::vector<StoredFormat> formats;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto parts = ParseLabelLine(line);
        if (!parts) continue;
        TNLabelItemArray items;
        ParseLabelFormat(std::string(parts->labelString), items);
        formats.push_back({std::string(parts->firstWord), std::string(parts->secondWord),
                           std::vector<TNLabelItem>(items.begin(), items.end())});
    }
    return formats;
}

std::vector<StoredFormat> readStore(std::string_view store) {
    std::vector<GAtomPtr> atoms = GStoreReader(store).load();
    std::vector<StoredFormat> formats;
    for (const GAtomPtr& atom : atoms) {
        const auto* format = dynamic_cast<const TNAutoLabelFormat*>(atom.get());
        if (format == nullptr) continue;
        formats.push_back(
            {format->firstWord(), format->secondWord(),
             std::vector<TNLabelItem>(format->items().begin(), format->items().end())});
    }
    GStoreReader::release(atoms);
    return formats;
}

/// What the text store keeps of a string: the bytes before its first zero byte.
std::string textStoreImage(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

/// `formats` as the text store keeps them.
std::vector<StoredFormat> textStoreImage(std::vector<StoredFormat> formats) {
    for (StoredFormat& format : formats) {
        format.firstWord = textStoreImage(format.firstWord);
        format.secondWord = textStoreImage(format.secondWord);
        for (TNLabelItem& item : format.items) item.text = textStoreImage(item.text);
    }
    return formats;
}

void expectSameFormats(const std::vector<StoredFormat>& stored,
                       const std::vector<StoredFormat>& expected) {
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("label format " + std::to_string(i));
        // Compared as flags: a failure message must not print a word of a hundred megabytes.
        ASSERT_TRUE(stored[i].firstWord == expected[i].firstWord);
        ASSERT_TRUE(stored[i].secondWord == expected[i].secondWord);
        ASSERT_EQ(stored[i].items.size(), expected[i].items.size());
        ASSERT_TRUE(stored[i].items == expected[i].items);
    }
}

struct HostileCase {
    const char* name;
    std::function<std::string()> input;
    /// What the line rules must give, besides matching them line by line.
    std::function<void(const std::vector<StoredFormat>&)> expect;
};

/// Compiles the shape's input and checks the store against the shape's own expectations and
/// against the line rules.
void compileAndCompare(const HostileCase& shape, bool binary) {
    const std::string input = shape.input();
    const CompiledList compiled = compileList(input, binary);
    EXPECT_EQ(compiled.exitCode, 0);
    EXPECT_EQ(compiled.diagnostics, "");
    const std::vector<StoredFormat> stored =
        compiled.store ? readStore(*compiled.store) : std::vector<StoredFormat>{};
    shape.expect(stored);
    // The binary store keeps every byte; the text store ends each string at a zero byte.
    std::vector<StoredFormat> expected = formatsByTheLineRules(input);
    if (!binary) expected = textStoreImage(std::move(expected));
    expectSameFormats(stored, expected);
}

class HostileShapeTest : public ::testing::TestWithParam<bool> {};

TEST_P(HostileShapeTest, EveryShapeCompilesAsTheLineRulesSay) {
    const bool binary = GetParam();
    // The text store, the program's default, takes the full length; the binary store writes a
    // string of any length through the same calls, so a tenth shows it as well.
    const std::size_t huge = binary ? kHugeLine / 10 : kHugeLine;
    const HostileCase cases[] = {
        {"a line of one literal as long as the whole input",
         [huge] { return longLiteralLine(huge); },
         [huge](const std::vector<StoredFormat>& formats) {
             ASSERT_EQ(formats.size(), 1u);
             ASSERT_EQ(formats[0].items.size(), 1u);
             EXPECT_EQ(formats[0].items[0].text.size(), huge + 1);
         }},
        {"a line of as many items as its bytes allow", [huge] { return denseItemLine(huge / 10); },
         [huge](const std::vector<StoredFormat>& formats) {
             ASSERT_EQ(formats.size(), 1u);
             EXPECT_EQ(formats[0].items.size(), huge / 10 / kDenseUnit.size() * 2);
         }},
        {"a first word as long as the whole input",
         [huge] { return std::string(huge, 'W') + " A4 \"x\"\r\n"; },
         [huge](const std::vector<StoredFormat>& formats) {
             ASSERT_EQ(formats.size(), 1u);
             EXPECT_EQ(formats[0].firstWord.size(), huge);
         }},
        {"random bytes", [] { return binaryGarbage(std::size_t{4} << 20); },
         [](const std::vector<StoredFormat>& formats) { EXPECT_FALSE(formats.empty()); }},
        {"zero bytes only: one word, so nothing to store",
         [] { return std::string(std::size_t{1} << 20, '\0'); },
         [](const std::vector<StoredFormat>& formats) { EXPECT_TRUE(formats.empty()); }},
        {"two words and a million double quotes: an empty label string",
         [] { return quoteLine(1'000'000); },
         [](const std::vector<StoredFormat>& formats) {
             ASSERT_EQ(formats.size(), 1u);
             EXPECT_TRUE(formats[0].items.empty());
         }},
        {"a million double quotes alone: one word", [] { return std::string(1'000'000, '"'); },
         [](const std::vector<StoredFormat>& formats) { EXPECT_TRUE(formats.empty()); }},
    };
    for (const HostileCase& shape : cases) {
        SCOPED_TRACE(shape.name);
        compileAndCompare(shape, binary);
    }
}

// Lines are lines whatever the store's format: the text store alone shows that a million of
// them take no more than their share each.
TEST(HostileInputTest, AMillionLines) {
    compileAndCompare({"a million lines", [] { return manyLines(kManyLines); },
                       [](const std::vector<StoredFormat>& formats) {
                           EXPECT_GE(formats.size(), kManyLines / 41);
                           EXPECT_EQ(formats.back().firstWord,
                                     "LBL" + std::to_string(formats.size() - 1));
                       }},
                      false);
}

INSTANTIATE_TEST_SUITE_P(TextAndBinary, HostileShapeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "binary" : "text";
                         });

}  // namespace
}  // namespace orv::testing
