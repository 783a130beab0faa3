/*
 * Runs the command line of the store tool: describes the subcommands to CLI11, parses the
 * arguments into one CommandLine and hands it to the code for the chosen subcommand. Help, version
 * and usage errors are dealt with in runStoreTool, and the rest goes to run. dump, stats and graph
 * share printFiles, which maps one file after another and goes on after a failure; schema, diff
 * and verify open their stores in their own ways. Where a command prints its results here,
 * standard output is flushed and tested before the exit status is returned.
 */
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
#include "orv/tool/store_diff.h"
#include "orv/tool/store_dump.h"
#include "orv/tool/store_import.h"
#include "orv/tool/store_index.h"
#include "orv/tool/store_schema.h"
#include "orv/tool/store_summary.h"

namespace {

using namespace orv::storetool;

// 1 stays for failed runs and stores that do not verify.
constexpr int kUsageError = 2;
// As diff has it: 0 the same, 1 different, 2 trouble.
constexpr int kDiffTrouble = 2;

// Filled by CLI11 while it parses, through the references and callbacks set in describeCommands,
// so it must outlive the parse. Subcommands share members: input and output are IN and OUT for
// convert and import, but for diff they are the two stores to compare, both of them read.
struct CommandLine {
    std::string file;
    bool json = false;
    std::string input;
    std::string output;
    // Stays empty when --to is not given, which leaves the choice of format to the conversion or
    // the import.
    std::string to;
    std::vector<std::string> files;
    bool byTokens = false;
    DumpSelection selection;
    GraphLimits graph;
    /// Unset: a progress line when standard error is a terminal.
    std::optional<bool> progress;
};

/// The subcommands and their arguments; the list is the one docs/cli.md documents.
void describeCommands(CLI::App& app, CommandLine& line, const StoreToolOptions& options) {
    // "--json=yes" is a mistake, not a way to say true.
    app.option_defaults()->disable_flag_override();
    // Options take over the defaults when they are added, so the setting above has to come before
    // them.
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", options.program + " " + options.version,
                         "Print the version and exit");
    // Exactly one subcommand per run; run() relies on this when it ends with graph as the one
    // left.
    app.require_subcommand(1);
    // A callback, because the member has three states: it runs when the flag is given and
    // otherwise leaves progress unset for run() to decide.
    app.add_flag_callback(
        "--progress", [&line] { line.progress = true; },
        "Show how far a convert or verify of more than a second has come on standard error, "
        "also when it is no terminal");
    app.add_flag_callback(
        "--no-progress", [&line] { line.progress = false; },
        "Show no progress line, also on a terminal");

    CLI::App* dump = app.add_subcommand("dump", "Print every block of a store, field by field");
    dump->add_option("FILE", line.files, "The stores to dump")->required();
    dump->add_flag("--json", line.json, "Print JSON Lines: one object per block");
    // An option on a vector also takes the arguments that follow its first one, unless
    // allow_extra_args(false) stops it. Without that, "dump --class ALF s.dat" would take s.dat
    // for a second class and find no FILE.
    dump->add_option("--class", line.selection.classes,
                     "Print only the records of this own class, TAG or [NAMESPACE]TAG (repeatable)")
        ->option_text("NAME")
        ->allow_extra_args(false);
    // PositiveNumber refuses 0, as records are numbered from 1.
    dump->add_option("--record", line.selection.records,
                     "Print only the record of this store number (repeatable)")
        ->option_text("N")
        ->check(CLI::PositiveNumber)
        ->allow_extra_args(false);
    dump->add_option_function<std::uint64_t>(
            "--head", [&line](std::uint64_t count) { line.selection.head = count; },
            "Print the header and the first N records shown, then stop")
        ->option_text("N");

    CLI::App* convert = app.add_subcommand(
        "convert", "Read a store and write it again in the other format, replacing OUT whole");
    convert->add_option("IN", line.input, "The store to read")->required();
    convert->add_option("OUT", line.output, "The store to write")->required();
    // IsMember admits just these two spellings, so convertStore gets one of them or an empty
    // string.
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
    stats->add_option("FILE", line.files, "The stores to count")->required();

    CLI::App* graph = app.add_subcommand("graph", "Print the object graph in Graphviz DOT");
    graph->add_option("FILE", line.files, "The stores to draw")->required();
    // 0 is refused because GraphLimits uses it for a start at the header, which is what leaving
    // the option out means.
    graph->add_option("--root", line.graph.root, "Start from the record of this store number")
        ->option_text("N")
        ->check(CLI::PositiveNumber);
    // The callback leaves depth unset when the option is absent, so 0 can be a real limit: with
    // --root N it draws that record alone.
    graph
        ->add_option_function<std::uint32_t>(
            "--depth", [&line](std::uint32_t depth) { line.graph.depth = depth; },
            "Draw records at most D references away from the start")
        ->option_text("D");
    // The 50 in the help text repeats the initial value of GraphLimits::maxRecords; the two have
    // to change together.
    graph
        ->add_option("--max-records", line.graph.maxRecords,
                     "Draw at most M records; 0 draws all (default: 50)")
        ->option_text("M");

