/*
 * Checks GBlockPool against a raw allocator that records requests and live blocks, so that
 * rounding, reuse and failure show in the heap's account and in the pool's answers. Blocks come in
 * two kinds, recorded with a size header and sized without one, and a table of functions lets one
 * test body cover both. The fixture empties that account before a test and expects no live block
 * after it, so caches must be gone by then. The later tests compare random traffic with a model of
 * the free lists and send class-level new and delete through the shared pool.
 */
#include "orv/base/block_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "orv/base/pool_allocated.h"

namespace orv {
namespace {

// A raw allocator that keeps account of every block and can be told to fail. Its state is
// process-wide because a `GRawAllocator` is a pair of plain functions.
struct FakeHeap {
    // Blocks given out and not yet released; a block cached by a pool still counts as live here.
    std::set<void*> live;
    std::size_t allocations = 0;
    std::size_t releases = 0;
    std::size_t failuresLeft = 0;
    std::vector<std::size_t> requested;
};

FakeHeap heap;

void* fakeAllocate(std::size_t size) noexcept {
    heap.requested.push_back(size);
    if (heap.failuresLeft > 0) {
        --heap.failuresLeft;
        return nullptr;
    }
    // Sizes near the 32-bit limit are asked for only to see the request; they are refused.
    if (size > (std::size_t{1} << 20)) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    heap.live.insert(block);
    ++heap.allocations;
    return block;
}

void fakeRelease(void* block) noexcept {
    // Erasing answers 1 only for a block that is still live, so a second release or an address
    // from elsewhere fails the test here.
    EXPECT_EQ(heap.live.erase(block), 1u) << "released a block the heap never gave out";
    ++heap.releases;
    std::free(block);
}

constexpr GRawAllocator kFakeAllocator{fakeAllocate, fakeRelease};

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override { heap = FakeHeap{}; }
    // Runs after the test body's local pools are destroyed, so blocks they had cached are already
    // back.
    void TearDown() override {
        EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " raw blocks still held";
    }
};

// Restores the new-handler that was installed before the test.
class NewHandlerScope {
public:
    explicit NewHandlerScope(std::new_handler handler) : previous_(std::set_new_handler(handler)) {}
    ~NewHandlerScope() { std::set_new_handler(previous_); }
    NewHandlerScope(const NewHandlerScope&) = delete;
    NewHandlerScope& operator=(const NewHandlerScope&) = delete;

private:
    std::new_handler previous_;
};

int handlerCalls = 0;
void countingHandler() {
    ++handlerCalls;
}

// The two kinds of block, so that one test body covers both: the recorded kind remembers its
// size in a header, the sized kind is given its size back.
struct BlockKind {
    const char* name;
    void* (*allocate)(GBlockPool& pool, std::size_t size);
    // Answers the size class whose list took the block, or 0 when it went back to the raw
    // allocator. The two don't clash because even a zero-byte request is in class 1.
    std::size_t (*release)(GBlockPool& pool, void* block, std::size_t size);
    // What the raw allocator is asked for beyond the rounded size.
    std::size_t rawExtra;
};

// Lambdas without captures convert to the plain function pointers above. The recorded release
// drops the size argument because the block's header holds it.
const BlockKind kBlockKinds[] = {
    {"recorded", [](GBlockPool& pool, std::size_t size) { return pool.allocate(size); },
     [](GBlockPool& pool, void* block, std::size_t) { return pool.release(block); },
     GBlockPool::kHeaderSize},
    {"sized", [](GBlockPool& pool, std::size_t size) { return pool.allocateSized(size); },
     [](GBlockPool& pool, void* block, std::size_t size) { return pool.releaseSized(block, size); },
     0},
};

TEST_F(BlockPoolTest, SizesRoundUpToEightWithZeroCountingAsOne) {
    struct Case {
        std::size_t requested;
        std::uint32_t recorded;
    };
    // The rounding is (size + 7) / 8 * 8: 13 gives 20 / 8 = 2, so 16, and 4093 gives 4100 / 8 =
    // 512, so 4096. Zero is treated as one byte and so takes 8.
    const Case cases[] = {{0, 8},  {1, 8},   {7, 8},   {8, 8},
                          {9, 16}, {13, 16}, {16, 16}, {4093, 4096}};
    GBlockPool pool(kFakeAllocator);
    for (const Case& c : cases) {
        void* block = pool.allocate(c.requested);
        EXPECT_EQ(GBlockPool::blockSize(block), c.recorded) << c.requested << " bytes";
        EXPECT_EQ(heap.requested.back(), c.recorded + GBlockPool::kHeaderSize);
        // The whole rounded size is usable.
        std::memset(block, 0xAB, c.recorded);
        EXPECT_EQ(pool.release(block), 0u);
    }
}

// With caching off, release answers 0 and hands the block on at once, so nothing is left to free
// later; releasing null is accepted and also answers 0.
TEST_F(BlockPoolTest, WithoutCachingEveryReleaseGoesStraightBack) {
    GBlockPool pool(kFakeAllocator);
    EXPECT_FALSE(pool.isCaching());
    EXPECT_EQ(pool.listCount(), 0u);
    void* block = pool.allocate(13);
    EXPECT_EQ(heap.live.size(), 1u);
    EXPECT_EQ(pool.release(block), 0u);
    EXPECT_EQ(heap.releases, 1u);
    EXPECT_FALSE(pool.releaseCachedBlocks());
    EXPECT_EQ(pool.release(nullptr), 0u);
}

// A block's class is its rounded size divided by 8, and a limit of 64 gives 64 / 8 = 8 lists, for
// classes 0 to 7. Requests of 13 and 16 bytes share class 2, while 24 falls in class 3.
TEST_F(BlockPoolTest, CachedBlocksAreReusedLastInFirstOutPerClass) {
    GBlockPool pool(kFakeAllocator);
    pool.setCaching(true, 64);
    EXPECT_TRUE(pool.isCaching());
    EXPECT_EQ(pool.listCount(), 8u);

    void* a = pool.allocate(13);
    void* b = pool.allocate(16);
    void* other = pool.allocate(24);
    EXPECT_EQ(pool.release(a), 2u);
    EXPECT_EQ(pool.release(b), 2u);
    EXPECT_EQ(pool.release(other), 3u);
    EXPECT_EQ(heap.releases, 0u);
    EXPECT_EQ(heap.allocations, 3u);

    // The list of class 2 holds a below b, so the 9-byte request, rounded to 16, gets b and the
    // next gets a. The 17-byte request rounds to 24 and finds the block in class 3.
    EXPECT_EQ(pool.allocate(9), b);
    EXPECT_EQ(pool.allocate(16), a);
    EXPECT_EQ(pool.allocate(17), other);
    EXPECT_EQ(heap.allocations, 3u) << "all three came from the cache";
    EXPECT_EQ(GBlockPool::blockSize(a), 16u);

    pool.release(a);
    pool.release(b);
    pool.release(other);
}

TEST_F(BlockPoolTest, ClassesBeyondTheListsBypassTheCache) {
    GBlockPool pool(kFakeAllocator);
    pool.setCaching(true, 64);  // classes 0 to 7
    // 56 / 8 is class 7, the last list. 57 rounds to 64, class 8, which equals the list count and
    // so is not cached.
    void* largestCached = pool.allocate(56);
    void* firstBypassed = pool.allocate(57);
    EXPECT_EQ(pool.release(largestCached), 7u);
    EXPECT_EQ(pool.release(firstBypassed), 0u);
    EXPECT_EQ(heap.releases, 1u);
    EXPECT_EQ(heap.live.size(), 1u);
}

TEST_F(BlockPoolTest, SwitchingCachingOffFreesTheCachedBlocks) {
    GBlockPool pool(kFakeAllocator);
    pool.setCaching(true, 4096);
    std::vector<void*> blocks;
    // The limit of 4096 gives 512 lists, so even 4000 bytes, class 500, is cached and all five
    // blocks stay live after release.
    for (std::size_t size : {1, 8, 100, 100, 4000}) blocks.push_back(pool.allocate(size));
    for (void* block : blocks) pool.release(block);
    EXPECT_EQ(heap.live.size(), 5u);

    pool.setCaching(true, 8);  // already on: the lists stay as they are
    EXPECT_EQ(pool.listCount(), 512u);
    EXPECT_EQ(heap.live.size(), 5u);

    pool.setCaching(false, 4096);
    EXPECT_TRUE(heap.live.empty());
    EXPECT_FALSE(pool.isCaching());
    EXPECT_EQ(pool.listCount(), 0u);
    pool.setCaching(false, 4096);  // already off: nothing to do
    EXPECT_FALSE(pool.isCaching());
}

TEST_F(BlockPoolTest, ReleaseCachedBlocksKeepsTheListsAndAnswersWhetherAnyWereFreed) {
    GBlockPool pool(kFakeAllocator);
    pool.setCaching(true, 128);
    EXPECT_FALSE(pool.releaseCachedBlocks());
    void* held = pool.allocate(40);
    pool.release(pool.allocate(8));
    pool.release(pool.allocate(64));
    EXPECT_TRUE(pool.releaseCachedBlocks());
    EXPECT_EQ(heap.live.size(), 1u);
    EXPECT_TRUE(pool.isCaching());
    EXPECT_EQ(pool.listCount(), 16u);
    EXPECT_FALSE(pool.releaseCachedBlocks());
    EXPECT_EQ(pool.release(held), 5u) << "the lists still take blocks";
}

TEST_F(BlockPoolTest, DestroyingAPoolFreesItsCache) {
    {
        GBlockPool pool(kFakeAllocator);
        pool.setCaching(true, 256);
        // Sizes 0, 24 and so on to 240 fall in classes 1 to 30, below the 256 / 8 = 32 lists, so
        // the destructor has a cached block in each of eleven lists to free.
        for (std::size_t size = 0; size < 256; size += 24) pool.release(pool.allocate(size));
        EXPECT_FALSE(heap.live.empty());
    }
    EXPECT_TRUE(heap.live.empty());
}

TEST_F(BlockPoolTest, EveryBlockIsAlignedForAnyType) {
    GBlockPool fake(kFakeAllocator);
    GBlockPool real;
    for (GBlockPool* pool : {&fake, &real}) {
        pool->setCaching(true, 256);
        std::vector<void*> blocks;
        for (std::size_t size = 0; size <= 300; ++size) blocks.push_back(pool->allocate(size));
        // Cached blocks come back aligned too.
        for (std::size_t i = 0; i < blocks.size(); i += 2) pool->release(blocks[i]);
        for (std::size_t i = 0; i < blocks.size(); i += 2) blocks[i] = pool->allocate(i);
        for (void* block : blocks) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
            pool->release(block);
        }
        pool->setCaching(false, 0);
    }
}

