// Every allocation of a workload is made to fail in turn: each operation either completes or
// leaves its object as it was and raises the documented error, and nothing leaks.

#include "tests/support/allocation_failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/store/binary_token_formatter.h"
#include "orv/store/detail/sink_writer.h"
#include "orv/store/memory_sink.h"
#include "orv/store/text_token_formatter.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using testing::runWithAllocationFailure;
using Error = AllocationFailureOutcome::Error;

// Allocation 3 is armed, so two integers are made and the third make_unique throws, which ends the
// loop.
TEST(AllocationFailure, HarnessFailsTheArmedAllocationOnly) {
    std::vector<std::unique_ptr<int>> made;
    // Room is made before the failure is armed, so that the vector's own growth is not counted
    // among the allocations.
    made.reserve(4);
    AllocationFailureOutcome outcome = runWithAllocationFailure(3, [&] {
        for (int i = 0; i < 4; ++i) made.push_back(std::make_unique<int>(i));
    });
    EXPECT_TRUE(outcome.failureHit);
    EXPECT_EQ(outcome.error, Error::badAlloc);
    EXPECT_EQ(made.size(), 2u);

    // The same check for memory that a pool gets through its raw allocator, which the plug puts
    // under the harness's control.
    GBlockPool pool;
    testing::FailingRawAllocatorPlug plug(pool);
    outcome = runWithAllocationFailure(1, [&] { pool.allocate(16); });
    EXPECT_TRUE(outcome.failureHit);
    EXPECT_EQ(outcome.error, Error::badAlloc);
    EXPECT_STREQ(outcome.message.c_str(), "bad allocation");
}

TEST(AllocationFailure, PoolThatCannotGetItsListsStaysAsItWas) {
    // No plug is used here: the allocation that fails is one setCaching makes itself.
    GBlockPool pool;
    AllocationFailureOutcome outcome =
        runWithAllocationFailure(1, [&] { pool.setCaching(true, 4096); });
    EXPECT_TRUE(outcome.failureHit);
    EXPECT_EQ(outcome.error, Error::badAlloc);
    EXPECT_FALSE(pool.isCaching());
    EXPECT_EQ(pool.listCount(), 0u);
    EXPECT_FALSE(pool.releaseCachedBlocks());
    // The failed switch must not spoil the pool: it still hands out blocks, and a later switch to
    // a limit of 64 succeeds with 8 lists.
    pool.release(pool.allocate(24));
    pool.setCaching(true, 64);
    EXPECT_EQ(pool.listCount(), 8u);
    pool.setCaching(false, 64);
}

struct FormatterKind {
    const char* name;
    std::unique_ptr<GTokenFormatter> (*make)();
    // The bytes of putInt(1), a failed putString, then putInt(2).
    std::string expected;
};

TEST(AllocationFailure, FailedStringTokenIsNeverWritten) {
    // The binary text is given its length of 10 because it holds zero bytes, at which a plain
    // literal would end.
    const FormatterKind kinds[] = {
        {"text", [] { return std::unique_ptr<GTokenFormatter>(new GTextTokenFormatter); }, " 1 2"},
        {"binary", [] { return std::unique_ptr<GTokenFormatter>(new GBinaryTokenFormatter); },
         std::string("\x11\x01\0\0\0\x11\x02\0\0\0", 10)},
    };
    // Longer than the room the formatter's buffer has, so that the token must grow it.
    const std::string text(4 * detail::SinkWriter::kDeliverAt, 'a');
    for (const FormatterKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        GMemorySink sink;
        auto formatter = kind.make();
        formatter->setSink(&sink);
        formatter->putInt(1);
        // Brings the first number into the sink, so that before holds all that was written ahead
        // of the failing token.
        formatter->deliver();
        const std::string before = sink.bytes();
        AllocationFailureOutcome outcome =
            runWithAllocationFailure(1, [&] { formatter->putString(text); });
        EXPECT_TRUE(outcome.failureHit);
        EXPECT_EQ(outcome.error, Error::badAlloc);
        // The flag speaks of the sink only. A token that could not be built is reported by the
        // exception, and the store is not lost.
        EXPECT_FALSE(formatter->isFailed());
        EXPECT_EQ(sink.bytes(), before) << "nothing of the failed token is written";
        // The next token must start from an empty buffer; leftovers of the failed string would
        // show up between the two numbers.
        formatter->putInt(2);
        formatter->deliver();
        EXPECT_EQ(sink.bytes(), kind.expected) << "nor later, before the next token";
    }
}

