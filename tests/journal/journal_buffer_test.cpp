/*
 * Exercises the journal's byte buffer: slot rounding, growth by doubling, the size limit, refused
 * allocations and the way target and block size adapt between copies. The tests build their
 * buffers on a counting block source whose static state is reset before each test and checked for
 * leftover blocks afterwards. A copy runs append, rewind, take and adaptAfterCopy in that order,
 * and the last step leaves the buffer empty for the next copy. For long runs of copies the same
 * sizes also go to a small model, and the two are compared after every copy.
 */
#include "orv/journal/journal_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "orv/base/error.h"

namespace orv {
namespace {

// A block source that hands out real blocks only up to `largest` bytes and answers null above
// it, noting every size asked for and the blocks it has out. It lets a test reach the
// buffer's limit without allocating gigabytes.
struct WatchedMemory {
    // One mebibyte covers the largest random copy: doubling to the first size that holds 200000
    // bytes stays below 400000.
    static inline std::size_t largest = 1 << 20;
    static inline std::vector<std::size_t> requests;
    static inline std::int64_t blocksOut = 0;

    // The size is noted before it is judged, so refused requests show up in the list too. A
    // refusal returns before std::realloc is called, which leaves the old block valid, just as a
    // failed realloc would.
    static void* reallocate(void* block, std::size_t size) noexcept {
        requests.push_back(size);
        if (size > largest) return nullptr;
        void* result = std::realloc(block, size);
        // Only a block made from null is a new one. Resizing replaces a block that is already
        // counted, so the count stays as it is.
        if (block == nullptr && result != nullptr) ++blocksOut;
        return result;
    }
    static void release(void* block) noexcept {
        if (block != nullptr) --blocksOut;
        std::free(block);
    }
    static GJournalMemory memory() noexcept { return {reallocate, release}; }
};

class JournalBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The statics outlive a test, so without this reset a limit lowered to 0 by one test would
        // make the next one fail in its buffer's constructor.
        WatchedMemory::largest = 1 << 20;
        WatchedMemory::requests.clear();
        WatchedMemory::blocksOut = 0;
    }
    void TearDown() override {
        EXPECT_EQ(WatchedMemory::blocksOut, 0) << "a journal block outlived its buffer";
    }
};

// The adaptation rules restated plainly, as the model the buffer is checked against.
struct BufferModel {
    std::uint64_t target = 512;
    std::uint64_t capacity = 512;
    std::uint32_t reallocations = 1;
    std::uint32_t uses = 1000;

    // Takes the size already rounded up to slots. The order of the steps matters: the count check
    // may raise the target by 1024, and the shrink check then measures the block against that
    // raised target.
    void copyOf(std::uint64_t used) {
        if (used > capacity) {
            std::uint64_t size = std::max<std::uint64_t>(2 * capacity, 32);
            while (size < used) size *= 2;
            capacity = size;
            ++reallocations;
        }
        // Halving both counts keeps their ratio roughly, but integer division turns a single
        // reallocation into 0.
        if (++uses == 16000) {
            reallocations /= 2;
            uses /= 2;
        }
        // True when there is more than one reallocation per thousand uses. The first growth of a
        // fresh buffer trips it at once, as 1000 * 2 > 1001, while a growth on the thousandth copy
        // does not, as 1000 * 2 > 2000 is false.
        if (1000ull * reallocations > uses) {
            reallocations = 1;
            uses = 1000;
            target += 1024;
        }
        // A shrink takes the place of the usual adjustment, so a copy that triggers it does not
        // also move the target by its own size.
        if (capacity > 8 * target) {
            target += 128;
            capacity = target;
        } else if (used < target) {
            if (target > 20) target -= 4;
        } else if (used > target) {
            target += 128;
        }
    }
};

::testing::AssertionResult sameAs(const GJournalBuffer& buffer, const BufferModel& model) {
    if (buffer.targetSize() != model.target || buffer.capacity() != model.capacity ||
        buffer.reallocationCount() != model.reallocations || buffer.useCount() != model.uses) {
        return ::testing::AssertionFailure()
               << "buffer target " << buffer.targetSize() << " capacity " << buffer.capacity()
               << " reallocations " << buffer.reallocationCount() << " uses " << buffer.useCount()
               << "; model " << model.target << " " << model.capacity << " " << model.reallocations
               << " " << model.uses;
    }
    if (buffer.size() != 0 || buffer.cursor() != 0)
        return ::testing::AssertionFailure() << "the buffer is not empty after a copy";
    return ::testing::AssertionSuccess();
}

