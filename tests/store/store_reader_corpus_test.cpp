#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/store_reader_input.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/graph_atoms.h"

namespace orv::testing {
namespace {

// The fuzz target's seeds, replayed through the same entry: stores named "bad-" must be refused,
// every other must load, write back and read again to the same bytes, leaving no atom behind.
TEST(StoreReaderCorpusTest, EverySeedOfTheFuzzTargetBehaves) {
    const std::int64_t testAtoms = TestAtom::liveCount();
    const std::int64_t graphAtoms = GraphAtom::liveCount();
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(ORV_STORE_READER_CORPUS)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        any = true;
        const GStoreInputOutcome expected =
            name.starts_with("bad-") ? GStoreInputOutcome::rejected : GStoreInputOutcome::read;
        EXPECT_EQ(readStoreInput(readFileBytes(entry.path())), expected);
    }
    EXPECT_TRUE(any) << "the seed directory is empty";
    EXPECT_EQ(TestAtom::liveCount(), testAtoms);
    EXPECT_EQ(GraphAtom::liveCount(), graphAtoms);
}

}  // namespace
}  // namespace orv::testing
