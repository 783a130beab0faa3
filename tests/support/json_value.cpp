/*
 * Parses JSON text into a tree of values by recursive descent, offers checked lookups on that
 * tree, and turns a stored value back into raw bytes. One cursor moves forward through the text,
 * and each parse method leaves it just past what it consumed. Malformed text throws a
 * runtime_error with the offset, while a lookup that finds nothing throws out_of_range. Objects
 * keep names and values in two parallel lists, which the lookups rely on.
 */
#include "tests/support/json_value.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace orv::testing {
namespace {

// Keeps a view of the text, so the text must outlive the parser; the values it returns own their
// strings.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    JsonValue document() {
        JsonValue value = parseValue();
        skipBlanks();
        // Trailing blanks are accepted, but a second value such as the 2 in "1 2" is an error.
        if (at_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON offset " + std::to_string(at_) + ": " + what);
    }

    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Skips blanks even when the character does not match, so after a false result the cursor may
    // still have moved to the next token.
    bool take(char c) {
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }

    void literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of
        // reading past it.
        if (text_.substr(at_, word.size()) != word) fail("expected " + std::string(word));
        at_ += word.size();
    }

    // Containers nest as deep as the input does; the dumps parsed here nest two levels.
    JsonValue parseValue() {
        skipBlanks();
        if (at_ >= text_.size()) fail("expected a value");
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') return parseObject();
        if (c == '[') return parseArray();
        if (c == '"') {
            value.type = JsonValue::Type::string;
            value.text = parseString();
            return value;
        }
        if (c == 't' || c == 'f') {
            literal(c == 't' ? "true" : "false");
            value.type = JsonValue::Type::boolean;
            value.boolean = c == 't';
            return value;
        }
        if (c == 'n') {
            literal("null");
            return value;
        }
        // Any other first character lands here; one that cannot belong to a number gives an empty
        // run and fails there.
        return parseNumber();
    }

    // Gathers the longest run of number characters, then requires from_chars to consume it all.
    // "1-2" is gathered whole but conversion stops after the 1, so it fails; "+1" fails because
    // from_chars takes no plus sign. The original spelling stays in text.
    JsonValue parseNumber() {
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
            ++at_;
        JsonValue value;
        value.type = JsonValue::Type::number;
        value.text = std::string(text_.substr(start, at_ - start));
        const auto result =
            std::from_chars(value.text.data(), value.text.data() + value.text.size(), value.number);
        if (value.text.empty() || result.ec != std::errc() ||
            result.ptr != value.text.data() + value.text.size())
            fail("expected a number");
        return value;
    }

    JsonValue parseArray() {
        expect('[');
        JsonValue value;
        value.type = JsonValue::Type::array;
        if (take(']')) return value;
        do {
            // After a comma a value is required, so "[1,]" fails at the bracket.
            value.items.push_back(parseValue());
        } while (take(','));
        expect(']');
        return value;
    }

    JsonValue parseObject() {
        expect('{');
        JsonValue value;
        value.type = JsonValue::Type::object;
        if (take('}')) return value;
        do {
            skipBlanks();
            if (at_ >= text_.size() || text_[at_] != '"') fail("expected a member name");
            std::string key = parseString();
            expect(':');
            // Name and value are pushed as a pair, so keys[i] always belongs to items[i]. Repeated
            // names are all kept.
            value.keys.push_back(std::move(key));
            value.items.push_back(parseValue());
        } while (take(','));
        expect('}');
        return value;
    }

    std::uint32_t hex4() {
        // The cursor never passes the end, so this subtraction cannot wrap.
        if (text_.size() - at_ < 4) fail("short \\u escape");
        std::uint32_t code = 0;
        const auto result = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        // Conversion must use all four characters: "12g4" stops after two and is refused.
        if (result.ptr != text_.data() + at_ + 4) fail("bad \\u escape");
        at_ += 4;
        return code;
    }

    // Writes one to four bytes by the size of the code. For 0xE9 the top bits give 0xC0 | 3 = 0xC3
    // and the low six give 0x80 | 0x29 = 0xA9.
    static void appendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Called with the cursor just past the backslash.
    void escape(std::string& out) {
        if (at_ >= text_.size()) fail("unfinished escape");
        const char c = text_[at_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                break;
            default:
                fail(std::string("unknown escape \\") + c);
        }
        std::uint32_t code = hex4();
        // A high surrogate counts only together with a low one in the next escape. For D83D and
        // DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            const std::uint32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
            // Goes back to just after the first escape, so the failure below reports that offset.
            at_ = back;
        }
        // Catches a high half without its partner as well as a low half that comes first.
        if (code >= 0xD800 && code <= 0xDFFF) fail("lone surrogate");
        appendUtf8(out, code);
    }

    std::string parseString() {
        // Steps over the opening quote unchecked; callers must have seen it at the cursor.
        ++at_;
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("unfinished string");
            const char c = text_[at_++];
            if (c == '"') return out;
            // The cast matters where char is signed: bytes from 0x80 up would be negative and be
            // refused as control bytes. They are copied through without a UTF-8 check.
            if (static_cast<unsigned char>(c) < 0x20) fail("raw control byte in a string");
            if (c == '\\') {
                escape(out);
                continue;
            }
            out += c;
        }
    }

    std::string_view text_;
    // Never exceeds text_.size(); the substr calls and the length test in hex4 depend on it.
    std::size_t at_ = 0;
};

}  // namespace

// A linear search in which the first of several equal names wins. A value without keys throws like
// a missing member, and the reference lives only as long as this value.
const JsonValue& JsonValue::operator[](std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return items[i];
    throw std::out_of_range("no member " + std::string(key));
}

const JsonValue& JsonValue::operator[](std::size_t index) const {
    // Objects fill items too, so without the type test an index would silently pick a member by
    // position.
    if (type != Type::array || index >= items.size())
        throw std::out_of_range("no item " + std::to_string(index));
    return items[index];
}

bool JsonValue::has(std::string_view key) const {
    for (const std::string& name : keys)
        if (name == key) return true;
    return false;
}

JsonValue parseJson(std::string_view text) {
    return Parser(text).document();
}

}  // namespace orv::testing

namespace orv::testing {

// A string is returned as it is; anything else must have a "base64" member, or the lookup throws.
std::string storeBytes(const JsonValue& value) {
    if (value.type == JsonValue::Type::string) return value.text;
    const std::string& digits = value["base64"].text;
    if (digits.size() % 4 != 0) throw std::runtime_error("base64 of a length not a multiple of 4");
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : digits) {
        // Padding ends the data, and leftover bits too few for a byte are dropped.
        if (c == '=') break;
        const std::size_t digit =
            std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
                .find(c);
        if (digit == std::string_view::npos) throw std::runtime_error("not a base64 digit");
        // Old bits run off the top of the unsigned group harmlessly, as only the lowest few are
        // still needed.
        group = (group << 6) | static_cast<std::uint32_t>(digit);
        bits += 6;
        // For "TWE=" the digits are 19, 22 and 4: after two there are 12 bits, giving 77 ('M')
        // with 4 left; the third makes 10, giving 97 ('a') with 2 left.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace orv::testing
