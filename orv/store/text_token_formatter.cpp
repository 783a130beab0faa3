#include "orv/store/text_token_formatter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>

#include "orv/store/detail/binary_layout.h"
#include "orv/store/detail/number_text.h"
#include "orv/store/detail/token_cursor.h"

namespace orv {

namespace {

using detail::NumberText;
using detail::TokenCursor;

using detail::kCountedBit;
using detail::kNotifyOnReleaseBit;
using detail::kPropagateBit;

// A map proper shows both of its modes as propagating, whatever else they carry.
constexpr std::uint8_t mapMarkerMode(std::uint8_t mode) {
    return static_cast<std::uint8_t>((mode & (kCountedBit | kNotifyOnReleaseBit)) | kPropagateBit);
}

// The escape of a byte that a reader could not take literally inside quotes or apostrophes;
// empty for the bytes written as they are, the apostrophe among them.
constexpr std::string_view escapeOf(std::uint8_t byte) {
    switch (byte) {
        case 0x00:
            return "\\0";
        case 0x01:
            return "\\1";
        case 0x07:
            return "\\a";
        case 0x08:
            return "\\b";
        case 0x09:
            return "\\t";
        case 0x0A:
            return "\\n";
        case 0x0B:
            return "\\v";
        case 0x0C:
            return "\\f";
        case 0x0D:
            return "\\r";
        case 0x22:
            return "\\\"";
        case 0x3F:
            return "\\?";
        case 0x5C:
            return "\\\\";
        default:
            return {};
    }
}

// The character after the backslash for each byte that `escapeOf` changes, zero for the bytes
// written as they are: a table, so that the scan neither branches on the byte nor copies a text.
constexpr std::array<char, 256> kEscapeLetter = [] {
    std::array<char, 256> letters{};
    for (std::size_t byte = 0; byte < letters.size(); ++byte) {
        const std::string_view escape = escapeOf(static_cast<std::uint8_t>(byte));
        letters[byte] = escape.empty() ? '\0' : escape[1];
    }
    return letters;
}();

// Room a token needs for its parts: a marker is at most two characters, a 32-bit number at
// most eleven, any number text at most `kMostNumberText`.
constexpr std::size_t kMostMarker = 2;
constexpr std::size_t kMostInteger = TokenCursor::kMostDecimal;
constexpr std::size_t kMostNumberText = 32;

// An escaped byte takes at most two characters.
constexpr std::size_t mostEscaped(std::size_t length) {
    return 2 * length;
}

// The mode a reference shows: "&" counted and propagating, "!" counted, "^" propagating, "@"
// neither; an "a" after it marks a notification on release.
void putMarker(TokenCursor& token, std::uint8_t mode) noexcept {
    const bool counted = (mode & kCountedBit) != 0;
    const bool propagate = (mode & kPropagateBit) != 0;
    if (counted) token.put(propagate ? '&' : '!');
    if (!counted) token.put(propagate ? '^' : '@');
    if ((mode & kNotifyOnReleaseBit) != 0) token.put('a');
}

void putItemNumber(TokenCursor& token, std::uint8_t mode, std::uint32_t number) noexcept {
    putMarker(token, mode);
    token.putDecimal(number);
}

// Whether any of the eight bytes in `word` may need an escape: no false negatives, and the
// rare false positive (a byte from 0x02 to 0x06, or a borrow) only sends the word to the byte
// test. Most label texts need no escape at all, and a word at a time is what keeps scanning
// them from costing more than copying them.
bool mayNeedEscape(std::uint64_t word) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t belowControls = (word - kOnes * 0x0E) & ~word & kHighs;
    return (belowControls | hasZeroByte(word ^ (kOnes * '"')) | hasZeroByte(word ^ (kOnes * '?')) |
            hasZeroByte(word ^ (kOnes * '\\'))) != 0;
}

// One byte as it goes between quotes or apostrophes, a zero byte escaped like any other.
void putEscapedByte(TokenCursor& token, std::uint8_t byte) noexcept {
    const char letter = kEscapeLetter[byte];
    if (letter == '\0') {
        token.put(static_cast<char>(byte));
        return;
    }
    token.put('\\');
    token.put(letter);
}

// Copies the runs between escaped bytes whole; a zero byte ends the text, as the text store's
// strings end there.
void putEscapedText(TokenCursor& token, std::string_view text) noexcept {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last few bytes of a text of a word or more are tested as the word that ends it,
        // bytes already tested included.
        const std::size_t wordAt = text.size() - at >= kWord ? at : text.size() - kWord;
        if (text.size() >= kWord) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + wordAt, kWord);
            if (!mayNeedEscape(word)) {
                at = wordAt + kWord;
                continue;
            }
        }
        for (const std::size_t stop = std::min(at + kWord, text.size()); at < stop; ++at) {
            const auto byte = static_cast<std::uint8_t>(text[at]);
            const char letter = kEscapeLetter[byte];
            if (letter == '\0') continue;
            token.put(text.substr(run, at - run));
            if (byte == 0) return;
            putEscapedByte(token, byte);
            run = at + 1;
        }
    }
    token.put(text.substr(run));
}

}  // namespace

