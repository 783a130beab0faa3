// Every file call of a compile and of a store conversion is made to fail in turn, in each way a
// file call fails. Whatever fails, the old output stays byte for byte or the new one is whole,
// no temporary file stays behind, and the failure is reported in one line naming the file and
// the reason.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/auto_label_compiler.h"
#include "orv/tool/store_convert.h"
#include "tests/support/file_faults.h"
#include "tests/support/label_formats.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {
namespace {

// Every record goes through the same writes and flushes, so a list of thirty lines reaches every
// call site the two hundred lines of the allocation sweep do, in a seventh of the runs.
constexpr std::size_t kListLines = 30;
constexpr std::string_view kOldOutput = "BEGIN_DATA the previous store\r\nEND_DATA";

/// One program run on a directory that holds its input and an old output.
struct Scenario {
    const char* name;
    const char* program;
    std::string inputName;
    std::string outputName;
    std::string input;
    /// Runs the program on the two paths; gives its exit code.
    std::function<int(const std::string& input, const std::string& output, std::ostream&)> run;
};

struct RunResult {
    int exitCode = -1;
    std::string diagnostics;
    std::string output;
    std::string listing;
    /// The last component of the directory the run worked in.
    std::string directory;
};

RunResult runIn(const Scenario& scenario) {
    ScratchDir dir;
    dir.write(scenario.inputName, scenario.input);
    dir.write(scenario.outputName, kOldOutput);
    std::ostringstream diagnostics;
    RunResult result;
    result.exitCode = scenario.run((dir / scenario.inputName).string(),
                                   (dir / scenario.outputName).string(), diagnostics);
    result.diagnostics = diagnostics.str();
    result.output = dir.read(scenario.outputName);
    result.listing = dir.listing();
    result.directory = dir.path().filename().string();
    return result;
}

/// The last path component of `path`.
std::string leafOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

/// Fails every call `fault` can strike in turn, N = 1, 2, ... until a run no longer reaches the
/// armed call, and checks each run against the fault-free one; gives the number of runs.
std::size_t sweep(const Scenario& scenario, FileFault fault, const RunResult& faultFree) {
    const std::string reason = std::strerror(fileFaultError(fault));
    const std::string listing = faultFree.listing;
    FileFaultInjector injector;
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        injector.arm(fault, n);
        const RunResult run = runIn(scenario);
        const bool fired = injector.fired();
        const std::string failed = leafOf(injector.failedPath());
        injector.disarm();
        EXPECT_EQ(run.listing, listing) << "a temporary file stayed, or the output went";
        EXPECT_TRUE(run.output == kOldOutput || run.output == faultFree.output)
            << "the output is neither the old one nor whole";
        if (!fired || run.exitCode == 0) {
            // Only a call on the input, after it was read whole, may fail unnoticed, or the
            // directory sync once the whole new output stands in place.
            if (fired) {
                EXPECT_TRUE(failed == scenario.inputName || failed == run.directory)
                    << "failed on " << failed;
            }
            EXPECT_EQ(run.exitCode, 0) << run.diagnostics;
            EXPECT_EQ(run.diagnostics, "");
            EXPECT_TRUE(run.output == faultFree.output);
            if (!fired) return n;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        const bool onInput = failed == scenario.inputName;
        if (!onInput) {
            EXPECT_TRUE(failed == scenario.outputName ||
                        failed.starts_with("." + scenario.outputName))
                << "failed on " << failed;
        }
        const std::string& named = onInput ? scenario.inputName : scenario.outputName;
        const std::string line = std::string(scenario.program) + ": ";
        EXPECT_TRUE(run.diagnostics.starts_with(line) &&
                    run.diagnostics.ends_with("/" + named + ": " + reason + "\n") &&
                    run.diagnostics.find('\n') == run.diagnostics.size() - 1)
            << run.diagnostics;
        // A compile whose input failed before any label format writes nothing.
        if (!onInput) {
            EXPECT_TRUE(run.output == kOldOutput);
        }
    }
}

void sweepEveryFault(const Scenario& scenario) {
    const RunResult faultFree = runIn(scenario);
    ASSERT_EQ(faultFree.exitCode, 0) << faultFree.diagnostics;
    ASSERT_NE(faultFree.output, kOldOutput);
    for (const FileFault fault : kEveryFileFault) {
        SCOPED_TRACE(fileFaultName(fault));
        sweep(scenario, fault, faultFree);
    }
}

Scenario compileScenario(bool binary) {
    return {binary ? "binary compile" : "text compile",
            "autolabel",
            "AutoLbl.dat",
            "AutoLabel.dat",
            generateLabelList(kListLines),
            [binary](const std::string& input, const std::string& output, std::ostream& out) {
                TNCompileOptions options;
                options.inputPath = input;
                options.outputPath = output;
                options.binary = binary;
                return CompileAutoLabel(options, out);
            }};
}

Scenario convertScenario(bool fromBinary) {
    return {fromBinary ? "binary to text" : "text to binary",
            "orv-store",
            "in.dat",
            "out.dat",
            compiledStoreOf(generateLabelList(kListLines), fromBinary),
            [](const std::string& input, const std::string& output, std::ostream& out) {
                return storetool::convertStore(input, output, "", out);
            }};
}

TEST(FileFaultSweepTest, ATextCompileKeepsTheOldStoreOrWritesAWholeOne) {
    sweepEveryFault(compileScenario(false));
}

TEST(FileFaultSweepTest, ABinaryCompileKeepsTheOldStoreOrWritesAWholeOne) {
    sweepEveryFault(compileScenario(true));
}

TEST(FileFaultSweepTest, AConversionToBinaryKeepsTheOldStoreOrWritesAWholeOne) {
    sweepEveryFault(convertScenario(false));
}

TEST(FileFaultSweepTest, AConversionToTextKeepsTheOldStoreOrWritesAWholeOne) {
    sweepEveryFault(convertScenario(true));
}

}  // namespace
}  // namespace orv::testing