    CLI::App* schema = app.add_subcommand(
        "schema", "Print each class with its versions, records and the kinds of its fields");
    schema->add_option("FILE", line.files, "The stores to look at")->required();

    CLI::App* diff = app.add_subcommand(
        "diff", "Compare two stores record by record along the graph, as a unified diff");
    diff->add_option("A", line.input, "The first store")->required();
    diff->add_option("B", line.output, "The second store")->required();

    // Puts the values of report(), kUsageError and kDiffTrouble into words, so a change to one of
    // them has to be made here too.
    app.footer(
        "Exit status: 0 done; 1 a file could not be read or written, or a store did not\n"
        "verify; 2 the command line was not understood. diff: 0 the same, 1 different,\n"
        "2 trouble.");
}

/// The program's name in its messages.
std::string gProgram = "orv-store";

// Flushes the results first, so that on a shared terminal the message comes after the output that
// precedes it. Returns 1, the status of a failed run, for callers to pass on; diff ignores it,
// because there 1 means different.
int report(const std::string& file, const std::string& reason) {
    std::cout.flush();
    std::cerr << gProgram << ": " << file << ": " << reason << '\n';
    return 1;
}

using Printer = std::function<void(std::string_view, std::ostream&)>;
/// What goes before each file's output when there are several: "==> FILE <==".
using FileHeading = std::function<void(const std::string&, bool first, std::ostream&)>;

// A blank line parts the files, so the first heading has none before it.
void plainHeading(const std::string& file, bool first, std::ostream& out) {
    out << (first ? "" : "\n") << "==> " << file << " <==\n";
}

/// Runs `print` over the bytes of each of `files` onto standard output; a file that fails is
/// reported and the next one printed.
int printFiles(const std::vector<std::string>& files, const Printer& print,
               const FileHeading& heading = plainHeading) {
    int exitCode = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A single file gets no heading, and an empty heading function means none for several
        // files either.
        if (files.size() > 1 && heading) heading(files[i], i == 0, std::cout);
        try {
            // Opened inside the try, so a file that cannot be mapped is reported in the same way
            // as one that fails while printing. The mapping ends with each turn of the loop, which
            // keeps one file open at a time.
            const MappedFile mapped(files[i]);
            print(mapped.bytes(), std::cout);
        } catch (const std::exception& error) {
            exitCode = report(files[i], error.what());
        }
    }
    // Buffered output can fail as late as this flush, for example on a full disk, so the stream is
    // tested after it.
    std::cout.flush();
    if (!std::cout) return report("standard output", "write failed");
    return exitCode;
}

int schema(const CommandLine& line) {
    // One schema takes in all the files, so a class in the second file is compared with its layout
    // in the first.
    StoreSchema schema;
    int exitCode = 0;
    for (const std::string& file : line.files) {
        try {
            const MappedFile mapped(file);
            schema.add(mapped.bytes(), file);
        } catch (const std::exception& error) {
            // What the file added before its fault stays in the schema and is printed with the
            // rest.
            exitCode = report(file, error.what());
        }
    }
    // Printing waits for the last file, as the count and the versions of a class may come from
    // several. Layouts that differ are shown but do not change the exit status.
    schema.print(std::cout);
    std::cout.flush();
    if (!std::cout) return report("standard output", "write failed");
    return exitCode;
}

int diff(const CommandLine& line) {
    // Both are read before anything is printed: a bad second store prints no half diff.
    std::optional<MappedFile> mappedA;
    std::optional<MappedFile> mappedB;
    // Optionals let the stores be opened inside the try and live on after it. The indexes are
    // built from the mapped bytes and, being declared last, are destroyed before the mappings.
    std::optional<StoreIndex> a;
    std::optional<StoreIndex> b;
    // Follows the store being opened, so that the handler can name the one that failed.
    const std::string* reading = &line.input;
    try {
        mappedA.emplace(line.input);
        a.emplace(mappedA->bytes());
        reading = &line.output;
        mappedB.emplace(line.output);
        b.emplace(mappedB->bytes());
    } catch (const std::exception& error) {
        // The 1 that report() returns would say that the stores differ, so the status is given
        // separately.
        report(*reading, error.what());
        return kDiffTrouble;
    }
    bool differ = false;
    try {
        differ = diffStores(*a, *b, line.input, line.output, std::cout);
    } catch (const std::exception& error) {
        report("diff", error.what());
        return kDiffTrouble;
    }
    std::cout.flush();
    if (!std::cout) {
        report("standard output", "write failed");
        return kDiffTrouble;
    }
    return differ ? 1 : 0;
}