void GTextTokenFormatter::beginStore() {
    // Every store starts as the first one does: "BEGIN_DATA", two blanks, the version. The state
    // the previous store ended in (no blank after its last record) must not take one away.
    emitText("BEGIN_DATA ", false);
}

void GTextTokenFormatter::endStore() {
    emitText("END_DATA", noSpace_);
}

void GTextTokenFormatter::classHeader(std::string_view nameSpace, std::string_view name,
                                      std::uint16_t version) {
    const bool cut = detail::SinkWriter::isCut(nameSpace) || detail::SinkWriter::isCut(name);
    nameSpace = detail::SinkWriter::headerText(nameSpace);
    name = detail::SinkWriter::headerText(name);
    TokenCursor token = startToken(nameSpace.size() + name.size() + 3 + kMostInteger);
    if (!nameSpace.empty()) {
        token.put('[');
        token.put(nameSpace);
        token.put(']');
    }
    token.put(name);
    token.put(':');
    token.putDecimal(version);
    emit(token, false);
    if (cut) writer_.markFailed();
}

void GTextTokenFormatter::classSeparator() {
    emitText("-", true);
}

void GTextTokenFormatter::beginFields() {
    emitText("::", true);
}

void GTextTokenFormatter::endRecord() {
    emitText(";\n", true);
}

void GTextTokenFormatter::endHeader() {
    emitText("\n", true);
}

void GTextTokenFormatter::putDoubleArray(std::span<const double> values) {
    putArray<GValueKind::Double>(values, [](double v) { return NumberText::doublePrecision(v); });
}

void GTextTokenFormatter::putFloatArray(std::span<const float> values) {
    putArray<GValueKind::Float>(values, [](float v) { return NumberText::singlePrecision(v); });
}