TEST_F(BlockPoolTest, RequestsBeyondTheSizeWordAreRefusedWithoutAsking) {
    // A null handler makes a refused allocation throw at once; an installed one would be called
    // and the request tried again.
    const NewHandlerScope noHandler(nullptr);
    for (const BlockKind& kind : kBlockKinds) {
        SCOPED_TRACE(kind.name);
        heap = FakeHeap{};
        GBlockPool pool(kFakeAllocator);
        // The refusal has to come before rounding: adding 7 to SIZE_MAX wraps to 6, which would
        // round down to 0 and look like a small request.
        for (std::size_t size : {GBlockPool::kMaxBlockSize + 1, std::size_t{0xFFFFFFFFu},
                                 std::size_t{0x100000000u}, SIZE_MAX}) {
            try {
                kind.allocate(pool, size);
                ADD_FAILURE() << size << " bytes were handed out";
            } catch (const GBadAllocation& error) {
                EXPECT_STREQ(error.what(), "bad allocation");
            }
        }
        EXPECT_TRUE(heap.requested.empty());

        // The largest request does reach the raw allocator, which refuses it here.
        EXPECT_THROW(kind.allocate(pool, GBlockPool::kMaxBlockSize), GBadAllocation);
        ASSERT_EQ(heap.requested.size(), 1u);
        EXPECT_EQ(heap.requested[0], GBlockPool::kMaxBlockSize + kind.rawExtra);
    }
}

