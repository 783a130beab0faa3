/*
 * Renders a store as readable text or as JSON Lines while it is being scanned. dumpStore picks the
 * visitor, TextDump or JsonDump, and walkSelected runs walkStore over the bytes, putting
 * SelectedDump between walker and printer when a selection is given. Callbacks must arrive in
 * store order: beginStore sets the format that later fields are printed by, and in JSON a begin
 * call opens brackets that containerEnd and endBlock close. A selection can end the walk early by
 * throwing SelectionServed, which walkSelected catches. The formatting helpers in the named
 * namespace can also be called without a dump.
 */
#include "orv/tool/store_dump.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "orv/tool/store_walker.h"
#include "orv/tool/utf8.h"

namespace orv::storetool {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Gives two lower-case digits, keeping a leading zero: 10 gives `0a`.
std::string hexByte(std::uint8_t byte) {
    return {kHex[byte >> 4], kHex[byte & 15]};
}

std::string modeText(std::uint8_t mode) {
    return "0x" + hexByte(mode);
}

/// The length of the valid UTF-8 sequence at the start of `bytes`; 0 when there is none.
std::size_t utf8Length(std::string_view bytes) {
    // Reads the first byte unchecked, so `bytes` must not be empty; the loop in isUtf8 sees to
    // that.
    const Utf8Lead lead = utf8Lead(static_cast<std::uint8_t>(bytes[0]));
    // A sequence cut off by the end of the input counts as invalid, and this test also keeps the
    // loop below inside `bytes`.
    if (lead.length == 0 || bytes.size() < lead.length) return 0;
    for (std::size_t i = 1; i < lead.length; ++i)
        if (!utf8Follows(lead, i, static_cast<std::uint8_t>(bytes[i]))) return 0;
    return lead.length;
}

/// The shortest digits that read back as `value`.
std::string shortestReal(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code goes unread. to_chars ignores the locale, which keeps the decimal point a
    // point.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// A text store's digits as written; a binary store's value in its shortest digits.
std::string realText(const GStoreToken& token) {
    if (!token.text.empty()) return std::string(token.text);
    return shortestReal(token.real);
}

// A text store's type is a character and prints as itself, while a binary store's is a number. The
// cast to unsigned char keeps a type of 128 or more from printing as negative.
std::string arrayTypeText(GStoreFormat format, char arrayType) {
    if (format == GStoreFormat::text) return std::string(1, arrayType);
    return std::to_string(static_cast<unsigned char>(arrayType));
}

/// A binary real's stored image in hex, most significant digit first (8 digits for a float, 16
/// for a double), taken from the bytes: widening a float would quiet a signalling NaN.
std::string realBits(std::string_view bytes, const GStoreToken& token) {
    // A tagged value outside an array has its tag byte at `offset`, so its image starts one byte
    // later. Array items have no tag byte of their own and start at `offset` itself.
    const std::uint64_t at = token.offset + (token.tag != 0 && token.arrayType == 0 ? 1 : 0);
    std::string out;
    // Runs from the last stored byte to the first, since the low byte is stored first: the float
    // bytes 01 00 80 7f give `7f800001`. The test comes before the decrement, so the unsigned
    // index ends after 0 without being used wrapped, and a width of 0 gives an empty string.
    for (std::uint64_t i = token.width; i-- > 0;)
        out += hexByte(static_cast<std::uint8_t>(bytes[at + i]));
    return out;
}

// Number 0 prints as `#0` even when there is a namer, so a namer is not asked about it. Both forms
// bring their own leading space.
void appendReference(std::string& out, std::uint32_t number, const ReferenceNamer* name) {
    if (name == nullptr || number == 0) {
        out += " #";
        out += std::to_string(number);
        return;
    }
    out += ' ';
    out += (*name)(number);
}

void appendMode(std::string& out, std::string_view label, std::uint8_t mode) {
    out += label;
    out += modeText(mode);
}

// Each piece appended starts with its own space, so the result can follow the kind name directly.
// Kinds that carry nothing to print fall to the default and leave the line as the bare kind name.
void appendValue(std::string& out, const GStoreToken& token, GStoreFormat format,
                 const ReferenceNamer* name) {
    switch (token.kind) {
        case GStoreTokenKind::integer:
            out += ' ';
            out += std::to_string(token.integer);
            return;
        case GStoreTokenKind::real:
            out += ' ';
            out += realText(token);
            return;
        case GStoreTokenKind::string:
            out += ' ';
            out += quotedBytes(token.text);
            return;
        case GStoreTokenKind::character:
            out += ' ';
            out += std::to_string(token.integer);
            out += ' ';
            // The code and the quoted character both appear, as in `65 'A'`, so an unprintable one
            // still shows its number.
            out += quotedBytes(std::string(1, static_cast<char>(token.integer)), '\'');
            return;
        case GStoreTokenKind::reference:
        case GStoreTokenKind::collectionItem:
            appendReference(out, token.number, name);
            appendMode(out, " mode=", token.mode);
            return;
        case GStoreTokenKind::hashItem:
            out += " key=";
            out += std::to_string(token.integer);
            appendReference(out, token.number, name);
            appendMode(out, " mode=", token.mode);
            return;
        case GStoreTokenKind::mapItem:
            appendReference(out, token.number, name);
            appendMode(out, " mode=", token.mode);
            // No space follows the arrow because appendReference adds one: `#3 mode=0x01 -> #4
            // mode=0x00`.
            out += " ->";
            appendReference(out, token.valueNumber, name);
            appendMode(out, " mode=", token.valueMode);
            return;
        case GStoreTokenKind::valueArray:
            out += " type=";
            out += arrayTypeText(format, token.arrayType);
            out += " count=";
            out += std::to_string(token.count);
            return;
        case GStoreTokenKind::referenceArray:
        case GStoreTokenKind::collection:
        case GStoreTokenKind::hash:
            appendMode(out, " mode=", token.mode);
            out += " count=";
            out += std::to_string(token.count);
            return;
        case GStoreTokenKind::map:
            appendMode(out, " mode=", token.mode);
            appendMode(out, " valueMode=", token.valueMode);
            out += " flag=";
            out += token.mapFlag ? '1' : '0';
            out += " count=";
            out += std::to_string(token.count);
            return;
        default:
            return;
    }
}

// Writes each callback straight to the stream as whole lines, so a walk that stops on a fault
// leaves no half-written structure to close. A blank line precedes each block and the closing
// `end`.
class TextDump : public StoreVisitor {
public:
    explicit TextDump(std::ostream& out) : out_(out) {}

    void beginStore(GStoreFormat format, std::uint16_t version) override {
        format_ = format;
        out_ << "store " << (format == GStoreFormat::text ? "text" : "binary") << " version "
             << version << '\n';
    }
    void beginHeader() override { out_ << "\nheader\n"; }
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        out_ << "\nrecord " << number << ' ' << classChainText(chain) << '\n';
    }
    void field(const GStoreToken& token, int depth) override {
        // One string is refilled for each field, so its storage can be reused instead of allocated
        // afresh.
        line_.clear();
        appendFieldLine(line_, token, depth, format_);
        line_ += '\n';
        out_ << line_;
    }
    void containerEnd() override {
        out_ << "  " << tokenKindName(GStoreTokenKind::containerEnd) << '\n';
    }
    void endStore(std::uint64_t) override { out_ << "\nend\n"; }

private:
    std::ostream& out_;
    GStoreFormat format_ = GStoreFormat::text;
    std::string line_;
};

/// JSON Lines: one object per block, printed while the block is scanned.
class JsonDump : public StoreVisitor {
public:
    // `bytes` must be the same store that is walked, since token offsets are looked up in it, and
    // it must outlive the dump, which holds only a view.
    JsonDump(std::string_view bytes, std::ostream& out) : bytes_(bytes), out_(out) {}