// The sweep's workload: one formatter operation or pool switch per step, so the state before a
// failed step is the state to find after it.
struct Workload {
    Workload() {
        text.setSink(&textSink);
        binary.setSink(&binarySink);
        blocks.reserve(8);  // so that only the pool allocates in the block steps
    }
    ~Workload() {
        // The blocks go back while the pool still exists, since members are destroyed only after
        // this body has run.
        for (void* block : blocks) pool.release(block);
    }

    // Everything a step may change that can be seen from outside. Block contents and addresses are
    // left out, as they differ between runs.
    struct Snapshot {
        std::string textBytes;
        std::string binaryBytes;
        bool textFailed;
        bool binaryFailed;
        bool binaryMuted;
        bool caching;
        std::size_t listCount;
        std::size_t blockCount;
        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot() const {
        // Copying the sinks' bytes allocates too; with the pause these copies neither fail nor
        // count as part of the workload.
        testing::AllocationFailurePause pause;
        // Asking for the flag delivers the buffered tokens: ask before reading the sinks.
        const bool textFailed = text.isFailed();
        const bool binaryFailed = binary.isFailed();
        return {textSink.bytes(), binarySink.bytes(), textFailed,       binaryFailed,
                binary.isMuted(), pool.isCaching(),   pool.listCount(), blocks.size()};
    }

