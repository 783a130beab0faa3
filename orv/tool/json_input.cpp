/*
 * Reads JSON piece by piece from a file descriptor or a text in memory, keeping line and column
 * for its error messages. The unread bytes are data_ from at_ up to size_, and refill brings in
 * the next block once they run out, so a token may span blocks and no position in data_ survives a
 * refill. A caller looks ahead with peek, reads the value with the method that fits, and handles
 * punctuation with expect and take. Blanks are skipped before a token, not inside one.
 */
#include "orv/tool/json_input.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "orv/tool/utf8.h"

namespace orv::storetool {
namespace {

constexpr std::size_t kBlock = 1 << 16;

// Printable ASCII is quoted and other bytes are given in hex, a newline as "byte 0x0a", so
// messages stay readable. The unsigned cast keeps a high byte from giving a negative index.
std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    constexpr char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 15];
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// data_ views the whole buffer, which refill overwrites in place; size_ tells how many of its
// bytes are real.
JsonInput::JsonInput(int fd) : fd_(fd), buffer_(kBlock, '\0'), data_(buffer_) {}

// With end_ set from the start, refill never reaches the descriptor.
JsonInput::JsonInput(std::string_view text) : data_(text), size_(text.size()), end_(true) {}

bool JsonInput::refill() {
    if (at_ < size_) return true;
    if (end_) return false;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        // A read interrupted by a signal is tried again; other errors throw.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category());
        at_ = 0;
        size_ = static_cast<std::size_t>(got);
        // A read of 0 bytes is the end, and end_ keeps later calls from reading again. A short
        // read is normal and just gives a smaller size_.
        end_ = got == 0;
        return !end_;
    }
}

void JsonInput::skipBlankRun() {
    while (fill()) {
        const char c = data_[at_];
        if (c == '\n') {
            // Only '\n' starts a line, so "\r\n" counts once.
            ++line_;
            column_ = 1;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++column_;
        } else {
            return;
        }
        ++at_;
    }
}

// Blanks go first, so the place is that of the next token and not of the gap before it.
JsonPlace JsonInput::place() {
    skipBlanks();
    return {line_, column_};
}

char JsonInput::peek() {
    skipBlanks();
    // '\0' stands for the end of the input but may also be a real byte, which is why take asks
    // fill as well.
    return fill() ? data_[at_] : '\0';
}

char JsonInput::nextSlow(std::string_view what) {
    if (!fill()) failHere("the input ends inside " + std::string(what));
    const char c = data_[at_++];
    if (c == '\n') {
        ++line_;
        column_ = 1;
    } else {
        // Columns count bytes: a two-byte UTF-8 character moves the column by 2.
        ++column_;
    }
    return c;
}

void JsonInput::expect(char c, std::string_view what) {
    skipBlanks();
    if (!fill()) failHere("expected " + std::string(what) + ", found the end of the input");
    if (data_[at_] != c) failHere("expected " + std::string(what) + ", found " + shown(data_[at_]));
    next(what);
}

bool JsonInput::take(char c) {
    if (peek() != c || !fill()) return false;
    next("a value");
    return true;
}

std::uint32_t JsonInput::hex4() {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        // Noted for each digit, so a fault points at the wrong digit and not at the start of the
        // escape.
        const JsonPlace at{line_, column_};
        const char c = next("an escape");
        int digit = -1;
        if (isDigit(c)) digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) fail(at, "expected a hex digit of a \\u escape, found " + shown(c));
        code = (code << 4) | static_cast<std::uint32_t>(digit);
    }
    return code;
}

void JsonInput::utf8Sequence(unsigned char lead, std::string& out) {
    // The lead byte has been taken already, so its column is one back.
    const JsonPlace at{line_, column_ - 1};
    const Utf8Lead sequence = utf8Lead(lead);
    if (sequence.length < 2) fail(at, "a string holds bytes that are not UTF-8");
    out += static_cast<char>(lead);
    for (std::size_t i = 1; i < sequence.length; ++i) {
        // Each byte is checked before it is taken, and fill is asked each time because a sequence
        // may be split between two blocks.
        if (!fill() || !utf8Follows(sequence, i, static_cast<unsigned char>(data_[at_])))
            fail(at, "a string holds bytes that are not UTF-8");
        out += next("a string");
    }
}

