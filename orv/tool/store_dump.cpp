#include "orv/tool/store_dump.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "orv/tool/store_walker.h"

namespace orv::storetool {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hexByte(std::uint8_t byte) {
    return {kHex[byte >> 4], kHex[byte & 15]};
}

std::string modeText(std::uint8_t mode) {
    return "0x" + hexByte(mode);
}

/// The length of the valid UTF-8 sequence at the start of `bytes`; 0 when there is none.
std::size_t utf8Length(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Overlong forms and the surrogate range are not valid text.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return length;
}

/// The shortest digits that read back as `value`.
std::string shortestReal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// A text store's digits as written; a binary store's value in its shortest digits.
std::string realText(const GStoreToken& token) {
    if (!token.text.empty()) return std::string(token.text);
    return shortestReal(token.real);
}

std::string arrayTypeText(GStoreFormat format, char arrayType) {
    if (format == GStoreFormat::text) return std::string(1, arrayType);
    return std::to_string(static_cast<unsigned char>(arrayType));
}

/// A binary real's stored image in hex, most significant digit first (8 digits for a float, 16
/// for a double), taken from the bytes: widening a float would quiet a signalling NaN.
std::string realBits(std::string_view bytes, const GStoreToken& token) {
    const std::uint64_t at = token.offset + (token.tag != 0 && token.arrayType == 0 ? 1 : 0);
    std::string out;
    for (std::uint64_t i = token.width; i-- > 0;)
        out += hexByte(static_cast<std::uint8_t>(bytes[at + i]));
    return out;
}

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
        out_ << (depth == 0 ? "  " : "    ") << tokenKindName(token.kind);
        value(token);
        out_ << '\n';
    }
    void containerEnd() override {
        out_ << "  " << tokenKindName(GStoreTokenKind::containerEnd) << '\n';
    }
    void endStore(std::uint64_t) override { out_ << "\nend\n"; }

private:
    void value(const GStoreToken& token) {
        switch (token.kind) {
            case GStoreTokenKind::integer:
                out_ << ' ' << token.integer;
                return;
            case GStoreTokenKind::real:
                out_ << ' ' << realText(token);
                return;
            case GStoreTokenKind::string:
                out_ << ' ' << quotedBytes(token.text);
                return;
            case GStoreTokenKind::character:
                out_ << ' ' << token.integer << ' '
                     << quotedBytes(std::string(1, static_cast<char>(token.integer)), '\'');
                return;
            case GStoreTokenKind::reference:
            case GStoreTokenKind::collectionItem:
                out_ << " #" << token.number << " mode=" << modeText(token.mode);
                return;
            case GStoreTokenKind::hashItem:
                out_ << " key=" << token.integer << " #" << token.number
                     << " mode=" << modeText(token.mode);
                return;
            case GStoreTokenKind::mapItem:
                out_ << " #" << token.number << " mode=" << modeText(token.mode) << " -> #"
                     << token.valueNumber << " mode=" << modeText(token.valueMode);
                return;
            case GStoreTokenKind::valueArray:
                out_ << " type=" << arrayTypeText(format_, token.arrayType)
                     << " count=" << token.count;
                return;
            case GStoreTokenKind::referenceArray:
            case GStoreTokenKind::collection:
            case GStoreTokenKind::hash:
                out_ << " mode=" << modeText(token.mode) << " count=" << token.count;
                return;
            case GStoreTokenKind::map:
                out_ << " mode=" << modeText(token.mode)
                     << " valueMode=" << modeText(token.valueMode)
                     << " flag=" << (token.mapFlag ? 1 : 0) << " count=" << token.count;
                return;
            default:
                return;
        }
    }

    std::ostream& out_;
    GStoreFormat format_ = GStoreFormat::text;
};

/// JSON Lines: one object per block, printed while the block is scanned.
class JsonDump : public StoreVisitor {
public:
    JsonDump(std::string_view bytes, std::ostream& out) : bytes_(bytes), out_(out) {}

    void beginStore(GStoreFormat format, std::uint16_t version) override {
        format_ = format;
        version_ = version;
    }
    void beginHeader() override {
        out_ << R"({"layout":)" << kJsonLayout << R"(,"block":"header","format":")"
             << (format_ == GStoreFormat::text ? "text" : "binary") << R"(","version":)"
             << version_;
        // A text store's line ends are the sink's: carriage return and line feed in a file
        // written in text mode, a bare line feed elsewhere. The header's own tells which.
        if (format_ == GStoreFormat::text) {
            const std::size_t end = bytes_.find('\n');
            const bool bare =
                end != std::string_view::npos && (end == 0 || bytes_[end - 1] != '\r');
            out_ << R"(,"lineEnd":)" << (bare ? R"("\n")" : R"("\r\n")");
        }
        out_ << R"(,"fields":[)";
        firstField_ = true;
    }
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        out_ << R"({"block":"record","number":)" << number << R"(,"classes":[)";
        bool first = true;
        for (const StoreClass& entry : chain) {
            out_ << (first ? "" : ",") << R"({"namespace":)" << jsonString(entry.nameSpace)
                 << R"(,"tag":)" << jsonString(entry.tag) << R"(,"version":)" << entry.version;
            if (entry.repeatsNamespace) out_ << R"(,"repeatsNamespace":true)";
            out_ << '}';
            first = false;
        }
        out_ << R"(],"fields":[)";
        firstField_ = true;
    }
    void field(const GStoreToken& token, int depth) override {
        bool& first = depth == 0 ? firstField_ : firstItem_;
        out_ << (first ? "" : ",") << R"({"kind":)" << jsonString(tokenKindName(token.kind));
        first = false;
        value(token, depth);
        if (opensItems(token.kind)) {
            out_ << R"(,"items":[)";
            firstItem_ = true;
            return;
        }
        out_ << '}';
    }
    void containerEnd() override { out_ << "]}"; }
    void endBlock(std::uint64_t) override { out_ << "]}\n"; }
    // A reader tells a whole dump from one cut short by this last line.
    void endStore(std::uint64_t) override { out_ << R"({"block":"end"})" << '\n'; }

private:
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
                if (tagged) out_ << R"(,"tag":)" << int{token.tag};
                return;
            case GStoreTokenKind::real:
                // JSON has no infinities or NaN: the number as written always goes along, and
                // a binary one that is not finite brings its image.
                if (std::isfinite(token.real)) out_ << R"(,"value":)" << shortestReal(token.real);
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
};

}  // namespace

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
        if (c == quote) {
            out += '\\';
            out += c;
            continue;
        }
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
            continue;
        }
        out += "\\x" + hexByte(byte);
    }
    out += quote;
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16 |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                                    static_cast<std::uint8_t>(bytes[at + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - at; rest != 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]))
                              << 16;
        if (rest == 2)
            group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
        out += kDigits[group >> 18];
        out += kDigits[(group >> 12) & 63];
        out += rest == 2 ? kDigits[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool isUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8Length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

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
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00" + hexByte(byte);
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

void dumpStore(std::string_view bytes, std::ostream& out, DumpStyle style) {
    if (style == DumpStyle::json) {
        JsonDump dump(bytes, out);
        walkStore(bytes, dump);
        return;
    }
    TextDump dump(out);
    walkStore(bytes, dump);
}

}  // namespace orv::storetool
