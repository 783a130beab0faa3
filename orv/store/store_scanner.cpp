/*
 * Turns the bytes of a store into tokens, from either a text or a binary form told apart by the
 * opening marker. A call to `next` clears the one shared token, takes the bytes of one token from
 * `at_` on, and moves `state_` along: store marker, version, header fields, then class entries and
 * fields record by record until the end marker. A token that opens a container leaves its kind and
 * item count in `open_`; while that is active, the following calls yield its items and then a
 * container end. Both forms produce the same token kinds, so a consumer need not follow two
 * grammars. Malformed input leaves through the `fail` functions as a `GStoreError` that carries
 * the byte offset.
 */
#include "orv/store/store_scanner.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "orv/store/detail/binary_layout.h"

namespace orv {

namespace {

using namespace detail;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The refused punctuation has a meaning of its own in the text form: ':' ends a tag, '-' separates
// entries, '[' opens a namespace. The cast to unsigned keeps bytes from 0x80 up, as UTF-8 uses,
// from comparing as negative, so they count as tag bytes.
bool isTagByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && c != ':' && c != '[' && c != ']' && c != '-' && c != ';' && c != '"' &&
           c != '\'' && byte != 0x7F;
}

// A visible ASCII byte is quoted as it stands; others, the space included, are given in hex, so a
// line end shows as "byte 0x0a" and cannot break the message in two.
std::string printable(std::uint8_t byte) {
    if (byte >= 0x21 && byte < 0x7F) return std::string("'") + char(byte) + "'";
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 15];
}

}  // namespace

std::string_view tokenKindName(GStoreTokenKind kind) noexcept {
    switch (kind) {
        case GStoreTokenKind::beginStore:
            return "store start";
        case GStoreTokenKind::formatVersion:
            return "format version";
        case GStoreTokenKind::endHeader:
            return "header end";
        case GStoreTokenKind::classEntry:
            return "class entry";
        case GStoreTokenKind::classSeparator:
            return "class separator";
        case GStoreTokenKind::beginFields:
            return "fields start";
        case GStoreTokenKind::endRecord:
            return "record end";
        case GStoreTokenKind::endStore:
            return "store end";
        case GStoreTokenKind::endOfInput:
            return "end of input";
        case GStoreTokenKind::integer:
            return "integer";
        case GStoreTokenKind::real:
            return "real";
        case GStoreTokenKind::string:
            return "string";
        case GStoreTokenKind::character:
            return "character";
        case GStoreTokenKind::reference:
            return "reference";
        case GStoreTokenKind::referenceArray:
            return "reference array";
        case GStoreTokenKind::valueArray:
            return "value array";
        case GStoreTokenKind::collection:
            return "collection";
        case GStoreTokenKind::hash:
            return "hash collection";
        case GStoreTokenKind::map:
            return "map collection";
        case GStoreTokenKind::emptyContainer:
            return "empty container";
        case GStoreTokenKind::collectionItem:
            return "collection item";
        case GStoreTokenKind::hashItem:
            return "hash item";
        case GStoreTokenKind::mapItem:
            return "map item";
        case GStoreTokenKind::containerEnd:
            return "container end";
    }
    // Reached only by a value that matches no case above; messages then still have a word to show.
    return "token";
}

// Compares the marker only and takes nothing: the scanner's start state passes over the marker
// again. Empty or too short input matches neither form. The error is thrown directly because
// `fail` reads `format_`, which the constructor is still working out through this call.
GStoreFormat GStoreScanner::detect(std::string_view bytes) {
    if (bytes.starts_with(kTextBegin)) return GStoreFormat::text;
    if (bytes.starts_with(kBinaryBegin)) return GStoreFormat::binary;
    throw GStoreError("byte offset 0: expected \"BEGIN_DATA\" or \"BEGIN_ORVA\"", 0);
}

// Token names and unescaped strings are views into `bytes`, so the bytes must stay alive and
// unchanged while tokens are in use.
GStoreScanner::GStoreScanner(std::string_view bytes) : bytes_(bytes), format_(detect(bytes)) {}

// Makes the next call read a class entry or the store end at `offset`. Only the bounds are checked
// here: an offset in the middle of a record is accepted and shows up as a syntax error later, and
// one equal to the size fails on the next call.
void GStoreScanner::resumeAtRecord(std::uint64_t offset) {
    if (offset > bytes_.size()) fail(bytes_.size(), "no record starts past the end of the store");
    at_ = offset;
    start_ = offset;
    state_ = State::recordStart;
    // The jump may leave from inside a container or right after a class separator; without these
    // two resets the next tokens would be read as items, or the end marker would be refused.
    open_ = Open{};
    endPending_ = false;
}

void GStoreScanner::fail(std::uint64_t offset, const std::string& what) const {
    if (format_ == GStoreFormat::binary)
        throw GStoreError("byte offset " + std::to_string(offset) + ": " + what, offset);
    std::uint32_t line = 1;
    std::uint64_t lineStart = 0;
    // Errors about missing input carry an offset equal to the size, so the walk is bounded by the
    // size rather than by the offset.
    const std::uint64_t end = offset < bytes_.size() ? offset : bytes_.size();
    for (std::uint64_t i = 0; i < end; ++i) {
        if (bytes_[i] != '\n') continue;
        ++line;
        lineStart = i + 1;
    }
    const auto column = static_cast<std::uint32_t>(offset - lineStart + 1);
    throw GStoreError("byte offset " + std::to_string(offset) + " (line " + std::to_string(line) +
                          ", column " + std::to_string(column) + "): " + what,
                      offset, line, column);
}

