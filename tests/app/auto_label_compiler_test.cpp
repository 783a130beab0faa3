/*
 * Runs the label compiler on small inputs and on the shipped example, and compares exit code,
 * messages, counts and store bytes. The path-based entry is measured against the one that works on
 * sinks, and `compileInMemory` gathers a sink run into one `Outcome` that outlives its streams.
 * The last test replaces the shared pool's raw allocator with counting functions, so the number of
 * live blocks shows when a compilation's database is destroyed. That replacement is process-wide
 * state, so the database left behind has to go before the previous allocator returns.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/auto_label_compiler.h"
#include "orv/base/block_pool.h"
#include "orv/store/memory_sink.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {
namespace {

struct Outcome {
    int exitCode = -1;
    std::string diagnostics;
    std::string store;
    TNCompileSummary summary;
};

Outcome compileInMemory(const std::string& input, const TNCompileOptions& options,
                        std::size_t outputCapacity = GMemorySink::kUnlimited) {
    GMemorySink in;
    in.write(input.size(), input.data());
    in.seek(0, SeekOrigin::begin);
    GMemorySink out(outputCapacity);
    std::ostringstream diagnostics;
    Outcome outcome;
    // The store goes to `out`, but the paths in `options` still reach the messages: the
    // full-output case expects `out.dat` to be named although the bytes were meant for a sink.
    outcome.exitCode = CompileAutoLabel(in, out, options, diagnostics, &outcome.summary);
    outcome.diagnostics = diagnostics.str();
    outcome.store = out.bytes();
    return outcome;
}

void expectSameSummary(const TNCompileSummary& actual, const TNCompileSummary& expected) {
    EXPECT_EQ(actual.formatsStored, expected.formatsStored);
    EXPECT_EQ(actual.linesSkipped, expected.linesSkipped);
    EXPECT_EQ(actual.bytesWritten, expected.bytesWritten);
    EXPECT_EQ(actual.findings, expected.findings);
}

// The shipped example through both entries, with findings reported: one routine, so the same
// code, messages, counts and bytes on disk as in memory.
TEST(AutoLabelCompilerTest, InMemoryEqualsTheFileEntryOnTheExample) {
    ScratchDir dir;
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        TNCompileOptions options;
        options.inputPath = ORV_EXAMPLE_INPUT;
        options.outputPath = (dir / "AutoLabel.dat").string();
        options.binary = binary;
        options.warnings = true;
        std::ostringstream diagnostics;
        TNCompileSummary summary;
        const int exitCode = CompileAutoLabel(options, diagnostics, &summary);

        const Outcome memory = compileInMemory(readFileBytes(ORV_EXAMPLE_INPUT), options);
        EXPECT_EQ(memory.exitCode, exitCode);
        EXPECT_EQ(memory.diagnostics, diagnostics.str());
        EXPECT_EQ(memory.store, dir.read("AutoLabel.dat"));
        expectSameSummary(memory.summary, summary);
        // Two runs that stored nothing would agree with each other as well, so the example must
        // yield at least one format for the comparison to mean something.
        EXPECT_GT(summary.formatsStored, 0u);
        EXPECT_EQ(summary.bytesWritten, memory.store.size());
    }
}

TEST(AutoLabelCompilerTest, InMemoryCodesAndMessages) {
    struct Case {
        const char* name;
        std::string input;
        bool checkOnly;
        std::size_t outputCapacity;
        int exitCode;
        std::string diagnostics;
        bool storeWritten;
    };
    // `ONE` yields no format: an ordinary run passes over it with code 0, while a check answers 1
    // for it. The capacity of 10 equals the length of `BEGIN_DATA`, with which the store starts,
    // so the CR LF that it also contains cannot fit.
    const Case cases[] = {
        {"one format", "A B \"1\"\n", false, GMemorySink::kUnlimited, 0, "", true},
        {"no format writes nothing", "ONE\n\n", false, GMemorySink::kUnlimited, 0, "", false},
        {"a full output is reported", "A B \"1\"\n", false, 10, 1,
         "autolabel: out.dat: Input/output error\n", false},
        {"check writes nothing", "A B \"1\"\n", true, GMemorySink::kUnlimited, 0, "", false},
        {"check with a finding", "ONE\n", true, GMemorySink::kUnlimited, 1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNCompileOptions options;
        options.inputPath = "in.dat";
        options.outputPath = "out.dat";
        options.checkOnly = c.checkOnly;
        const Outcome outcome = compileInMemory(c.input, options, c.outputCapacity);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.diagnostics, c.diagnostics);
        if (c.storeWritten) {
            EXPECT_EQ(outcome.summary.bytesWritten, outcome.store.size());
            EXPECT_TRUE(outcome.store.starts_with("BEGIN_DATA"));
            EXPECT_NE(outcome.store.find("\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(outcome.summary.bytesWritten, 0u);
        }
        // The sink of capacity 10 is left out, since it may hold bytes that fitted before the
        // write failed; its summary must still say 0.
        if (c.outputCapacity == GMemorySink::kUnlimited && !c.storeWritten) {
            EXPECT_EQ(outcome.store, "");
        }
    }
}

// Pool blocks alive: the label formats' item blocks and the member set's nodes come from the
// shared pool, so they tell whether a compilation's database still lives.
std::ptrdiff_t livePoolBlocks = 0;
void* countedAllocate(std::size_t size) noexcept {
    void* block = std::malloc(size);
    // A failed allocation hands out no block and is not counted, so the count falls back to its
    // start once each block has been released.
    if (block != nullptr) ++livePoolBlocks;
    return block;
}
void countedRelease(void* block) noexcept {
    --livePoolBlocks;
    std::free(block);
}

// A database left to the process's end writes the same bytes, stays alive, and goes when the
// next compilation that leaves one ends; a compilation without the option leaves none.
TEST(AutoLabelCompilerTest, LeftDatabaseWritesTheSameStoreAndStaysUntilReplaced) {
    const GRawAllocator previous = sharedPool().rawAllocator();
    sharedPool().setRawAllocator({countedAllocate, countedRelease});
    const std::string three = "A B \"$x$ 1\"\nC D \"2\"\nE F \"3 y\"\n";
    const std::string one = "G H \"4\"\n";
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        TNCompileOptions destroying;
        destroying.binary = binary;
        TNCompileOptions leaving = destroying;
        leaving.leaveDatabaseToExit = true;

        // A compilation that leaves an empty database destroys the one left before.
        compileInMemory("", leaving);
        const std::ptrdiff_t atStart = livePoolBlocks;
        const Outcome destroyed = compileInMemory(three, destroying);
        EXPECT_EQ(livePoolBlocks, atStart) << "the database is gone";
        const Outcome left = compileInMemory(three, leaving);
        EXPECT_EQ(left.exitCode, destroyed.exitCode);
        EXPECT_EQ(left.store, destroyed.store);
        const std::ptrdiff_t threeLeft = livePoolBlocks - atStart;
        // Three formats with two blocks each give the 6; it is a lower bound, not an exact count.
        EXPECT_GE(threeLeft, 6) << "an item block and a set node per format";

        compileInMemory(one, destroying);
        EXPECT_EQ(livePoolBlocks - atStart, threeLeft) << "only its own database went";
        const Outcome replaced = compileInMemory(one, leaving);
        EXPECT_EQ(replaced.store, compileInMemory(one, destroying).store);
        const std::ptrdiff_t oneLeft = livePoolBlocks - atStart;
        EXPECT_GT(oneLeft, 0);
        // Had the earlier database stayed, the count would be `threeLeft` plus the new blocks and
        // so above `threeLeft`. The `destroying` run just before leaves the count alone, as its
        // database goes when it ends.
        EXPECT_LT(oneLeft, threeLeft) << "the earlier database was destroyed";
    }
    TNCompileOptions leaving;
    leaving.leaveDatabaseToExit = true;
    // Clears out the database left by the last round while the counting functions are still
    // installed, so blocks from `malloc` go back through `countedRelease` and not through the
    // previous allocator.
    compileInMemory("", leaving);
    sharedPool().setRawAllocator(previous);
}

}  // namespace
}  // namespace orv::testing