TEST_F(BlockPoolTest, NewHandlerIsCalledUntilMemoryComes) {
    for (const BlockKind& kind : kBlockKinds) {
        SCOPED_TRACE(kind.name);
        for (bool caching : {false, true}) {
            // Reset before the pool is made: the last round's pool has been destroyed by now, so
            // no block is still owed to the old account.
            heap = FakeHeap{};
            GBlockPool pool(kFakeAllocator);
            pool.setCaching(caching, 64);
            handlerCalls = 0;
            // Three requests are refused, each followed by one handler call, and the fourth
            // succeeds, hence 3 calls and 4 requests. The 20 bytes round to 24. With caching on
            // the lists start empty, so the counts are the same.
            heap.failuresLeft = 3;
            const std::new_handler before = std::get_new_handler();
            {
                const NewHandlerScope counting(countingHandler);
                void* block = kind.allocate(pool, 20);
                EXPECT_EQ(handlerCalls, 3);
                EXPECT_EQ(heap.requested.size(), 4u);
                EXPECT_EQ(heap.requested.back(), 24u + kind.rawExtra);
                kind.release(pool, block, 20);
            }
            EXPECT_EQ(std::get_new_handler(), before) << "the test left its new-handler behind";
        }
    }
}

TEST_F(BlockPoolTest, NewHandlerLoopRetriesTheCacheToo) {
    // A handler may free memory into the pool itself; the retry looks at the cache first.
    static GBlockPool* pool = nullptr;
    // Static because the handler is a captureless lambda, which can reach statics but not the
    // locals of the test.
    static void* spare = nullptr;
    static const BlockKind* spareKind = nullptr;
    for (const BlockKind& kind : kBlockKinds) {
        SCOPED_TRACE(kind.name);
        GBlockPool local(kFakeAllocator);
        pool = &local;
        spareKind = &kind;
        local.setCaching(true, 64);
        spare = kind.allocate(local, 16);
        // The cache is empty, so the next request goes to the heap and is refused once; the
        // handler then releases spare into class 2 and the retry finds it. A retry that skipped
        // the cache would get a fresh block, since the heap no longer refuses.
        heap.failuresLeft = 1;
        const NewHandlerScope releasing([] { spareKind->release(*pool, spare, 16); });
        void* block = kind.allocate(local, 16);
        EXPECT_EQ(block, spare);
        kind.release(local, block, 16);
    }
}