// For a token that scanned well but is not of the kind wanted. The position is the token's own,
// since `at_` already stands behind it.
void GStoreScanner::failExpected(const GStoreToken& found, std::string_view expected) const {
    fail(found.offset,
         "expected " + std::string(expected) + ", found " + std::string(tokenKindName(found.kind)));
}

// Picks the wording by the form of the store. It looks at `open_`, so it has to be called before
// the next token is scanned; after the last element of an array `open_` is still active, as only
// the container end token closes it.
void GStoreScanner::failExpectedValue(const GStoreToken& found, GValueKind kind) const {
    const StoreValueLayout value = storeValue(kind);
    // The text store writes a single byte as a character; only inside its arrays is it a number.
    const bool inArray = open_.active && open_.kind == GStoreTokenKind::valueArray;
    if (format_ == GStoreFormat::text && (kTextCharacterKinds & kindBit(kind)) != 0 && !inArray)
        failExpected(found, "a character");
    // A binary integer of another width or sign is told by its tag.
    if (format_ == GStoreFormat::binary && found.kind == GStoreTokenKind::integer &&
        (kRealKinds & kindBit(kind)) == 0)
        failTag(found.offset, {value.name, value.tag}, found.tag);
    failExpected(found, value.name);
}

// A negative `found` leaves the found tag out of the message, and an alternative with an empty
// name is not mentioned.
void GStoreScanner::failTag(std::uint64_t offset, NamedTag expected, int found,
                            NamedTag alternative) const {
    const auto named = [](NamedTag tag) {
        return std::string(tag.what) + " (tag " + std::to_string(tag.tag) + ")";
    };
    std::string what = "expected " + named(expected);
    if (!alternative.what.empty()) what += " or " + named(alternative);
    if (found >= 0) what += ", found tag " + std::to_string(found);
    fail(offset, what);
}

