/*
 * Examines one input line at a time and turns what it notices into findings with editor positions,
 * without altering the line. `check` gathers a line's findings in a local list through the small
 * check functions, which all get their positions from one `EditorPositions` built for that line.
 * It then sorts the list and appends it to the caller's. Two things carry over between calls: the
 * running editor line number and the map of first words already used. Lines therefore have to be
 * passed in input order, each one once, or positions and duplicate reports go wrong.
 */
#include "app/label_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

#include "app/byte_string.h"
#include "app/label_line.h"

namespace orv {
namespace {

// A tab is ordinary white space in a label list, so it is not reported as unprintable.
bool isPrintable(unsigned char c) noexcept {
    return (c >= 0x20 && c < 0x7f) || c == '\t';
}

// Always two hex digits after the "0x", so byte 7 gives "0x07"; `quoted` relies on that prefix
// being two characters long.
std::string hexByte(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(c));
    return text;
}

/// `word` between double quotes, with every byte a terminal could misread escaped.
std::string quoted(std::string_view word) {
    std::string out = "\"";
    for (const char byte : word) {
        const auto c = static_cast<unsigned char>(byte);
        // The backslash is escaped too, so a word that really holds the four characters \x41
        // cannot be mistaken for an escaped byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += byte;
        } else if (c >= 0x20 && c < 0x7f) {
            out += byte;
        } else {
            out += "\\x" + hexByte(c).substr(2);
        }
    }
    out += '"';
    return out;
}

/// Turns offsets in one line of the compiler into editor positions: each carriage return the
/// compiler kept inside the line ends a line for an editor.
class EditorPositions {
public:
    EditorPositions(std::string_view line, std::uint64_t firstLine)
        : line_(line), firstLine_(firstLine) {}

    TNFinding finding(TNFindingKind kind, std::size_t offset, std::string message) const {
        std::uint64_t line = firstLine_;
        std::size_t start = 0;
        for (std::size_t i = 0; i < offset; ++i) {
            if (line_[i] != '\r') continue;
            ++line;
            start = i + 1;
        }
        return {kind, line, offset - start + 1, std::move(message)};
    }
    // `part` must be a view into this same line, since the offset is plain pointer arithmetic.
    std::size_t offsetOf(std::string_view part) const noexcept {
        return static_cast<std::size_t>(part.data() - line_.data());
    }

private:
    std::string_view line_;
    std::uint64_t firstLine_;
};

// Reports at most one zero byte and one other unprintable byte per line, the first of each. A
// carriage return kept inside the line counts as unprintable.
void checkBytes(std::string_view line, const EditorPositions& at, std::vector<TNFinding>& out) {
    const std::size_t zero = line.find('\0');
    if (zero != std::string_view::npos)
        out.push_back(
            at.finding(TNFindingKind::zeroByte, zero, "zero byte: the stored text ends before it"));
    // Zero bytes are passed over here because they have their own finding above.
    const auto unprintable = std::find_if(line.begin(), line.end(), [](char byte) {
        return byte != '\0' && !isPrintable(static_cast<unsigned char>(byte));
    });
    if (unprintable == line.end()) return;
    out.push_back(at.finding(
        TNFindingKind::nonPrintable, static_cast<std::size_t>(unprintable - line.begin()),
        "non-printable byte " + hexByte(static_cast<unsigned char>(*unprintable))));
}

void checkFirstWord(std::string_view firstWord, const EditorPositions& at,
                    std::vector<TNFinding>& out) {
    const std::size_t tab = firstWord.find('\t');
    if (tab == std::string_view::npos) return;
    out.push_back(at.finding(TNFindingKind::tabInFirstWord, at.offsetOf(firstWord) + tab,
                             "tab in the first word: only a blank ends a word"));
}

void checkQuotes(std::string_view line, const TNLabelLine& parts, const EditorPositions& at,
                 std::vector<TNFinding>& out) {
    // The compiler looks for the label string from the second word on, so do the findings.
    const std::size_t second = at.offsetOf(parts.secondWord);
    const std::string_view rest = line.substr(second);
    const std::size_t open = rest.find('"');
    if (open == std::string_view::npos) {
        out.push_back(at.finding(TNFindingKind::noQuote, second,
                                 "no double quote: the second word becomes the first item"));
        return;
    }
    // A quote that is the line's last byte also counts as unclosed, as the search then starts at
    // the end and finds nothing.
    if (rest.find('"', open + 1) != std::string_view::npos) return;
    out.push_back(at.finding(TNFindingKind::unclosedQuote, second + open,
                             "label string has no closing double quote"));
}

}  // namespace

void TNLabelDiagnostics::check(std::string_view line, std::vector<TNFinding>& findings) {
    const EditorPositions at(line, nextLine_);
    std::vector<TNFinding> found;
    checkBytes(line, at, found);
    const std::optional<TNLabelLine> parts = ParseLabelLine(line);
    // The same first word the compiler would take, also for a line it skips.
    const std::string_view firstWord = bytes::spanExcluding(bytes::trimLeft(line), " ");
    checkFirstWord(firstWord, at, found);
    std::optional<std::string> newWord;
    std::uint64_t wordLine = 0;
    if (!parts) {
        // A blank line is skipped by the compiler as well, but yields no finding here for its
        // missing words.
        if (!firstWord.empty())
            found.push_back(at.finding(TNFindingKind::tooFewWords, at.offsetOf(firstWord),
                                       "line skipped: it has only one word"));
    } else {
        checkQuotes(line, *parts, at, found);
        // Built without a message at first, because its line number is needed even when the word
        // is new.
        TNFinding word = at.finding(TNFindingKind::duplicateFirstWord, at.offsetOf(firstWord), {});
        wordLine = word.line;
        newWord.emplace(firstWord);
        if (const auto earlier = firstWords_.find(*newWord); earlier != firstWords_.end()) {
            word.message = "first word " + quoted(firstWord) +
                           " used again, first defined on line " + std::to_string(earlier->second);
            found.push_back(std::move(word));
            // The map keeps the first use, so a third use still names the line of the first, not
            // the second.
            newWord.reset();
        }
    }
    // Findings at the same position keep the order in which the checks added them.
    std::stable_sort(found.begin(), found.end(), [](const TNFinding& a, const TNFinding& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    // Everything that can fail comes first, so running out of memory leaves the line unseen.
    findings.reserve(findings.size() + found.size());
    // The insertion may still throw, so it precedes the append, which needs no allocation after
    // the `reserve`, and the line count.
    if (newWord) firstWords_.emplace(std::move(*newWord), wordLine);
    std::move(found.begin(), found.end(), std::back_inserter(findings));
    nextLine_ += 1 + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\r'));
}

std::string FormatFinding(std::string_view file, const TNFinding& finding) {
    std::string text(file);
    text += ':' + std::to_string(finding.line) + ':' + std::to_string(finding.column) +
            ": warning: " + finding.message + '\n';
    return text;
}

}  // namespace orv