TEST_F(BlockPoolTest, WithoutANewHandlerFailureThrowsBadAllocation) {
    const NewHandlerScope noHandler(nullptr);
    for (const BlockKind& kind : kBlockKinds) {
        SCOPED_TRACE(kind.name);
        heap = FakeHeap{};
        GBlockPool pool(kFakeAllocator);
        heap.failuresLeft = 1;
        try {
            kind.allocate(pool, 8);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::bad_alloc& error) {
            EXPECT_NE(dynamic_cast<const GBadAllocation*>(&error), nullptr);
            EXPECT_STREQ(error.what(), "bad allocation");
        }
        EXPECT_EQ(heap.requested.size(), 1u);
    }
}

TEST_F(BlockPoolTest, TypedArraysCopyTheirSource) {
    GBlockPool pool(kFakeAllocator);
    const std::uint16_t shorts[] = {1, 2, 3, 0xFFFF, 5};
    std::uint16_t* copy = pool.allocateArray<std::uint16_t>(5, shorts);
    EXPECT_EQ(GBlockPool::blockSize(copy), 16u);
    EXPECT_EQ(std::vector<std::uint16_t>(copy, copy + 5),
              std::vector<std::uint16_t>(shorts, shorts + 5));

    auto* longs = pool.allocateArray<std::uint64_t>(3);
    EXPECT_EQ(GBlockPool::blockSize(longs), 24u);
    longs[0] = 0x0102030405060708u;
    longs[1] = 9;
    longs[2] = 10;
    // A plain forward copy would overwrite longs[1] before reading it, leaving the first value in
    // longs[2] instead of 9.
    GBlockPool::copyElements(longs + 1, longs, 2);  // overlapping: moves
    EXPECT_EQ(longs[1], 0x0102030405060708u);
    EXPECT_EQ(longs[2], 9u);

    auto* bytes = pool.allocateArray<std::uint8_t>(0, reinterpret_cast<const std::uint8_t*>("x"));
    EXPECT_EQ(GBlockPool::blockSize(bytes), 8u);
    auto* ints = pool.allocateArray<std::int32_t>(2);
    const std::int32_t source[] = {-1, 7};
    GBlockPool::copyElements(ints, source, 2);
    EXPECT_EQ(ints[0], -1);
    EXPECT_EQ(ints[1], 7);

    EXPECT_THROW(pool.allocateArray<std::uint64_t>(GBlockPool::kMaxBlockSize / 8 + 1),
                 GBadAllocation);
    EXPECT_THROW(pool.allocateArray<std::uint32_t>(SIZE_MAX / 2), GBadAllocation);
    for (void* block : {static_cast<void*>(copy), static_cast<void*>(longs),
                        static_cast<void*>(bytes), static_cast<void*>(ints)})
        pool.release(block);
}

