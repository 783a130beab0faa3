#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/auto_label_compiler.h"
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
        if (c.outputCapacity == GMemorySink::kUnlimited && !c.storeWritten) {
            EXPECT_EQ(outcome.store, "");
        }
    }
}

}  // namespace
}  // namespace orv::testing