// A number from the text form still has its digits in `text` and is parsed here straight into T,
// so a float is rounded once and not first to another precision. That also lets "3" fill a real
// field. The result is false when T cannot hold the number, as with 1e39 for a float. Without text
// the value comes from `real`, which a binary integer does not set, so the kind must have been
// checked before.
template <std::floating_point T>
bool GStoreToken::realValue(T& value) const noexcept {
    if (text.empty()) {
        value = static_cast<T>(real);
        return true;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// The template body is in this file, so other translation units can link only to the types
// instantiated here.
template bool GStoreToken::realValue<float>(float& value) const noexcept;
template bool GStoreToken::realValue<double>(double& value) const noexcept;

const GStoreToken& GStoreScanner::next() {
    // Branches set only the fields their token needs, so leftovers would be taken for part of the
    // new one: the text of a binary string, for example, would make `realValue` parse it for the
    // real that follows. The reference returned is to this same token, so what must outlast the
    // next call has to be copied.
    token_ = GStoreToken{};
    if (format_ == GStoreFormat::text) {
        nextText();
    } else {
        nextBinary();
    }
    return token_;
}

// The offset is that of the token's first byte, so `start_` must have been set before any byte of
// the token was taken.
void GStoreScanner::emit(GStoreTokenKind kind) {
    token_.kind = kind;
    token_.offset = start_;
}

// `minBytesEach` is the size of the smallest possible item in the form being read. The product is
// made in 64 bits, so even the largest 32-bit count times 17 cannot wrap and slip past the check.
// A count of 0 passes, and the next token is then the container end.
void GStoreScanner::openContainer(GStoreTokenKind kind, std::uint32_t count,
                                  std::uint64_t minBytesEach) {
    // Bounded before anyone builds on it: a count the rest of the input cannot hold is a lie.
    if (std::uint64_t{count} * minBytesEach > left())
        fail(start_, "count " + std::to_string(count) + " needs at least " +
                         std::to_string(std::uint64_t{count} * minBytesEach) + " bytes, only " +
                         std::to_string(left()) + " left");
    token_.count = count;
    // The array type and element kinds are copied because the next call clears the token; callers
    // must set them before calling this. There is one `open_` and no stack, which is enough as
    // items do not open containers themselves.
    open_ = Open{kind, count, true, token_.arrayType, token_.elementKinds};
    emit(kind);
}

// ---- text ----

void GStoreScanner::skipBlanks(bool lineEndsToo) {
    // Line ends are left standing unless asked for, because in the text form a line end closes the
    // header, while between fields and records it is mere spacing.
    while (at_ < bytes_.size()) {
        const char c = bytes_[at_];
        if (c == ' ' || c == '\t' || c == '\r' || (lineEndsToo && c == '\n')) {
            ++at_;
            continue;
        }
        // A comment is skipped whole, line ends inside it included, whatever `lineEndsToo` says;
        // so a comment spanning lines does not end the header. A '/' that opens no comment is left
        // for the caller to refuse.
        if (c == '/' && skipComment()) continue;
        return;
    }
}

bool GStoreScanner::skipComment() {
    if (bytes_.substr(at_, 2) != "/*") return false;
    const std::size_t close = bytes_.find("*/", at_ + 2);
    if (close == std::string_view::npos) fail(at_, "comment not closed by \"*/\"");
    at_ = close + 2;
    return true;
}

void GStoreScanner::expectText(std::string_view literal) {
    // Compared in place: the literals are a byte or two, met at every item of the store.
    bool matches = left() >= literal.size();
    // With fewer bytes left than the literal has, `matches` starts false and the loop reads
    // nothing, so the index stays inside the input. `at_` moves only after a full match, which
    // leaves the error at the literal's start.
    for (std::size_t i = 0; matches && i < literal.size(); ++i)
        matches = bytes_[at_ + i] == literal[i];
    if (!matches) fail(at_, "expected \"" + std::string(literal) + "\"");
    at_ += literal.size();
}

// Takes an optional '-' and digits, and moves `at_` only once the value has passed both bounds, so
// errors point at the number's first byte. A leading '+' is not accepted.
std::int64_t GStoreScanner::textInteger(std::int64_t low, std::int64_t high,
                                        std::string_view what) {
    const std::uint64_t from = at_;
    std::size_t end = at_;
    if (end < bytes_.size() && bytes_[end] == '-') ++end;
    while (end < bytes_.size() && isDigit(bytes_[end])) ++end;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(bytes_.data() + from, bytes_.data() + end, value);
    // Covers both no digits at all and a lone '-', which `from_chars` reports as an invalid
    // argument.
    if (ec == std::errc::invalid_argument || end == from)
        fail(from, "expected " + std::string(what));
    // Digits too many for 64 bits and values outside the bounds end in the same message; "-1" read
    // as a count fails here, as it is below 0.
    if (ec != std::errc() || value < low || value > high)
        fail(from, std::string(what) + " out of range " + std::to_string(low) + " to " +
                       std::to_string(high));
    at_ = end;
    return value;
}

// The upper bound makes the cast lossless: 4294967296 is refused instead of becoming 0.
std::uint32_t GStoreScanner::textCount() {
    return static_cast<std::uint32_t>(
        textInteger(0, std::numeric_limits<std::uint32_t>::max(), "an unsigned number"));
}

// A fraction or an exponent makes the number real: "7" is an integer token, "7.0" and "7e2" are
// reals. At least one digit must come before the point, so "-.5" is refused.
void GStoreScanner::textNumber(GValueKinds kinds) {
    const std::uint64_t from = at_;
    std::size_t end = at_;
    if (end < bytes_.size() && bytes_[end] == '-') ++end;
    const std::size_t digits = end;
    while (end < bytes_.size() && isDigit(bytes_[end])) ++end;
    if (end == digits) fail(from, "expected a number");
    bool real = false;
    if (end < bytes_.size() && bytes_[end] == '.') {
        real = true;
        ++end;
        while (end < bytes_.size() && isDigit(bytes_[end])) ++end;
    }
    if (end < bytes_.size() && (bytes_[end] == 'e' || bytes_[end] == 'E')) {
        real = true;
        ++end;
        if (end < bytes_.size() && (bytes_[end] == '+' || bytes_[end] == '-')) ++end;
        const std::size_t exponent = end;
        while (end < bytes_.size() && isDigit(bytes_[end])) ++end;
        if (end == exponent) fail(end, "expected the digits of an exponent");
    }
    // The digits are kept for integers as well as reals, so that `realValue` can parse them in the
    // precision of the field that receives them.
    token_.text = bytes_.substr(from, end - from);
    if (real) {
        const auto [ptr, ec] =
            std::from_chars(bytes_.data() + from, bytes_.data() + end, token_.real);
        // A real whose size does not fit `token_.real` also ends here, not only a badly formed
        // one.
        if (ec != std::errc() || ptr != bytes_.data() + end) fail(from, "malformed real number");
        at_ = end;
        // A number written with a point or an exponent keeps only the real kinds among those
        // allowed, while one written as an integer keeps them all.
        token_.kinds = kinds & kRealKinds;
        emit(GStoreTokenKind::real);
        return;
    }
    const auto [ptr, ec] =
        std::from_chars(bytes_.data() + from, bytes_.data() + end, token_.integer);
    // Only a sign and digits were passed in, so range is the one thing that can go wrong. The
    // check comes before the field's type is known: a very long whole number is refused even for a
    // real field, unless written with a point or an exponent.
    if (ec != std::errc()) fail(from, "integer out of range");
    at_ = end;
    token_.kinds = kinds;
    emit(GStoreTokenKind::integer);
}

// Turns the marker in front of a store number, or after a container letter, into mode bits: '@'
// none, '!' counted, '^' propagate, '&' both. An 'a' behind it adds the notify bit, so "&a12"
// gives all three and leaves `at_` at "12".
std::uint8_t GStoreScanner::textMarker() {
    if (at_ >= bytes_.size()) fail(at_, "expected a reference marker, found the end of the input");
    // Tells the consumer which bits this form can express, so that a bit the marker cannot show is
    // not mistaken for one that is cleared.
    token_.shownModes = kTextModeMask;
    std::uint8_t mode = 0;
    switch (bytes_[at_]) {
        case '@':
            break;
        case '!':
            mode = kCountedBit;
            break;
        case '^':
            mode = kPropagateBit;
            break;
        case '&':
            mode = kCountedBit | kPropagateBit;
            break;
        default:
            fail(at_, "expected a reference marker (!, @, ^ or &), found " +
                          printable(static_cast<std::uint8_t>(bytes_[at_])));
    }
    ++at_;
    if (at_ < bytes_.size() && bytes_[at_] == 'a') {
        mode |= kNotifyOnReleaseBit;
        ++at_;
    }
    return mode;
}

// Takes one byte of a string or character, decoding an escape. It does not stop at the closing
// quote: the string loop tests for that first, and between single quotes a bare quote is taken as
// the character itself.
std::uint8_t GStoreScanner::textByte(char quote) {
    if (at_ >= bytes_.size()) fail(at_, std::string("expected a closing ") + quote);
    const char c = bytes_[at_];
    // Tested before `at_` moves, so the error points at the line end. A line end inside a string
    // has to be written as \n.
    if (c == '\n') fail(at_, std::string("line end before the closing ") + quote);
    ++at_;
    if (c != '\\') return static_cast<std::uint8_t>(c);
    if (at_ >= bytes_.size()) fail(at_, "expected an escape after the backslash");
    const char e = bytes_[at_++];
    switch (e) {
        // The digits are single escapes and not octal: "\012" is a zero byte followed by the
        // characters "12".
        case '0':
            return 0x00;
        case '1':
            return 0x01;
        case 'a':
            return 0x07;
        case 'b':
            return 0x08;
        case 't':
            return 0x09;
        case 'n':
            return 0x0A;
        case 'v':
            return 0x0B;
        case 'f':
            return 0x0C;
        case 'r':
            return 0x0D;
        case '"':
        case '?':
        case '\\':
        case '\'':
            return static_cast<std::uint8_t>(e);
        default:
            // Two bytes were taken by now, so this points back at the backslash.
            fail(at_ - 2, "unknown escape \\" + printable(static_cast<std::uint8_t>(e)));
    }
}

// Reads an optional bracketed namespace, a tag and a version with no blanks between them:
// "[core]Node:3" gives the namespace "core", the name "Node" and the integer 3. Without brackets
// the namespace stays empty from the reset in `next`.
void GStoreScanner::textClassEntry() {
    if (at_ < bytes_.size() && bytes_[at_] == '[') {
        ++at_;
        // A namespace may hold any byte but ']'. Its limit of 255 bytes, like the tag's, is what
        // the one-byte lengths of the binary form can express.
        const std::size_t close = bytes_.find(']', at_);
        if (close == std::string_view::npos || close == at_ || close - at_ > 255)
            fail(at_, "expected a namespace of 1 to 255 bytes closed by ']'");
        token_.nameSpace = bytes_.substr(at_, close - at_);
        at_ = close + 1;
    }
    const std::uint64_t name = at_;
    while (at_ < bytes_.size() && isTagByte(bytes_[at_])) ++at_;
    if (at_ == name || at_ - name > 255) fail(name, "expected a class tag of 1 to 255 bytes");
    token_.name = bytes_.substr(name, at_ - name);
    expectText(":");
    token_.integer = textInteger(0, 0xFFFF, "a class version");
    emit(GStoreTokenKind::classEntry);
}

void GStoreScanner::textField() {
    if (at_ >= bytes_.size()) fail(at_, "expected a field, found the end of the input");
    const char c = bytes_[at_];
    if (c == '"') {
        ++at_;
        // A string without escapes is its bytes as they stand; only from the first escape on
        // (or a line end or the end of the input, which fail there) is it taken byte by byte.
        const std::size_t from = at_;
        std::size_t plainEnd = from;
        while (plainEnd < bytes_.size() && bytes_[plainEnd] != '"' && bytes_[plainEnd] != '\\' &&
               bytes_[plainEnd] != '\n')
            ++plainEnd;
        at_ = plainEnd;
        if (at_ < bytes_.size() && bytes_[at_] == '"') {
            ++at_;
            token_.text = bytes_.substr(from, plainEnd - from);
            emit(GStoreTokenKind::string);
            return;
        }
        // From here on the token's text is a view of `scratch_`, which the next string with an
        // escape overwrites. The plain part already passed is copied first: for ab\tc that is
        // "ab", then the loop adds a tab and "c".
        scratch_.assign(bytes_.data() + from, plainEnd - from);
        // An escaped quote is consumed whole by `textByte`, so only a bare one stops the loop. If
        // the input ends first, `expectText` below reports the missing quote.
        while (at_ < bytes_.size() && bytes_[at_] != '"')
            scratch_ += static_cast<char>(textByte('"'));
        expectText("\"");
        token_.text = scratch_;
        emit(GStoreTokenKind::string);
        return;
    }
    if (c == '\'') {
        ++at_;
        // Exactly one byte, written plainly or as an escape; an empty pair of quotes fails because
        // the second quote is taken as the character and the closing one is then missing.
        token_.integer = textByte('\'');
        expectText("'");
        token_.kinds = kTextCharacterKinds;
        token_.width = 1;
        emit(GStoreTokenKind::character);
        return;
    }
    if (c == '-' || isDigit(c)) return textNumber(kTextNumberKinds);
    if (c == '!' || c == '@' || c == '^' || c == '&') {
        token_.mode = textMarker();
        token_.number = textCount();
        emit(GStoreTokenKind::reference);
        return;
    }
    if (c == '~') {
        ++at_;
        // `open_` is not touched, so no container end token follows this one, unlike a container
        // with a count of 0.
        emit(GStoreTokenKind::emptyContainer);
        return;
    }
    // What remains are container openings: a letter, markers for those that hold references, then
    // "[count](". The letter is passed before the switch because the markers come right behind it,
    // so the default case reports `start_`.
    ++at_;
    GStoreTokenKind kind = GStoreTokenKind::valueArray;
    // The smallest item of each kind as text: "0" is 1 byte, "@0" 2, "@0~" 3, "(0@0~)" 6 and
    // "(@0@0~)" 7. These must not exceed what an item can shrink to, or `openContainer` would
    // refuse valid stores.
    std::uint64_t minBytes = 1;
    switch (c) {
        case 'a':
            kind = GStoreTokenKind::referenceArray;
            minBytes = 2;
            token_.mode = textMarker();
            break;
        case 'c':
            kind = GStoreTokenKind::collection;
            minBytes = 3;
            token_.mode = textMarker();
            break;
        case 'h':
            kind = GStoreTokenKind::hash;
            minBytes = 6;
            token_.mode = textMarker();
            break;
        case 'm':
            kind = GStoreTokenKind::map;
            minBytes = 7;
            // The key's marker comes first, then the value's. The text form has no place for the
            // map flag, which stays as the reset left it.
            token_.mode = textMarker();
            token_.valueMode = textMarker();
            break;
        case kDoubleArrayLetter:
        case kFloatArrayLetter:
        case kLongArrayLetter:
        case kIntArrayLetter:
        case kShortArrayLetter:
        case kBoolArrayLetter:
        case kByteArrayLetter:
            token_.arrayType = c;
            token_.elementKinds = kindsOfArrayLetter(c);
            break;
        default:
            fail(start_, "expected a field, found " + printable(static_cast<std::uint8_t>(c)));
    }
    expectText("[");
    const std::uint32_t count = textCount();
    expectText("](");
    openContainer(kind, count, minBytes);
}

void GStoreScanner::textItem() {
    // The count decides where the items end, not the parenthesis: with an item too many, ")" is
    // missing here, and with one too few, reading the next item meets ")" and fails.
    if (open_.left == 0) {
        // The closing parenthesis may stand on a line of its own, even in the header, where the
        // items themselves may not follow a line end. `start_` is taken anew since the skip may
        // have moved on.
        skipBlanks(true);
        start_ = at_;
        expectText(")");
        open_.active = false;
        emit(GStoreTokenKind::containerEnd);
        return;
    }
    --open_.left;
    switch (open_.kind) {
        case GStoreTokenKind::referenceArray:
            token_.mode = textMarker();
            token_.number = textCount();
            emit(GStoreTokenKind::reference);
            return;
        case GStoreTokenKind::valueArray:
            token_.arrayType = open_.arrayType;
            if (at_ < bytes_.size() && (bytes_[at_] == '-' || isDigit(bytes_[at_])))
                return textNumber(open_.kinds);
            fail(at_, "expected a number of the array");
        case GStoreTokenKind::collection:
            token_.mode = textMarker();
            token_.number = textCount();
            expectText("~");
            emit(GStoreTokenKind::collectionItem);
            return;
        case GStoreTokenKind::hash:
            // An item such as "(7!12~)" gives the key 7 and a counted reference to number 12. Keys
            // are signed and may be negative.
            expectText("(");
            skipBlanks(false);
            token_.integer = textInteger(std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(), "a key");
            token_.mode = textMarker();
            token_.number = textCount();
            expectText("~)");
            emit(GStoreTokenKind::hashItem);
            return;
        // The map is the one kind left: "(!3@4~)" is a counted key 3 with an uncounted value 4.
        default:
            expectText("(");
            token_.mode = textMarker();
            token_.number = textCount();
            token_.valueMode = textMarker();
            token_.valueNumber = textCount();
            expectText("~)");
            emit(GStoreTokenKind::mapItem);
            return;
    }
}

// One token per call, chosen by `state_`. Except for the opening marker, which must be the very
// first bytes, blanks are skipped before `start_` is set, so that offsets point at the token and
// not at the spacing ahead of it.
void GStoreScanner::nextText() {
    switch (state_) {
        case State::start:
            start_ = at_;
            expectText(kTextBegin);
            state_ = State::version;
            return emit(GStoreTokenKind::beginStore);
        case State::version:
            skipBlanks(false);
            start_ = at_;
            token_.integer = textInteger(0, 0xFFFF, "a format version");
            state_ = State::header;
            return emit(GStoreTokenKind::formatVersion);
        case State::header:
            skipBlanks(false);
            start_ = at_;
            // An open container is served first, in the header as among fields, so that a line end
            // or ';' inside it is an error and does not close what surrounds it.
            if (open_.active) return textItem();
            if (at_ < bytes_.size() && bytes_[at_] == '\n') {
                ++at_;
                state_ = State::recordStart;
                return emit(GStoreTokenKind::endHeader);
            }
            return textField();
        case State::recordStart:
            skipBlanks(true);
            start_ = at_;
            // Right after a separator an entry is due, so the end marker is not looked for there;
            // the same bytes would then be read as a class tag.
            if (!endPending_ && bytes_.substr(at_, kTextEnd.size()) == kTextEnd) {
                at_ += kTextEnd.size();
                state_ = State::done;
                return emit(GStoreTokenKind::endStore);
            }
            endPending_ = false;
            state_ = State::entry;
            return textClassEntry();
        case State::entry:
            skipBlanks(false);
            start_ = at_;
            if (bytes_.substr(at_, 2) == "::") {
                at_ += 2;
                state_ = State::fields;
                return emit(GStoreTokenKind::beginFields);
            }
            if (at_ < bytes_.size() && bytes_[at_] == '-') {
                ++at_;
                emit(GStoreTokenKind::classSeparator);
                // The separator is always followed by an entry: scanned with the next call.
                state_ = State::recordStart;
                endPending_ = true;
                return;
            }
            fail(at_, "expected \"-\" or \"::\" after a class entry");
        case State::fields:
            skipBlanks(true);
            start_ = at_;
            if (open_.active) return textItem();
            if (at_ < bytes_.size() && bytes_[at_] == ';') {
                ++at_;
                state_ = State::recordStart;
                return emit(GStoreTokenKind::endRecord);
            }
            return textField();
        case State::done:
            // A line end after the end marker is what an editor leaves; anything else is not.
            skipBlanks(true);
            start_ = at_;
            if (at_ < bytes_.size()) fail(at_, "trailing bytes after \"END_DATA\"");
            // The state stays as it is, so further calls give this token again.
            return emit(GStoreTokenKind::endOfInput);
    }
}

// ---- binary ----

// The taking steps run for every byte of a binary store: their failures are out of line, so
// that the steps themselves inline into the scanning paths.

void GStoreScanner::failEndOfInput(std::string_view what) const {
    fail(at_, "expected " + std::string(what) + ", found the end of the input");
}

// Nothing has been taken when this is called, so `at_` is where the missing bytes should begin.
void GStoreScanner::failShort(std::uint64_t length, std::string_view what) const {
    fail(at_, "expected " + std::string(what) + " of " + std::to_string(length) + " bytes, only " +
                  std::to_string(left()) + " left");
}

inline std::uint8_t GStoreScanner::takeByte(std::string_view what) {
    if (left() < 1) [[unlikely]]
        failEndOfInput(what);
    return static_cast<std::uint8_t>(bytes_[at_++]);
}

// Returns a view of the input, not a copy. Comparing `length` with what is left, and not adding it
// to `at_`, keeps a huge length from wrapping around.
inline std::string_view GStoreScanner::takeBytes(std::uint64_t length, std::string_view what) {
    if (left() < length) [[unlikely]]
        failShort(length, what);
    const std::string_view taken(bytes_.data() + at_, length);
    at_ += length;
    return taken;
}

// Low byte first, whatever the machine's own order: the bytes 34 12 give 0x1234.
inline std::uint16_t GStoreScanner::takeU16(std::string_view what) {
    const std::string_view b = takeBytes(2, what);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) |
                                      (static_cast<std::uint8_t>(b[1]) << 8));
}