TEST_F(BlockPoolTest, SizedBlocksAreTheRawBlocksWithoutAHeader) {
    struct Case {
        std::size_t requested;
        std::size_t raw;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {13, 16}, {4093, 4096}};
    GBlockPool pool(kFakeAllocator);
    for (const Case& c : cases) {
        void* block = pool.allocateSized(c.requested);
        EXPECT_EQ(heap.requested.back(), c.raw) << c.requested << " bytes";
        EXPECT_EQ(heap.live.count(block), 1u) << "the caller gets the raw block itself";
        std::memset(block, 0xAB, c.raw);
        EXPECT_EQ(pool.releaseSized(block, c.requested), 0u);
        EXPECT_TRUE(heap.live.empty());
    }
    EXPECT_EQ(pool.releaseSized(nullptr, 8), 0u);
    pool.releaseUncached(nullptr);
    EXPECT_EQ(heap.releases, std::size(cases));
}

// The lists must be apart because the kinds differ in raw size: a recorded request needs room for
// its header, which a sized block of the same class does not have.
TEST_F(BlockPoolTest, SizedAndRecordedBlocksKeepSeparateLists) {
    GBlockPool pool(kFakeAllocator);
    pool.setCaching(true, 64);
    void* recorded = pool.allocate(16);
    void* sized = pool.allocateSized(16);
    void* sizedOther = pool.allocateSized(13);
    EXPECT_EQ(pool.release(recorded), 2u);
    EXPECT_EQ(pool.releaseSized(sized, 16), 2u);
    EXPECT_EQ(pool.releaseSized(sizedOther, 13), 2u);
    EXPECT_EQ(heap.releases, 0u);

    // sizedOther was released last and so comes first, although it was allocated for 13 bytes: 9,
    // 13 and 16 share class 2.
    EXPECT_EQ(pool.allocateSized(9), sizedOther);
    EXPECT_EQ(pool.allocateSized(16), sized);
    EXPECT_EQ(pool.allocate(16), recorded);
    EXPECT_EQ(heap.allocations, 3u) << "all three came from the cache";

    // Beyond the lists, and without a size, blocks go straight back.
    void* large = pool.allocateSized(57);
    EXPECT_EQ(pool.releaseSized(large, 57), 0u);
    // sized would fit class 2, but this call takes no size and so bypasses the lists; with the
    // 57-byte block, class 8, that makes two raw releases.
    pool.releaseUncached(sized);
    EXPECT_EQ(heap.releases, 2u);

    pool.releaseSized(sizedOther, 9);
    pool.release(recorded);
    EXPECT_TRUE(pool.releaseCachedBlocks());
    EXPECT_TRUE(heap.live.empty());
    pool.releaseSized(pool.allocateSized(40), 40);
    pool.setCaching(false, 64);
    EXPECT_TRUE(heap.live.empty()) << "switching off frees the sized lists too";
}