/// One copy of `bytes` bytes, as a recorder and a player make it.
void copyThrough(GJournalBuffer& buffer, std::size_t bytes) {
    // A copy of nothing skips both append and take, yet adaptAfterCopy still counts it as a use
    // and lowers the target.
    if (bytes != 0) buffer.append(bytes);
    buffer.rewind();
    if (bytes != 0) buffer.take(bytes);
    buffer.adaptAfterCopy();
}

TEST_F(JournalBufferTest, StartsWithFiveHundredTwelveBytesAndTheInitialCounts) {
    GJournalBuffer buffer(WatchedMemory::memory());
    EXPECT_EQ(buffer.targetSize(), 512u);
    EXPECT_EQ(buffer.capacity(), 512u);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.cursor(), 0u);
    EXPECT_EQ(buffer.reallocationCount(), 1u);
    EXPECT_EQ(buffer.useCount(), 1000u);
    EXPECT_EQ(WatchedMemory::requests, std::vector<std::size_t>{512});
}

TEST_F(JournalBufferTest, EveryItemTakesWholeFourByteSlots) {
    struct Case {
        std::size_t bytes;
        std::size_t slots;
    };
    const Case cases[] = {{0, 0}, {1, 4}, {2, 4},  {3, 4},  {4, 4},
                          {5, 8}, {8, 8}, {9, 12}, {13, 16}};
    for (const Case& c : cases) {
        GJournalBuffer buffer(WatchedMemory::memory());
        std::byte* at = buffer.append(c.bytes);
        EXPECT_EQ(at, buffer.data()) << c.bytes;
        EXPECT_EQ(buffer.size(), c.slots) << c.bytes;
        EXPECT_EQ(buffer.cursor(), c.slots) << c.bytes;
        // A second item of one byte makes the padding of the first visible: after 5 bytes it
        // starts at 8 and ends at 12.
        buffer.append(1);
        EXPECT_EQ(buffer.size(), c.slots + 4) << "the next item starts on a slot boundary";
        buffer.rewind();
        buffer.take(c.bytes);
        EXPECT_EQ(buffer.cursor(), c.slots) << c.bytes;
    }
}

TEST_F(JournalBufferTest, PaddingIsZeroed) {
    GJournalBuffer buffer(WatchedMemory::memory());
    // Filling the slot with 0xff first gives the three padding bytes something to be cleared of.
    // On a fresh block they might be zero by chance.
    std::byte* used = buffer.append(4);
    for (int i = 0; i < 4; ++i) used[i] = std::byte{0xff};
    buffer.clear();
    buffer.append(1)[0] = std::byte{0x7f};
    for (int i = 1; i < 4; ++i) EXPECT_EQ(buffer.data()[i], std::byte{0}) << i;
}

TEST_F(JournalBufferTest, GrowsByDoublingToTheFirstSizeThatHolds) {
    struct Case {
        std::size_t bytes;
        std::size_t capacity;
    };
    // Sizes are rounded to slots before the block is measured: 1025 becomes 1028 and needs 2048,
    // and 5000 passes 1024, 2048 and 4096 before 8192 holds it.
    const Case cases[] = {{512, 512}, {516, 1024}, {1024, 1024}, {1025, 2048}, {5000, 8192}};
    for (const Case& c : cases) {
        WatchedMemory::requests.clear();
        GJournalBuffer buffer(WatchedMemory::memory());
        buffer.append(c.bytes);
        EXPECT_EQ(buffer.capacity(), c.capacity) << c.bytes;
        EXPECT_EQ(buffer.reallocationCount(), c.capacity == 512 ? 1u : 2u) << c.bytes;
        EXPECT_EQ(WatchedMemory::requests.size(), c.capacity == 512 ? 1u : 2u)
            << "one reallocation for each growth, however many doublings";
    }
}

