#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orv {

class TNProgressLine;

class GStoreSink;

/// Compiles the label formats of the text file `inputPath` into the store file `outputPath`, as
/// the autolabel program does, and gives the program's exit code.
///
/// Every line with at least two words becomes one label format, in line order. When at least
/// one label format was read the new store is written to a temporary file beside the output
/// and renamed over it only once it is complete on disk; until then the old output stays as it
/// was, so a store that cannot be written whole never touches it. When the input was read whole (or
/// is missing, which is no error) and holds no label format, the old output is deleted, nothing is
/// written and the code is 0. Any failure writes one line "autolabel: FILE: REASON" to
/// `diagnostics` and gives 1; a read error keeps (and stores) the label formats read before it, and
/// one that came before any keeps the old output.
int CompileAutoLabel(const std::string& inputPath, const std::string& outputPath,
                     std::ostream& diagnostics);

/// The name that stands for standard input as the input and for standard output as the output.
inline constexpr const char* kStandardStream = "-";

/// How a compilation runs; the defaults are the plain program's.
struct TNCompileOptions {
    /// The label list; `kStandardStream` reads standard input.
    std::string inputPath = "AutoLbl.dat";
    /// The store; `kStandardStream` writes it to standard output, and no file is deleted.
    std::string outputPath = "AutoLabel.dat";
    /// Writes the binary store instead of the text store.
    bool binary = false;
    /// Writes every finding about the input lines to the diagnostics stream.
    bool warnings = false;
    /// Only looks at the input: nothing is deleted or written, and a finding makes the code 1.
    bool checkOnly = false;
    /// The caller named the input: one that cannot be opened is an error (code 1, the old store
    /// untouched) even when it is missing, which for the default list means no store at all.
    bool inputNamed = false;
    /// Where a long run tells how far it has come (lines read, bytes written); none for silence.
    TNProgressLine* progress = nullptr;
    /// Leaves the database with its label formats alive until the process ends instead of
    /// destroying it, for a program that ends right after; a later compilation with this set
    /// destroys the one left before. Changes nothing written.
    bool leaveDatabaseToExit = false;
};

/// What a compilation did, for a summary.
struct TNCompileSummary {
    std::uint64_t formatsStored = 0;
    /// Lines with fewer than two words, blank ones included.
    std::uint64_t linesSkipped = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t findings = 0;
};

/// Compiles as `options` say, reporting failures (and findings when asked) to `diagnostics` and
/// filling `summary` when given. The plain program's options give exactly the plain program's
/// behaviour. With `checkOnly` or `inputNamed` a missing input is an error (code 1), since there
/// is nothing to check or the caller meant that file; otherwise the code is as above.
int CompileAutoLabel(const TNCompileOptions& options, std::ostream& diagnostics,
                     TNCompileSummary* summary = nullptr);

/// Compiles as the file entry does, on sinks instead of files: the label list is read from
/// `input` from its position on, and the store, when at least one label format was read, is
/// written to `output` at its position and flushed, as exactly the bytes the file entry's output
/// file would hold (a text store's line ends as carriage return and line feed). The paths of
/// `options` only name the two sinks in messages: nothing is opened, deleted or renamed. Codes,
/// messages, findings and summary are the file entry's; a write that failed may leave part of a
/// store in `output`.
int CompileAutoLabel(GStoreSink& input, GStoreSink& output, const TNCompileOptions& options,
                     std::ostream& diagnostics, TNCompileSummary* summary = nullptr);

/// The one-line summary of `summary` for a run that took `seconds`, with its line feed.
std::string FormatCompileSummary(const TNCompileSummary& summary, double seconds);

}  // namespace orv