void GTextTokenFormatter::putULongArray(std::span<const std::uint32_t> values) {
    putArray<GValueKind::ULong>(values, [](std::uint32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putLongArray(std::span<const std::int32_t> values) {
    putArray<GValueKind::Long>(values, [](std::int32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putUIntArray(std::span<const std::uint32_t> values) {
    putArray<GValueKind::UInt>(values, [](std::uint32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putIntArray(std::span<const std::int32_t> values) {
    putArray<GValueKind::Int>(values, [](std::int32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putUShortArray(std::span<const std::uint16_t> values) {
    putArray<GValueKind::UShort>(values, [](std::uint16_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putShortArray(std::span<const std::int16_t> values) {
    putArray<GValueKind::Short>(values, [](std::int16_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putBoolArray(std::span<const bool> values) {
    putArray<GValueKind::Bool>(values, [](bool v) { return NumberText::integer(v ? 1 : 0); });
}

void GTextTokenFormatter::putUCharArray(std::span<const std::uint8_t> values) {
    putArray<GValueKind::UChar>(values, [](std::uint8_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putSCharArray(std::span<const std::int8_t> values) {
    putArray<GValueKind::SChar>(values, [](std::int8_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putString(std::string_view value) {
    // Room for all of it: the text ends at its first zero byte, found by the escaping scan.
    TokenCursor token = startToken(mostEscaped(value.size()) + 2);
    token.put('"');
    putEscapedText(token, value);
    token.put('"');
    emit(token, true);
}

void GTextTokenFormatter::putDouble(double value) {
    putNumberText(NumberText::doublePrecision(value).view());
}

void GTextTokenFormatter::putFloat(float value) {
    putNumberText(NumberText::singlePrecision(value).view());
}

void GTextTokenFormatter::putULong(std::uint32_t value) {
    putInteger(value);
}

void GTextTokenFormatter::putLong(std::int32_t value) {
    putInteger(value);
}

void GTextTokenFormatter::putUInt(std::uint32_t value) {
    putInteger(value);
}

void GTextTokenFormatter::putInt(std::int32_t value) {
    putInteger(value);
}

void GTextTokenFormatter::putUShort(std::uint16_t value) {
    putInteger(value);
}

void GTextTokenFormatter::putShort(std::int16_t value) {
    putInteger(value);
}

void GTextTokenFormatter::putUChar(std::uint8_t value) {
    // The apostrophe itself needs no escape: a reader takes exactly one byte between them.
    TokenCursor token = startToken(mostEscaped(1) + 2);
    token.put('\'');
    putEscapedByte(token, value);
    token.put('\'');
    emit(token, true);
}

void GTextTokenFormatter::putSChar(std::int8_t value) {
    putUChar(static_cast<std::uint8_t>(value));
}

void GTextTokenFormatter::putBool(bool value) {
    putNumberText(value ? "1" : "0");
}

void GTextTokenFormatter::putReference(std::uint8_t mode, std::uint32_t number) {
    TokenCursor token = startToken(kMostMarker + kMostInteger);
    putMarker(token, mode);
    token.putDecimal(number);
    emit(token, false);
}

void GTextTokenFormatter::openReferenceArray(std::uint32_t count, std::uint8_t mode) {
    putContainerHeader('a', count, mode);
}

void GTextTokenFormatter::closeReferenceArray() {
    emitText(")", true);
}

void GTextTokenFormatter::openCollection(std::uint32_t count, std::uint8_t mode) {
    putContainerHeader('c', count, mode);
}

void GTextTokenFormatter::closeCollection(std::uint32_t count) {
    closeContainer(count);
}

void GTextTokenFormatter::openHash(std::uint32_t count, std::uint8_t mode) {
    putContainerHeader('h', count, mode);
}

void GTextTokenFormatter::closeHash(std::uint32_t count) {
    closeContainer(count);
}

void GTextTokenFormatter::openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                                  std::uint8_t valueMode) {
    if (count == 0) {
        emitText("~", true);
        return;
    }
    TokenCursor token = startToken(1 + 2 * kMostMarker + 1 + kMostInteger + 2);
    token.put('m');
    putMarker(token, isMap ? mapMarkerMode(keyMode) : keyMode);
    putMarker(token, isMap ? mapMarkerMode(valueMode) : valueMode);
    token.put('[');
    token.putDecimal(count);
    token.put("](");
    emit(token, true);
}

void GTextTokenFormatter::closeMap(std::uint32_t count) {
    closeContainer(count);
}

void GTextTokenFormatter::openComment() {
    emitText("/* ", noSpace_);
}

void GTextTokenFormatter::commentText(std::string_view text) {
    emitText(text, noSpace_);
}

void GTextTokenFormatter::closeComment() {
    emitText(" */", noSpace_);
}

void GTextTokenFormatter::collectionItem(std::uint8_t mode, std::uint32_t number) {
    TokenCursor token = startToken(kMostMarker + kMostInteger + 1);
    putItemNumber(token, mode, number);
    token.put('~');
    emit(token, true);
}

void GTextTokenFormatter::hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) {
    TokenCursor token = startToken(2 + kMostInteger + kMostMarker + kMostInteger + 2);
    token.put('(');
    putBlank(token);
    token.putDecimal(key);
    putItemNumber(token, mode, number);
    token.put("~)");
    emit(token, true);
}

void GTextTokenFormatter::mapItem(std::uint8_t keyMode, std::uint32_t keyNumber,
                                  std::uint8_t valueMode, std::uint32_t valueNumber) {
    TokenCursor token = startToken(1 + 2 * (kMostMarker + kMostInteger) + 2);
    token.put('(');
    putItemNumber(token, keyMode, keyNumber);
    putItemNumber(token, valueMode, valueNumber);
    token.put("~)");
    emit(token, true);
}

void GTextTokenFormatter::putContainerHeader(char kind, std::uint32_t count, std::uint8_t mode) {
    // Reference arrays always show their count; an empty collection is just "~".
    if (count == 0 && kind != 'a') {
        emitText("~", true);
        return;
    }
    TokenCursor token = startToken(1 + kMostMarker + 1 + kMostInteger + 2);
    token.put(kind);
    putMarker(token, mode);
    token.put('[');
    token.putDecimal(count);
    token.put("](");
    emit(token, true);
}

template <GValueKind K, typename ValueText>
void GTextTokenFormatter::putArray(std::span<const GValueType<K>> values, ValueText valueText) {
    assert(values.size() <= std::numeric_limits<std::uint32_t>::max() &&
           "an array's count fits the store's 32 bits");
    TokenCursor token = startToken(2 + kMostInteger + 3 + values.size() * (1 + kMostNumberText));
    token.put(detail::storeValue(K).arrayLetter);
    token.put('[');
    token.putDecimal(static_cast<std::uint32_t>(values.size()));
    token.put("](");
    // The first element follows "](" directly, the others are one blank apart.
    bool first = true;
    for (const GValueType<K>& value : values) {
        if (!first) token.put(' ');
        token.put(valueText(value).view());
        first = false;
    }
    token.put(')');
    emit(token, true);
}

// The digits go straight into the buffer: no text of their own to build and copy.
template <std::integral T>
void GTextTokenFormatter::putInteger(T value) {
    TokenCursor token = startToken(1 + kMostInteger);
    putBlank(token);
    token.putDecimal(value);
    emit(token, false);
}

void GTextTokenFormatter::putNumberText(std::string_view text) {
    TokenCursor token = startToken(1 + text.size());
    putBlank(token);
    token.put(text);
    emit(token, false);
}

void GTextTokenFormatter::closeContainer(std::uint32_t count) {
    if (count == 0) {
        noSpace_ = true;
        return;
    }
    emitText(")", true);
}

void GTextTokenFormatter::emitText(std::string_view text, bool noSpaceAfter) {
    TokenCursor token = startToken(text.size());
    token.put(text);
    emit(token, noSpaceAfter);
}

}  // namespace orv
