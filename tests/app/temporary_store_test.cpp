// The hidden file a new store is written to: it replaces its target whole or vanishes, and the
// flushes a store stream makes per record stay in the process until the file is synced.

#include "app/temporary_store.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/file_faults.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {
namespace {

constexpr std::string_view kBytes = "BEGIN_DATA  6\r\nEND_DATA";

TEST(TemporaryStoreTest, ReplacesItsTargetOnCommitAndLeavesNothingOtherwise) {
    ScratchDir dir;
    dir.write("out.dat", "old");
    const std::string target = (dir / "out.dat").string();
    {
        TNTemporaryStore abandoned(target, true);
        ASSERT_TRUE(abandoned.created());
        abandoned.storeSink().write(kBytes.size(), kBytes.data());
    }
    EXPECT_EQ(dir.listing(), "out.dat");
    EXPECT_EQ(dir.read("out.dat"), "old");

    TNTemporaryStore store(target, true);
    ASSERT_TRUE(store.created());
    EXPECT_EQ(store.storeSink().write(kBytes.size(), kBytes.data()), kBytes.size());
    ASSERT_TRUE(store.file().sync());
    ASSERT_TRUE(store.file().close());
    EXPECT_EQ(store.commit(target), 0);
    EXPECT_EQ(dir.listing(), "out.dat");
    EXPECT_EQ(dir.read("out.dat"), kBytes);
}

TEST(TemporaryStoreTest, TheStoreSinkHoldsFlushesBackButReportsAFailedFile) {
    ScratchDir dir;
    TNTemporaryStore store((dir / "out.dat").string(), true);
    ASSERT_TRUE(store.created());
    FileFaultInjector faults;

    faults.arm(FileFault::flushFails, 1);
    store.storeSink().write(kBytes.size(), kBytes.data());
    EXPECT_TRUE(store.storeSink().flush());
    EXPECT_FALSE(faults.fired()) << "a held flush reached the file";
    EXPECT_FALSE(store.file().sync()) << "syncing flushes for good";
    EXPECT_TRUE(faults.fired());
    EXPECT_FALSE(store.storeSink().flush()) << "the file failed";
    EXPECT_EQ(store.storeSink().error(), fileFaultError(FileFault::flushFails));
}

}  // namespace
}  // namespace orv::testing