// Built from the last byte down, so the first one ends lowest: 78 56 34 12 gives 0x12345678.
inline std::uint32_t GStoreScanner::takeU32(std::string_view what) {
    const std::string_view b = takeBytes(4, what);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(b[i]);
    return value;
}

void GStoreScanner::binaryItem() {
    if (open_.left == 0) {
        // Binary containers end by their count; the end token stands where the next one starts.
        open_.active = false;
        return emit(GStoreTokenKind::containerEnd);
    }
    --open_.left;
    if (open_.kind == GStoreTokenKind::referenceArray) {
        const std::uint8_t tag = takeByte("a reference");
        // In an array every reference repeats its tag, so an item is 1 + 4 + 4 = 9 bytes, the
        // minimum `binaryField` passes for this container.
        if (tag != kReferenceTag) failTag(start_, {"a reference", kReferenceTag}, tag);
        token_.tag = tag;
        token_.number = takeU32("a store number");
        const std::uint32_t mode = takeU32("a reference mode");
        // The mode follows the tag and the four bytes of the number, hence 5 bytes on. Unknown
        // bits are refused here because the cast to one byte below would drop them silently.
        if ((mode & ~kReferenceModeMask) != 0) fail(start_ + 5, "reference mode out of range");
        token_.mode = static_cast<std::uint8_t>(mode);
        token_.shownModes = kReferenceModeMask;
        return emit(GStoreTokenKind::reference);
    }
    if (open_.kind == GStoreTokenKind::valueArray) {
        const auto arrayTag = static_cast<std::uint8_t>(open_.arrayType);
        token_.arrayType = open_.arrayType;
        // Elements carry no tag of their own. They are given that of the matching single value, so
        // a type mismatch can be reported as for a plain field.
        token_.tag = binaryElementTag(arrayTag);
        token_.kinds = open_.kinds;
        token_.width = static_cast<std::uint8_t>(binaryElementWidth(arrayTag));
        const std::string_view b = takeBytes(token_.width, "an array element");
        std::uint64_t raw = 0;
        // Gathers the element low byte first into the bottom of `raw`; the casts below then read
        // just its width.
        for (std::size_t i = b.size(); i-- > 0;) raw = (raw << 8) | static_cast<std::uint8_t>(b[i]);
        switch (arrayTag) {
            case kBoolArrayTag:
            case kSCharArrayTag:
                // Narrowing to the element's own width before widening restores the sign: raw 0xFF
                // becomes -1, not 255.
                token_.integer = static_cast<std::int8_t>(raw);
                break;
            case kShortArrayTag:
                token_.integer = static_cast<std::int16_t>(raw);
                break;
            case kIntArrayTag:
                token_.integer = static_cast<std::int32_t>(raw);
                break;
            case kFloatArrayTag:
                token_.real = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
                return emit(GStoreTokenKind::real);
            case kDoubleArrayTag:
                token_.real = std::bit_cast<double>(raw);
                return emit(GStoreTokenKind::real);
            default:
                token_.integer = static_cast<std::int64_t>(raw);
                break;
        }
        return emit(GStoreTokenKind::integer);
    }
    // Collection, hash and map items have no tag, and a key or a first reference may come before,
    // so the mode's position is noted here instead of being reckoned from `start_`.
    const auto readReference = [this](std::uint8_t& mode, std::uint32_t& number) {
        number = takeU32("a store number");
        const std::uint64_t modeAt = at_;
        const std::uint32_t word = takeU32("a reference mode");
        if ((word & ~kReferenceModeMask) != 0) fail(modeAt, "reference mode out of range");
        mode = static_cast<std::uint8_t>(word);
    };
    GStoreTokenKind kind = GStoreTokenKind::collectionItem;
    token_.shownModes = kReferenceModeMask;
    if (open_.kind == GStoreTokenKind::hash) {
        kind = GStoreTokenKind::hashItem;
        // The key stands ahead of the reference and has to be taken first. The cast gives back its
        // sign: FF FF FF FF is -1.
        token_.integer = static_cast<std::int32_t>(takeU32("a key"));
    }
    readReference(token_.mode, token_.number);
    if (open_.kind == GStoreTokenKind::map) {
        kind = GStoreTokenKind::mapItem;
        readReference(token_.valueMode, token_.valueNumber);
    }
    const std::uint64_t terminatorAt = at_;
    // The fixed byte behind each item shows at once when count or layout do not match the data,
    // before later bytes are misread as items.
    if (takeByte("an item terminator") != kTerminator)
        fail(terminatorAt,
             "expected the item terminator (byte " + std::to_string(kTerminator) + ")");
    emit(kind);
}

