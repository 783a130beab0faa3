#include <gtest/gtest.h>

#include <stdexcept>

#include "fuzz/autolabel_compile_input.h"
#include "tests/support/fuzz_corpus.h"

namespace orv::testing {
namespace {

// The compile fuzz target's seeds and regression cases, replayed through its entry.
TEST(AutoLabelCompileCorpusTest, EverySeedOfTheFuzzTargetCompilesAndReadsBack) {
    const std::vector<CorpusFile> corpus = fuzzCorpus("autolabel_compile");
    EXPECT_FALSE(corpus.empty()) << "the seed directory is empty";
    for (const CorpusFile& file : corpus) {
        SCOPED_TRACE(file.name);
        try {
            compileAutoLabelInput(file.bytes);
        } catch (const std::logic_error& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}

}  // namespace
}  // namespace orv::testing
