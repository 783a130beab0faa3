/*
 * Turns store calls into text tokens and passes them to the sink writer. Most methods build their
 * token in token_ and send it with emit, while fixed pieces go straight through emitText. The
 * state that links one token to the next is noSpace_: it tells a following number whether it needs
 * a leading blank to stay apart from what precedes it. Containers are written by an open call,
 * their items and a close call, and the close must be given the same count as the open, because an
 * empty one has no brackets.
 */
#include "store/text_token_formatter.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <limits>

#include "store/detail/number_text.h"

namespace orv {

namespace {

using detail::NumberText;

// The mode bits a reader of the text store gets to see.
constexpr std::uint8_t kCountedBit = 0x01;
constexpr std::uint8_t kPropagateBit = 0x04;
constexpr std::uint8_t kNotifyOnReleaseBit = 0x08;

// A map proper shows both of its modes as propagating, whatever else they carry.
constexpr std::uint8_t mapMarkerMode(std::uint8_t mode) {
    // Bits other than these three are dropped. Mode 0x09 becomes 0x0D, shown as "&a", and mode
    // 0x00 becomes 0x04, shown as "^".
    return static_cast<std::uint8_t>((mode & (kCountedBit | kNotifyOnReleaseBit)) | kPropagateBit);
}

// The escape of a byte that a reader could not take literally inside quotes or apostrophes;
// empty for the bytes written as they are, the apostrophe among them.
constexpr std::string_view escapeOf(std::uint8_t byte) {
    switch (byte) {
        // Reached through putUChar only, since putString ends its text before the first zero byte.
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

// Which bytes `escapeOf` changes, so that a text can be copied in runs between them.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    // The index is wider than a byte: a std::uint8_t would wrap from 255 to 0 and the loop would
    // not end.
    for (std::size_t byte = 0; byte < escaped.size(); ++byte)
        escaped[byte] = !escapeOf(static_cast<std::uint8_t>(byte)).empty();
    return escaped;
}();

}  // namespace

// Hands the current noSpace_ back in, so this piece does not change whether the next number gets a
// blank.
void GTextTokenFormatter::beginStore() {
    emitText("BEGIN_DATA ", noSpace_);
}

void GTextTokenFormatter::endStore() {
    emitText("END_DATA", noSpace_);
}

void GTextTokenFormatter::classHeader(std::string_view nameSpace, std::string_view name,
                                      std::uint16_t version) {
    // Must be asked before the two texts are shortened, because afterwards neither is longer than
    // 255 bytes and the cut would go unnoticed.
    const bool cut = detail::SinkWriter::isCut(nameSpace) || detail::SinkWriter::isCut(name);
    nameSpace = detail::SinkWriter::headerText(nameSpace);
    name = detail::SinkWriter::headerText(name);
    startToken();
    // Without a namespace the brackets are left out too: "[ORV]GPtrSet:1" against "GPtrSet:1".
    if (!nameSpace.empty()) {
        token_ += '[';
        token_ += nameSpace;
        token_ += ']';
    }
    token_ += name;
    token_ += ':';
    appendNumber(version);
    // The header ends in a digit, so a number that follows needs its blank; version 1 and a value
    // 2 would otherwise run together as 12.
    emit(false);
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
    putArray("d[", values, [](double v) { return NumberText::doublePrecision(v); });
}

void GTextTokenFormatter::putFloatArray(std::span<const float> values) {
    putArray("f[", values, [](float v) { return NumberText::singlePrecision(v); });
}

// Signed and unsigned arrays of one width share their opener, so the text does not show which of
// the two was written. The same holds for "i[", "s[" and "n[".
void GTextTokenFormatter::putULongArray(std::span<const std::uint32_t> values) {
    putArray("l[", values, [](std::uint32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putLongArray(std::span<const std::int32_t> values) {
    putArray("l[", values, [](std::int32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putUIntArray(std::span<const std::uint32_t> values) {
    putArray("i[", values, [](std::uint32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putIntArray(std::span<const std::int32_t> values) {
    putArray("i[", values, [](std::int32_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putUShortArray(std::span<const std::uint16_t> values) {
    putArray("s[", values, [](std::uint16_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putShortArray(std::span<const std::int16_t> values) {
    putArray("s[", values, [](std::int16_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putBoolArray(std::span<const bool> values) {
    putArray("b[", values, [](bool v) { return NumberText::integer(v ? 1 : 0); });
}

// Array bytes are written as numbers, unlike a single byte, which putUChar puts between
// apostrophes.
void GTextTokenFormatter::putUCharArray(std::span<const std::uint8_t> values) {
    putArray("n[", values, [](std::uint8_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putSCharArray(std::span<const std::int8_t> values) {
    putArray("n[", values, [](std::int8_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putString(std::string_view value) {
    startToken();
    token_ += '"';
    // The text stops at its first zero byte, so the five bytes a, b, zero, c, d give "ab". Without
    // one, find answers npos and substr keeps everything.
    appendEscaped(value.substr(0, value.find('\0')));
    token_ += '"';
    emit(true);
}

void GTextTokenFormatter::putDouble(double value) {
    putNumberText(NumberText::doublePrecision(value).view());
}

void GTextTokenFormatter::putFloat(float value) {
    putNumberText(NumberText::singlePrecision(value).view());
}

void GTextTokenFormatter::putULong(std::uint32_t value) {
    putNumberText(NumberText::integer(value).view());
}

void GTextTokenFormatter::putLong(std::int32_t value) {
    putNumberText(NumberText::integer(value).view());
}

void GTextTokenFormatter::putUInt(std::uint32_t value) {
    putNumberText(NumberText::integer(value).view());
}

void GTextTokenFormatter::putInt(std::int32_t value) {
    putNumberText(NumberText::integer(value).view());
}

void GTextTokenFormatter::putUShort(std::uint16_t value) {
    putNumberText(NumberText::integer(value).view());
}

void GTextTokenFormatter::putShort(std::int16_t value) {
    putNumberText(NumberText::integer(value).view());
}

void GTextTokenFormatter::putUChar(std::uint8_t value) {
    // The apostrophe itself needs no escape: a reader takes exactly one byte between them.
    startToken();
    token_ += '\'';
    // A named copy, because the view passed on needs the address of a char.
    const char byte = static_cast<char>(value);
    appendEscaped(std::string_view(&byte, 1));
    token_ += '\'';
    emit(true);
}

void GTextTokenFormatter::putSChar(std::int8_t value) {
    // The cast keeps the bit pattern: -1 is written as the byte 0xFF.
    putUChar(static_cast<std::uint8_t>(value));
}

void GTextTokenFormatter::putBool(bool value) {
    putNumberText(value ? "1" : "0");
}

// The marker keeps the number apart from the token before it, so no blank is asked for. Mode 0x05
// with number 17 gives "&17"; the flag is then cleared because the token ends in a digit.
void GTextTokenFormatter::putReference(std::uint8_t mode, std::uint32_t number) {
    startToken();
    appendMarker(mode);
    appendNumber(number);
    emit(false);
}

void GTextTokenFormatter::openReferenceArray(std::uint32_t count, std::uint8_t mode) {
    putContainerHeader('a', count, mode);
}

// Needs no count: the opener writes its bracket even for an empty array, which gives "a&[0]()" for
// mode 0x05.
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

// Each side has its own marker. With count 1, key mode 0x01 and value mode 0x09 a map proper opens
// with "m&&a[1](", while the same modes with isMap false give "m!!a[1](".
void GTextTokenFormatter::openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                                  std::uint8_t valueMode) {
    if (count == 0) {
        emitText("~", true);
        return;
    }
    startToken();
    token_ += 'm';
    appendMarker(isMap ? mapMarkerMode(keyMode) : keyMode);
    appendMarker(isMap ? mapMarkerMode(valueMode) : valueMode);
    token_ += '[';
    appendNumber(count);
    token_ += "](";
    emit(true);
}

void GTextTokenFormatter::closeMap(std::uint32_t count) {
    closeContainer(count);
}

// The three comment calls leave noSpace_ as they found it, so a number after a comment is spaced
// as if the comment were not there.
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
    startToken();
    appendItemNumber(mode, number);
    token_ += '~';
    emit(true);
}

void GTextTokenFormatter::hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) {
    startToken();
    token_ += '(';
    // Nothing has been emitted since the last token, so noSpace_ still describes that one, not the
    // "(" just added. Key -7, mode 0x01 and number 5 give "(-7!5~)" after a token that set the
    // flag and "( -7!5~)" after one that did not.
    appendBlank();
    appendNumber(key);
    appendItemNumber(mode, number);
    token_ += "~)";
    emit(true);
}

// Item modes are shown as they come, without the change openMap makes for a map proper: key 3 with
// mode 0x01 and value 4 with mode 0x09 give "(!3!a4~)".
void GTextTokenFormatter::mapItem(std::uint8_t keyMode, std::uint32_t keyNumber,
                                  std::uint8_t valueMode, std::uint32_t valueNumber) {
    startToken();
    token_ += '(';
    appendItemNumber(keyMode, keyNumber);
    appendItemNumber(valueMode, valueNumber);
    token_ += "~)";
    emit(true);
}

void GTextTokenFormatter::appendBlank() {
    if (!noSpace_) token_ += ' ';
}

// Exactly one sign is written: "&" for counted and propagating, "!" for counted only, "^" for
// propagating only, "@" for neither. An "a" follows if the notify bit is set, so 0x0D gives "&a".
// Other bits leave no trace.
void GTextTokenFormatter::appendMarker(std::uint8_t mode) {
    const bool counted = (mode & kCountedBit) != 0;
    const bool propagate = (mode & kPropagateBit) != 0;
    if (counted) token_ += propagate ? '&' : '!';
    if (!counted) token_ += propagate ? '^' : '@';
    if ((mode & kNotifyOnReleaseBit) != 0) token_ += 'a';
}

// run is where the bytes not yet copied begin. For the three bytes a, quote, b the loop copies "a"
// at index 1, adds the escape and moves run to 2; the last append then copies "b". Adjacent
// escaped bytes just copy empty runs.
void GTextTokenFormatter::appendEscaped(std::string_view text) {
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Plain char may be signed, and a byte from 0x80 up would then give a negative index into
        // the table.
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (!kEscaped[byte]) continue;
        token_.append(text, run, at - run);
        token_ += escapeOf(byte);
        run = at + 1;
    }
    token_.append(text, run);
}

template <std::integral T>
void GTextTokenFormatter::appendNumber(T value) {
    token_ += NumberText::integer(value).view();
}

void GTextTokenFormatter::appendItemNumber(std::uint8_t mode, std::uint32_t number) {
    appendMarker(mode);
    appendNumber(number);
}

void GTextTokenFormatter::putContainerHeader(char kind, std::uint32_t count, std::uint8_t mode) {
    // Reference arrays always show their count; an empty collection is just "~".
    if (count == 0 && kind != 'a') {
        emitText("~", true);
        return;
    }
    startToken();
    token_ += kind;
    appendMarker(mode);
    token_ += '[';
    appendNumber(count);
    token_ += "](";
    emit(true);
}

// Gathers the whole array into one token: the values 3 and -4 from putIntArray give "i[2](3 -4)",
// and an empty span gives "i[0]()".
template <typename T, typename ValueText>
void GTextTokenFormatter::putArray(std::string_view opener, std::span<const T> values,
                                   ValueText valueText) {
    assert(values.size() <= std::numeric_limits<std::uint32_t>::max() &&
           "an array's count fits the store's 32 bits");
    startToken();
    token_ += opener;
    appendNumber(static_cast<std::uint32_t>(values.size()));
    token_ += "](";
    // The first element follows "](" directly, the others are one blank apart.
    bool first = true;
    for (const T& value : values) {
        if (!first) token_ += ' ';
        token_ += valueText(value).view();
        first = false;
    }
    token_ += ')';
    emit(true);
}

// Every single number except a quoted byte comes through here. After another number it gets a
// blank; after a token that ended in punctuation it does not.
void GTextTokenFormatter::putNumberText(std::string_view text) {
    startToken();
    appendBlank();
    token_ += text;
    emit(false);
}

void GTextTokenFormatter::closeContainer(std::uint32_t count) {
    // The opener wrote "~" and no bracket, so there is nothing to close. The flag is set as it
    // would be after ")".
    if (count == 0) {
        noSpace_ = true;
        return;
    }
    emitText(")", true);
}

void GTextTokenFormatter::startToken() noexcept {
    // Also drops what is left of a token whose building threw, for instance when the buffer could
    // not grow. That token never reached emit, so neither the sink nor noSpace_ saw it.
    token_.clear();
}

void GTextTokenFormatter::emit(bool noSpaceAfter) {
    emitText(token_, noSpaceAfter);
    token_.clear();
}

// The flag is updated even if the writer passes nothing on, so spacing does not depend on a sink
// being set.
void GTextTokenFormatter::emitText(std::string_view text, bool noSpaceAfter) {
    writer_.write(text);
    noSpace_ = noSpaceAfter;
}

}  // namespace orv
