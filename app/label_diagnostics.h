#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv {

/// What a finding about an input line is about.
enum class TNFindingKind : std::uint8_t {
    /// The line has one word and is skipped.
    tooFewWords,
    /// The label string opens with a double quote and runs to the end of the line.
    unclosedQuote,
    /// No double quote from the second word on: the second word becomes the first item.
    noQuote,
    /// A tab inside the first word: only a blank ends a word.
    tabInFirstWord,
    /// The first word of an accepted line was already the first word of an earlier one.
    duplicateFirstWord,
    /// A zero byte: the stored texts end before it.
    zeroByte,
    /// A byte outside the printable ASCII range (tab aside).
    nonPrintable,
};

/// One finding, at a 1-based line and byte column as an editor counts them.
struct TNFinding {
    TNFindingKind kind;
    std::uint64_t line;
    std::uint64_t column;
    std::string message;
};

/// Looks at the lines of an input as the compiler's line reader hands them out and tells what
/// in them a label list's maintainer would want to know. It never changes a line, so what the
/// compiler stores is the same with or without it.
///
/// Lines are numbered as an editor shows them: every line end counts, a lone carriage return
/// included, although the compiler keeps such a carriage return inside its line.
class TNLabelDiagnostics {
public:
    /// Appends the findings of `line`, the next line of the input without its line end, to
    /// `findings`, ordered by position.
    void check(std::string_view line, std::vector<TNFinding>& findings);

    /// The editor line the next line starts on.
    std::uint64_t nextLine() const noexcept { return nextLine_; }

private:
    std::uint64_t nextLine_ = 1;
    // The editor line of the first accepted line that used each first word.
    std::unordered_map<std::string, std::uint64_t> firstWords_;
};

/// `finding` in the form compilers use: "FILE:LINE:COLUMN: warning: MESSAGE" and a line feed.
std::string FormatFinding(std::string_view file, const TNFinding& finding);

}  // namespace orv
