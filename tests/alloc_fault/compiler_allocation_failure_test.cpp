// Every allocation of compiling a 200-line label list, of writing its store and of reading it
// back is made to fail in turn: each run completes, or fails with the documented
// out-of-memory error, leaks nothing, and a compile that fails keeps the old store.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/auto_label_compiler.h"
#include "app/auto_label_database.h"
#include "orv/database/database.h"
#include "orv/store/file_calls.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/label_formats.h"
#include "tests/support/scratch_dir.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;

constexpr std::size_t kListLines = 200;
constexpr const char* kInput = "AutoLbl.dat";
constexpr const char* kOutput = "AutoLabel.dat";
// This text has to differ from what the list compiles to; otherwise the sweep could not tell a
// store that was kept from one that was replaced.
constexpr std::string_view kOldStore = "BEGIN_DATA the previous store\r\nEND_DATA";

/// The real file calls but an fsync that does not reach the device: every run of a sweep would
/// otherwise wait for a disk flush, and what the sweep checks is memory.
FileCalls callsWithoutDeviceSync() {
    FileCalls calls = realFileCalls();
    // The stub returns 0, the success value of fsync, so the caller carries on as after a real
    // flush. The other calls stay real, and the files are really written to the scratch directory.
    calls.syncDescriptor = [](int) { return 0; };
    return calls;
}

/// A directory with the list and an old store, and the options that compile one into the
/// other, made before the sweep arms its failure.
struct CompileRun {
    testing::ScratchDir dir;
    TNCompileOptions options;
    std::ostringstream diagnostics;
    // Starts at a value that is neither 0 nor 1: should the compile never get to return, the check
    // takes the failure branch and its comparison with 1 fails.
    int exitCode = -1;
};

// Each run needs a directory of its own, because a compile that succeeds replaces the old store
// and the next run must again start with one in place.
std::unique_ptr<CompileRun> preparedCompile(const std::string& list, bool binary) {
    auto run = std::make_unique<CompileRun>();
    run->dir.write(kInput, list);
    run->dir.write(kOutput, kOldStore);
    run->options.inputPath = (run->dir / kInput).string();
    run->options.outputPath = (run->dir / kOutput).string();
    run->options.binary = binary;
    return run;
}

TEST(CompilerAllocationFailure, ACompileStoresWholeOrKeepsTheOldStore) {
    const ScopedFileCalls calls(callsWithoutDeviceSync());
    const std::string list = testing::generateLabelList(kListLines);
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary store" : "text store");
        std::string expected;
        {
            // An undisturbed compile gives the bytes that later successful runs are compared with.
            // The block ends this run, and with it its stream and options, before the sweep
            // begins.
            auto run = preparedCompile(list, binary);
            ASSERT_EQ(CompileAutoLabel(run->options, run->diagnostics), 0);
            expected = run->dir.read(kOutput);
        }
        // Counts the runs that ended in an error. Without the check after the sweep, a sweep in
        // which no failure took effect would pass unnoticed.
        std::size_t failures = 0;
        testing::sweepAllocationFailures(
            [&] { return preparedCompile(list, binary); },
            [&](std::unique_ptr<CompileRun>& run) {
                run->exitCode = CompileAutoLabel(run->options, run->diagnostics);
            },
            [&](std::unique_ptr<CompileRun>& run, const AllocationFailureOutcome& outcome) {
                // The checks read files and build strings, which allocates; those allocations are
                // not the ones under test.
                testing::AllocationFailurePause pause;
                // The compiler catches; nothing leaves it.
                EXPECT_EQ(outcome.error, AllocationFailureOutcome::Error::none);
                // The listing must be exactly the input and the output, so a temporary file left
                // behind by a failed compile would show up as an additional name.
                EXPECT_EQ(run->dir.listing(), "AutoLabel.dat AutoLbl.dat")
                    << "failing allocation " << outcome.failAt;
                // Exit code 0 does not mean that no allocation failed: a failure may have been
                // absorbed on the way. The store must then still be complete, byte for byte, and
                // nothing may have been reported.
                if (run->exitCode == 0) {
                    EXPECT_EQ(run->diagnostics.str(), "");
                    EXPECT_TRUE(run->dir.read(kOutput) == expected)
                        << "failing allocation " << outcome.failAt;
                    return;
                }
                ++failures;
                // A compile that fails must do so because of the injected failure; an error with
                // another cause would otherwise be counted as a good result.
                EXPECT_TRUE(outcome.failureHit);
                EXPECT_EQ(run->exitCode, 1);
                EXPECT_EQ(run->diagnostics.str(), "autolabel: Insufficient Memory\n")
                    << "failing allocation " << outcome.failAt;
                EXPECT_TRUE(run->dir.read(kOutput) == kOldStore)
                    << "failing allocation " << outcome.failAt << " touched the old store";
            });
        EXPECT_GT(failures, 0u);
    }
}