    // Prints nothing yet: format and version are kept for the header's line, and the format also
    // decides how later values are written.
    void beginStore(GStoreFormat format, std::uint16_t version) override {
        format_ = format;
        version_ = version;
    }
    void beginHeader() override {
        out_ << '{' << layout() << R"("block":"header","format":")"
             << (format_ == GStoreFormat::text ? "text" : "binary") << R"(","version":)"
             << version_;
        // A text store's line ends are the sink's: carriage return and line feed in a file
        // written in text mode, a bare line feed elsewhere. The header's own tells which.
        if (format_ == GStoreFormat::text) {
            // Only the first line feed is examined. The `end == 0` test comes before the look at
            // the preceding byte, which does not exist when the store opens with a line feed.
            const std::size_t end = bytes_.find('\n');
            const bool bare =
                end != std::string_view::npos && (end == 0 || bytes_[end - 1] != '\r');
            out_ << R"(,"lineEnd":)" << (bare ? R"("\n")" : R"("\r\n")");
        }
        out_ << R"(,"fields":[)";
        firstField_ = true;
        open_ = true;
    }
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        out_ << '{' << layout() << R"("block":"record","number":)" << number << R"(,"classes":[)";
        bool first = true;
        for (const StoreClass& entry : chain) {
            out_ << (first ? "" : ",") << R"({"namespace":)" << jsonString(entry.nameSpace)
                 << R"(,"tag":)" << jsonString(entry.tag) << R"(,"version":)" << entry.version;
            // Written only when true, so a reader takes a missing key as false.
            if (entry.repeatsNamespace) out_ << R"(,"repeatsNamespace":true)";
            out_ << '}';
            first = false;
        }
        out_ << R"(],"fields":[)";
        firstField_ = true;
        open_ = true;
    }
    void field(const GStoreToken& token, int depth) override {
        // Fields and items need separate comma flags: the items of a container come between two
        // fields, and the field after the container must still get its comma.
        bool& first = depth == 0 ? firstField_ : firstItem_;
        out_ << (first ? "" : ",") << R"({"kind":)" << jsonString(tokenKindName(token.kind));
        first = false;
        value(token, depth);
        // A container's object stays open after its count, and the items that follow go into its
        // array until containerEnd closes both. One without items comes out as `"items":[]`.
        if (opensItems(token.kind)) {
            out_ << R"(,"items":[)";
            firstItem_ = true;
            inItems_ = true;
            return;
        }
        out_ << '}';
    }
    void containerEnd() override {
        // Closes the items array and then the container's own object, the two brackets left open
        // by field().
        out_ << "]}";
        inItems_ = false;
    }
    void endBlock(std::uint64_t) override {
        // Closes the fields array and the block's object. The line feed here is what makes each
        // block one line of JSON.
        out_ << "]}\n";
        open_ = false;
    }

    /// Ends the line of a block that a fault in the store cut short, so that every line stays
    /// whole JSON and a dump of several files goes on with the next one on a line of its own;
    /// `cut` says that the block lacks what came after the fault.
    void cutShort() {
        // Nothing is open when the fault came between blocks or after the end line, and adding
        // brackets then would spoil the output.
        if (!open_) return;
        // Brackets close from the inside out: a fault within a container first needs its `]}`,
        // then the block's own `],"cut":true}`.
        if (inItems_) out_ << "]}";
        out_ << R"(],"cut":true})" << '\n';
        open_ = false;
        inItems_ = false;
    }
    // A reader tells a whole dump from one cut short by this last line.
    void endStore(std::uint64_t) override {
        out_ << '{' << layout() << R"("block":"end"})" << '\n';
    }