void JsonInput::string(std::string& out) {
    out.clear();
    expect('"', "a string");
    for (;;) {
        // The plain run up to the next quote, escape, control or high byte goes in at once.
        if (fill()) {
            std::size_t run = at_;
            while (run < size_) {
                const auto byte = static_cast<unsigned char>(data_[run]);
                if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
                ++run;
            }
            out.append(data_.substr(at_, run - at_));
            // The run holds no newline, as bytes below 0x20 end it, so only the column moves.
            column_ += run - at_;
            at_ = run;
        }
        const JsonPlace at{line_, column_};
        const char c = next("a string");
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') return;
        if (byte < 0x20) fail(at, "a raw control byte in a string (" + shown(c) + ")");
        if (byte >= 0x80) {
            utf8Sequence(byte, out);
            continue;
        }
        // A plain byte gets here when the run stopped at the end of a block and next brought in
        // the following one.
        if (c != '\\') {
            out += c;
            continue;
        }
        const char escape = next("a string");
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                continue;
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                fail(at, "unknown escape \\" + std::string(1, escape));
        }
        std::uint32_t code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) fail(at, "a lone surrogate escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (next("a string") != '\\' || next("a string") != 'u')
                fail(at, "a lone surrogate escape");
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail(at, "a lone surrogate escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
    }
}

// Checks the JSON form and keeps the text as written, so conversion and range are left to the
// caller. It stops at the first byte that does not fit; "1x" leaves the x for the next call.
void JsonInput::number(std::string& out) {
    out.clear();
    skipBlanks();
    const JsonPlace at{line_, column_};
    const auto digits = [&] {
        std::size_t count = 0;
        while (fill() && isDigit(data_[at_])) {
            out += next("a number");
            ++count;
        }
        return count;
    };
    if (fill() && data_[at_] == '-') out += next("a number");
    const std::size_t whole = digits();
    if (whole == 0) fail(at, "expected a number");
    // The index is that of the first whole digit, past a minus sign: "-012" has size 4 and 3 whole
    // digits, so index 1 holds the 0 and it is refused. "0" and "-0" pass.
    if (whole > 1 && out[out.size() - whole] == '0') fail(at, "a number with a leading zero");
    if (fill() && data_[at_] == '.') {
        out += next("a number");
        if (digits() == 0) fail(at, "expected digits after the decimal point");
    }
    if (fill() && (data_[at_] == 'e' || data_[at_] == 'E')) {
        out += next("a number");
        if (fill() && (data_[at_] == '+' || data_[at_] == '-')) out += next("a number");
        if (digits() == 0) fail(at, "expected digits of the exponent");
    }
}

void JsonInput::literal(std::string_view word) {
    // Kept so that a mismatch in mid-word is reported at the start of the word.
    const JsonPlace at = place();
    for (const char c : word)
        if (!fill() || data_[at_] != c)
            fail(at, "expected " + std::string(word));
        else
            next(word);
}

bool JsonInput::boolean() {
    if (peek() == 't') {
        literal("true");
        return true;
    }
    if (peek() == 'f') {
        literal("false");
        return false;
    }
    failHere("expected true or false");
}

void JsonInput::skipValue() {
    // Only the kinds of the open brackets are kept: nesting costs a byte, never a stack frame.
    std::vector<char> open;
    std::string scratch;
    for (;;) {
        const char c = peek();
        if (c == '{' || c == '[') {
            next("a value");
            // The bracket that will close the container is stored, so the code below can expect it
            // directly.
            open.push_back(c == '{' ? '}' : ']');
            if (take(open.back())) {
                open.pop_back();
            } else {
                if (c == '{') {
                    string(scratch);
                    expect(':', "':' after a member name");
                }
                continue;
            }
        } else if (c == '"') {
            string(scratch);
        } else if (c == 't' || c == 'f') {
            boolean();
        } else if (c == 'n') {
            literal("null");
        } else {
            // Anything else falls to number, which reports it. That includes the end of the input
            // and the ']' of "[1,]", so a trailing comma is refused.
            number(scratch);
        }
        // After a value: a comma and the next one, or the closing brackets.
        for (;;) {
            // Returns without looking past the outermost value, so a comma after it is left for
            // the caller.
            if (open.empty()) return;
            if (take(',')) {
                if (open.back() == '}') {
                    string(scratch);
                    expect(':', "':' after a member name");
                }
                break;
            }
            expect(open.back(), open.back() == '}' ? "',' or '}'" : "',' or ']'");
            open.pop_back();
        }
    }
}

void JsonInput::expectEnd() {
    skipBlanks();
    if (fill()) failHere("expected the end of the input, found " + shown(data_[at_]));
}

void JsonInput::fail(const JsonPlace& at, const std::string& what) const {
    throw JsonInputError(at.line, at.column, what);
}

// Reports the next unread byte, so callers must not have taken the offending one yet.
void JsonInput::failHere(const std::string& what) {
    fail({line_, column_}, what);
}

}  // namespace orv::storetool