TEST_F(JournalBufferTest, KeepsTheCursorOffsetAndTheBytesAcrossAGrowth) {
    GJournalBuffer buffer(WatchedMemory::memory());
    // Each one-byte item fills a slot, so the 129th overflows the 512-byte block and the growth
    // falls in the middle of the run. The values 0 to 199 all fit a byte, so each item can be told
    // from the others.
    for (std::uint32_t i = 0; i < 200; ++i) *buffer.append(1) = static_cast<std::byte>(i);
    EXPECT_EQ(buffer.capacity(), 1024u);
    EXPECT_EQ(buffer.cursor(), 800u);
    buffer.rewind();
    for (std::uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(*buffer.take(1), static_cast<std::byte>(i)) << i;
}

TEST_F(JournalBufferTest, AReadPastTheEndIsRefusedAndMovesNothing) {
    GJournalBuffer buffer(WatchedMemory::memory());
    // Six bytes occupy 8. After a take of 4, a take of 5 would need 8 more where 4 remain, while a
    // take of 4 still fits and ends exactly at the end.
    buffer.append(6);
    buffer.rewind();
    buffer.take(4);
    EXPECT_THROW(buffer.take(5), std::out_of_range);
    EXPECT_EQ(buffer.cursor(), 4u);
    buffer.take(4);
    EXPECT_THROW(buffer.take(1), std::out_of_range);
    EXPECT_EQ(buffer.cursor(), 8u);
}

// Refusals and failed reallocations raise the rollback error and change nothing.
TEST_F(JournalBufferTest, GrowthPastTheLimitOrWithoutMemoryRaisesTheRollbackError) {
    struct Case {
        const char* name;
        std::uint64_t reserve;
        std::size_t asked;  // the size handed to the block source; 0 for none
    };
    // From 512 bytes the doublings run 1024, ..., 2^31 (below the limit), 2^32 (above it).
    const Case cases[] = {
        {"refused by the source", 3ull << 30, std::size_t{1} << 32},
        {"exactly the largest doubling", (std::uint64_t{1} << 32) - 12, std::size_t{1} << 32},
        {"past the limit", (std::uint64_t{1} << 32) + 4, 0},
        {"far past the limit", std::uint64_t{1} << 40, 0},
    };
    for (const Case& c : cases) {
        GJournalBuffer buffer(WatchedMemory::memory());
        // The 12 bytes in use count towards the reservation: 2^32 - 12 more makes exactly 2^32,
        // and 2^32 + 4 more would need another doubling. Doubling is still allowed from 2^31,
        // which is below the limit, but not from 2^32.
        buffer.append(12);
        WatchedMemory::requests.clear();
        try {
            buffer.reserve(static_cast<std::size_t>(c.reserve));
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const g_rollback_error& error) {
            EXPECT_EQ(error.code(), 3) << c.name;
            EXPECT_STREQ(error.what(), "Insufficient memory to support undo/redo.\n") << c.name;
        }
        const std::vector<std::size_t> asked =
            c.asked == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{c.asked};
        EXPECT_EQ(WatchedMemory::requests, asked) << c.name;
        EXPECT_EQ(buffer.capacity(), 512u) << c.name;
        EXPECT_EQ(buffer.size(), 12u) << c.name;
        EXPECT_EQ(buffer.cursor(), 12u) << c.name;
        EXPECT_EQ(buffer.reallocationCount(), 1u) << c.name;
    }
}

TEST_F(JournalBufferTest, AFailedFirstBlockRaisesTheRollbackError) {
    // Even the initial 512 bytes are refused. The constructor throws, so no destructor runs, and
    // the check in TearDown shows that no block is left out.
    WatchedMemory::largest = 0;
    EXPECT_THROW(GJournalBuffer buffer(WatchedMemory::memory()), g_rollback_error);
}

// After an 8x shrink the block is 640 bytes, whose doublings reach the limit exactly: a block
// of the limit is still asked for, one more byte is refused without asking.
TEST_F(JournalBufferTest, TheLimitIsTheDoublingOfTwoAndAHalfGigabytes) {
    GJournalBuffer buffer(WatchedMemory::memory());
    // These 999 copies bring the use count to 1999. The large copy then makes it 2000 with 2
    // reallocations, which is just not too many, so the target stays at 512 and 8192 exceeds 8 *
    // 512. One quiet copy fewer would raise the target to 1536 and prevent the shrink.
    for (int i = 0; i < 999; ++i) copyThrough(buffer, 512);
    EXPECT_EQ(buffer.targetSize(), 512u) << "copies of the target size leave it alone";
    copyThrough(buffer, 4100);
    ASSERT_EQ(buffer.capacity(), 640u) << "8192 bytes for a target of 512 shrink to 512 + 128";
    ASSERT_EQ(GJournalBuffer::kSizeLimit, 640ull << 22);

    WatchedMemory::requests.clear();
    EXPECT_THROW(buffer.reserve(static_cast<std::size_t>(GJournalBuffer::kSizeLimit) + 4),
                 g_rollback_error);
    EXPECT_TRUE(WatchedMemory::requests.empty()) << "refused before asking for memory";
    EXPECT_THROW(buffer.reserve(static_cast<std::size_t>(GJournalBuffer::kSizeLimit)),
                 g_rollback_error);
    EXPECT_EQ(WatchedMemory::requests,
              std::vector<std::size_t>{static_cast<std::size_t>(GJournalBuffer::kSizeLimit)});
    EXPECT_EQ(buffer.capacity(), 640u);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST_F(JournalBufferTest, AdaptsAfterEachCopyAsTheRulesSay) {
    struct Case {
        const char* name;
        std::vector<std::size_t> copies;
        std::size_t target, capacity;
        std::uint32_t reallocations, uses;
    };
    const std::vector<std::size_t> targetSized(999, 512);
    std::vector<std::size_t> shrinkAfterQuietCopies = targetSized;
    shrinkAfterQuietCopies.push_back(4100);
    // In the third case two empty copies lower the target to 504, and 510 bytes count as 512,
    // which is above it, giving 632. In the fourth the growth resets the counts and lifts the
    // target to 1536, and 5000 is still larger, giving 1664.
    const Case cases[] = {
        {"a small copy lowers the target by 4", {100}, 508, 512, 1, 1001},
        {"a copy of the target size changes nothing", {512}, 512, 512, 1, 1001},
        {"a larger copy that fits raises the target by 128", {0, 0, 510}, 632, 512, 1, 1003},
        {"a growth raises the target by 1024, then by 128", {5000}, 1664, 8192, 1, 1000},
        {"an 8x larger block shrinks to the target + 128", shrinkAfterQuietCopies, 640, 640, 2,
         2000},
    };
    for (const Case& c : cases) {
        GJournalBuffer buffer(WatchedMemory::memory());
        for (std::size_t bytes : c.copies) copyThrough(buffer, bytes);
        EXPECT_EQ(buffer.targetSize(), c.target) << c.name;
        EXPECT_EQ(buffer.capacity(), c.capacity) << c.name;
        EXPECT_EQ(buffer.reallocationCount(), c.reallocations) << c.name;
        EXPECT_EQ(buffer.useCount(), c.uses) << c.name;
    }
}

TEST_F(JournalBufferTest, TheUseCountHalvesWithTheReallocationCountAtSixteenThousand) {
    GJournalBuffer buffer(WatchedMemory::memory());
    // The use count starts at 1000, so 14999 copies stop one short of the halving.
    for (int i = 0; i < 14999; ++i) copyThrough(buffer, 512);
    EXPECT_EQ(buffer.useCount(), 15999u);
    EXPECT_EQ(buffer.reallocationCount(), 1u);
    copyThrough(buffer, 512);
    EXPECT_EQ(buffer.useCount(), 8000u);
    EXPECT_EQ(buffer.reallocationCount(), 0u);
}

TEST_F(JournalBufferTest, TheTargetNeverDropsBelowTwentyAndTheBlockFollowsIt) {
    GJournalBuffer buffer(WatchedMemory::memory());
    BufferModel model;
    // The block shrinks twice on the way: to 188 once the target has sunk to 60, then to 148 when
    // it reaches 20. From there 148 is within 8 * 20, so the target sinks to 20 again and both
    // stay put.
    for (int i = 0; i < 400; ++i) {
        copyThrough(buffer, 0);
        model.copyOf(0);
        ASSERT_TRUE(sameAs(buffer, model)) << "copy " << i;
    }
    EXPECT_EQ(buffer.targetSize(), 20u);
    EXPECT_LE(buffer.capacity(), 8u * 20u);
}

// Sizes growing and shrinking at random, small and large, across the halving of the counts:
// after every copy the buffer agrees with the model and is empty again.
TEST_F(JournalBufferTest, RandomCopiesFollowTheModel) {
    for (std::uint32_t seed : {1u, 7u, 2024u}) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> kind(0, 19);
        std::uniform_int_distribution<std::size_t> small(0, 700);
        std::uniform_int_distribution<std::size_t> large(700, 200000);
        GJournalBuffer buffer(WatchedMemory::memory());
        BufferModel model;
        for (int i = 0; i < 20000; ++i) {
            const std::size_t bytes = kind(random) == 0 ? large(random) : small(random);
            copyThrough(buffer, bytes);
            // The model compares sizes with the target, so it must be given the rounded size: 510
            // bytes count as 512.
            model.copyOf(GJournalBuffer::slotsFor(bytes));
            ASSERT_TRUE(sameAs(buffer, model)) << "seed " << seed << " copy " << i;
        }
    }
}

}  // namespace
}  // namespace orv