private:
    /// The layout goes first in the first line, whichever block a selection begins with.
    bool open_ = false;
    // Set from a container's opening until containerEnd; only cutShort reads it, to know how deep
    // the open brackets go.
    bool inItems_ = false;

    // Returns the layout member with its trailing comma on the first call and an empty string
    // afterwards. Each block asks for it right after its opening brace, so whichever line comes
    // first gets it.
    std::string layout() {
        if (named_) return {};
        named_ = true;
        return R"("layout":)" + std::to_string(kJsonLayout) + ",";
    }

    // These are the kinds that leave an object open in field(). They must be exactly the ones the
    // walker follows with containerEnd, or the brackets no longer balance.
    static bool opensItems(GStoreTokenKind kind) {
        return kind == GStoreTokenKind::referenceArray || kind == GStoreTokenKind::valueArray ||
               kind == GStoreTokenKind::collection || kind == GStoreTokenKind::hash ||
               kind == GStoreTokenKind::map;
    }

    void value(const GStoreToken& token, int depth) {
        // A binary value's tag is its stored width and sign; in an array the array's tag is.
        const bool tagged = format_ == GStoreFormat::binary && depth == 0 && token.tag != 0;
        switch (token.kind) {
            case GStoreTokenKind::integer:
            case GStoreTokenKind::character:
                out_ << R"(,"value":)" << token.integer;
                // `int{}` makes the stream print digits; a byte-sized value would otherwise go out
                // as a raw character. The modes below are wrapped for the same reason.
                if (tagged) out_ << R"(,"tag":)" << int{token.tag};
                return;
            case GStoreTokenKind::real:
                // JSON has no infinities or NaN: the number as written always goes along, and
                // a binary one that is not finite brings its image.
                if (std::isfinite(token.real)) out_ << R"(,"value":)" << shortestReal(token.real);
                // Keeps digits the number alone would lose: a text store's `1.50` has the value
                // 1.5 but the text "1.50".
                out_ << R"(,"text":)" << jsonString(realText(token));
                if (tagged) out_ << R"(,"tag":)" << int{token.tag};
                if (format_ == GStoreFormat::binary && !std::isfinite(token.real))
                    out_ << R"(,"bits":")" << realBits(bytes_, token) << '"';
                return;
            case GStoreTokenKind::string:
                out_ << R"(,"value":)" << jsonString(token.text);
                return;
            case GStoreTokenKind::reference:
            case GStoreTokenKind::collectionItem:
                out_ << R"(,"ref":)" << token.number << R"(,"mode":)" << int{token.mode};
                return;
            case GStoreTokenKind::hashItem:
                out_ << R"(,"key":)" << token.integer << R"(,"ref":)" << token.number
                     << R"(,"mode":)" << int{token.mode};
                return;
            case GStoreTokenKind::mapItem:
                out_ << R"(,"ref":)" << token.number << R"(,"mode":)" << int{token.mode}
                     << R"(,"valueRef":)" << token.valueNumber << R"(,"valueMode":)"
                     << int{token.valueMode};
                return;
            case GStoreTokenKind::valueArray:
                out_ << R"(,"type":)" << jsonString(arrayTypeText(format_, token.arrayType))
                     << R"(,"count":)" << token.count;
                return;
            case GStoreTokenKind::referenceArray:
            case GStoreTokenKind::collection:
            case GStoreTokenKind::hash:
                out_ << R"(,"mode":)" << int{token.mode} << R"(,"count":)" << token.count;
                return;
            case GStoreTokenKind::map:
                out_ << R"(,"mode":)" << int{token.mode} << R"(,"valueMode":)"
                     << int{token.valueMode} << R"(,"flag":)" << (token.mapFlag ? "true" : "false")
                     << R"(,"count":)" << token.count;
                return;
            default:
                return;
        }
    }

    std::string_view bytes_;
    std::ostream& out_;
    GStoreFormat format_ = GStoreFormat::text;
    std::uint16_t version_ = 0;
    bool firstField_ = true;
    bool firstItem_ = true;
    bool named_ = false;
};

}  // namespace

