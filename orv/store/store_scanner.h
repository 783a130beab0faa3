#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/core/value_kind.h"
#include "orv/store/store_error.h"

namespace orv {

/// Which of the two store formats a byte string holds.
enum class GStoreFormat : std::uint8_t { text, binary };

/// What a store token is. Containers open with a token that carries their count; exactly that
/// many element or item tokens follow, then `containerEnd` (in the binary store, where nothing
/// marks the end, the scanner supplies it). An empty collection written as `~` (text) or a lone
/// byte 32 (binary) is `emptyContainer` and has no end token.
enum class GStoreTokenKind : std::uint8_t {
    beginStore,     ///< "BEGIN_DATA" or "BEGIN_ORVA"
    formatVersion,  ///< `integer` is the version
    endHeader,      ///< the database header is over (binary: before the first record or the end)
    classEntry,     ///< `nameSpace` (empty: as the entry before), `name` (the tag), `integer`
    classSeparator,
    beginFields,
    endRecord,
    endStore,  ///< "END_DATA" or "END_ORVA"; only `endOfInput` follows
    endOfInput,
    integer,         ///< `integer`, `kinds`, `width`; binary: `tag` tells the stored width and sign
    real,            ///< `real`, `kinds`, `width`; text: `text` holds the digits as written
    string,          ///< `text` holds the bytes, escapes resolved
    character,       ///< `integer` is the byte (0 to 255); `kinds`, `width`
    reference,       ///< `mode`, `number`
    referenceArray,  ///< `mode`, `count`; `count` reference tokens follow
    valueArray,      ///< `arrayType`, `elementKinds`, `count`; `count` numbers follow
    collection,      ///< `mode`, `count`; `count` collection items follow
    hash,            ///< `mode`, `count`; `count` hash items follow
    map,             ///< `mode` (key), `valueMode`, `mapFlag` (binary only), `count`
    emptyContainer,
    collectionItem,  ///< `mode`, `number`
    hashItem,        ///< `integer` is the key; `mode`, `number`
    mapItem,         ///< `mode`, `number` (key); `valueMode`, `valueNumber`
    containerEnd,
};

/// The name of a token kind, for messages and dumps.
std::string_view tokenKindName(GStoreTokenKind kind) noexcept;

/// One token of a store, as it stands in the bytes. Views point into the scanned bytes or into
/// the scanner; they stay valid until the next call of `next`.
///
/// A value token says what both formats mean by it, so that a reader needs to know neither:
/// which kinds of field it may be read into, how wide it was stored, and which mode bits its
/// references show.
struct GStoreToken {
    GStoreTokenKind kind = GStoreTokenKind::endOfInput;
    /// Byte offset of the token's first byte.
    std::uint64_t offset = 0;
    /// The binary tag the token came with; 0 in a text store and for untagged binary items.
    std::uint8_t tag = 0;
    /// Text value arrays: the opener letter (d, f, l, i, s, b, n); binary: the array's tag.
    char arrayType = 0;
    /// Reference mode bits as the store shows them, `shownModes` of them.
    std::uint8_t mode = 0;
    std::uint8_t valueMode = 0;
    bool mapFlag = false;
    /// The mode bits `mode` and `valueMode` can show in this store, for the tokens that have
    /// them: counted, propagate and notifyOnRelease in text; the four low bits in a binary
    /// reference. The other bits are 0 there and say nothing of the reference.
    std::uint8_t shownModes = 0;
    /// Values (integers, reals, characters): the kinds of field the value may be read into; none
    /// for any other token. A binary value fits the kinds of its tag. A text character fits the
    /// byte kinds; a text number outside an array any other kind, and one inside an array the
    /// kinds of the array's letter, a real only the floating ones.
    GValueKinds kinds = 0;
    std::int64_t integer = 0;
    double real = 0;
    std::uint32_t count = 0;
    std::uint32_t number = 0;
    std::uint32_t valueNumber = 0;
    /// Values: the bytes the value was stored in, its field's bits when they are as many; 0 for
    /// a text number, which has no width of its own.
    std::uint8_t width = 0;
    /// Value arrays: the kinds of field array the array may be read into; none for any other
    /// token.
    GValueKinds elementKinds = 0;
    std::string_view nameSpace;
    std::string_view name;
    std::string_view text;

