#include "orv/tool/store_tool.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "orv/base/version.h"
#include "orv/store/output_file.h"
#include "orv/tool/mapped_file.h"
#include "orv/tool/progress_line.h"
#include "orv/tool/store_convert.h"
#include "orv/tool/store_dump.h"
#include "orv/tool/store_import.h"
#include "orv/tool/store_summary.h"

namespace {

using namespace orv::storetool;

// 1 stays for failed runs and stores that do not verify.
constexpr int kUsageError = 2;

struct CommandLine {
    std::string file;
    bool json = false;
    std::string input;
    std::string output;
    std::string to;
    std::vector<std::string> files;
    bool byTokens = false;
    /// Unset: a progress line when standard error is a terminal.
    std::optional<bool> progress;
};

/// The subcommands and their arguments; the list is the one docs/cli.md documents.
void describeCommands(CLI::App& app, CommandLine& line, const StoreToolOptions& options) {
    // "--json=yes" is a mistake, not a way to say true.
    app.option_defaults()->disable_flag_override();
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", options.program + " " + options.version,
                         "Print the version and exit");
    app.require_subcommand(1);
    app.add_flag_callback(
        "--progress", [&line] { line.progress = true; },
        "Show how far a convert or verify of more than a second has come on standard error, "
        "also when it is no terminal");
    app.add_flag_callback(
        "--no-progress", [&line] { line.progress = false; },
        "Show no progress line, also on a terminal");

    CLI::App* dump = app.add_subcommand("dump", "Print every block of a store, field by field");
    dump->add_option("FILE", line.file, "The store to dump")->required();
    dump->add_flag("--json", line.json, "Print JSON Lines: one object per block");

    CLI::App* convert = app.add_subcommand(
        "convert", "Read a store and write it again in the other format, replacing OUT whole");
    convert->add_option("IN", line.input, "The store to read")->required();
    convert->add_option("OUT", line.output, "The store to write")->required();
    convert->add_option("--to", line.to, "The format of OUT (default: the other one of IN)")
        ->check(CLI::IsMember({"text", "binary"}))
        ->option_text("text|binary");
    convert->add_flag("--tokens", line.byTokens,
                      "Write a binary IN from its tokens alone, also when its classes are "
                      "registered");

    CLI::App* import = app.add_subcommand(
        "import", "Write the store a dump --json describes, replacing OUT whole");
    import->add_option("IN", line.input, "The JSON Lines to read")->required();
    import->add_option("OUT", line.output, "The store to write")->required();
    import->add_option("--to", line.to, "The format of OUT (default: the one the dump names)")
        ->check(CLI::IsMember({"text", "binary"}))
        ->option_text("text|binary");

    CLI::App* verify = app.add_subcommand("verify",
                                          "Check each store, through its classes when they are "
                                          "registered, and print FILE: ok or the error");
    verify->add_option("FILE", line.files, "The stores to verify")->required();

    CLI::App* stats =
        app.add_subcommand("stats", "Print records per class, references and bytes per block");
    stats->add_option("FILE", line.file, "The store to count")->required();

    CLI::App* graph = app.add_subcommand("graph", "Print the object graph in Graphviz DOT");
    graph->add_option("FILE", line.file, "The store to draw")->required();

    app.footer(
        "Exit status: 0 done; 1 a file could not be read or written, or a store did not\n"
        "verify; 2 the command line was not understood.");
}

/// The program's name in its messages.
std::string gProgram = "orv-store";

int report(const std::string& file, const std::string& reason) {
    std::cout.flush();
    std::cerr << gProgram << ": " << file << ": " << reason << '\n';
    return 1;
}

/// Runs `print` over the bytes of `file` onto standard output.
int printFile(const std::string& file,
              const std::function<void(std::string_view, std::ostream&)>& print) {
    try {
        const MappedFile mapped(file);
        print(mapped.bytes(), std::cout);
    } catch (const std::exception& error) {
        return report(file, error.what());
    }
    std::cout.flush();
    if (!std::cout) return report("standard output", "write failed");
    return 0;
}

/// Every store is read, whatever the ones before it gave.
int verify(const CommandLine& line, orv::TNProgressLine* progress) {
    int exitCode = 0;
    for (const std::string& file : line.files) {
        const VerifyOutcome outcome = verifyStore(file, progress);
        if (!outcome.ok) exitCode = 1;
        // The progress line ends before the result is printed beneath it.
        if (progress != nullptr) progress->finish();
        std::cout << file << ": " << outcome.text << '\n';
    }
    std::cout.flush();
    if (!std::cout) return report("standard output", "write failed");
    return exitCode;
}

int run(const CLI::App& app, const CommandLine& line) {
    if (app.got_subcommand("dump")) {
        const DumpStyle style = line.json ? DumpStyle::json : DumpStyle::text;
        return printFile(line.file, [style](std::string_view bytes, std::ostream& out) {
            dumpStore(bytes, out, style);
        });
    }
    orv::TNProgressLine progress(
        std::cerr, gProgram,
        line.progress.value_or(orv::TNProgressLine::standardErrorIsTerminal()));
    orv::TNProgressLine* shown = progress.enabled() ? &progress : nullptr;
    if (app.got_subcommand("convert")) {
        const int exitCode =
            convertStore(line.input, line.output, line.to, std::cerr, shown,
                         line.byTokens ? ConvertPath::tokens : ConvertPath::chosen, gProgram);
        progress.finish();
        return exitCode;
    }
    if (app.got_subcommand("import"))
        return importStoreFile(line.input, line.output, line.to, std::cerr, gProgram);
    if (app.got_subcommand("verify")) return verify(line, shown);
    if (app.got_subcommand("stats")) return printFile(line.file, printStats);
    return printFile(line.file, printGraph);
}

}  // namespace

namespace orv::storetool {

int runStoreTool(int argc, char** argv) {
    return runStoreTool(argc, argv, StoreToolOptions{});
}

int runStoreTool(int argc, char** argv, const StoreToolOptions& options) {
    gProgram = options.program;
    // The dumps print a line per field; unsynchronised streams buffer them as a whole.
    std::ios::sync_with_stdio(false);
    CLI::App app("Looks into, checks and converts the object stores the framework writes.",
                 options.program);
    CommandLine line;
    describeCommands(app, line, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        // CLI11 would only say that a subcommand is missing.
        const std::vector<std::string> extra = app.remaining();
        const std::string what =
            app.get_subcommands().empty() && !extra.empty()
                ? (extra.front().starts_with('-') ? "unknown option '" : "unknown command '") +
                      extra.front() + "'"
                : error.what();
        std::cerr << gProgram << ": " << what << "\n"
                  << "Usage: " << gProgram
                  << " dump [--json] FILE | convert IN OUT [--to text|binary]"
                     " | import IN OUT [--to text|binary] | verify FILE... | stats FILE"
                     " | graph FILE\n"
                  << "Try '" << gProgram << " --help' for more information.\n";
        return kUsageError;
    }
    // An interrupted conversion leaves the old store and no temporary file.
    orv::removeTemporaryFilesOnSignals();
    try {
        return run(app, line);
    } catch (const std::exception& error) {
        std::cerr << gProgram << ": " << error.what() << '\n';
        return 1;
    }
}

}  // namespace orv::storetool