// Appends without a line end, which the caller adds. Depth 0 is indented by two spaces and items
// by four.
void appendFieldLine(std::string& out, const GStoreToken& token, int depth, GStoreFormat format,
                     const ReferenceNamer* name) {
    out += depth == 0 ? "  " : "    ";
    out += tokenKindName(token.kind);
    appendValue(out, token, format, name);
}

// Yields printable ASCII on a single line whatever the bytes are, so any content fits in a
// line-based dump and can be read back from its escapes.
std::string quotedBytes(std::string_view bytes, char quote) {
    std::string out(1, quote);
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        // Only the quote in use is escaped: a double quote inside single quotes stays as it is.
        // The backslash was handled above, so an escape cannot be mistaken for content.
        if (c == quote) {
            out += '\\';
            out += c;
            continue;
        }
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
            continue;
        }
        // Reached by the remaining control bytes and everything from 0x7F up, so UTF-8 text is
        // shown byte by byte: é becomes `\xc3\xa9`.
        out += "\\x" + hexByte(byte);
    }
    out += quote;
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes, a partial one included, takes four digits: 4 bytes make 2 groups
    // and 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        // Each byte passes through an unsigned type first; a negative char would otherwise spread
        // its sign bits over the rest of the group.
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16 |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                                    static_cast<std::uint8_t>(bytes[at + 2]);
        // Takes six bits at a time from the top: `Man` is 0x4D616E and gives `TWFu`. The shift is
        // signed so that the loop can end by going below 0.
        for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - at; rest != 0) {
        // One or two bytes are left over and sit at the top of the group with zeros below. `M`
        // gives `TQ==` and `Ma` gives `TWE=`, always four characters.
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]))
                              << 16;
        if (rest == 2)
            group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
        // Needs no mask, because the group has 24 bits and only six remain after the shift.
        out += kDigits[group >> 18];
        out += kDigits[(group >> 12) & 63];
        out += rest == 2 ? kDigits[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Empty input counts as valid. Each pass removes at least one byte, so the loop ends.
bool isUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8Length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

// The result carries its own quotes, or is an object instead of a string when the bytes are not
// UTF-8: the single byte 0xFF gives `{"base64":"/w=="}`. Callers must therefore insert it as a
// complete JSON value.
std::string jsonString(std::string_view bytes) {
    // Strict parsers refuse anything but text in a string, so other bytes travel as base64.
    if (!isUtf8(bytes)) return R"({"base64":")" + base64(bytes) + "\"}";
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
            continue;
        }
        // JSON demands the escape below 0x20; 0x7F is escaped as well to keep it visible. Bytes
        // from 0x80 up pass through unchanged, having been checked as UTF-8 above.
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00" + hexByte(byte);
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