// The tag byte alone decides what follows. Kinds and width are looked up for any tag, but an
// unknown one still fails in the switch.
void GStoreScanner::binaryField() {
    const std::uint8_t tag = takeByte("a field");
    token_.tag = tag;
    token_.kinds = kindsOfTag(tag);
    token_.width = static_cast<std::uint8_t>(binaryValueWidth(tag));
    // Only tags of value arrays have an element width, so zero means the field is something else.
    // The count is taken before `openContainer` runs, so its four bytes no longer count as room
    // for elements.
    if (const std::uint32_t width = binaryElementWidth(tag); width != 0) {
        token_.arrayType = static_cast<char>(tag);
        token_.elementKinds = kindsOfArrayTag(tag);
        return openContainer(GStoreTokenKind::valueArray, takeU32("an array count"), width);
    }
    switch (tag) {
        case kSCharTag:  // and kBoolTag
            token_.integer = static_cast<std::int8_t>(takeByte("a byte"));
            return emit(GStoreTokenKind::integer);
        case kUCharTag:
            token_.integer = takeByte("a byte");
            return emit(GStoreTokenKind::integer);
        case kShortTag:
            token_.integer = static_cast<std::int16_t>(takeU16("a short"));
            return emit(GStoreTokenKind::integer);
        case kUShortTag:
            token_.integer = takeU16("an unsigned short");
            return emit(GStoreTokenKind::integer);
        case kIntTag:
            token_.integer = static_cast<std::int32_t>(takeU32("an integer"));
            return emit(GStoreTokenKind::integer);
        case kUIntTag:
            token_.integer = takeU32("an unsigned integer");
            return emit(GStoreTokenKind::integer);
        case kFloatTag:
            token_.real = std::bit_cast<float>(takeU32("a float"));
            return emit(GStoreTokenKind::real);
        case kDoubleTag: {
            // Two statements, as the operands of one expression could be evaluated in either order
            // and swap the halves.
            const std::uint64_t low = takeU32("a double");
            const std::uint64_t high = takeU32("a double");
            token_.real = std::bit_cast<double>(low | (high << 32));
            return emit(GStoreTokenKind::real);
        }
        case kReferenceTag: {
            token_.number = takeU32("a store number");
            const std::uint32_t mode = takeU32("a reference mode");
            if ((mode & ~kReferenceModeMask) != 0) fail(start_ + 5, "reference mode out of range");
            token_.mode = static_cast<std::uint8_t>(mode);
            token_.shownModes = kReferenceModeMask;
            return emit(GStoreTokenKind::reference);
        }
        case kReferenceArrayTag: {
            const std::uint32_t count = takeU32("a count");
            const std::uint32_t mode = takeU32("a reference mode");
            if ((mode & ~kReferenceModeMask) != 0) fail(start_ + 5, "reference mode out of range");
            token_.mode = static_cast<std::uint8_t>(mode);
            token_.shownModes = kReferenceModeMask;
            return openContainer(GStoreTokenKind::referenceArray, count, 9);
        }
        case kCollectionTag:
        case kHashTag: {
            const std::uint32_t count = takeU32("a count");
            const std::uint32_t word = takeU32("a collection mode");
            if ((word & ~(kContainerModeMask | kContainerPropagateBit)) != 0)
                fail(start_ + 5, "collection mode out of range");
            // The propagate flag of a container word is translated to `kPropagateBit`, the bit a
            // text marker sets, so consumers see one encoding for both forms.
            token_.mode = static_cast<std::uint8_t>(
                (word & kContainerModeMask) |
                ((word & kContainerPropagateBit) != 0 ? kPropagateBit : 0));
            token_.shownModes = kContainerModeMask | kPropagateBit;
            // A collection item is number, mode and terminator, 4 + 4 + 1 = 9 bytes; a hash item
            // has a four-byte key besides, so 13.
            if (tag == kHashTag) return openContainer(GStoreTokenKind::hash, count, 13);
            return openContainer(GStoreTokenKind::collection, count, 9);
        }
        case kMapTag: {
            const std::uint32_t count = takeU32("a count");
            const std::uint32_t keyMode = takeU32("a key mode");
            const std::uint32_t valueMode = takeU32("a value mode");
            if (((keyMode | valueMode) & ~kContainerModeMask) != 0)
                fail(start_ + 5, "map mode out of range");
            const std::uint8_t flag = takeByte("a map flag");
            if (flag > 1) fail(at_ - 1, "map flag must be 0 or 1");
            if (takeBytes(3, "the map marker") != "map") fail(at_ - 3, "expected \"map\"");
            token_.mode = static_cast<std::uint8_t>(keyMode);
            token_.valueMode = static_cast<std::uint8_t>(valueMode);
            token_.mapFlag = flag != 0;
            // Map modes have no propagate bit in this form, so it is not marked as shown.
            token_.shownModes = kContainerModeMask;
            // Two references of 8 bytes and a terminator make 17.
            return openContainer(GStoreTokenKind::map, count, 17);
        }
        case kStringTag: {
            const std::uint32_t length = takeU32("a string length");
            // The extra byte is the terminating zero, and the sum is made in 64 bits so that the
            // largest length cannot wrap to 0. The text excludes that zero, while zeros inside the
            // string are kept, since the length rules.
            if (std::uint64_t{length} + 1 > left())
                fail(start_ + 1, "string length " + std::to_string(length) + " exceeds the " +
                                     std::to_string(left()) + " bytes left");
            token_.text = takeBytes(length, "a string");
            if (takeByte("a string terminator") != 0)
                fail(at_ - 1, "expected the string's terminating zero");
            return emit(GStoreTokenKind::string);
        }
        case kTerminator:
            // As with '~' in the text form, nothing is opened and no container end follows.
            return emit(GStoreTokenKind::emptyContainer);
        default:
            fail(start_, "expected a field, found tag " + std::to_string(tag));
    }
}

