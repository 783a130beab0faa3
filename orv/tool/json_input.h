#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orv::storetool {

/// A fault in JSON input, at a 1-based line and byte column.
class JsonInputError : public std::runtime_error {
public:
    JsonInputError(std::uint64_t line, std::uint64_t column, const std::string& what)
        : std::runtime_error(what), line_(line), column_(column) {}
    std::uint64_t line() const noexcept { return line_; }
    std::uint64_t column() const noexcept { return column_; }

private:
    std::uint64_t line_;
    std::uint64_t column_;
};

/// Where a token of the input starts.
struct JsonPlace {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

/// Strict JSON read piece by piece from a file descriptor, in blocks, so that input of any size
/// streams through: the caller walks the structure it expects and asks for each piece. Strings
/// must be valid UTF-8 and their escapes well formed (a lone surrogate is refused). Every fault
/// throws `JsonInputError` at the place of the offending byte.
class JsonInput {
public:
    /// Reads `fd`, which is not owned.
    explicit JsonInput(int fd);
    /// Reads `text`, which must outlive the input.
    explicit JsonInput(std::string_view text);

    /// The place of the next byte that is not a blank.
    JsonPlace place();
    /// The next byte that is not a blank, without taking it; 0 at the end of the input.
    char peek();
    bool atEnd() { return peek() == 0 && end_; }
    /// Takes `c` after blanks, or fails saying `what` was expected.
    void expect(char c, std::string_view what);
    /// Takes `c` after blanks when it is there.
    bool take(char c);
    /// A string's bytes, escapes resolved; `out` is overwritten.
    void string(std::string& out);
    /// A number's text as written, checked against the JSON grammar; `out` is overwritten.
    void number(std::string& out);
    /// `true` or `false`.
    bool boolean();
    /// Skips one value of any kind, nested ones included, without recursion.
    void skipValue();
    /// Takes the blanks, then requires the input to end.
    void expectEnd();

    [[noreturn]] void fail(const JsonPlace& at, const std::string& what) const;
    [[noreturn]] void failHere(const std::string& what);

private:
    // The fast paths stay inline: each is taken for nearly every byte of the input.
    bool fill() { return at_ < size_ || refill(); }
    bool refill();
    void skipBlanks() {
        if (at_ < size_) {
            const char c = data_[at_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
        }
        skipBlankRun();
    }
    void skipBlankRun();
    char next(std::string_view what) {
        if (at_ < size_ && data_[at_] != '\n') {
            ++column_;
            return data_[at_++];
        }
        return nextSlow(what);
    }
    char nextSlow(std::string_view what);
    void literal(std::string_view word);
    std::uint32_t hex4();
    void utf8Sequence(unsigned char lead, std::string& out);

    int fd_ = -1;
    std::string buffer_;
    // What is being read: the buffer, or the text given.
    std::string_view data_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    bool end_ = false;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
};

}  // namespace orv::storetool
