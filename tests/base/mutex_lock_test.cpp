/*
 * Checks how GMutexLock acquires, relocks, switches, times out and releases mutexes, and how it
 * follows a mutex that is merged into another while a thread waits. Holder creates contention by
 * keeping a mutex locked in its own thread, and freeForOthers observes it from a fresh thread,
 * because a probe by the owning thread would succeed through recursion. Latches put the threads in
 * a known order, so a state is examined only after the other side has reached it. A test that
 * starts threads must open the latches they wait on and join them before the locals they capture
 * by reference go away.
 */
#include "orv/base/mutex_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "orv/base/detail/kernel_mutex.h"
#include "orv/base/error.h"
#include "orv/base/mutex.h"
#include "tests/support/counting_mutex.h"

namespace orv {
namespace {

using testing::CountingMutex;
using testing::makeCountingMutex;
using testing::MutexTest;

// Short, so that the suite stays fast; only the outcome of the wait is checked, never its length.
constexpr std::int32_t kShortWait = 30;

/// A thread that locks `mutex` through a guard and holds it until `letGo`.
class Holder {
public:
    // Returns only once the new thread owns the mutex, because the constructor body waits for
    // `held_`. A test can therefore count on contention from the next statement on.
    explicit Holder(GMutex* mutex)
        : thread_([this, mutex] {
              GMutexLock lock(mutex);
              held_.count_down();
              // The guard lives in this thread's function, so the mutex is unlocked by the thread
              // that locked it, after `release_` opens.
              release_.wait();
          }) {
        held_.wait();
    }
    ~Holder() { letGo(); }

