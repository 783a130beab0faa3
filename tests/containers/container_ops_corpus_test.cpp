#include <gtest/gtest.h>

#include "fuzz/container_ops_input.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

// The container fuzz target's seeds and regression cases, replayed through its entry: every
// container agrees with its model after every operation and leaves no atom behind.
TEST(ContainerOpsCorpusTest, EverySeedOfTheFuzzTargetAgreesWithItsModel) {
    const std::int64_t liveAtStart = TestAtom::liveCount();
    replayFuzzCorpus("container_ops", runContainerOps);
    EXPECT_EQ(TestAtom::liveCount(), liveAtStart);
}

}  // namespace
}  // namespace orv::testing
