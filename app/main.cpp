#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "app/auto_label_compiler.h"
#include "orv/store/output_file.h"
#include "orv/tool/progress_line.h"

namespace {

// Exit code of a command line that could not be understood; 1 stays for failed runs and checks
// that found something.
constexpr int kUsageError = 2;

struct CommandLine {
    orv::TNCompileOptions compile;
    std::string directory;
    bool quiet = false;
    bool verbose = false;
    bool version = false;
    /// Unset: a progress line when standard error is a terminal.
    std::optional<bool> progress;
};

/// Every option; the list is the one docs/cli.md documents.
void describeOptions(CLI::App& app, CommandLine& line, bool& warnings) {
    // "--binary=yes" is a mistake, not a way to say true.
    app.option_defaults()->disable_flag_override();
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.add_flag("--version", line.version, "Print the version and exit");
    app.add_option("-C,--directory", line.directory, "Run as if started in DIR")
        ->option_text("DIR");
    app.add_option("-i,--input", line.compile.inputPath,
                   "Read the label list from FILE (default AutoLbl.dat; - for standard input)")
        ->option_text("FILE")
        ->each([&line](const std::string&) { line.compile.inputNamed = true; });
    app.add_option("-o,--output", line.compile.outputPath,
                   "Write the store to FILE (default AutoLabel.dat; - for standard output)")
        ->option_text("FILE");
    app.add_flag("--binary", line.compile.binary, "Write the binary store format");
    app.add_flag("-W,--warnings", warnings,
                 "Report findings about the input lines on standard error");
    app.add_flag("--check", line.compile.checkOnly,
                 "Only report findings; write and delete nothing; exit 1 on a finding");
    app.add_flag("-q,--quiet", line.quiet,
                 "Print nothing but errors, whatever -W, --check or -v ask for");
    app.add_flag("-v,--verbose", line.verbose, "Print a one-line summary on standard error");
    app.add_flag_callback(
        "--progress", [&line] { line.progress = true; },
        "Show how far a run of more than a second has come on standard error, also when it is "
        "no terminal");
    app.add_flag_callback(
        "--no-progress", [&line] { line.progress = false; },
        "Show no progress line, also on a terminal");
    app.footer(
        "Exit status: 0 done; 1 a file could not be read or written, or --check found\n"
        "something; 2 the command line was not understood.");
}

int changeDirectory(const std::string& directory) {
    if (directory.empty() || ::chdir(directory.c_str()) == 0) return 0;
    std::cerr << "autolabel: " << directory << ": " << std::strerror(errno) << '\n';
    return 1;
}

/// Help and version go to standard output: one that cannot take them makes a failed run, not a
/// done one.
int endWithStandardOutput(int exitCode) {
    std::cout.flush();
    if (std::cout) return exitCode;
    std::cerr << "autolabel: standard output: write failed\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Compiles the label list AutoLbl.dat into the object store AutoLabel.dat.",
                 "autolabel");
    CommandLine line;
    bool warnings = false;
    describeOptions(app, line, warnings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& request) {
        return endWithStandardOutput(app.exit(request));
    } catch (const CLI::ParseError& error) {
        std::cerr << "autolabel: " << error.what() << "\n"
                  << "Usage: autolabel [OPTIONS]\n"
                  << "Try 'autolabel --help' for more information.\n";
        return kUsageError;
    }
    if (line.version) {
        std::cout << "autolabel " << AUTOLABEL_VERSION << '\n';
        return endWithStandardOutput(0);
    }
    if (const int failed = changeDirectory(line.directory); failed != 0) return failed;
    // An interrupted write leaves the old store and no temporary file.
    orv::removeTemporaryFilesOnSignals();
    // A check shows its findings unless told to be quiet; quiet wins over everything else.
    line.compile.warnings = (warnings || line.compile.checkOnly) && !line.quiet;
    line.verbose = line.verbose && !line.quiet;
    const auto start = std::chrono::steady_clock::now();
    // Findings share standard error, so they turn the line off unless it was asked for.
    const bool showProgress = line.progress.value_or(
        orv::TNProgressLine::standardErrorIsTerminal() && !line.compile.warnings);
    orv::TNProgressLine progress(std::cerr, "autolabel", showProgress && !line.quiet);
    if (progress.enabled()) line.compile.progress = &progress;
    // The program ends right after: tearing the label formats down would only spend time.
    line.compile.leaveDatabaseToExit = true;
    orv::TNCompileSummary summary;
    const int exitCode = orv::CompileAutoLabel(line.compile, std::cerr, &summary);
    progress.finish();
    if (!line.verbose) return exitCode;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cerr << orv::FormatCompileSummary(summary, took.count());
    return exitCode;
}