namespace {

/// Ends a selected dump's walk early once the selection is served.
struct SelectionServed {};

/// Hands on to `inner` only the blocks `selection` names.
class SelectedDump : public StoreVisitor {
public:
    // Keeps references to `inner` and `selection`, so both must outlive this object.
    SelectedDump(StoreVisitor& inner, const DumpSelection& selection)
        : inner_(inner), selection_(selection), wanted_(selection.records) {
        // Sorted and without repeats, 7 3 7 becomes 3 7. The binary search, the use of the last
        // element as the largest and the search for the first missing number all rely on this
        // order.
        std::sort(wanted_.begin(), wanted_.end());
        wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
        // Asking for classes or records hides the header; a `head` limit alone leaves it in.
        showHeader_ = selection.classes.empty() && selection.records.empty();
    }

    void beginStore(GStoreFormat format, std::uint16_t version) override {
        // Passed on whatever is selected, since the printer needs the format for every later
        // value.
        inner_.beginStore(format, version);
    }
    void beginHeader() override {
        // Decided once per block; the fields, container ends and block end that follow obey the
        // same flag.
        showing_ = showHeader_;
        if (showing_) inner_.beginHeader();
    }
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        // `head` counts the records shown, not those scanned. The stop comes at the start of the
        // next record, once the last one shown has been closed, and a `head` of 0 stops at the
        // first record.
        if (selection_.head && shown_ >= *selection_.head) throw SelectionServed{};
        // Record numbers are taken to ascend, so with 3 and 7 wanted, record 8 shows that nothing
        // more can match.
        if (!wanted_.empty() && number > wanted_.back() && selection_.classes.empty())
            throw SelectionServed{};
        // Only the first class of the chain is compared, so a pattern naming another class in the
        // chain does not select the record. The chain must not be empty.
        showing_ = selected(number, chain.front());
        // Noted for skipped records too, because missing() and the error message are about what
        // the store holds, not what was shown.
        records_ = number;
        if (!showing_) return;
        ++shown_;
        inner_.beginRecord(number, chain);
    }
    void field(const GStoreToken& token, int depth) override {
        if (showing_) inner_.field(token, depth);
    }
    void containerEnd() override {
        if (showing_) inner_.containerEnd();
    }
    void endBlock(std::uint64_t bytes) override {
        if (showing_) inner_.endBlock(bytes);
    }
    void endStore(std::uint64_t bytes) override {
        // The end of the store is passed on even when the last record was skipped.
        showing_ = false;
        inner_.endStore(bytes);
    }

