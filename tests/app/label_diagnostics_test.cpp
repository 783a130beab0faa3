/*
 * Checks the warnings given for a label list, both their exact text and the line and column they
 * point at. Inputs pass through a memory sink and the compiler's line reader, and one
 * TNLabelDiagnostics object sees the lines in order, since it carries line numbers and earlier
 * first words from one line to the next. A table compares whole formatted transcripts. Random
 * inputs are then checked against a separate model of the lines an editor shows, where a lone
 * carriage return also ends a line although the reader does not split there.
 */
#include "app/label_diagnostics.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/line_reader.h"
#include "orv/store/memory_sink.h"

namespace orv {
namespace {

using namespace std::string_view_literals;

/// The findings of `input`, split into lines by the compiler's own reader.
std::vector<TNFinding> findingsOf(std::string_view input, TNLabelDiagnostics& lookout) {
    GMemorySink sink;
    sink.write(input.size(), input.data());
    // Rewinds the sink, so that the reader starts at the first byte and not behind the last one
    // written.
    sink.seek(0, SeekOrigin::begin);
    TNLineReader reader(sink);
    // One vector gathers the findings of all lines in the order they are reported. The caller owns
    // the lookout and can still ask it for its line count afterwards.
    std::vector<TNFinding> findings;
    std::string line;
    while (reader.next(line)) lookout.check(line, findings);
    return findings;
}

// Each call uses a new lookout, so first words and line numbers of one case cannot leak into the
// next. The "f" stands where the file name goes in each formatted line.
std::string transcriptOf(std::string_view input) {
    TNLabelDiagnostics lookout;
    std::string transcript;
    for (const TNFinding& finding : findingsOf(input, lookout))
        transcript += FormatFinding("f", finding);
    return transcript;
}

TEST(LabelDiagnosticsTest, EachFindingAtItsLineAndColumn) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view findings;
    };
    const Case cases[] = {
        {"a clean line", "A B \"1 Name\"\r\n", ""},
        {"blank lines are skipped without a word", "\n   \r\n\t\n", ""},
        {"one word", "  ONE\r\n", "f:1:3: warning: line skipped: it has only one word\n"},
        {"no closing double quote", "A B \"x y\n",
         "f:1:5: warning: label string has no closing double quote\n"},
        {"no double quote", "A  B C\n",
         "f:1:4: warning: no double quote: the second word becomes the first item\n"},
        {"a double quote before the second word does not count", "\"A B C\n",
         "f:1:4: warning: no double quote: the second word becomes the first item\n"},
        {"tab in the first word", "A\tX B \"x\"\n",
         "f:1:2: warning: tab in the first word: only a blank ends a word\n"},
        {"a tab joins the only two words", "A\tB\n",
         "f:1:1: warning: line skipped: it has only one word\n"
         "f:1:2: warning: tab in the first word: only a blank ends a word\n"},
        {"first word used again", "A B \"x\"\r\nC D \"y\"\r\n\r\n  A E \"z\"\r\n",
         "f:4:3: warning: first word \"A\" used again, first defined on line 1\n"},
        {"a skipped line defines no first word", "A\nA B \"x\"\n",
         "f:1:1: warning: line skipped: it has only one word\n"},
        {"first words are quoted with escapes", "\"Q\\ B \"x\"\n\"Q\\ C \"y\"\n",
         "f:2:1: warning: first word \"\\\"Q\\\\\" used again, first defined on line 1\n"},
        {"zero byte", "A B \"x\0y\"\n"sv,
         "f:1:7: warning: zero byte: the stored text ends before it\n"},
        {"control byte", "A B \"\x1b[1m\"\n", "f:1:6: warning: non-printable byte 0x1b\n"},
        {"byte above 0x7f", "A B \"caf\xe9\"\n", "f:1:9: warning: non-printable byte 0xe9\n"},
        {"delete", "A B \"\x7f\"\n", "f:1:6: warning: non-printable byte 0x7f\n"},
        {"zero byte and another one are two findings", "A\0 B \"\x01\"\n"sv,
         "f:1:2: warning: zero byte: the stored text ends before it\n"
         "f:1:7: warning: non-printable byte 0x01\n"},
        {"a lone carriage return ends an editor line", "X\rY\nONE\n",
         "f:1:1: warning: line skipped: it has only one word\n"
         "f:1:2: warning: non-printable byte 0x0d\n"
         "f:3:1: warning: line skipped: it has only one word\n"},
        {"columns restart after a lone carriage return", "A B \"x\r  y\n",
         "f:1:5: warning: label string has no closing double quote\n"
         "f:1:7: warning: non-printable byte 0x0d\n"},
        {"a finding after a carriage return is on the next line", "A\rX\tY B \"x\"\n",
         "f:1:2: warning: non-printable byte 0x0d\n"
         "f:2:2: warning: tab in the first word: only a blank ends a word\n"},
        {"duplicate line numbers count lone carriage returns", "A B \"\r\"\nA C \"y\"\n",
         "f:1:6: warning: non-printable byte 0x0d\n"
         "f:3:1: warning: first word \"A\" used again, first defined on line 1\n"},
        {"last line without a line end", "A B \"x\"\nONE",
         "f:2:1: warning: line skipped: it has only one word\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptOf(c.input), c.findings);
    }
}

/// The lines an editor shows: a carriage return and line feed pair, a lone line feed and a
/// lone carriage return each end one.
std::vector<std::string> editorLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            current += c;
            continue;
        }
        // Steps over the line feed of a pair, so that "A\r\nB" gives two lines and not an empty
        // one between them.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(current);
        current.clear();
    }
    // Text after the last line end is a line of its own, but an input that stops right at a line
    // end gets no empty line added.
    if (!current.empty()) lines.push_back(current);
    return lines;
}

