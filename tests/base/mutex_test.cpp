/*
 * Checks the lifetime of mutexes held through GMutexRef and the forwarding that lets merged
 * mutexes share one end. makeChain builds forwarded chains; resolving one walks to its end and
 * points the mutexes on the way straight at it, which moves references and can free those in the
 * middle. The tests follow this through referenceCount and the number of live CountingMutex
 * objects. The threaded tests hammer the count and create a shared mutex lazily under the process
 * lock.
 */
#include "orv/base/mutex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orv/base/detail/kernel_mutex.h"
#include "orv/base/error.h"
#include "orv/base/mutex_lock.h"
#include "tests/support/counting_mutex.h"

namespace orv {
namespace {

using testing::CountingMutex;
using testing::makeCountingMutex;
using testing::MutexTest;

/// `count` counting mutexes, each held by one reference here, linked first to last.
std::vector<GMutexRef> makeChain(std::size_t count) {
    std::vector<GMutexRef> chain;
    chain.reserve(count);
    for (std::size_t i = 0; i < count; ++i) chain.push_back(makeCountingMutex());
    // Linking from first to last means `chain[i]` is still its own end when it is forwarded.
    // Afterwards all but the first have two references, one from the vector and one from the mutex
    // before them. Writing `i + 1 < count` avoids the unsigned wrap that `count - 1` would give
    // for an empty chain.
    for (std::size_t i = 0; i + 1 < count; ++i) EXPECT_TRUE(chain[i]->forwardTo(*chain[i + 1]));
    return chain;
}

TEST_F(MutexTest, FreshMutexHasOneReferenceNoDepthNoForward) {
    // Default construction makes a new mutex; an empty reference has to be asked for with
    // `nullptr`.
    const GMutexRef mutex;
    EXPECT_EQ(mutex->referenceCount(), 1);
    EXPECT_EQ(mutex->lockDepth(), 0);
    EXPECT_EQ(mutex->forward(), nullptr);
}

TEST_F(MutexTest, LastReferenceDestroysOnceAndClosesTheHandle) {
    GMutexRef first = makeCountingMutex();
    // A weak pointer watches the platform mutex without prolonging its life, so `expired` tells
    // when the last owner let it go.
    const std::weak_ptr<detail::KernelMutex> handle = first->resolve();
    GMutexRef second = first;
    EXPECT_EQ(first->referenceCount(), 2);

    first.reset();
    EXPECT_EQ(CountingMutex::live().load(), 1);
    EXPECT_FALSE(handle.expired());

    second.reset();
    EXPECT_EQ(CountingMutex::live().load(), 0);
    EXPECT_TRUE(handle.expired());
}

TEST_F(MutexTest, CopiesAndMovesKeepTheCountExact) {
    GMutexRef a = makeCountingMutex();
    GMutexRef b = makeCountingMutex();
    GMutexRef c = a;
    const GMutexRef& same = c;
    // Self-assignment through an alias: the count must still be 2 afterwards, for `a` and `c`.
    c = same;
    EXPECT_EQ(a->referenceCount(), 2);
    c = b;
    EXPECT_EQ(a->referenceCount(), 1);
    EXPECT_EQ(b->referenceCount(), 2);
    // A move hands the reference over without counting: `c` becomes empty, and `b` stays at 2, for
    // `b` and `d`.
    GMutexRef d = std::move(c);
    EXPECT_FALSE(c);
    EXPECT_EQ(b->referenceCount(), 2);
    // Drops the reference `d` had on the second mutex and takes over that of the first, so both
    // end at 1.
    d = std::move(a);
    EXPECT_EQ(b->referenceCount(), 1);
    EXPECT_EQ(d->referenceCount(), 1);
    EXPECT_FALSE(GMutexRef(nullptr));
}

TEST_F(MutexTest, PlatformWithoutMutexThrowsCode5AndLeavesNothing) {
    try {
        // An empty handle plays the part of a platform that supplies no mutex. The constructor
        // throws, so the new expression frees the storage and no GMutexRef is ever built.
        const GMutexRef mutex(new CountingMutex(detail::MutexHandle{}));
        FAIL() << "nothing thrown";
    } catch (const g_error& error) {
        EXPECT_EQ(error.code(), 5);
        EXPECT_STREQ(error.what(), "Could not create mutex");
    }
}

TEST(KernelMutexCreation, PlatformFailuresGiveAnEmptyHandle) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Those that only throw
        // must spell out their return type, as it would otherwise be deduced as void.
        detail::MutexHandle (*make)();
        bool made;
    };
    const Case cases[] = {
        {"made", [] { return std::make_shared<detail::KernelMutex>(); }, true},
        {"system error",
         []() -> detail::MutexHandle {
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::guardedCreate(c.make) != nullptr, c.made) << c.name;
    }
    // Out of memory is reported as such, not as a platform without mutexes.
    EXPECT_THROW(detail::guardedCreate([]() -> detail::MutexHandle { throw std::bad_alloc(); }),
                 std::bad_alloc);
}

TEST_F(MutexTest, MutexWithoutForwardResolvesWithoutTheProcessLock) {
    const GMutexRef mutex = makeCountingMutex();
    std::latch held(1);
    std::latch done(1);
    std::thread holder([&] {
        // Another thread owns the process lock while this one resolves, so any use of that lock in
        // `resolve` would block.
        GMutexLock lock(processLock().get());
        held.count_down();
        done.wait();
    });
    held.wait();
    // Were the process lock needed here, this would wait ten seconds and throw.
    const detail::MutexHandle handle = mutex->resolve();
    const GMutexRef self = mutex->resolveMutex();
    // Opened before the join, since the holder keeps the process lock until it gets past this
    // latch.
    done.count_down();
    holder.join();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(self.get(), mutex.get());
}

TEST_F(MutexTest, ForwardToRefusesWhatWouldLoopOrMoveTheProcessLock) {
    GMutexRef a = makeCountingMutex();
    GMutexRef b = makeCountingMutex();
    GMutexRef c = makeCountingMutex();
    EXPECT_TRUE(a->forwardTo(*b));
    EXPECT_EQ(a->forward(), b.get());
    // The local reference plus the one `a` holds through its forward.
    EXPECT_EQ(b->referenceCount(), 2);

    struct Case {
        const char* name;
        GMutex* from;
        GMutex* to;
    };
    // In the first case the end of `a` is already `b`. In the second, `a` leads back to `b`, so
    // the link would close a loop.
    const Case refused[] = {
        {"already merged", a.get(), b.get()},
        {"back along the chain", b.get(), a.get()},
        {"onto itself", a.get(), a.get()},
        {"the process lock", processLock().get(), c.get()},
    };
    for (const Case& r : refused) {
        EXPECT_FALSE(r.from->forwardTo(*r.to)) << r.name;
    }
    EXPECT_EQ(b->forward(), nullptr);
    EXPECT_EQ(processLock()->forward(), nullptr);

    // Merging a forwarded mutex moves the end of its chain, not the mutex itself.
    EXPECT_TRUE(a->forwardTo(*c));
    EXPECT_EQ(a->forward(), b.get());
    EXPECT_EQ(b->forward(), c.get());
}

TEST_F(MutexTest, ResolvePointsEveryMutexOfTheChainAtItsEnd) {
    const std::vector<GMutexRef> chain = makeChain(6);
    const GMutexRef& last = chain.back();
    EXPECT_EQ(chain.front()->resolve(), last->resolve());
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_EQ(chain[i]->forward(), last.get()) << "mutex " << i;
        // Once the mutex before it points at the end instead, the vector alone still holds this
        // one.
        EXPECT_EQ(chain[i]->referenceCount(), 1) << "mutex " << i;
    }
    // One reference from the vector and one forward from each of the five mutexes before it;
    // `resolved` below adds the seventh.
    EXPECT_EQ(last->referenceCount(), 6);
    const GMutexRef resolved = chain[2]->resolveMutex();
    EXPECT_EQ(resolved.get(), last.get());
    EXPECT_EQ(last->referenceCount(), 7);
}

