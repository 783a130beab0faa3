#include <gtest/gtest.h>

#include <string>

#include "fuzz/store_reader_input.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/graph_atoms.h"

namespace orv::testing {
namespace {

// The fuzz target's seeds, replayed through the same entry: stores named "bad-" must be refused,
// every other must load, write back and read again to the same bytes, leaving no atom behind.
TEST(StoreReaderCorpusTest, EverySeedOfTheFuzzTargetBehaves) {
    const std::int64_t testAtoms = TestAtom::liveCount();
    const std::int64_t graphAtoms = GraphAtom::liveCount();
    const std::vector<CorpusFile> corpus = fuzzCorpus("store_reader");
    EXPECT_FALSE(corpus.empty()) << "the seed directory is empty";
    for (const CorpusFile& file : corpus) {
        SCOPED_TRACE(file.name);
        const GStoreInputOutcome expected =
            file.name.starts_with("bad-") ? GStoreInputOutcome::rejected : GStoreInputOutcome::read;
        EXPECT_EQ(readStoreInput(file.bytes), expected);
    }
    EXPECT_EQ(TestAtom::liveCount(), testAtoms);
    EXPECT_EQ(GraphAtom::liveCount(), graphAtoms);
}

}  // namespace
}  // namespace orv::testing