/// The byte a finding's position points at must be what the finding is about.
void expectPointsAtItsByte(const TNFinding& finding, const std::vector<std::string>& lines) {
    // The range checks are assertions because the code below indexes with these values; a failed
    // one leaves this helper before the access.
    ASSERT_GE(finding.line, 1u);
    ASSERT_LE(finding.line, lines.size());
    const std::string& line = lines[finding.line - 1];
    ASSERT_GE(finding.column, 1u);
    // A lone carriage return sits just past its editor line's last byte.
    if (finding.kind == TNFindingKind::nonPrintable && finding.column == line.size() + 1) {
        EXPECT_EQ(finding.message, "non-printable byte 0x0d");
        return;
    }
    ASSERT_LE(finding.column, line.size());
    const char at = line[finding.column - 1];
    switch (finding.kind) {
        case TNFindingKind::zeroByte:
            EXPECT_EQ(at, '\0');
            break;
        case TNFindingKind::tabInFirstWord:
            EXPECT_EQ(at, '\t');
            break;
        case TNFindingKind::unclosedQuote:
            EXPECT_EQ(at, '"');
            break;
        case TNFindingKind::nonPrintable:
            // These are the only two bytes of the random alphabet left for this kind: zero bytes
            // and tabs have kinds of their own, and a lone carriage return was handled above. The
            // cast prints a failing byte as a number.
            EXPECT_TRUE(at == '\x01' || at == '\xe9') << int(at);
            break;
        case TNFindingKind::tooFewWords:
        case TNFindingKind::noQuote:
        case TNFindingKind::duplicateFirstWord:
            // These three kinds point at the start of a word, so the byte there can be neither a
            // blank nor a tab.
            EXPECT_NE(at, ' ');
            EXPECT_NE(at, '\t');
            break;
    }
}

TEST(LabelDiagnosticsTest, RandomInputsPointAtTheBytesAnEditorShows) {
    // The blank is listed twice to make separate words more likely, and the few letters make
    // repeated first words common. A braced list adds no terminating zero, so sizeof gives exactly
    // the 14 entries.
    static constexpr char kAlphabet[] = {'A',  'B',  'C',  ' ',    ' ',    '"', '\t',
                                         '\r', '\n', '\0', '\x01', '\xe9', '$', '1'};
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 39, which includes the empty input.
        std::string input(random() % 40, ' ');
        for (char& c : input) c = kAlphabet[random() % sizeof kAlphabet];
        // Prints the input with its control bytes escaped, so that a failure can be read.
        SCOPED_TRACE(::testing::PrintToString(input));
        TNLabelDiagnostics lookout;
        const std::vector<TNFinding> findings = findingsOf(input, lookout);
        const std::vector<std::string> lines = editorLines(input);
        for (const TNFinding& finding : findings) expectPointsAtItsByte(finding, lines);
        // Every line end was counted; a carriage return at the very end of the input still ends
        // a line that the compiler's reader hands out, so one more line starts after it.
        const bool endsInCarriageReturn = !input.empty() && input.back() == '\r';
        // The next line's number less one is the number of lines counted so far. For "A\r" the
        // model has one line but the lookout counts two, one ended by the carriage return and one
        // by the end of the line the reader handed out.
        EXPECT_EQ(lookout.nextLine() - 1, lines.size() + (endsInCarriageReturn ? 1 : 0));
    }
}

}  // namespace
}  // namespace orv
