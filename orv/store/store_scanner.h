#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    integer,         ///< `integer`; binary: `tag` tells the stored width and sign
    real,            ///< `real`; text: `text` holds the digits as written
    string,          ///< `text` holds the bytes, escapes resolved
    character,       ///< `integer` is the byte (0 to 255)
    reference,       ///< `mode`, `number`
    referenceArray,  ///< `mode`, `count`; `count` reference tokens follow
    valueArray,      ///< `arrayType`, `count`; `count` integer or real tokens follow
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
struct GStoreToken {
    GStoreTokenKind kind = GStoreTokenKind::endOfInput;
    /// Byte offset of the token's first byte.
    std::uint64_t offset = 0;
    /// The binary tag the token came with; 0 in a text store and for untagged binary items.
    std::uint8_t tag = 0;
    /// Text value arrays: the opener letter (d, f, l, i, s, b, n); binary: the array's tag.
    char arrayType = 0;
    /// Reference mode bits the store shows: text keeps counted, propagate and notifyOnRelease;
    /// binary also ringLinked.
    std::uint8_t mode = 0;
    std::uint8_t valueMode = 0;
    bool mapFlag = false;
    std::int64_t integer = 0;
    double real = 0;
    std::uint32_t count = 0;
    std::uint32_t number = 0;
    std::uint32_t valueNumber = 0;
    std::string_view nameSpace;
    std::string_view name;
    std::string_view text;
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
    /// The token `next` gave last.
    const GStoreToken& current() const noexcept { return token_; }
    /// Offset of the first byte not yet scanned.
    std::uint64_t position() const noexcept { return at_; }
    std::uint64_t size() const noexcept { return bytes_.size(); }

    /// An error at `offset` saying `what`, with line and column in a text store.
    [[noreturn]] void fail(std::uint64_t offset, const std::string& what) const;
    /// The error for a token of the wrong kind: "expected `expected`, found ...".
    [[noreturn]] void failExpected(const GStoreToken& found, std::string_view expected) const;

private:
    enum class State : std::uint8_t { start, version, header, recordStart, entry, fields, done };
    struct Open {
        GStoreTokenKind kind = GStoreTokenKind::endOfInput;
        std::uint32_t left = 0;
        bool active = false;
        char arrayType = 0;
    };

    void nextText();
    void nextBinary();
    void textField();
    void textItem();
    void textClassEntry();
    void skipBlanks(bool lineEndsToo);
    bool skipComment();
    std::uint32_t textCount();
    std::int64_t textInteger(std::int64_t low, std::int64_t high, std::string_view what);
    void textNumber();
    std::uint8_t textMarker();
    std::uint8_t textByte(char quote);
    void binaryField();
    void binaryItem();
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
