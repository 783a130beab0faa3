#include <gtest/gtest.h>

#include <stdexcept>

#include "fuzz/container_ops_input.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

// The container fuzz target's seeds and regression cases, replayed through its entry: every
// container agrees with its model after every operation and leaves no atom behind.
TEST(ContainerOpsCorpusTest, EverySeedOfTheFuzzTargetAgreesWithItsModel) {
    const std::int64_t liveAtStart = TestAtom::liveCount();
    const std::vector<CorpusFile> corpus = fuzzCorpus("container_ops");
    EXPECT_FALSE(corpus.empty()) << "the seed directory is empty";
    for (const CorpusFile& file : corpus) {
        SCOPED_TRACE(file.name);
        try {
            runContainerOps(file.bytes);
        } catch (const std::logic_error& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
    EXPECT_EQ(TestAtom::liveCount(), liveAtStart);
}

}  // namespace
}  // namespace orv::testing