    /// The first wanted number past the last record seen, 0 for none.
    std::uint32_t missing() const {
        for (const std::uint32_t number : wanted_)
            if (number > records_) return number;
        return 0;
    }
    std::uint32_t records() const noexcept { return records_; }

private:
    // The two conditions combine: the number must be wanted and some class pattern must match. An
    // empty list sets no condition.
    bool selected(std::uint32_t number, const StoreClass& own) const {
        if (!wanted_.empty() && !std::binary_search(wanted_.begin(), wanted_.end(), number))
            return false;
        if (selection_.classes.empty()) return true;
        for (const std::string& pattern : selection_.classes)
            if (classMatches(pattern, own)) return true;
        return false;
    }

    StoreVisitor& inner_;
    const DumpSelection& selection_;
    std::vector<std::uint32_t> wanted_;
    bool showHeader_ = true;
    bool showing_ = false;
    std::uint64_t shown_ = 0;
    std::uint32_t records_ = 0;
};

void walkSelected(std::string_view bytes, StoreVisitor& dump, const DumpSelection& selection) {
    if (selection.empty()) {
        walkStore(bytes, dump);
        return;
    }
    SelectedDump selected(dump, selection);
    try {
        walkStore(bytes, selected);
    } catch (const SelectionServed&) {
        // An early stop is a success, so the exception ends here and does not reach the handler in
        // dumpStore. The check for missing records is skipped, since the rest of the store was not
        // read.
        return;
    }
    // Valid only after a walk to the end. Asking for record 12 of a store with 10 prints whatever
    // else was selected and then fails with `no record 12: the store has 10 records`.
    if (const std::uint32_t number = selected.missing(); number != 0)
        throw std::runtime_error("no record " + std::to_string(number) + ": the store has " +
                                 std::to_string(selected.records()) + " records");
}

// Changes ASCII letters only and ignores the locale, so other bytes must match exactly.
char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// A bare tag matches in any namespace, while `[Core]item` also asks for the namespace. Tags are
// compared exactly and namespaces without regard to ASCII case, so that pattern accepts `core` but
// not the tag `Item`.
bool classMatches(std::string_view pattern, const StoreClass& own) {
    if (!pattern.starts_with('[')) return pattern == own.tag;
    const std::size_t close = pattern.find(']');
    // A bracket that is not closed matches nothing.
    if (close == std::string_view::npos || pattern.substr(close + 1) != own.tag) return false;
    // In `[Core]item` the closing bracket is at 5, so 4 characters are taken from position 1.
    // `[]item` leaves an empty name and matches only a class without a namespace.
    const std::string_view nameSpace = pattern.substr(1, close - 1);
    if (nameSpace.size() != own.nameSpace.size()) return false;
    for (std::size_t i = 0; i < nameSpace.size(); ++i)
        if (lowerCase(nameSpace[i]) != lowerCase(own.nameSpace[i])) return false;
    return true;
}

void dumpStore(std::string_view bytes, std::ostream& out, DumpStyle style,
               const DumpSelection& selection) {
    if (style == DumpStyle::json) {
        JsonDump dump(bytes, out);
        // Whatever goes wrong, the open JSON line is completed before the same exception goes on
        // to the caller. The text style has no open brackets and needs no such step.
        try {
            walkSelected(bytes, dump, selection);
        } catch (...) {
            dump.cutShort();
            throw;
        }
        return;
    }
    TextDump dump(out);
    walkSelected(bytes, dump, selection);
}

}  // namespace orv::storetool