    void letGo() {
        // Makes a second call harmless: the destructor calls this again after an explicit `letGo`,
        // and counting down a latch already at zero is undefined behaviour.
        if (!thread_.joinable()) return;
        release_.count_down();
        thread_.join();
    }

private:
    std::latch held_{1};
    std::latch release_{1};
    // Declared last because members are initialized in declaration order: the thread uses both
    // latches as soon as it starts.
    std::thread thread_;
};

/// Whether another thread finds `mutex` free (it locks and unlocks it to find out).
bool freeForOthers(GMutex* mutex) {
    bool free = false;
    // The temporary guard dies at the end of the statement, inside the probing thread, so a
    // successful probe leaves the mutex free again. The join comes before the return, so `free` is
    // read without a race.
    std::thread([&] { free = GMutexLock(mutex, GLockStart::deferred).tryLock(); }).join();
    return free;
}

/// Whether another thread finds the platform mutex behind `handle` free.
bool freeForOthers(const detail::MutexHandle& handle) {
    bool free = false;
    std::thread([&] {
        // A wait of 0 answers at once. An acquired handle is released in the same thread, since
        // ownership belongs to the thread.
        free = handle->wait(0) == detail::WaitResult::acquired;
        if (free) handle->release();
    }).join();
    return free;
}

TEST(MutexLockTimeouts, DefaultAndEndlessWaitsMapAsDocumented) {
    struct Case {
        std::int32_t requested;
        std::int32_t passed;
        std::optional<std::chrono::milliseconds> limit;
    };
    // -2 becomes the default of 10000 ms, and -1 passes through and means no limit. Other negative
    // numbers are read as unsigned 32-bit: -3 gives 4294967296 - 3 = 4294967293 ms.
    const Case cases[] = {
        {-2, 10000, std::chrono::milliseconds(10000)},
        {-1, -1, std::nullopt},
        {0, 0, std::chrono::milliseconds(0)},
        {25, 25, std::chrono::milliseconds(25)},
        {-3, -3, std::chrono::milliseconds(4294967293)},
    };
    for (const Case& c : cases) {
        const std::int32_t passed = GMutexLock::effectiveTimeout(c.requested);
        EXPECT_EQ(passed, c.passed) << c.requested;
        EXPECT_EQ(detail::waitLimit(passed), c.limit) << c.requested;
    }
}

TEST_F(MutexTest, GuardOnNullMutexLocksAndUnlocksWithoutEffect) {
    GMutexLock lock(nullptr);
    // With no mutex behind it the guard still tracks its own locked state, so callers need no
    // special case for null.
    EXPECT_TRUE(lock.isLocked());
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    lock.lock(kWaitForever);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_TRUE(lock.tryLock(nullptr));
    EXPECT_EQ(lock.mutex(), nullptr);
    const GMutexLock deferred(nullptr, GLockStart::deferred);
    EXPECT_FALSE(deferred.isLocked());
}

TEST_F(MutexTest, GuardKeepsItsMutexAlive) {
    GMutexRef mutex = makeCountingMutex();
    {
        GMutexLock lock(mutex.get());
        EXPECT_EQ(mutex->referenceCount(), 2);
        // Leaves the guard with the last reference. The mutex must stay usable until the block
        // ends and be destroyed there, after the guard has unlocked it.
        mutex.reset();
        EXPECT_EQ(CountingMutex::live().load(), 1);
        EXPECT_EQ(lock.mutex()->lockDepth(), 1);
    }
    EXPECT_EQ(CountingMutex::live().load(), 0);
}

TEST_F(MutexTest, RecursionIsCountedInLockDepth) {
    const GMutexRef mutex = makeCountingMutex();
    {
        GMutexLock outer(mutex.get());
        // The same thread already owns the mutex, so this succeeds by recursion instead of running
        // into the 30 ms limit.
        GMutexLock inner(mutex.get(), GLockStart::now, kShortWait);
        EXPECT_EQ(mutex->lockDepth(), 2);
        EXPECT_FALSE(freeForOthers(mutex.get()));
        inner.unlock();
        EXPECT_EQ(mutex->lockDepth(), 1);
        EXPECT_FALSE(freeForOthers(mutex.get()));
        GMutexLock third(mutex.get(), GLockStart::deferred);
        EXPECT_TRUE(third.tryLock());
        EXPECT_EQ(mutex->lockDepth(), 2);
    }
    // `inner` was unlocked by hand, so its destructor must not release again; `third` and `outer`
    // account for the two acquisitions given back here.
    EXPECT_EQ(mutex->lockDepth(), 0);
    EXPECT_TRUE(freeForOthers(mutex.get()));
}

TEST_F(MutexTest, RelockingAGuardHoldsOneAcquisition) {
    const GMutexRef mutex = makeCountingMutex();
    GMutexLock lock(mutex.get());
    // The guard is already locked, so neither this nor the `tryLock` adds an acquisition. The
    // depth stays 1 and a single `unlock` frees the mutex.
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    EXPECT_EQ(mutex->lockDepth(), 1);
    lock.unlock();
    EXPECT_EQ(mutex->lockDepth(), 0);
    EXPECT_TRUE(freeForOthers(mutex.get()));
}

TEST_F(MutexTest, SwitchingMutexGivesTheOldOneBack) {
    const GMutexRef a = makeCountingMutex();
    const GMutexRef b = makeCountingMutex();
    GMutexLock lock(a.get());
    lock.lock(b.get(), kShortWait);
    EXPECT_EQ(lock.mutex(), b.get());
    EXPECT_EQ(a->lockDepth(), 0);
    EXPECT_EQ(a->referenceCount(), 1);
    EXPECT_EQ(b->lockDepth(), 1);
    EXPECT_TRUE(freeForOthers(a.get()));
    EXPECT_FALSE(freeForOthers(b.get()));
    // Switching back without waiting: the guard gives up `b` together with its reference, which
    // leaves the local one.
    EXPECT_TRUE(lock.tryLock(a.get()));
    EXPECT_EQ(b->referenceCount(), 1);
    EXPECT_TRUE(freeForOthers(b.get()));
}

TEST_F(MutexTest, GuardOnForwardedMutexLocksTheEndOfItsChain) {
    const GMutexRef a = makeCountingMutex();
    const GMutexRef b = makeCountingMutex();
    ASSERT_TRUE(a->forwardTo(*b));
    const GMutexLock lock(a.get());
    // The depth is counted on the mutex the guard was given, while the platform mutex actually
    // taken is that of the chain's end, `b`.
    EXPECT_EQ(a->lockDepth(), 1);
    EXPECT_EQ(b->lockDepth(), 0);
    EXPECT_FALSE(freeForOthers(b.get()));
}

class Contention : public MutexTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(Contention, GuardsKeepASharedCounterExact) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    const GMutexRef mutex = makeCountingMutex();
    // Deliberately not atomic: an increment would be lost if two guards ever overlapped. The
    // expected total is 4 * 20000 = 80000.
    std::int64_t counter = 0;
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // No thread starts counting before the others have arrived, so that their loops
            // overlap.
            start.arrive_and_wait();
            for (int i = 0; i < kIncrements; ++i) {
                const GMutexLock lock(mutex.get(), GLockStart::now, GetParam());
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, std::int64_t{kThreads} * kIncrements);
    EXPECT_EQ(mutex->lockDepth(), 0);
    EXPECT_EQ(mutex->referenceCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, Contention, ::testing::Values(kUseDefaultWait, kWaitForever),
                         [](const auto& info) {
                             return info.param == kWaitForever ? "Endless" : "Default";
                         });

TEST_F(MutexTest, TimedOutLockThrowsCode8AndLeavesTheGuardUnlocked) {
    const GMutexRef mutex = makeCountingMutex();
    Holder holder(mutex.get());
    GMutexLock lock(mutex.get(), GLockStart::deferred);
    try {
        lock.lock(kShortWait);
        FAIL() << "nothing thrown";
    } catch (const g_error& error) {
        // The handler catches the base class, so the cast is what proves that the derived timeout
        // error was thrown.
        EXPECT_NE(dynamic_cast<const g_timeout_error*>(&error), nullptr);
        EXPECT_EQ(error.code(), 8);
        EXPECT_STREQ(error.what(), "Single lock attempt timed out.");
    }
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(lock.mutex(), mutex.get());
    // The local reference, the holder's guard and `lock`, which keeps its mutex even after the
    // failed wait.
    EXPECT_EQ(mutex->referenceCount(), 3);
    EXPECT_EQ(mutex->lockDepth(), 1);
    EXPECT_FALSE(lock.tryLock());
    // The constructor throws, so no destructor runs for this guard; the reference it took must be
    // given back all the same, which the next line checks.
    EXPECT_THROW(GMutexLock(mutex.get(), GLockStart::now, kShortWait), g_timeout_error);
    EXPECT_EQ(mutex->referenceCount(), 3);

    // Joins the holder's thread, so the mutex is already free when the call returns.
    holder.letGo();
    EXPECT_TRUE(lock.tryLock());
    EXPECT_EQ(mutex->lockDepth(), 1);
}

TEST_F(MutexTest, ReleaseFromAnotherThreadIsRefusedAndTheGuardStaysLocked) {
    const GMutexRef mutex = makeCountingMutex();
    GMutexLock lock(mutex.get(), GLockStart::deferred);
    std::latch locked(1);
    std::latch checked(1);
    // One guard shared by two threads. The latches let one thread at a time touch it: the owner is
    // parked in `checked.wait()` while this thread tries its calls.
    std::thread owner([&] {
        lock.lock(kShortWait);
        locked.count_down();
        checked.wait();
        lock.unlock();
    });
    locked.wait();
    lock.unlock();
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(mutex->lockDepth(), 1);
    // The guard is locked, but not by this thread, so the attempt fails and the depth stays 1.
    EXPECT_FALSE(lock.tryLock());
    lock.lock(kShortWait);
    EXPECT_EQ(mutex->lockDepth(), 1);
    checked.count_down();
    owner.join();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(mutex->lockDepth(), 0);
    EXPECT_TRUE(freeForOthers(mutex.get()));
}

// A waiter that resolved its mutex to A, while A is merged into B before the waiter gets A,
// must give A back and end up holding B. The chain `entry -> spare -> A` makes the order sure:
// the waiter's resolution drops `spare`, which only `entry` held, and the merge waits for it.
TEST_F(MutexTest, WaiterOnAMergedMutexEndsHoldingItsNewEnd) {
    const GMutexRef a = makeCountingMutex();
    const GMutexRef b = makeCountingMutex();
    const GMutexRef entry = makeCountingMutex();
    {
        const GMutexRef spare = makeCountingMutex();
        ASSERT_TRUE(entry->forwardTo(*spare));
        ASSERT_TRUE(spare->forwardTo(*a));
    }
    // Taken before the merge, because afterwards `a` resolves to the handle of `b` and the old one
    // could no longer be probed.
    const detail::MutexHandle aHandle = a->resolve();
    Holder holder(a.get());
    std::latch locked(1);
    std::latch checked(1);
    // A plain bool is enough: it is written before `locked` is counted down and read after waiting
    // on that latch.
    bool waiterLocked = false;
    std::thread waiter([&] {
        GMutexLock lock(nullptr, GLockStart::deferred);
        lock.lock(entry.get(), kWaitForever);
        waiterLocked = lock.isLocked();
        locked.count_down();
        checked.wait();
    });
    while (entry->forward() != a.get()) std::this_thread::yield();
    // The waiter has shortened `entry` to point at `a`, so it has already resolved, and the holder
    // still owns A. The merge therefore falls between resolving and acquiring.
    EXPECT_TRUE(a->forwardTo(*b));
    holder.letGo();
    locked.wait();

    EXPECT_TRUE(waiterLocked);
    EXPECT_FALSE(freeForOthers(b.get()));
    // The waiter acquired A's old handle, found the chain longer and released it; a leftover
    // acquisition would show here.
    EXPECT_TRUE(freeForOthers(aHandle));
    EXPECT_EQ(entry->lockDepth(), 1);
    EXPECT_EQ(a->lockDepth(), 0);
    EXPECT_EQ(entry->forward(), b.get());
    checked.count_down();
    waiter.join();
    EXPECT_EQ(entry->lockDepth(), 0);
    EXPECT_TRUE(freeForOthers(b.get()));
}

// The same race left to the scheduler: whether the waiter resolves before or after the merge,
// it ends holding the new end of the chain.
TEST_F(MutexTest, MergeRacingALockAlwaysEndsOnTheNewEnd) {
    for (int round = 0; round < 50; ++round) {
        const GMutexRef a = makeCountingMutex();
        const GMutexRef b = makeCountingMutex();
        Holder holder(a.get());
        std::latch locked(1);
        std::latch checked(1);
        std::thread waiter([&] {
            const GMutexLock lock(a.get(), GLockStart::now, kWaitForever);
            locked.count_down();
            checked.wait();
        });
        EXPECT_TRUE(a->forwardTo(*b));
        holder.letGo();
        locked.wait();
        EXPECT_FALSE(freeForOthers(b.get())) << "round " << round;
        // The holder's acquisition is gone after `letGo`, so the remaining one is the waiter's,
        // counted on `a` although `b` is what it holds.
        EXPECT_EQ(a->lockDepth(), 1) << "round " << round;
        checked.count_down();
        waiter.join();
    }
}

}  // namespace
}  // namespace orv