/// Every store is read, whatever the ones before it gave.
int verify(const CommandLine& line, orv::TNProgressLine* progress) {
    int exitCode = 0;
    for (const std::string& file : line.files) {
        const VerifyOutcome outcome = verifyStore(file, progress);
        // One bad store settles the status; a good one after it does not clear it.
        if (!outcome.ok) exitCode = 1;
        // The progress line ends before the result is printed beneath it.
        if (progress != nullptr) progress->finish();
        std::cout << file << ": " << outcome.text << '\n';
    }
    std::cout.flush();
    if (!std::cout) return report("standard output", "write failed");
    return exitCode;
}

// Picks the command by name. dump, diff and schema return before the progress line is made, and
// what remains at the end is graph.
int run(const CLI::App& app, const CommandLine& line) {
    if (app.got_subcommand("dump")) {
        const DumpStyle style = line.json ? DumpStyle::json : DumpStyle::text;
        const DumpSelection& selection = line.selection;
        // Replaces the plain heading so that the output stays one JSON object per line; a blank
        // line or a line of arrows would break that.
        const FileHeading jsonHeading = [](const std::string& file, bool, std::ostream& out) {
            // Each file's part of the output names the layout, as a dump of one store does.
            out << R"({"layout":)" << kJsonLayout << R"(,"block":"file","name":)"
                << jsonString(file) << "}\n";
        };
        return printFiles(
            line.files,
            [style, &selection](std::string_view bytes, std::ostream& out) {
                dumpStore(bytes, out, style, selection);
            },
            line.json ? jsonHeading : FileHeading(plainHeading));
    }
    if (app.got_subcommand("diff")) return diff(line);
    if (app.got_subcommand("schema")) return schema(line);
    // --progress or --no-progress, when given, wins over the test for a terminal.
    orv::TNProgressLine progress(
        std::cerr, gProgram,
        line.progress.value_or(orv::TNProgressLine::standardErrorIsTerminal()));
    // A null pointer stands for no progress line, so a disabled one is not passed on.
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
    if (app.got_subcommand("stats")) return printFiles(line.files, printStats);
    // Several graphs follow one another, as dot reads them.
    const GraphLimits& limits = line.graph;
    // No heading between the graphs: a line such as "==> FILE <==" is not DOT.
    return printFiles(
        line.files,
        [&limits](std::string_view bytes, std::ostream& out) { printGraph(bytes, out, limits); },
        nullptr);
}

}  // namespace

namespace orv::storetool {

int runStoreTool(int argc, char** argv) {
    return runStoreTool(argc, argv, StoreToolOptions{});
}

int runStoreTool(int argc, char** argv, const StoreToolOptions& options) {
    // Set before the first message can be printed, since report() and the usage text read it.
    gProgram = options.program;
    // The dumps print a line per field; unsynchronised streams buffer them as a whole.
    std::ios::sync_with_stdio(false);
    CLI::App app("Looks into, checks and converts the object stores the framework writes.",
                 options.program);
    CommandLine line;
    describeCommands(app, line, options);
    try {
        // CLI11 throws for help and version as well as for mistakes. Success derives from
        // ParseError, so its handler has to stand first.
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        // Help and version are output too: a standard output that cannot take them fails.
        const int exitCode = app.exit(done);
        std::cout.flush();
        if (!std::cout) return report("standard output", "write failed");
        return exitCode;
    } catch (const CLI::ParseError& error) {
        // CLI11 would only say that a subcommand is missing.
        const std::vector<std::string> extra = app.remaining();
        // With no subcommand recognised and words left over, the first of them is named: "--foo"
        // gives unknown option '--foo', and "foo" gives unknown command 'foo'. Other mistakes keep
        // CLI11's own text.
        const std::string what =
            app.get_subcommands().empty() && !extra.empty()
                ? (extra.front().starts_with('-') ? "unknown option '" : "unknown command '") +
                      extra.front() + "'"
                : error.what();
        std::cerr << gProgram << ": " << what << "\n"
                  << "Usage: " << gProgram
                  << " dump [--json] [--class NAME] [--record N] [--head N] FILE..."
                     " | convert IN OUT [--to text|binary] [--tokens]"
                     " | import IN OUT [--to text|binary] | verify FILE..."
                     " | stats FILE... | graph [--root N] [--depth D] [--max-records M] FILE..."
                     " | schema FILE... | diff A B\n"
                  << "Try '" << gProgram << " --help' for more information.\n";
        // Also the right status for a mistaken diff command, where 1 would mean that the stores
        // differ.
        return kUsageError;
    }
    // An interrupted conversion leaves the old store and no temporary file.
    orv::removeTemporaryFilesOnSignals();
    // Catches what the commands let through, so that the run ends with a message and status 1 and
    // not with an uncaught exception.
    try {
        return run(app, line);
    } catch (const std::exception& error) {
        std::cerr << gProgram << ": " << error.what() << '\n';
        return 1;
    }
}

}  // namespace orv::storetool