// Follows the same states as `nextText`. There are no blanks or comments to skip, so `start_` is
// simply where the previous token ended.
void GStoreScanner::nextBinary() {
    start_ = at_;
    switch (state_) {
        case State::start:
            // The content was compared by `detect` when the scanner was made; here the marker is
            // only stepped over.
            takeBytes(kBinaryBegin.size(), "the store marker");
            state_ = State::version;
            return emit(GStoreTokenKind::beginStore);
        case State::version:
            if (takeByte("the format version") != kUShortTag)
                failTag(start_, {"the format version", kUShortTag}, -1);
            token_.tag = kUShortTag;
            token_.integer = takeU16("the format version");
            state_ = State::header;
            return emit(GStoreTokenKind::formatVersion);
        case State::header:
            if (open_.active) return binaryItem();
            // The header has no end mark of its own: the tag of the first record, or of the store
            // end, closes it. That byte is only looked at and stays for the next call, so the
            // header end token covers no bytes. No header field may therefore use either tag.
            if (left() > 0 && (static_cast<std::uint8_t>(bytes_[at_]) == kClassEntryTag ||
                               static_cast<std::uint8_t>(bytes_[at_]) == kEndStoreTag)) {
                state_ = State::recordStart;
                return emit(GStoreTokenKind::endHeader);
            }
            return binaryField();
        case State::recordStart: {
            const std::uint8_t tag = takeByte("a record or the store end");
            // After a separator the end tag is refused like any other that is not a class entry,
            // since a chain of classes cannot stop at its separator.
            if (tag == kEndStoreTag && !endPending_) {
                if (takeBytes(kBinaryEnd.size(), "the end marker") != kBinaryEnd)
                    fail(start_ + 1, "expected \"END_ORVA\"");
                state_ = State::done;
                return emit(GStoreTokenKind::endStore);
            }
            if (tag != kClassEntryTag) failTag(start_, {"a class entry", kClassEntryTag}, tag);
            endPending_ = false;
            token_.tag = tag;
            // Both lengths are one byte. Zero means no namespace, but is an error for the class
            // tag.
            const std::uint8_t nameSpaceLength = takeByte("a namespace length");
            token_.nameSpace = takeBytes(nameSpaceLength, "a namespace");
            const std::uint8_t nameLength = takeByte("a class tag length");
            if (nameLength == 0) fail(at_ - 1, "expected a class tag of 1 to 255 bytes");
            token_.name = takeBytes(nameLength, "a class tag");
            token_.integer = takeU16("a class version");
            state_ = State::entry;
            return emit(GStoreTokenKind::classEntry);
        }
        case State::entry: {
            const std::uint8_t tag = takeByte("a class separator or fields start");
            if (tag == kClassSeparatorTag) {
                state_ = State::recordStart;
                // Going back to the record start reuses its entry reading for the next class of
                // the chain, and this flag rules out the store end there.
                endPending_ = true;
                return emit(GStoreTokenKind::classSeparator);
            }
            if (tag != kBeginFieldsTag)
                failTag(start_, {"a class separator", kClassSeparatorTag}, tag,
                        {"fields start", kBeginFieldsTag});
            state_ = State::fields;
            return emit(GStoreTokenKind::beginFields);
        }
        case State::fields:
            if (open_.active) return binaryItem();
            // The tag is looked at before it is taken, because any other byte belongs to a field
            // and `binaryField` must still find it.
            if (left() > 0 && static_cast<std::uint8_t>(bytes_[at_]) == kEndRecordTag) {
                ++at_;
                if (takeBytes(4, "the record end marker") != "END;")
                    fail(start_ + 1, "expected \"END;\"");
                state_ = State::recordStart;
                return emit(GStoreTokenKind::endRecord);
            }
            return binaryField();
        case State::done:
            // Stricter than the text form: not even a line end may follow the end marker.
            if (left() > 0) fail(at_, "trailing bytes after \"END_ORVA\"");
            return emit(GStoreTokenKind::endOfInput);
    }
}

}  // namespace orv