TEST_F(MutexTest, CompressionFreesTheMutexesOnlyTheChainHeld) {
    std::vector<GMutexRef> chain = makeChain(50);
    const GMutexRef first = chain.front();
    const GMutexRef last = chain.back();
    // The 48 mutexes in the middle now live only through the forward of the one before them, so
    // all 50 are still alive.
    chain.clear();
    EXPECT_EQ(CountingMutex::live().load(), 50);
    EXPECT_EQ(first->resolve(), last->resolve());
    // Resolving redirected `first` to `last`, which released the middle of the chain; the two
    // named references keep the ends.
    EXPECT_EQ(CountingMutex::live().load(), 2);
    EXPECT_EQ(first->forward(), last.get());
    EXPECT_EQ(last->referenceCount(), 2);
}

// Long enough that a walk or a destruction recursing along the chain runs out of stack.
constexpr std::size_t kLongChain = 200000;

TEST_F(MutexTest, LongChainResolvesWithoutRecursion) {
    std::vector<GMutexRef> chain = makeChain(kLongChain);
    const GMutexRef first = chain.front();
    const GMutexRef last = chain.back();
    chain.clear();
    EXPECT_EQ(first->resolveMutex().get(), last.get());
    EXPECT_EQ(CountingMutex::live().load(), 2);
}

