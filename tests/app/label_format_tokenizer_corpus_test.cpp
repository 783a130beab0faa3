#include <gtest/gtest.h>

#include "fuzz/label_format_tokenizer_input.h"
#include "tests/support/fuzz_corpus.h"

namespace orv::testing {
namespace {

// The tokenizer fuzz target's seeds and regression cases, replayed through its entry.
TEST(LabelFormatTokenizerCorpusTest, EverySeedOfTheFuzzTargetKeepsTheItemRules) {
    replayFuzzCorpus("label_format_tokenizer", tokenizeLabelFormatInput);
}

}  // namespace
}  // namespace orv::testing
