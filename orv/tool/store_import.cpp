/*
 * Turns the JSON Lines form of a store dump back into a store, as a stream: JSON is checked and
 * made into tokens as it is read, and each token goes to a TokenStoreWriter at once. The header
 * line comes first, because it settles the source format, which decides what members later fields
 * may have, and opens the output. Record lines follow in number order, then the end line. Since
 * tokens are not held back, the order of some members matters: what a token needs must be read
 * before the tokens after it. importStoreFile() adds the files, the diagnostics and the final
 * commit.
 */
#include "orv/tool/store_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "orv/store/detail/binary_layout.h"
#include "orv/store/output_file.h"
#include "orv/tool/store_dump.h"
#include "orv/tool/token_store_writer.h"

namespace orv::storetool {
namespace {

using namespace orv::detail;

// Finds a kind by its name with a linear search; an unknown name gives nullopt. The table holds
// names of structural kinds too, so a hit does not mean the kind may stand as a field: allowed()
// decides that.
std::optional<GStoreTokenKind> kindNamed(std::string_view name) {
    // Looked up once per field: the names are taken once, not asked for at every compare.
    static const auto kNames = [] {
        // The size is taken from containerEnd, so the table relies on the kinds counting up from
        // zero without gaps and on containerEnd being the last of them. A kind added after it
        // would not be found here.
        std::array<std::string_view, static_cast<std::size_t>(GStoreTokenKind::containerEnd) + 1>
            names{};
        for (std::size_t kind = 0; kind < names.size(); ++kind)
            names[kind] = tokenKindName(static_cast<GStoreTokenKind>(kind));
        return names;
    }();
    for (std::size_t kind = 0; kind < kNames.size(); ++kind)
        if (kNames[kind] == name) return static_cast<GStoreTokenKind>(kind);
    return std::nullopt;
}

// Tells the kinds that are written as an opening token, their items and a containerEnd. An
// emptyContainer is not one of them: it has no "items" and goes out as a single token through
// build().
bool opensItems(GStoreTokenKind kind) {
    return kind == GStoreTokenKind::referenceArray || kind == GStoreTokenKind::valueArray ||
           kind == GStoreTokenKind::collection || kind == GStoreTokenKind::hash ||
           kind == GStoreTokenKind::map;
}

/// The kind of item a container holds.
GStoreTokenKind itemKind(GStoreTokenKind container) {
    // The default answer does not decide what a value array may hold: allowed() settles that case
    // before it asks here, because such an array takes integers and reals alike.
    switch (container) {
        case GStoreTokenKind::referenceArray:
            return GStoreTokenKind::reference;
        case GStoreTokenKind::collection:
            return GStoreTokenKind::collectionItem;
        case GStoreTokenKind::hash:
            return GStoreTokenKind::hashItem;
        case GStoreTokenKind::map:
            return GStoreTokenKind::mapItem;
        default:
            return GStoreTokenKind::integer;
    }
}

/// The binary tag a token of `kind` stands under; 0 for values, whose tag the dump gives.
std::uint8_t binaryTagOf(GStoreTokenKind kind) {
    // Integers, reals and value arrays get 0 here and their tag later: build() takes it from the
    // dump's "tag" or from the enclosing array, items() from the array's "type". Items of
    // collections, hashes and maps keep the 0.
    switch (kind) {
        case GStoreTokenKind::string:
            return kStringTag;
        case GStoreTokenKind::reference:
            return kReferenceTag;
        case GStoreTokenKind::referenceArray:
            return kReferenceArrayTag;
        case GStoreTokenKind::collection:
            return kCollectionTag;
        case GStoreTokenKind::hash:
            return kHashTag;
        case GStoreTokenKind::map:
            return kMapTag;
        case GStoreTokenKind::emptyContainer:
            return kTerminator;
        default:
            return 0;
    }
}

// The value 0 to 63 of a base64 digit, or -1 for another character. For example 'b' gives 1 + 26 =
// 27. The padding sign also gives -1, so the caller has to deal with it first.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/// Decodes padded standard base64, refusing any other spelling of the bytes, so that one byte
/// string has exactly one form. False when `digits` are not that.
bool decodeBase64(std::string_view digits, std::string& out) {
    // Groups are appended as they are decoded, so after a false return `out` may hold the bytes of
    // the groups before the bad one.
    out.clear();
    if (digits.size() % 4 != 0) return false;
    for (std::size_t at = 0; at < digits.size(); at += 4) {
        const bool last = at + 4 == digits.size();
        int values[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = digits[at + i];
            // Padding is accepted in the last group only, as its fourth digit, or as its third
            // when the fourth is padding too. Elsewhere '=' falls through to base64Digit(), which
            // refuses it.
            if (c == '=' && last && i >= 2 && (i == 3 || digits[at + 3] == '=')) {
                values[i] = 0;
                ++padding;
                continue;
            }
            values[i] = base64Digit(c);
            if (values[i] < 0 || padding != 0) return false;
        }
        // Four digits of 6 bits make one group of 24 bits, hence three bytes. "TWE=" has the
        // values 19, 22, 4 and 0, which give 0x4D6100: the bytes 0x4D and 0x61, and a low byte
        // that is dropped. "TWF=" gives 0x4D6140, and its 0x40 in the dropped byte makes the check
        // below refuse it.
        const std::uint32_t group = static_cast<std::uint32_t>(values[0]) << 18 |
                                    static_cast<std::uint32_t>(values[1]) << 12 |
                                    static_cast<std::uint32_t>(values[2]) << 6 |
                                    static_cast<std::uint32_t>(values[3]);
        // Bits below the last byte must be zero, or two spellings would give one string.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return false;
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return true;
}

/// The members of one field object as they were read.
struct FieldMembers {
    // Set from the first member, before the others are read; it decides which of them are accepted
    // and how the shared slots below are understood.
    GStoreTokenKind kind = GStoreTokenKind::endOfInput;
    // Where the field's object starts. Complaints about missing members point here, as there is no
    // better place for something that is not there.
    JsonPlace at;
    bool hasValue = false;
    bool hasText = false;
    bool hasTag = false;
    bool hasBits = false;
    bool hasRef = false;
    bool hasMode = false;
    bool hasKey = false;
    bool hasValueRef = false;
    bool hasValueMode = false;
    bool hasType = false;
    bool hasCount = false;
    bool hasFlag = false;
    // Shared by an integer's or character's value, a hash item's key and a container's count. A
    // field has one kind, so at most one of these is in use.
    std::int64_t integer = 0;
    double real = 0;
    // A string's value or, for a binary real, the hex digits of its "bits".
    std::string text;
    // The digits of a real as a text store spells them. They are kept beside the parsed number so
    // that the token can carry the spelling as well as the value.
    std::string realText;
    // A value array's "type" as given, or the "tag" of a binary integer or real in decimal, which
    // tagOf() turns back into a number.
    std::string type;
    // Index 0 holds "ref" and "mode", index 1 a map's or map item's "valueRef" and "valueMode".
    std::uint32_t refs[2] = {};
    std::uint8_t modes[2] = {};
    bool flag = false;
};

// Recursive descent over the dump: object() and array() walk the JSON, and the callbacks given to
// them check members and emit tokens. One token_ and a few string buffers serve the whole run, so
// their contents last only until the next read or emit that uses them. The checks rely on
// in_.fail() not returning: the code after them uses the value as if it were good.
class Importer {
public:
    // The input and the sink opener are kept as references and must outlive the importer. A `to`
    // other than "text" or "binary" keeps the format the dump names.
    Importer(JsonInput& in, std::string_view to,
             const std::function<GStoreSink&(GStoreFormat, bool)>& openSink)
        : in_(in), to_(to), openSink_(openSink) {}

    // Reads the whole dump and returns false when the writer reports a failed output; bad input
    // leaves by exception instead. The writer's state is asked once, after the end line and the
    // check that nothing follows it. writer_ is set by then, because header() does not return
    // normally before start() has run.
    bool run() {
        if (in_.peek() != '{') in_.failHere("expected the dump's header line, an object");
        header();
        for (;;) {
            // An input cut off after a complete line would otherwise look like a shorter store;
            // without its end line it is refused.
            if (in_.atEnd()) in_.failHere("the dump ends before its end line");
            if (block()) break;
        }
        in_.expectEnd();
        return !writer_->isFailed();
    }

private:
    // --- Members and their values ---

    /// Walks the members of an object, calling `member` with each name; it reads the value.
    template <class Member>
    void object(std::string_view what, Member&& member) {
        in_.expect('{', what);
        if (in_.take('}')) return;
        for (;;) {
            // The place is taken before the name is read, so an error about a member points at its
            // name. The callback receives key_ by reference, and a nested object overwrites it: a
            // callback must not look at `name` again after reading a value that contains objects.
            const JsonPlace at = in_.place();
            in_.string(key_);
            in_.expect(':', "':' after a member name");
            member(key_, at);
            if (in_.take(',')) continue;
            in_.expect('}', "',' or '}'");
            return;
        }
    }

    // Walks an array, calling `item` with the input standing at each element; the callback must
    // read exactly one value. An empty array makes no call, so callers that need an element count
    // for themselves.
    template <class Item>
    void array(std::string_view what, Item&& item) {
        in_.expect('[', what);
        if (in_.take(']')) return;
        for (;;) {
            item();
            if (in_.take(',')) continue;
            in_.expect(']', "',' or ']'");
            return;
        }
    }

    // Refuses a second member of the same name, which would otherwise quietly replace the first.
    // The flag belongs to one object, so callers declare it next to that object's walk.
    void once(bool& seen, const std::string& name, const JsonPlace& at) {
        if (seen) in_.fail(at, "member \"" + name + "\" given twice");
        seen = true;
    }

    // Reads a whole number within `low` to `high`, both included. The first character is checked
    // before the number is read, so that a string or object in its place is reported by what was
    // expected there.
    std::int64_t integer(std::string_view what, std::int64_t low, std::int64_t high) {
        const JsonPlace at = in_.place();
        if (in_.peek() != '-' && (in_.peek() < '0' || in_.peek() > '9'))
            in_.fail(at, "expected " + std::string(what) + ", a number");
        in_.number(number_);
        std::int64_t value = 0;
        // from_chars stops at the first character that is not part of an integer, so 1.5 and 1e3
        // leave a rest and are refused. A number too large for 64 bits is refused here too, by its
        // error code, before the range is looked at.
        const auto result = std::from_chars(number_.data(), number_.data() + number_.size(), value);
        if (result.ptr != number_.data() + number_.size() || result.ec != std::errc())
            in_.fail(at, "expected " + std::string(what) + ", a whole number, found " + number_);
        if (value < low || value > high)
            in_.fail(at, std::string(what) + " " + number_ + " out of range (" +
                             std::to_string(low) + " to " + std::to_string(high) + ")");
        return value;
    }

    // Reads a JSON number as a double. parseReal() does the conversion, so numbers and the digit
    // strings of text stores go through the same rules.
    double realNumber(std::string_view what) {
        const JsonPlace at = in_.place();
        if (in_.peek() != '-' && (in_.peek() < '0' || in_.peek() > '9'))
            in_.fail(at, "expected " + std::string(what) + ", a number");
        in_.number(number_);
        return parseReal(number_, at, what);
    }

    // Converts digits without regard to the locale, and the whole string must be used. A magnitude
    // a double cannot hold, such as 1e999, comes back as an error code and is refused rather than
    // rounded to infinity.
    double parseReal(std::string_view digits, const JsonPlace& at, std::string_view what) {
        double value = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (result.ptr != digits.data() + digits.size() || result.ec != std::errc())
            in_.fail(at, std::string(what) + " " + std::string(digits) + " is no finite double");
        return value;
    }

    /// A string member's bytes: a JSON string, or {"base64":"..."} for bytes that are not text.
    void bytes(std::string& out, std::string_view what) {
        const JsonPlace at = in_.place();
        if (in_.peek() == '"') {
            in_.string(out);
            return;
        }
        if (in_.peek() != '{') in_.fail(at, "expected " + std::string(what) + ", a string");
        bool seen = false;
        // scratch_ takes the digits, so `out` receives decoded bytes only. Unlike in the header,
        // blocks and fields, an unknown member is refused here, because the object stands for one
        // value and nothing else.
        object(what, [&](const std::string& name, const JsonPlace& memberAt) {
            if (name != "base64") in_.fail(memberAt, "unknown member \"" + name + "\" of bytes");
            once(seen, name, memberAt);
            in_.string(scratch_);
            if (!decodeBase64(scratch_, out))
                in_.fail(memberAt, "base64 that is not padded standard base64");
        });
        if (!seen) in_.fail(at, "bytes without their \"base64\" member");
        // Text in base64 is a second spelling of a JSON string; one form each keeps dumps
        // comparable.
        if (isUtf8(out)) in_.fail(at, "base64 of bytes that are valid UTF-8, which are a string");
    }

    // Reads a member that must be a plain string. The base64 form bytes() accepts is not taken,
    // since names, digits and types are text.
    void word(std::string& out, std::string_view what) {
        const JsonPlace at = in_.place();
        if (in_.peek() != '"') in_.fail(at, "expected " + std::string(what) + ", a string");
        in_.string(out);
    }

    // --- Tokens ---

    void emit(const JsonPlace& at) {
        // The writer knows nothing of the JSON, so its complaint about a token is raised again
        // with the place of the member or line that token came from.
        try {
            writer_->write(token_);
        } catch (const TokenWriteError& error) {
            in_.fail(at, error.what());
        }
    }

    // Emits a token that carries nothing but its kind. It resets token_, so values still needed
    // from the previous token have to be copied first, as items() does with the count.
    void emitKind(GStoreTokenKind kind, const JsonPlace& at) {
        token_ = GStoreToken{};
        token_.kind = kind;
        emit(at);
    }

    // --- Blocks ---

    void header() {
        const JsonPlace at = in_.place();
        bool seenLayout = false;
        bool seenBlock = false;
        bool seenFormat = false;
        bool seenVersion = false;
        bool seenFields = false;
        bool seenLineEnd = false;
        std::int64_t version = 0;
        object("the header line", [&](const std::string& name, const JsonPlace& memberAt) {
            if (name == "layout") {
                once(seenLayout, name, memberAt);
                const std::int64_t layout =
                    integer("the layout", 0, std::numeric_limits<std::int32_t>::max());
                // Checked as soon as it is read. As "layout" must come before "fields", no field
                // of an unknown layout is ever interpreted.
                if (layout != kJsonLayout)
                    in_.fail(memberAt, "layout " + std::to_string(layout) +
                                           " is not known here (this program reads layout " +
                                           std::to_string(kJsonLayout) + ")");
            } else if (name == "block") {
                once(seenBlock, name, memberAt);
                word(text_, "the block");
                if (text_ != "header")
                    in_.fail(memberAt,
                             "the first line must be the header block, not \"" + text_ + "\"");
            } else if (name == "format") {
                once(seenFormat, name, memberAt);
                word(text_, "the format");
                if (text_ != "text" && text_ != "binary")
                    in_.fail(memberAt, "format \"" + text_ + "\" is neither text nor binary");
                // From here on source_ decides which members fields may have and which tags tokens
                // get, whatever format is written.
                source_ = text_ == "text" ? GStoreFormat::text : GStoreFormat::binary;
            } else if (name == "version") {
                once(seenVersion, name, memberAt);
                version = integer("the format version", 0, 0xFFFF);
            } else if (name == "lineEnd") {
                once(seenLineEnd, name, memberAt);
                word(text_, "the line end");
                if (text_ != "\r\n" && text_ != "\n")
                    in_.fail(memberAt, "a line end is \"\\r\\n\" or \"\\n\"");
                crlf_ = text_ == "\r\n";
            } else if (name == "fields") {
                once(seenFields, name, memberAt);
                // start() opens the output and writes the version, and the fields go out right
                // after it, so everything start() needs has to be known by now. The line end is
                // not required, as crlf_ has a default; start() uses the value it has at this
                // moment.
                if (!seenLayout || !seenBlock || !seenFormat || !seenVersion)
                    in_.fail(memberAt,
                             "\"layout\", \"block\", \"format\" and \"version\" must come "
                             "before the header's fields");
                start(version, memberAt);
                fields();
            } else {
                in_.skipValue();
            }
        });
        // A missing layout is reported first, as the likeliest sign that the input is no dump at
        // all. With "fields" seen, the members required before it were seen too.
        if (!seenLayout) in_.fail(at, "the header line names no layout");
        if (!seenFields) in_.fail(at, "the header line has no fields");
        // Sent after the object is closed, so the header's end follows its last field even when
        // unknown members stand after "fields".
        emitKind(GStoreTokenKind::endHeader, at);
    }

    // Opens the output and writes the tokens that precede the header's fields. It is reached only
    // through the header's "fields", which is accepted once, so the sink is opened at most once,
    // and a dump refused earlier opens none.
    void start(std::int64_t version, const JsonPlace& at) {
        GStoreFormat target = source_;
        if (to_ == "text") target = GStoreFormat::text;
        if (to_ == "binary") target = GStoreFormat::binary;
        // Carriage returns concern a text target only: a binary dump imported with "text" gets
        // crlf_, which is true unless "lineEnd" said otherwise, while a binary target gets false
        // whatever the dump says.
        writer_ = std::make_unique<TokenStoreWriter>(
            openSink_(target, target == GStoreFormat::text && crlf_), target);
        emitKind(GStoreTokenKind::beginStore, at);
        token_ = GStoreToken{};
        token_.kind = GStoreTokenKind::formatVersion;
        token_.integer = version;
        // The tag follows source_, not the target: tokens describe the store the dump was made
        // from, and the writer is told separately which format to write.
        token_.tag = source_ == GStoreFormat::binary ? kUShortTag : 0;
        emit(at);
    }

    /// One line after the header; true for the end line.
    bool block() {
        const JsonPlace at = in_.place();
        // A local copy, not text_, because the fields of the record reuse text_ for their kinds,
        // and `kind` is still needed after the object has been read.
        std::string kind;
        bool seenBlock = false;
        bool seenNumber = false;
        bool seenClasses = false;
        bool seenFields = false;
        object("a block line", [&](const std::string& name, const JsonPlace& memberAt) {
            if (name == "block") {
                once(seenBlock, name, memberAt);
                word(kind, "the block");
                if (kind != "record" && kind != "end")
                    in_.fail(memberAt, "block \"" + kind + "\" is neither record nor end");
                return;
            }
            // The branches below test `kind`, which is empty until "block" was read. Without this
            // check an early "fields" would reach skipValue() and its data would be lost in
            // silence.
            if (!seenBlock && (name == "number" || name == "classes" || name == "fields"))
                in_.fail(memberAt, "\"block\" must come before \"" + name + "\"");
            if (kind == "record" && name == "number") {
                once(seenNumber, name, memberAt);
                const std::int64_t number =
                    integer("the record number", 1, std::numeric_limits<std::uint32_t>::max());
                // References name records by number, so a gap or a swap would make them point
                // elsewhere. With two records done, records_ is 2 and only number 3 is accepted.
                if (number != records_ + 1)
                    in_.fail(memberAt, "record " + std::to_string(number) + " where record " +
                                           std::to_string(records_ + 1) + " comes next");
            } else if (kind == "record" && name == "classes") {
                once(seenClasses, name, memberAt);
                classes(memberAt);
            } else if (kind == "record" && name == "fields") {
                once(seenFields, name, memberAt);
                // Reading "classes" has already sent the class entries, and beginFields comes
                // after them; the member order has to match the token order.
                if (!seenNumber || !seenClasses)
                    in_.fail(memberAt,
                             "\"number\" and \"classes\" must come before a record's fields");
                emitKind(GStoreTokenKind::beginFields, memberAt);
                fields();
            } else {
                in_.skipValue();
            }
        });
        if (!seenBlock) in_.fail(at, "a line without its \"block\"");
        // The end line closes the token stream; its other members are skipped. A line of kind
        // "record" goes on to the check below.
        if (kind == "end") {
            emitKind(GStoreTokenKind::endStore, at);
            emitKind(GStoreTokenKind::endOfInput, at);
            return true;
        }
        if (!seenFields) in_.fail(at, "a record without its fields");
        emitKind(GStoreTokenKind::endRecord, at);
        // Counted only once the record is complete, so while a record is being read records_ is
        // the number of the one before it.
        ++records_;
        return false;
    }

    // Sends one classEntry token per entry of a record's class chain, with a separator between
    // neighbours. An empty chain is refused.
    void classes(const JsonPlace& at) {
        std::size_t entries = 0;
        array("the class entries", [&] {
            const JsonPlace entryAt = in_.place();
            bool seenNamespace = false;
            bool seenTag = false;
            bool seenVersion = false;
            bool repeats = false;
            std::int64_t version = 0;
            object("a class entry", [&](const std::string& name, const JsonPlace& memberAt) {
                if (name == "namespace") {
                    once(seenNamespace, name, memberAt);
                    bytes(nameSpace_, "the namespace");
                } else if (name == "tag") {
                    once(seenTag, name, memberAt);
                    bytes(tag_, "the class tag");
                } else if (name == "version") {
                    once(seenVersion, name, memberAt);
                    version = integer("the class version", 0, 0xFFFF);
                } else if (name == "repeatsNamespace") {
                    bool seen = false;
                    once(seen, name, memberAt);
                    repeats = in_.boolean();
                } else {
                    in_.skipValue();
                }
            });
            // nameSpace_ and tag_ still hold the previous entry's bytes when a member is missing.
            // These flags are what keeps such leftovers out of the token.
            if (!seenNamespace || !seenTag || !seenVersion)
                in_.fail(entryAt, "a class entry needs \"namespace\", \"tag\" and \"version\"");
            if (tag_.empty() || tag_.size() > 255 || nameSpace_.size() > 255)
                in_.fail(entryAt, "a class tag has 1 to 255 bytes, a namespace at most 255");
            // The namespace is written unless the entry before has it and the store left it out.
            const bool same = entries != 0 && nameSpace_ == previousNamespace_;
            if (repeats && !same)
                in_.fail(entryAt,
                         "\"repeatsNamespace\" on a namespace other than the one of "
                         "the entry before");
            // In a token after the first, an empty namespace stands for the one before it. A truly
            // empty namespace after "TN" would therefore read back as "TN", so it is refused.
            if (entries != 0 && nameSpace_.empty() && !previousNamespace_.empty())
                in_.fail(entryAt, "an empty namespace after one that is not");
            if (entries != 0) emitKind(GStoreTokenKind::classSeparator, entryAt);
            token_ = GStoreToken{};
            token_.kind = GStoreTokenKind::classEntry;
            token_.tag = source_ == GStoreFormat::binary ? kClassEntryTag : 0;
            // Two entries in "TN" give the namespaces "TN" and empty; with "repeatsNamespace" on
            // the second, both are written as "TN". The first entry of a record has `same` false,
            // so what previousNamespace_ kept from the record before does not matter.
            token_.nameSpace = same && !repeats ? std::string_view() : nameSpace_;
            token_.name = tag_;
            token_.integer = version;
            emit(entryAt);
            previousNamespace_ = nameSpace_;
            ++entries;
        });
        if (entries == 0) in_.fail(at, "a record without a class entry");
    }

    void fields() {
        // endOfInput stands for "in no container" here and in allowed(), as no container has that
        // kind.
        array("the fields", [&] { field(GStoreTokenKind::endOfInput, 0); });
    }

    /// One field, or (with `container` a container kind) one of its items.
    void field(GStoreTokenKind container, std::uint8_t arrayTag) {
        FieldMembers m;
        m.at = in_.place();
        bool first = true;
        bool seenItems = false;
        object("a field", [&](const std::string& name, const JsonPlace& at) {
            if (first) {
                // member() and items() choose by m.kind, so the kind must be known before another
                // member is read. The members after it may come in any order, apart from "items".
                if (name != "kind") in_.fail(at, "a field's first member must be \"kind\"");
                first = false;
                word(text_, "the kind");
                const std::optional<GStoreTokenKind> kind = kindNamed(text_);
                if (!kind || !allowed(*kind, container))
                    in_.fail(at, "kind \"" + text_ + "\" cannot stand " +
                                     (container == GStoreTokenKind::endOfInput
                                          ? std::string("as a field")
                                          : "in a " + std::string(tokenKindName(container))));
                m.kind = *kind;
                return;
            }
            // The container's opening token is sent when "items" is reached, so a mode or count
            // after it would come too late. The same check refuses a second "items".
            if (seenItems) in_.fail(at, "\"items\" must be a field's last member");
            if (name == "items") {
                if (!opensItems(m.kind))
                    in_.fail(at, "a " + std::string(tokenKindName(m.kind)) + " has no items");
                seenItems = true;
                items(m, at);
            } else {
                member(m, name, at);
            }
        });
        if (first) in_.fail(m.at, "a field without its \"kind\"");
        // items() has already sent the container's tokens from opening to end, so nothing is built
        // here. Other kinds become one token once the whole object has been read.
        if (opensItems(m.kind)) {
            if (!seenItems) in_.fail(m.at, "a container without its \"items\"");
            return;
        }
        build(m, container, arrayTag);
        emit(m.at);
    }

    // Which kinds may stand where. Containers are accepted at the top level only, so field() and
    // items() nest no deeper than one container.
    static bool allowed(GStoreTokenKind kind, GStoreTokenKind container) {
        if (container == GStoreTokenKind::endOfInput)
            return kind == GStoreTokenKind::integer || kind == GStoreTokenKind::real ||
                   kind == GStoreTokenKind::string || kind == GStoreTokenKind::character ||
                   kind == GStoreTokenKind::reference || kind == GStoreTokenKind::emptyContainer ||
                   opensItems(kind);
        if (container == GStoreTokenKind::valueArray)
            return kind == GStoreTokenKind::integer || kind == GStoreTokenKind::real;
        return kind == itemKind(container);
    }

    // Reads one member into `m`. Branches that took a value return; what reaches the end of the
    // chain has its value skipped. The conditions include the kind and, where it matters, the
    // source format, so one name can be right for one field and refused for another.
    void member(FieldMembers& m, const std::string& name, const JsonPlace& at) {
        const bool binary = source_ == GStoreFormat::binary;
        if (name == "value") {
            once(m.hasValue, name, at);
            if (m.kind == GStoreTokenKind::string) return bytes(m.text, "a string's value");
            if (m.kind == GStoreTokenKind::real) {
                m.real = realNumber("a real's value");
                return;
            }
            if (m.kind == GStoreTokenKind::character) {
                m.integer = integer("a character's value", 0, 255);
                return;
            }
            if (m.kind == GStoreTokenKind::integer) {
                // The range joins the signed and the unsigned 32-bit one: both -2147483648 and
                // 4294967295 are accepted, held in 64 bits without loss.
                m.integer = integer("an integer's value", std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::uint32_t>::max());
                return;
            }
        } else if (name == "text" && m.kind == GStoreTokenKind::real) {
            once(m.hasText, name, at);
            return word(m.realText, "a real's text");
        } else if (name == "tag" && binary &&
                   (m.kind == GStoreTokenKind::integer || m.kind == GStoreTokenKind::real)) {
            once(m.hasTag, name, at);
            // Kept in the slot for an array's type, which is free as this field is an integer or a
            // real. A tag of 200 becomes "200", and tagOf() makes it 200 again.
            m.type = std::to_string(integer("a value's tag", 0, 255));
            return;
        } else if (name == "bits" && binary && m.kind == GStoreTokenKind::real) {
            once(m.hasBits, name, at);
            return word(m.text, "a real's bits");
        } else if (name == "ref" && carriesReference(m.kind)) {
            once(m.hasRef, name, at);
            m.refs[0] = static_cast<std::uint32_t>(
                integer("a store number", 0, std::numeric_limits<std::uint32_t>::max()));
            return;
        } else if (name == "mode" && carriesMode(m.kind)) {
            once(m.hasMode, name, at);
            m.modes[0] = static_cast<std::uint8_t>(integer("a mode", 0, 255));
            return checkMode(m.modes[0], m.kind, at);
        } else if (name == "key" && m.kind == GStoreTokenKind::hashItem) {
            once(m.hasKey, name, at);
            m.integer = integer("a hash key", std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max());
            return;
        } else if (name == "valueRef" && m.kind == GStoreTokenKind::mapItem) {
            once(m.hasValueRef, name, at);
            m.refs[1] = static_cast<std::uint32_t>(
                integer("a store number", 0, std::numeric_limits<std::uint32_t>::max()));
            return;
        } else if (name == "valueMode" &&
                   (m.kind == GStoreTokenKind::mapItem || m.kind == GStoreTokenKind::map)) {
            once(m.hasValueMode, name, at);
            m.modes[1] = static_cast<std::uint8_t>(integer("a mode", 0, 255));
            return checkMode(m.modes[1], m.kind, at);
        } else if (name == "type" && m.kind == GStoreTokenKind::valueArray) {
            once(m.hasType, name, at);
            return word(m.type, "an array's type");
        } else if (name == "count" && opensItems(m.kind)) {
            once(m.hasCount, name, at);
            m.integer = integer("a count", 0, std::numeric_limits<std::uint32_t>::max());
            return;
        } else if (name == "flag" && m.kind == GStoreTokenKind::map) {
            once(m.hasFlag, name, at);
            m.flag = in_.boolean();
            if (m.flag && !binary) in_.fail(at, "a text store's map has no flag");
            return;
        } else if (known(name)) {
            in_.fail(at, "a " + std::string(tokenKindName(m.kind)) + " in a " +
                             (binary ? "binary" : "text") + " store has no \"" + name + "\"");
        }
        // Members a later layout adds are passed over.
        in_.skipValue();
    }

    // The member names of this layout other than "kind" and "items", which field() handles itself.
    // A member added to the layout belongs here too, or a misplaced one would be skipped as if it
    // were unknown.
    static bool known(std::string_view name) {
        for (const std::string_view member : {"value", "text", "tag", "bits", "ref", "mode", "key",
                                              "valueRef", "valueMode", "type", "count", "flag"})
            if (name == member) return true;
        return false;
    }

    static bool carriesReference(GStoreTokenKind kind) {
        return kind == GStoreTokenKind::reference || kind == GStoreTokenKind::collectionItem ||
               kind == GStoreTokenKind::hashItem || kind == GStoreTokenKind::mapItem;
    }

    // Value arrays are the one container without a mode; everything that holds a reference has
    // one.
    static bool carriesMode(GStoreTokenKind kind) {
        return carriesReference(kind) || kind == GStoreTokenKind::referenceArray ||
               kind == GStoreTokenKind::collection || kind == GStoreTokenKind::hash ||
               kind == GStoreTokenKind::map;
    }

    /// Bits the store cannot show would be dropped on the way out without a word.
    void checkMode(std::uint8_t mode, GStoreTokenKind kind, const JsonPlace& at) {
        // The mask depends on the source format and, in binary, on the kind: a map has its own,
        // the other kinds share the one for references. The test finds bits set in `mode` outside
        // the mask.
        std::uint8_t shown = kTextModeMask;
        if (source_ == GStoreFormat::binary)
            shown = kind == GStoreTokenKind::map ? static_cast<std::uint8_t>(kContainerModeMask)
                                                 : static_cast<std::uint8_t>(kReferenceModeMask);
        if ((mode & ~shown) != 0)
            in_.fail(at, "mode " + std::to_string(mode) + " has bits a " +
                             (source_ == GStoreFormat::binary ? "binary" : "text") +
                             " store does not show (it shows " + std::to_string(shown) + ")");
    }

    // Fails with the field's place and kind when a needed member was not given. The defaults in
    // FieldMembers cannot show that by themselves, as zero is a valid value; hence the separate
    // flags.
    void require(bool present, const FieldMembers& m, std::string_view what) {
        if (!present)
            in_.fail(m.at, "a field of kind \"" + std::string(tokenKindName(m.kind)) + "\" needs " +
                               std::string(what));
    }

    /// The token a field or item stands for, from its members.
    void build(FieldMembers& m, GStoreTokenKind container, std::uint8_t arrayTag) {
        const bool binary = source_ == GStoreFormat::binary;
        // Started afresh, so nothing of the previous token, such as a text or a mode, can leak
        // into this one.
        token_ = GStoreToken{};
        token_.kind = m.kind;
        if (binary) token_.tag = binaryTagOf(m.kind);
        const bool inArray = container == GStoreTokenKind::valueArray;
        switch (m.kind) {
            case GStoreTokenKind::integer:
            case GStoreTokenKind::character:
                require(m.hasValue, m, "\"value\"");
                token_.integer = m.integer;
                break;
            case GStoreTokenKind::real:
                if (binary) {
                    require(m.hasValue || m.hasBits, m, "\"value\" or \"bits\"");
                    // In a binary store the image wins over "value" when both are given. It is
                    // also the way for reals JSON has no number for, such as NaN.
                    token_.real = m.hasBits ? image(m, inArray ? arrayTag : tagOf(m)) : m.real;
                } else {
                    require(m.hasText, m, "\"text\", its digits");
                    // In a text store the digits are the source: the number is parsed from them,
                    // and "value" is not used.
                    token_.real = parseReal(m.realText, m.at, "a real's text");
                    token_.text = m.realText;
                }
                break;
            case GStoreTokenKind::string:
                require(m.hasValue, m, "\"value\"");
                token_.text = m.text;
                break;
            case GStoreTokenKind::hashItem:
                require(m.hasKey, m, "\"key\"");
                token_.integer = m.integer;
                // A hash item is a key plus a reference with its mode, so the rest is shared with
                // plain references.
                [[fallthrough]];
            case GStoreTokenKind::reference:
            case GStoreTokenKind::collectionItem:
                require(m.hasRef && m.hasMode, m, "\"ref\" and \"mode\"");
                token_.number = m.refs[0];
                token_.mode = m.modes[0];
                break;
            case GStoreTokenKind::mapItem:
                require(m.hasRef && m.hasMode && m.hasValueRef && m.hasValueMode, m,
                        "\"ref\", \"mode\", \"valueRef\" and \"valueMode\"");
                token_.number = m.refs[0];
                token_.mode = m.modes[0];
                token_.valueNumber = m.refs[1];
                token_.valueMode = m.modes[1];
                break;
            default:
                break;
        }
        // Tokens of a text store carry no tag, so the array letter passed along in `arrayTag` is
        // not used for its elements.
        if (!binary) return;
        if (m.kind == GStoreTokenKind::integer || m.kind == GStoreTokenKind::real) {
            // An element has no tag of its own in the array, so it is derived from the array's
            // tag. A value outside an array must bring its tag along.
            if (inArray) {
                token_.tag = binaryElementTag(arrayTag);
                token_.arrayType = static_cast<char>(arrayTag);
            } else {
                require(m.hasTag, m, "its binary \"tag\"");
                token_.tag = tagOf(m);
            }
        }
    }

    static std::uint8_t tagOf(const FieldMembers& m) {
        // member() stored a number from 0 to 255, so the cast loses nothing.
        return static_cast<std::uint8_t>(std::stoi(m.type));
    }

    /// A binary real from its image: 8 hex digits for a float, 16 for a double.
    double image(const FieldMembers& m, std::uint8_t tag) {
        // The tag decides the width: the float tags take 8 digits, and other tags are read as a
        // double of 16. For a float, "3f800000" gives 1.0.
        const bool isFloat = tag == kFloatTag || tag == kFloatArrayTag;
        const std::size_t digits = isFloat ? 8 : 16;
        std::uint64_t bits = 0;
        const auto result = std::from_chars(m.text.data(), m.text.data() + m.text.size(), bits, 16);
        // The digit count keeps the number within 64 bits. from_chars would accept upper-case
        // digits as well, so the last test refuses "3F800000" and leaves one spelling for each
        // image.
        if (m.text.size() != digits || result.ptr != m.text.data() + m.text.size() ||
            m.text.find_first_not_of("0123456789abcdef") != std::string::npos)
            in_.fail(m.at, "a " + std::string(isFloat ? "float" : "double") + "'s bits are " +
                               std::to_string(digits) + " lower-case hex digits");
        if (isFloat) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        return std::bit_cast<double>(bits);
    }

    // Sends the opening token, the items and the end of a container. The count is part of the
    // opening token and goes out before the items are seen, so it is compared with them while they
    // are read.
    void items(FieldMembers& m, const JsonPlace& at) {
        const bool binary = source_ == GStoreFormat::binary;
        token_ = GStoreToken{};
        token_.kind = m.kind;
        if (binary) token_.tag = binaryTagOf(m.kind);
        require(m.hasCount, m, "\"count\"");
        // member() limited the count to 32 bits, so the cast keeps its value.
        token_.count = static_cast<std::uint32_t>(m.integer);
        std::uint8_t arrayTag = 0;
        if (m.kind == GStoreTokenKind::valueArray) {
            require(m.hasType, m, "\"type\"");
            if (binary) {
                unsigned tag = 0;
                const auto result =
                    std::from_chars(m.type.data(), m.type.data() + m.type.size(), tag);
                // In a binary store the type is the array's tag in decimal. The limit of 255 is
                // tested before the width: cast to 8 bits first, 256 would turn into 0 and be
                // judged as another tag.
                if (result.ptr != m.type.data() + m.type.size() || m.type.empty() || tag > 255 ||
                    binaryElementWidth(static_cast<std::uint8_t>(tag)) == 0)
                    in_.fail(m.at, "array type \"" + m.type + "\" is no binary array tag");
                arrayTag = static_cast<std::uint8_t>(tag);
            } else {
                if (m.type.size() != 1)
                    in_.fail(m.at, "array type \"" + m.type + "\" is no letter");
                arrayTag = static_cast<std::uint8_t>(m.type[0]);
            }
            // The field() calls below get the same value as `arrayTag`, from which build() derives
            // the elements' tags.
            token_.arrayType = static_cast<char>(arrayTag);
            if (binary) token_.tag = arrayTag;
        } else {
            // Each container other than a value array holds references and has a mode.
            require(m.hasMode, m, "\"mode\"");
            token_.mode = m.modes[0];
        }
        if (m.kind == GStoreTokenKind::map) {
            require(m.hasValueMode, m, "\"valueMode\"");
            if (binary) require(m.hasFlag, m, "\"flag\"");
            token_.valueMode = m.modes[1];
            token_.mapFlag = m.flag;
        }
        // Copied out because every item resets token_ for its own use, and the count is needed
        // until the end.
        const std::uint32_t count = token_.count;
        const GStoreTokenKind kind = m.kind;
        emit(m.at);
        std::uint64_t seen = 0;
        array("the items", [&] {
            // Tested before the item is read, so a surplus item is not written. With a count of 2
            // the third item fails here, while a single item fails after the array.
            if (seen == count) in_.failHere("more items than the count " + std::to_string(count));
            ++seen;
            field(kind, arrayTag);
        });
        if (seen != count)
            in_.fail(at,
                     std::to_string(seen) + " items where the count is " + std::to_string(count));
        // Sent for an empty container as well: a count of 0 gives the opening token followed
        // directly by this one.
        emitKind(GStoreTokenKind::containerEnd, at);
    }

    JsonInput& in_;
    std::string_view to_;
    const std::function<GStoreSink&(GStoreFormat, bool)>& openSink_;
    // Empty until start() runs.
    std::unique_ptr<TokenStoreWriter> writer_;
    GStoreFormat source_ = GStoreFormat::text;
    // A text store's line ends; what a file written in text mode has unless the dump says.
    bool crlf_ = true;
    // The one token that is filled, sent and reset over and over. Each user starts by resetting
    // it.
    GStoreToken token_;
    std::uint32_t records_ = 0;
    std::string key_;
    std::string text_;
    std::string number_;
    std::string scratch_;
    std::string nameSpace_;
    std::string tag_;
    // The namespace of the class entry before, compared only from a record's second entry on.
    std::string previousNamespace_;
};

}  // namespace

// The sink that `openSink` returns is written to until this call ends and must live that long. The
// importer is a temporary, so its writer is gone when the result is returned.
bool importStore(JsonInput& input, std::string_view to,
                 const std::function<GStoreSink&(GStoreFormat, bool)>& openSink) {
    return Importer(input, to, openSink).run();
}

// Returns 0 once the output is committed and 1 after writing one diagnostic line. Errors in the
// JSON are reported as name:line:column, the others with the name of the file concerned.
int importStoreFile(const std::string& input, const std::string& output, std::string_view to,
                    std::ostream& diagnostics, std::string_view program) {
    const bool standardInput = input == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        diagnostics << program << ": " << input << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    // Closes the input on every way out, including the early returns below, but leaves standard
    // input open, as it was not opened here.
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) ::close(fd);
        }
    } closer{fd, !standardInput};
    // A type of its own for a failed open of the output, so the handlers can tell it from a
    // std::system_error, which is reported under the input's name.
    struct OutputFault {
        int code;
    };
    // Declared outside the try block: the sink has to outlive the importer's writer, and the file
    // is needed again for commit(). It stays null until the header's fields are reached.
    std::unique_ptr<GOutputFile> file;
    const auto openSink = [&](GStoreFormat, bool crlf) -> GStoreSink& {
        // Text mode is what turns line feeds into carriage return and line feed.
        file = std::make_unique<GOutputFile>(output, crlf ? "w" : "wb");
        if (file->error() != 0) throw OutputFault{file->error()};
        return file->sink();
    };
    const std::string name = standardInput ? "<stdin>" : input;
    bool written = false;
    try {
        JsonInput json(fd);
        written = importStore(json, to, openSink);
    } catch (const JsonInputError& error) {
        diagnostics << name << ':' << error.line() << ':' << error.column()
                    << ": error: " << error.what() << '\n';
        return 1;
    } catch (const OutputFault& fault) {
        diagnostics << program << ": " << output << ": " << std::strerror(fault.code) << '\n';
        return 1;
    } catch (const std::system_error& error) {
        diagnostics << program << ": " << name << ": " << error.code().message() << '\n';
        return 1;
    }
    if (!written) {
        // `file` is set here: importStore() returns a value only after the header was read and the
        // sink opened. A sink without an error code still gets a message.
        const int code = file->sink().error();
        diagnostics << program << ": " << output << ": "
                    << (code != 0 ? std::strerror(code) : "write failed") << '\n';
        return 1;
    }
    // Reached only when the whole dump was accepted and written; the error returns above leave
    // commit() uncalled. Its own failure is reported too, so 0 is not returned for an output that
    // was not committed.
    if (const int error = file->commit(); error != 0) {
        diagnostics << program << ": " << output << ": " << std::strerror(error) << '\n';
        return 1;
    }
    return 0;
}

}  // namespace orv::storetool
