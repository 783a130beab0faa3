#pragma once

// Allocation-failure injection. The source file replaces the global `operator new` and
// `operator delete`, so it belongs in a test program of its own: link
// tests/support/allocation_failure.cpp into exactly one executable.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "orv/base/block_pool.h"
#include "orv/base/error.h"

namespace orv::testing {

/// Makes the `n`-th allocation from now fail (1: the next one), counting every global
/// `operator new` and every request to `failingRawAllocator`. 0 disarms.
void armAllocationFailure(std::size_t n) noexcept;
void disarmAllocationFailure() noexcept;
/// Whether the armed failure has happened since the last `armAllocationFailure`.
bool allocationFailureHit() noexcept;
/// Blocks from the global `operator new` and from `failingRawAllocator` not yet given back.
std::int64_t liveAllocationCount() noexcept;

/// While it lives, allocations are neither counted nor failed, so a workload can take
/// snapshots of its state without spending the sweep's allocations.
class AllocationFailurePause {
public:
    AllocationFailurePause() noexcept;
    ~AllocationFailurePause();
    AllocationFailurePause(const AllocationFailurePause&) = delete;
    AllocationFailurePause& operator=(const AllocationFailurePause&) = delete;

private:
    bool wasPaused_;
};

/// A raw allocator for a `GBlockPool` that takes part in the armed count and otherwise uses
/// the C library, so its blocks can be released by the pool's default allocator and back.
GRawAllocator failingRawAllocator() noexcept;

/// Plugs `failingRawAllocator` into `pool` for the life of this object.
class FailingRawAllocatorPlug {
public:
    explicit FailingRawAllocatorPlug(GBlockPool& pool) noexcept;
    ~FailingRawAllocatorPlug();
    FailingRawAllocatorPlug(const FailingRawAllocatorPlug&) = delete;
    FailingRawAllocatorPlug& operator=(const FailingRawAllocatorPlug&) = delete;

private:
    GBlockPool& pool_;
    GRawAllocator previous_;
};

/// How one armed run of a workload ended.
struct AllocationFailureOutcome {
    enum class Error { none, badAlloc, insufficientMemory, other };

    /// The allocation that was armed to fail.
    std::size_t failAt = 0;
    /// Whether that allocation was reached (and failed).
    bool failureHit = false;
    /// The exception that left the workload, if any.
    Error error = Error::none;
    std::string message;
};

/// Runs `workload()` with the `n`-th allocation failing and says how it ended. Only the
/// documented out-of-memory errors are caught; anything else is reported as `Error::other`.
template <class Workload>
AllocationFailureOutcome runWithAllocationFailure(std::size_t n, Workload&& workload) {
    AllocationFailureOutcome outcome;
    outcome.failAt = n;
    armAllocationFailure(n);
    try {
        workload();
    } catch (const g_error& error) {
        outcome.error = error.code() == kInsufficientMemoryCode
                            ? AllocationFailureOutcome::Error::insufficientMemory
                            : AllocationFailureOutcome::Error::other;
        outcome.message = error.what();
    } catch (const std::bad_alloc& error) {
        outcome.error = AllocationFailureOutcome::Error::badAlloc;
        outcome.message = error.what();
    } catch (...) {
        outcome.error = AllocationFailureOutcome::Error::other;
    }
    outcome.failureHit = allocationFailureHit();
    disarmAllocationFailure();
    return outcome;
}

/// For N = 1, 2, ...: makes a fresh state with `prepare()` (nothing fails), runs
/// `workload(state)` with the N-th allocation failing, then `check(state, outcome)` (nothing
/// fails) and destroys the state; stops at the first N at which the workload no longer reaches
/// the failure. At every N it expects that the failure, when it came, surfaced as
/// `std::bad_alloc` or g_error(3) or was absorbed, and that no block outlives the state.
/// Answers the number of allocations the whole workload makes plus one.
template <class Prepare, class Workload, class Check>
std::size_t sweepAllocationFailures(Prepare&& prepare, Workload&& workload, Check&& check,
                                    std::size_t limit = 100000) {
    {
        // A first round that is not checked for leaks: what the libraries set up once for good
        // on a first throw or a first test trace is not a leak of the sweep's first step.
        auto state = prepare();
        check(state, runWithAllocationFailure(1, [&] { workload(state); }));
    }
    for (std::size_t n = 1; n <= limit; ++n) {
        const std::int64_t liveBefore = liveAllocationCount();
        AllocationFailureOutcome outcome;
        {
            auto state = prepare();
            outcome = runWithAllocationFailure(n, [&] { workload(state); });
            EXPECT_NE(outcome.error, AllocationFailureOutcome::Error::other)
                << "failing allocation " << n << ": " << outcome.message;
            if (!outcome.failureHit) {
                EXPECT_EQ(outcome.error, AllocationFailureOutcome::Error::none)
                    << "an error without a failed allocation at " << n;
            }
            check(state, outcome);
        }
        // The message outlives the state; its block is the harness's, not the workload's.
        std::string().swap(outcome.message);
        EXPECT_EQ(liveAllocationCount(), liveBefore) << "blocks leaked failing allocation " << n;
        if (!outcome.failureHit) return n;
    }
    ADD_FAILURE() << "the workload still allocates after " << limit << " allocations";
    return limit;
}

}  // namespace orv::testing