// Uses the process-wide pool as it stands, without the fixture, so tests that alter that pool must
// put it back.
TEST(SharedPool, StartsWithoutCaching) {
    EXPECT_FALSE(sharedPool().isCaching());
    EXPECT_EQ(sharedPool().listCount(), 0u);
    EXPECT_EQ(&sharedPool(), &sharedPool());
    void* block = sharedPool().allocate(3);
    EXPECT_EQ(GBlockPool::blockSize(block), 8u);
    EXPECT_EQ(sharedPool().release(block), 0u);
}

// Random allocations and releases of both kinds checked against a model of the free lists: a
// cached request must get the block most recently released into its kind's class, and every
// raw block is either handed out or cached.
TEST_F(BlockPoolTest, RandomSequencesFollowTheFreeListModel) {
    struct HandedOut {
        void* block;
        std::size_t kind;
        std::size_t size;
    };
    for (unsigned seed : {1u, 2u, 3u, 42u}) {
        std::mt19937 random(seed);
        GBlockPool pool(kFakeAllocator);
        // A multiple of 8 from 8 to 160, giving 1 to 20 lists. With 8 only the list for class 0
        // exists, which no request uses, so nothing is cached in such a run.
        const std::size_t limit = 8 * (1 + random() % 20);
        pool.setCaching(true, limit);
        // (kind, class) -> free blocks, top last
        std::map<std::pair<std::size_t, std::size_t>, std::vector<void*>> model;
        std::vector<HandedOut> handedOut;
        std::size_t cached = 0;

        for (int step = 0; step < 2000; ++step) {
            const bool allocate = handedOut.empty() || random() % 2 == 0;
            if (allocate) {
                const std::size_t kind = random() % std::size(kBlockKinds);
                const std::size_t size = random() % (limit + 32);
                const std::size_t sizeClass = size == 0 ? 1 : (size + 7) / 8;
                const std::size_t rawBefore = heap.allocations;
                void* block = kBlockKinds[kind].allocate(pool, size);
                std::vector<void*>& list = model[{kind, sizeClass}];
                if (sizeClass < pool.listCount() && !list.empty()) {
                    ASSERT_EQ(block, list.back()) << "seed " << seed << " step " << step;
                    list.pop_back();
                    --cached;
                } else {
                    ASSERT_EQ(heap.allocations, rawBefore + 1);
                    ASSERT_EQ(heap.requested.back(), sizeClass * 8 + kBlockKinds[kind].rawExtra);
                }
                if (kBlockKinds[kind].rawExtra != 0) {
                    ASSERT_EQ(GBlockPool::blockSize(block), sizeClass * 8);
                }
                handedOut.push_back({block, kind, size});
            } else {
                const std::size_t index = random() % handedOut.size();
                const HandedOut out = handedOut[index];
                handedOut.erase(handedOut.begin() + static_cast<std::ptrdiff_t>(index));
                const std::size_t sizeClass = out.size == 0 ? 1 : (out.size + 7) / 8;
                const bool cachedNow = sizeClass < pool.listCount();
                ASSERT_EQ(kBlockKinds[out.kind].release(pool, out.block, out.size),
                          cachedNow ? sizeClass : 0u);
                if (cachedNow) {
                    model[{out.kind, sizeClass}].push_back(out.block);
                    ++cached;
                }
            }
            ASSERT_EQ(heap.live.size(), handedOut.size() + cached);
            // At steps 499, 999, 1499 and 1999 the cache is emptied; the answer must match whether
            // the model held any cached block, and handed-out blocks must survive.
            if (step % 500 == 499) {
                ASSERT_EQ(pool.releaseCachedBlocks(), cached != 0);
                model.clear();
                cached = 0;
                ASSERT_EQ(heap.live.size(), handedOut.size());
            }
        }
        // The pool's destructor frees only what is cached, so blocks still out are released here,
        // before the pool goes.
        for (const HandedOut& out : handedOut)
            kBlockKinds[out.kind].release(pool, out.block, out.size);
    }
}

