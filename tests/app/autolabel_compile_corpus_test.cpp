#include <gtest/gtest.h>

#include "fuzz/autolabel_compile_input.h"
#include "tests/support/fuzz_corpus.h"

namespace orv::testing {
namespace {

// The compile fuzz target's seeds and regression cases, replayed through its entry.
TEST(AutoLabelCompileCorpusTest, EverySeedOfTheFuzzTargetCompilesAndReadsBack) {
    replayFuzzCorpus("autolabel_compile", compileAutoLabelInput);
}

}  // namespace
}  // namespace orv::testing