    bool carries(GValueKind kind) const noexcept { return (kinds & kindBit(kind)) != 0; }
    bool carriesArrayOf(GValueKind kind) const noexcept {
        return (elementKinds & kindBit(kind)) != 0;
    }
    /// An integer or real value at the precision of `T`: a text store's digits are parsed at
    /// that precision, so that the text written from a field reads back the same; a binary
    /// value is its stored image. False when the digits do not fit `T`.
    template <std::floating_point T>
    bool realValue(T& value) const noexcept;
};

/// Splits a store into tokens with their kind, value and byte offset, checking the store's
/// syntax but knowing nothing of classes: what a reader, a dump or a statistics tool builds on.
///
/// The format is told by the first bytes. Every count is checked against the bytes left before
/// anything is built on it, so no count makes the scanner (or its caller) allocate more than the
/// input justifies. Comments in a text store are skipped. Malformed input throws `GStoreError`
/// naming the offset (text: line and column too) and what was expected.
class GStoreScanner {
public:
    /// Scans `bytes`, which must outlive the scanner. Throws `GStoreError` when they start with
    /// neither store marker.
    explicit GStoreScanner(std::string_view bytes);

    /// The format the first bytes announce; throws `GStoreError` for neither.
    static GStoreFormat detect(std::string_view bytes);

    GStoreFormat format() const noexcept { return format_; }
    /// The next token; `endOfInput` once the store is over, and again on every later call.
    const GStoreToken& next();
    /// Goes back (or ahead) to `offset`, where a scan of these bytes found a record's first
    /// class entry (or the end marker), so that a caller that kept the offsets reads one record
    /// again without scanning what stands before it. No state of a record reaches into the
    /// next, which is why this is exact. Which offsets start records only a scan from the top
    /// can tell: at any other the bytes are read as a store with them after its header would
    /// be, failing where they cannot start or go on with a record. Throws `GStoreError` at once
    /// for an offset past the end.
    void resumeAtRecord(std::uint64_t offset);
    /// The token `next` gave last.
    const GStoreToken& current() const noexcept { return token_; }
    /// Offset of the first byte not yet scanned.
    std::uint64_t position() const noexcept { return at_; }
    std::uint64_t size() const noexcept { return bytes_.size(); }

    /// An error at `offset` saying `what`, with line and column in a text store.
    [[noreturn]] void fail(std::uint64_t offset, const std::string& what) const;
    /// The error for a token of the wrong kind: "expected `expected`, found ...".
    [[noreturn]] void failExpected(const GStoreToken& found, std::string_view expected) const;
    /// The error for the token just given when it does not carry a value of `kind`, in the
    /// words of this store: what the text store writes such a value as, or a binary value's
    /// tag when it has the wrong one.
    [[noreturn]] void failExpectedValue(const GStoreToken& found, GValueKind kind) const;

private:
    enum class State : std::uint8_t { start, version, header, recordStart, entry, fields, done };
    struct Open {
        GStoreTokenKind kind = GStoreTokenKind::endOfInput;
        std::uint32_t left = 0;
        bool active = false;
        char arrayType = 0;
        GValueKinds kinds = 0;
    };

    /// A binary tag as the messages name it: "a class entry" for tag 4.
    struct NamedTag {
        std::string_view what;
        std::uint8_t tag;
    };

    /// The error at `offset` for a binary tag other than `expected` (or `alternative`, when it
    /// names one): "expected a class entry (tag 4), found tag 9", without what was found when
    /// `found` is negative. Out of line, so that the scanning paths build no message.
    [[noreturn]] void failTag(std::uint64_t offset, NamedTag expected, int found,
                              NamedTag alternative = {}) const;
    void nextText();
    void nextBinary();
    void textField();
    void textItem();
    void textClassEntry();
    void skipBlanks(bool lineEndsToo);
    bool skipComment();
    std::uint32_t textCount();
    std::int64_t textInteger(std::int64_t low, std::int64_t high, std::string_view what);
    /// A number that may be read into `kinds`: a real only into the floating ones among them.
    void textNumber(GValueKinds kinds);
    std::uint8_t textMarker();
    std::uint8_t textByte(char quote);
    void binaryField();
    void binaryItem();
    [[noreturn]] void failEndOfInput(std::string_view what) const;
    [[noreturn]] void failShort(std::uint64_t length, std::string_view what) const;
    std::uint8_t takeByte(std::string_view what);
    std::uint16_t takeU16(std::string_view what);
    std::uint32_t takeU32(std::string_view what);
    std::string_view takeBytes(std::uint64_t length, std::string_view what);
    void expectText(std::string_view literal);
    void openContainer(GStoreTokenKind kind, std::uint32_t count, std::uint64_t minBytesEach);
    void emit(GStoreTokenKind kind);
    std::uint64_t left() const noexcept { return bytes_.size() - at_; }

    std::string_view bytes_;
    std::uint64_t at_ = 0;
    std::uint64_t start_ = 0;
    GStoreFormat format_;
    State state_ = State::start;
    Open open_;
    bool endPending_ = false;
    GStoreToken token_;
    std::string scratch_;
};

}  // namespace orv