// Objects of pool-allocated classes come from the shared pool, here plugged into the fake heap.
class PoolAllocatedTest : public BlockPoolTest {
protected:
    // The base resets the heap before it is plugged in. Caching must be off at the swap, or a
    // block cached from one allocator could later be released to the other.
    void SetUp() override {
        BlockPoolTest::SetUp();
        ASSERT_FALSE(sharedPool().isCaching());
        previous_ = sharedPool().rawAllocator();
        sharedPool().setRawAllocator(kFakeAllocator);
    }
    void TearDown() override {
        // Switched off first, so that cached blocks go back to the heap that gave them out.
        sharedPool().setCaching(false, 0);
        sharedPool().setRawAllocator(previous_);
        BlockPoolTest::TearDown();
    }

private:
    GRawAllocator previous_{};
};

struct PooledBase : GPoolAllocated {
    // Virtual so that deleting through a base pointer passes the size of the complete object to
    // operator delete.
    virtual ~PooledBase() = default;
    char bytes[8]{};
};

struct PooledDerived : PooledBase {
    char more[41]{};
};

// When a constructor throws, the language calls the operator delete that matches the new used,
// which is how the block gets back to the pool.
struct ThrowingPooled : GPoolAllocated {
    ThrowingPooled() { throw std::runtime_error("refused"); }
};

constexpr std::size_t roundedTo8(std::size_t size) {
    return (size + 7) / 8 * 8;
}

TEST_F(PoolAllocatedTest, ObjectsAreSizedBlocksWithoutAHeader) {
    PooledBase* object = new PooledDerived;
    EXPECT_EQ(heap.requested.back(), roundedTo8(sizeof(PooledDerived)));
    EXPECT_EQ(heap.live.count(object), 1u);
    delete object;
    EXPECT_TRUE(heap.live.empty());
}

TEST_F(PoolAllocatedTest, DeleteThroughABaseCachesUnderTheObjectsOwnSize) {
    sharedPool().setCaching(true, 4096);
    PooledBase* object = new PooledDerived;
    void* block = object;
    delete object;
    EXPECT_EQ(heap.releases, 0u);
    const std::size_t requestsBefore = heap.requested.size();
    EXPECT_EQ(sharedPool().allocateSized(sizeof(PooledDerived)), block)
        << "the block went to the list of the derived size";
    EXPECT_EQ(heap.requested.size(), requestsBefore);
    sharedPool().releaseSized(block, sizeof(PooledDerived));

    PooledBase* base = new PooledBase;
    EXPECT_NE(static_cast<void*>(base), block) << "a smaller class takes from its own list";
    delete base;
}

// Plain new is matched by a delete that is told the size, so the block can be put in its list; the
// nothrow form's delete gets only the pointer and the tag.
TEST_F(PoolAllocatedTest, AThrowingConstructorGivesTheBlockBack) {
    sharedPool().setCaching(true, 4096);
    EXPECT_THROW(new ThrowingPooled, std::runtime_error);
    EXPECT_EQ(heap.releases, 0u) << "the sized delete caches the block";
    // Empties the cache so that the nothrow attempt starts with a raw block and the check for live
    // ones sees that block alone.
    EXPECT_TRUE(sharedPool().releaseCachedBlocks());

    // nothrow covers only the allocation; an exception from the constructor still comes through.
    EXPECT_THROW(new (std::nothrow) ThrowingPooled, std::runtime_error);
    EXPECT_TRUE(heap.live.empty()) << "without a size the block goes straight back";
    EXPECT_FALSE(sharedPool().releaseCachedBlocks());
}

TEST_F(PoolAllocatedTest, NoThrowNewAnswersNullWhenMemoryRunsOut) {
    const NewHandlerScope noHandler(nullptr);
    heap.failuresLeft = 1;
    EXPECT_EQ(new (std::nothrow) PooledBase, nullptr);
    // Set again because the first refusal used up the count.
    heap.failuresLeft = 1;
    EXPECT_THROW(new PooledBase, GBadAllocation);
    EXPECT_TRUE(heap.live.empty());
}

}  // namespace
}  // namespace orv
