/*
 * Runs CompileAutoLabel wholly in memory on one byte string and throws at the first property that
 * fails. compileAutoLabelInput splits the bytes into options and a label list, compiles from one
 * sink into another, and then holds the summary's counts, the diagnostics text and the stored
 * bytes against each other. The line count and the diagnostics are checked in both modes; a
 * check-only run ends soon after, while a compilation's non-empty store goes on to checkStore for
 * a round trip.
 */
#include "fuzz/autolabel_compile_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/auto_label_compiler.h"
#include "app/auto_label_database.h"
#include "orv/containers/iterator.h"
#include "orv/containers/tree/set_member.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "tests/support/file_bytes.h"

namespace orv {
namespace {

constexpr std::string_view kInputName = "AutoLbl.dat";

void check(bool holds, const std::string& what) {
    if (!holds) throw std::logic_error(what);
}

/// The lines the compiler's line reader finds: one per line feed, and a last one without.
std::uint64_t linesIn(std::string_view list) {
    // The list "a\nb" has one feed and an unfinished last line, so 2; "a\n" gives 1 and an empty
    // list 0. The emptiness test comes first because back() needs a character.
    const auto feeds = static_cast<std::uint64_t>(std::count(list.begin(), list.end(), '\n'));
    return feeds + (!list.empty() && list.back() != '\n' ? 1 : 0);
}

/// Digits up to the next colon, as a number; false when there are none or something else.
bool readNumber(std::string_view& text, std::uint64_t& number) {
    // Moves `text` past the colon only on success, so calls in a row read fields in a row: "12:5:
    // warning: x" gives 12, then 5, and leaves " warning: x".
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    number = 0;
    for (const char c : text.substr(0, colon)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    text.remove_prefix(colon + 1);
    return true;
}

/// Each line is "AutoLbl.dat:LINE:COLUMN: warning: MESSAGE" with a line inside the input (up to
/// `lines`, for an editor that also breaks lines at each carriage return) and a column from 1;
/// gives the count of lines.
std::uint64_t checkFindings(const std::string& diagnostics, std::uint64_t lines) {
    std::uint64_t count = 0;
    std::string_view rest = diagnostics;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        check(end != std::string_view::npos, "a diagnostic without its line feed");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        ++count;
        // The first test guards the second: substr throws when the line is shorter than the name.
        check(line.starts_with(kInputName) && line.substr(kInputName.size()).starts_with(":"),
              "a diagnostic that does not name the input");
        line.remove_prefix(kInputName.size() + 1);
        std::uint64_t lineNumber = 0;
        std::uint64_t column = 0;
        check(readNumber(line, lineNumber) && readNumber(line, column),
              "a diagnostic without line and column");
        check(lineNumber >= 1 && lineNumber <= lines, "a finding outside the input");
        check(column >= 1, "a finding before the first column");
        // The prefix is 10 characters long, so a longer line has at least one character of
        // message.
        check(line.starts_with(" warning: ") && line.size() > 10, "a finding without a message");
    }
    return count;
}

void checkStore(const std::string& store, bool binary, std::uint64_t formatsStored) {
    TNAutoLabelDatabase database;
    GStoreReader(store).read(database);
    std::uint64_t formats = 0;
    for (GIterator it = database.members().begin(); it.element() != nullptr; it.step()) ++formats;
    check(formats == formatsStored, "the store holds another count of label formats");
    GMemorySink again;
    GStoreStream stream(again, binary ? "wb" : "w");
    check(stream.write(database) == 0, "a loaded store could not be written");
    // Text is compared after its line ends are converted, binary byte for byte.
    const std::string rewritten = binary ? again.bytes() : testing::withLineEndPairs(again.bytes());
    check(rewritten == store, "the store reads back to other label formats");
}

}  // namespace

void compileAutoLabelInput(std::string_view bytes) {
    const std::uint8_t flags = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes.front());
    const std::string_view list = bytes.empty() ? bytes : bytes.substr(1);
    TNCompileOptions options;
    options.inputPath = std::string(kInputName);
    options.outputPath = "AutoLabel.dat";
    options.binary = (flags & 1) != 0;
    options.warnings = (flags & 2) != 0;
    // Both bits are needed: 0x04 alone still compiles, and a quarter of the byte values ask for a
    // check.
    options.checkOnly = (flags & 0x0c) == 0x0c;

    GMemorySink input;
    check(input.write(list.size(), list.data()) == list.size(), "the input did not fit");
    input.seek(0, SeekOrigin::begin);
    GMemorySink output;
    std::ostringstream diagnostics;
    TNCompileSummary summary;
    const int exitCode = CompileAutoLabel(input, output, options, diagnostics, &summary);

    const std::uint64_t lines = linesIn(list);
    check(summary.formatsStored + summary.linesSkipped == lines, "lines lost from the count");
    const auto returns = static_cast<std::uint64_t>(std::count(list.begin(), list.end(), '\r'));
    const std::uint64_t reported = checkFindings(diagnostics.str(), lines + returns);
    // With warnings off the diagnostics must be empty, whatever the summary counted.
    check(reported == (options.warnings ? summary.findings : 0),
          "findings counted and reported differ");
    if (options.checkOnly) {
        check(exitCode == (summary.findings > 0 ? 1 : 0), "the check's code");
        check(output.bytes().empty(), "a check wrote a store");
        return;
    }
    check(exitCode == 0, "a compilation in memory failed");
    check(summary.bytesWritten == output.bytes().size(), "bytes written miscounted");
    // Without a format not even an empty database is written, so there is no store to read back.
    if (summary.formatsStored == 0) {
        check(output.bytes().empty(), "a store without label formats");
        return;
    }
    checkStore(output.bytes(), options.binary, summary.formatsStored);
}

}  // namespace orv