TEST_F(MutexTest, LongChainDiesWithoutRecursion) {
    std::vector<GMutexRef> chain = makeChain(kLongChain);
    // No reference to the end is kept here, so dropping this one must bring down all 200000
    // mutexes, each held by the one before it.
    GMutexRef first = chain.front();
    chain.clear();
    EXPECT_EQ(CountingMutex::live().load(), static_cast<std::int64_t>(kLongChain));
    first.reset();
    EXPECT_EQ(CountingMutex::live().load(), 0);
}

TEST_F(MutexTest, ReferenceCountHammeredFromThreadsEndsExact) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    constexpr int kKeptPerThread = 100;
    const GMutexRef mutex = makeCountingMutex();
    // Sized before the threads start. Each thread appends to its own inner vector, so no lock is
    // needed around the writes.
    std::vector<std::vector<GMutexRef>> kept(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                GMutexRef copy = mutex;
                // A balanced pair by hand, beside the copy above. The count cannot reach zero in
                // between because `mutex` holds a reference throughout.
                mutex->addRef();
                mutex->release();
                // 20000 / 100 = 200, so rounds 0, 200, ... 19800 keep their copy, 100 per thread.
                // The final count is 1 + 4 * 100 = 401.
                if (i % (kRounds / kKeptPerThread) == 0) kept[t].push_back(std::move(copy));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mutex->referenceCount(), 1 + kThreads * kKeptPerThread);
    kept.clear();
    EXPECT_EQ(mutex->referenceCount(), 1);
}

// What a shared object that hands out one mutex does: create it on first use under the process
// lock, from whichever thread asks first.
TEST_F(MutexTest, LazyCreationUnderTheProcessLockMakesOneMutex) {
    constexpr int kThreads = 4;
    GMutexRef shared(nullptr);
    // Filled with copies of an empty reference, because default-constructed elements would create
    // a mutex each.
    std::vector<GMutexRef> handedOut(kThreads, GMutexRef(nullptr));
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            GMutexLock lock(processLock().get());
            // The test and the creation happen under one acquisition of the process lock;
            // otherwise two threads could both find `shared` empty.
            if (!shared) shared = makeCountingMutex();
            handedOut[t] = shared->resolveMutex();
        });
    }
    // After the joins `shared` and `handedOut` can be read without the lock. The count of 5 below
    // is `shared` plus one reference per thread.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(CountingMutex::live().load(), 1);
    for (const GMutexRef& mutex : handedOut) EXPECT_EQ(mutex.get(), shared.get());
    EXPECT_EQ(shared->referenceCount(), 1 + kThreads);
}

TEST(ProcessLock, ExistsWithoutForward) {
    // An assertion rather than an expectation, because the next lines dereference the lock.
    ASSERT_TRUE(processLock());
    EXPECT_EQ(processLock()->forward(), nullptr);
    EXPECT_EQ(processLock()->lockDepth(), 0);
}

}  // namespace
}  // namespace orv
