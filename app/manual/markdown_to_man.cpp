// Turns the section of a program in docs/cli.md into its manual page, so the page is made from
// the same text the documentation shows and cannot drift from it:
//
//     markdown-to-man DOCUMENT PROGRAM VERSION OUTPUT
//
// The section runs from "# PROGRAM(1)" to the next heading of that level. It knows the few forms
// the manual uses: "##" and "###" headings, paragraphs, indented examples, "- " lists,
// definitions ("`-x`, `--long`" then ": text"), tables and inline `code`, *emphasis* and links.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::size_t indentOf(std::string_view line) {
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    return spaces;
}

/// Text as roff shows it literally: backslashes escaped, a leading dot or apostrophe defused.
std::string literal(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // roff may set a plain hyphen as a typographic one; the escaped form keeps options in
            // code and examples copyable as typed.
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

// A dot or apostrophe in the first column makes roff take the line for a request; the zero-width
// escape keeps it text. Callers apply this last, since converting inline markup can change the
// first character.
std::string lineStart(std::string text) {
    if (!text.empty() && (text.front() == '.' || text.front() == '\'')) text.insert(0, "\\&");
    return text;
}

/// Inline markup: `code` in bold, *emphasis* in italics, [text](target) as its text.
std::string inlineText(std::string_view text) {
    // A marker counts only when its closing partner follows; otherwise it is printed as it stands.
    // After a match i sits on the closing character and the loop's ++i steps past it.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '`') {
            const std::size_t end = text.find('`', i + 1);
            if (end != std::string_view::npos) {
                out += "\\fB" + literal(text.substr(i + 1, end - i - 1)) + "\\fR";
                i = end;
                continue;
            }
        }
        if (c == '*' && i + 1 < text.size() && text[i + 1] != ' ') {
            const std::size_t end = text.find('*', i + 1);
            if (end != std::string_view::npos) {
                out += "\\fI" + inlineText(text.substr(i + 1, end - i - 1)) + "\\fR";
                i = end;
                continue;
            }
        }
        if (c == '[') {
            const std::size_t close = text.find("](", i);
            // For [orv](x.md) at the start of the text, close is 4 and end is 10, so positions 1
            // to 3 are kept. A failed first search passes its npos on to the one test below.
            const std::size_t end = close == std::string_view::npos ? close : text.find(')', close);
            if (end != std::string_view::npos) {
                out += inlineText(text.substr(i + 1, close - i - 1));
                i = end;
                continue;
            }
        }
        if (c == '\\') {
            out += "\\e";
            continue;
        }
        out += c;
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits a table row at its pipes, except those between backquotes: | `a|b` | c | gives the two
// cells `a|b` and c. The outer pipes go first, as they would add an empty cell at either end.
std::vector<std::string> cells(std::string_view row) {
    std::vector<std::string> out;
    row = trimmed(row);
    if (startsWith(row, "|")) row.remove_prefix(1);
    if (!row.empty() && row.back() == '|') row.remove_suffix(1);
    std::size_t start = 0;
    bool inCode = false;
    for (std::size_t i = 0; i <= row.size(); ++i) {
        if (i < row.size() && row[i] == '`') inCode = !inCode;
        if (i == row.size() || (row[i] == '|' && !inCode)) {
            out.emplace_back(trimmed(row.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

// Turns the section's lines into roff. block() picks a method by the line under at_; that method
// writes to out_ and moves at_ past the lines it has used, so the next block starts there. Neither
// is reset, so render() serves one call per object.
class Page {
public:
    explicit Page(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    std::string render(std::string_view program, std::string_view version) {
        out_ << ".TH " << upper(program) << " 1 \"\" \"orv " << version
             << "\" \"User Commands\"\n";
        while (at_ < lines_.size()) block();
        return out_.str();
    }

private:
    void block() {
        const std::string_view line = lines_[at_];
        if (trimmed(line).empty() || startsWith(line, "<!--")) {
            ++at_;
            return;
        }
        if (startsWith(line, "### ")) {
            out_ << ".SS " << inlineText(line.substr(4)) << '\n';
            ++at_;
            return;
        }
        if (startsWith(line, "## ")) {
            out_ << ".SH " << upper(inlineText(line.substr(3))) << '\n';
            ++at_;
            return;
        }
        if (indentOf(line) >= 4) return example(4);
        if (startsWith(line, "| ")) return table();
        if (startsWith(line, "- ")) return item();
        // This look-ahead has to come before paragraph(), which would join the term and its text
        // line into one running paragraph.
        if (at_ + 1 < lines_.size() && startsWith(lines_[at_ + 1], ": ")) return definition();
        paragraph();
    }

    /// Lines indented by at least `indent`, blank lines among them, as they are.
    void example(std::size_t indent) {
        out_ << ".PP\n.RS 4\n.nf\n";
        while (at_ < lines_.size()) {
            const std::string_view line = lines_[at_];
            if (!trimmed(line).empty() && indentOf(line) < indent) break;
            // A blank line belongs to the example only when the next line is indented far enough
            // again. The one that ends it stays unread for the caller, and two empty lines in a
            // row end the example.
            if (trimmed(line).empty() &&
                (at_ + 1 >= lines_.size() || indentOf(lines_[at_ + 1]) < indent))
                break;
            // A blank line can be shorter than the indent, where substr() would throw.
            out_ << lineStart(literal(line.size() > indent ? line.substr(indent) : "")) << '\n';
            ++at_;
        }
        out_ << ".fi\n.RE\n";
    }

    /// Text lines up to a blank line or another block, joined.
    std::string joinedText(std::size_t continuationIndent) {
        std::string text;
        while (at_ < lines_.size()) {
            const std::string_view line = lines_[at_];
            if (trimmed(line).empty() || startsWith(line, "#") || startsWith(line, "| ")) break;
            // The indent tests start once some text is collected. With a continuationIndent of 2,
            // lines with 2 to 5 blanks go on and 6 stop the text, the bound definition() uses for
            // examples; with 0 the bound is 4, as in block().
            if (!text.empty() && (indentOf(line) < continuationIndent || startsWith(line, "- ")))
                break;
            if (!text.empty() && indentOf(line) >= continuationIndent + 4) break;
            if (!text.empty()) text += ' ';
            text += trimmed(line);
            ++at_;
        }
        return text;
    }

    void paragraph() {
        const std::string text = joinedText(0);
        out_ << ".PP\n" << lineStart(inlineText(text)) << '\n';
    }

    void item() {
        std::string text(lines_[at_].substr(2));
        ++at_;
        while (at_ < lines_.size() && indentOf(lines_[at_]) == 2 && !trimmed(lines_[at_]).empty()) {
            text += ' ';
            text += trimmed(lines_[at_]);
            ++at_;
        }
        out_ << ".IP \\(bu 2\n" << lineStart(inlineText(text)) << '\n';
    }

    /// A term, then ": " and its text, which may go on indented by two, with indented examples
    /// and further paragraphs after blank lines.
    void definition() {
        // block() has already seen that the next line exists and starts with a colon and a blank.
        // The .TP request takes the one line after it as the term and what follows as the indented
        // text.
        out_ << ".TP\n" << lineStart(inlineText(lines_[at_])) << '\n';
        ++at_;
        std::string text(lines_[at_].substr(2));
        ++at_;
        text += ' ';
        text += joinedText(2);
        out_ << lineStart(inlineText(trimmed(text))) << '\n';
        // A blank line ends the definition unless the line after it is indented by two or more.
        // From 6 blanks on that line is an example; with fewer it opens an .IP paragraph, which
        // stays indented under the term.
        while (at_ + 1 < lines_.size() && trimmed(lines_[at_]).empty() &&
               indentOf(lines_[at_ + 1]) >= 2) {
            ++at_;
            if (indentOf(lines_[at_]) >= 6) {
                example(6);
                continue;
            }
            out_ << ".IP\n" << lineStart(inlineText(joinedText(2))) << '\n';
        }
    }

    /// One entry a row: the first cell as the term, the others after it.
    void table() {
        ++at_;  // the column names
        if (at_ < lines_.size() && startsWith(lines_[at_], "| ---")) ++at_;
        while (at_ < lines_.size() && startsWith(lines_[at_], "| ")) {
            const std::vector<std::string> row = cells(lines_[at_]);
            ++at_;
            if (row.empty()) continue;
            out_ << ".TP\n" << lineStart(inlineText(row.front())) << '\n';
            std::string rest;
            // A row with the cells -q, quiet and off gives the term -q and the text "quiet; off".
            // Empty cells are skipped, so they leave no stray separator.
            for (std::size_t i = 1; i < row.size(); ++i) {
                if (row[i].empty()) continue;
                if (!rest.empty()) rest += "; ";
                rest += row[i];
            }
            out_ << lineStart(inlineText(rest)) << '\n';
        }
    }

    std::vector<std::string> lines_;
    std::size_t at_ = 0;
    std::ostringstream out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: markdown-to-man DOCUMENT PROGRAM VERSION OUTPUT\n";
        return 2;
    }
    const std::string program = argv[2];
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "markdown-to-man: " << argv[1] << ": cannot be read\n";
        return 1;
    }
    std::vector<std::string> section;
    bool inside = false;
    bool inFence = false;
    for (std::string line; std::getline(in, line);) {
        // Fences are followed from the top of the document, since a shell comment in an example
        // also starts with a hash and a blank and would otherwise count as a heading that starts
        // or ends a section.
        if (startsWith(line, "```")) inFence = !inFence;
        if (!inFence && startsWith(line, "# ")) {
            if (inside) break;
            inside = line == "# " + program + "(1)";
            continue;
        }
        if (inside) section.push_back(line);
    }
    // Reached both for a missing heading and for one with no lines below it. The output is not
    // opened yet, so an earlier page stays as it was.
    if (section.empty()) {
        std::cerr << "markdown-to-man: " << argv[1] << " has no section \"# " << program
                  << "(1)\"\n";
        return 1;
    }
    const std::string page = Page(std::move(section)).render(program, argv[3]);
    std::ofstream out(argv[4], std::ios::binary);
    out << page;
    // Closing flushes the buffer, so a write that fails only then is still caught by the test
    // below, as is a failed open.
    out.close();
    if (!out) {
        std::cerr << "markdown-to-man: " << argv[4] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