// Writes the database to memory and returns the bytes, which also serves to compare two databases
// by their stores. A failed write is recorded as a test failure, and whatever reached the sink is
// still returned.
std::string storeOf(GDatabase& database, bool binary) {
    GMemorySink sink;
    GStoreStream stream(sink, binary ? "wb" : "w");
    if (stream.write(database) != 0) ADD_FAILURE() << "the store could not be written";
    return sink.bytes();
}

TEST(CompilerAllocationFailure, WritingTheStoreCompletesOrThrows) {
    const ScopedFileCalls calls(callsWithoutDeviceSync());
    TNAutoLabelDatabase database;
    // Loaded once, from a text store, and shared by the runs of both formats. Each run therefore
    // relies on the earlier ones, stopped or not, having left the database unchanged.
    GStoreReader(testing::compiledStoreOf(testing::generateLabelList(kListLines), false))
        .read(database);
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary store" : "text store");
        const std::string expected = storeOf(database, binary);
        std::size_t failures = 0;
        testing::sweepAllocationFailures(
            [] { return GMemorySink(); },
            [&](GMemorySink& sink) {
                GStoreStream stream(sink, binary ? "wb" : "w");
                // A nonzero result becomes an exception, so that the outcome carries an error
                // whether the write threw or returned a code.
                if (stream.write(database) != 0) throw std::runtime_error("write failed");
            },
            [&](GMemorySink& sink, const AllocationFailureOutcome& outcome) {
                testing::AllocationFailurePause pause;
                if (outcome.error != AllocationFailureOutcome::Error::none) {
                    // After an error the sink may hold part of a store, so its bytes are not
                    // compared.
                    ++failures;
                    return;
                }
                EXPECT_TRUE(sink.bytes() == expected) << "failing allocation " << outcome.failAt;
            });
        EXPECT_GT(failures, 0u);
        // A write that stopped left the database as it was.
        EXPECT_TRUE(storeOf(database, binary) == expected);
    }
}

TEST(CompilerAllocationFailure, ReadingTheStoreBackLoadsAllOrNothing) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary store" : "text store");
        const std::string stored =
            testing::compiledStoreOf(testing::generateLabelList(kListLines), binary);
        TNAutoLabelDatabase reference;
        GStoreReader(stored).read(reference);
        // The expected bytes come from writing the reference database out again, so a database
        // read during the sweep can be compared with it by the same round trip.
        const std::string expected = storeOf(reference, binary);
        std::size_t failures = 0;
        testing::sweepAllocationFailures(
            [] { return std::make_unique<TNAutoLabelDatabase>(); },
            [&](std::unique_ptr<TNAutoLabelDatabase>& database) {
                // The reader is constructed inside the swept step, so allocations made by its
                // constructor are covered along with those of the read.
                GStoreReader(stored).read(*database);
            },
            [&](std::unique_ptr<TNAutoLabelDatabase>& database,
                const AllocationFailureOutcome& outcome) {
                testing::AllocationFailurePause pause;
                if (outcome.error != AllocationFailureOutcome::Error::none) {
                    ++failures;
                    // The database was newly made for this run, so anything found in it now would
                    // be the remains of a read that stopped half-way.
                    EXPECT_TRUE(database->isEmpty()) << "failing allocation " << outcome.failAt;
                    return;
                }
                EXPECT_TRUE(storeOf(*database, binary) == expected)
                    << "failing allocation " << outcome.failAt;
            });
        EXPECT_GT(failures, 0u);
    }
}

}  // namespace
}  // namespace orv