    // The sinks are declared before the formatters and are therefore destroyed after them.
    GMemorySink textSink;
    GMemorySink binarySink;
    GTextTokenFormatter text;
    GBinaryTokenFormatter binary;
    // Built on the harness's raw allocator, so that the sweep also reaches the memory behind the
    // blocks.
    GBlockPool pool{testing::failingRawAllocator()};
    std::vector<void*> blocks;
    // The step being run. It stays on a step that throws, which lets runSteps resume there.
    std::size_t step = 0;
    Snapshot before{};
};

using Step = std::function<void(Workload&)>;

// Builds the list once for all runs, so every workload goes through the same steps in the same
// order. The later pool steps rely on the blocks that earlier ones left in the workload.
std::vector<Step> workloadSteps() {
    using F = GTokenFormatter;
    // Longer than the 255 bytes a header can carry, so the header that uses it is cut. Being
    // static, it needs no capture and outlives the steps.
    static const std::string longName(300, 'N');
    // The modes are chosen to give different markers in the text: 0x05 shows as "&", 0x03 as "!",
    // and the map opens with "m&&a[1](".
    const std::function<void(F&)> operations[] = {
        [](F& f) { f.beginStore(); },
        [](F& f) { f.classHeader("ORV", "GPtrSet", 1); },
        [](F& f) { f.classHeader("TN", longName, 2); },
        [](F& f) { f.beginFields(); },
        [](F& f) { f.putString("a string \"quoted\" and long enough to need the heap\n"); },
        [](F& f) { f.putInt(-12); },
        [](F& f) { f.putDouble(1.5); },
        [](F& f) {
            const double values[] = {0.25, 10000.5, -3, 1e-7, 42};
            f.putDoubleArray(values);
        },
        [](F& f) {
            std::uint8_t values[24];
            // The largest value is 23 * 11 = 253, so each one fits a byte.
            for (int i = 0; i < 24; ++i) values[i] = static_cast<std::uint8_t>(i * 11);
            f.putUCharArray(values);
        },
        [](F& f) { f.putReference(0x05, 17); },
        [](F& f) { f.openCollection(2, 0x07); },
        [](F& f) { f.collectionItem(0x03, 1); },
        [](F& f) { f.collectionItem(0x03, 2); },
        [](F& f) { f.closeCollection(2); },
        [](F& f) { f.openMap(1, true, 0x01, 0x09); },
        [](F& f) { f.mapItem(0x01, 3, 0x09, 4); },
        [](F& f) { f.closeMap(1); },
        [](F& f) { f.hashItem(-7, 0x01, 5); },
        [](F& f) { f.openComment(); },
        [](F& f) { f.commentText("a comment that is long enough to need the heap"); },
        [](F& f) { f.closeComment(); },
        [](F& f) { f.endRecord(); },
        [](F& f) { f.endStore(); },
    };
    std::vector<Step> steps;
    steps.push_back([](Workload& w) { w.pool.setCaching(true, 4096); });
    for (const auto& operation : operations) {
        // Captured by copy, because the array of operations is gone when this function returns.
        // Each operation is a separate step for either formatter, so a failure in one leaves the
        // other's state to compare.
        steps.push_back([operation](Workload& w) { operation(w.text); });
        steps.push_back([operation](Workload& w) { operation(w.binary); });
    }
    // With the limit at 4096, two sizes lie below it and 5000 lies above.
    for (std::size_t size : {13u, 200u, 5000u}) {
        steps.push_back([size](Workload& w) { w.blocks.push_back(w.pool.allocate(size)); });
    }
    // Gives back the 5000-byte block, the last one added. The other two stay out while caching is
    // switched off and on again with a smaller limit.
    steps.push_back([](Workload& w) {
        w.pool.release(w.blocks.back());
        w.blocks.pop_back();
    });
    steps.push_back([](Workload& w) { w.pool.setCaching(false, 4096); });
    steps.push_back([](Workload& w) { w.pool.setCaching(true, 64); });
    steps.push_back([](Workload& w) { w.blocks.push_back(w.pool.allocate(8)); });
    return steps;
}

// Can be called again after a step threw: the increment was skipped, so the same step is retried
// and the rest follow.
void runSteps(Workload& workload, const std::vector<Step>& steps) {
    for (; workload.step < steps.size(); ++workload.step) {
        // Taken anew ahead of each step, so after a failure it shows the state that step started
        // from.
        workload.before = workload.snapshot();
        steps[workload.step](workload);
    }
}

// A run without failures gives the reference. Each swept run must match the state before its
// failed step, then finish the remaining steps and end like the reference.
TEST(AllocationFailure, SweepOverFormattersAndPoolSwitches) {
    const std::vector<Step> steps = workloadSteps();
    Workload::Snapshot reference;
    {
        Workload complete;
        runSteps(complete, steps);
        reference = complete.snapshot();
    }
    ASSERT_TRUE(reference.textFailed) << "the cut header marks the store failed";

    std::size_t failures = 0;
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<Workload>(); },
        [&](std::unique_ptr<Workload>& workload) { runSteps(*workload, steps); },
        [&](std::unique_ptr<Workload>& workload, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt) + ", step " +
                         std::to_string(workload->step));
            // A run in which no error was raised has already completed its steps and goes straight
            // to the comparison with the reference.
            if (outcome.error != Error::none) {
                ++failures;
                EXPECT_TRUE(workload->snapshot() == workload->before)
                    << "a failed step leaves everything as it was";
                // Whatever a failed step left behind must not show in what follows.
                runSteps(*workload, steps);
            }
            EXPECT_TRUE(workload->snapshot() == reference);
        });
    EXPECT_GT(allocations, 1u);
    // Keeps the test from passing without a single failed step, in which case the checks above
    // would not have run.
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace orv
