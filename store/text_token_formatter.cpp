#include "store/text_token_formatter.h"

#include <cassert>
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

}  // namespace

void GTextTokenFormatter::beginStore() {
    token_ = "BEGIN_DATA ";
    emit();
}

void GTextTokenFormatter::endStore() {
    token_ = "END_DATA";
    emit();
}

void GTextTokenFormatter::classHeader(std::string_view nameSpace, std::string_view name,
                                      std::uint16_t version) {
    nameSpace = writer_.headerText(nameSpace);
    name = writer_.headerText(name);
    if (!nameSpace.empty()) {
        token_ += '[';
        token_ += nameSpace;
        token_ += ']';
    }
    token_ += name;
    token_ += ':';
    appendNumber(version);
    noSpace_ = false;
    emit();
}

void GTextTokenFormatter::classSeparator() {
    token_ = "-";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::beginFields() {
    token_ = "::";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::endRecord() {
    token_ = ";\n";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::endHeader() {
    token_ = "\n";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::putDoubleArray(std::span<const double> values) {
    putArray("d[", values, [](double v) { return NumberText::doublePrecision(v); });
}

void GTextTokenFormatter::putFloatArray(std::span<const float> values) {
    putArray("f[", values, [](float v) { return NumberText::singlePrecision(v); });
}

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

void GTextTokenFormatter::putUCharArray(std::span<const std::uint8_t> values) {
    putArray("n[", values, [](std::uint8_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putSCharArray(std::span<const std::int8_t> values) {
    putArray("n[", values, [](std::int8_t v) { return NumberText::integer(v); });
}

void GTextTokenFormatter::putString(std::string_view value) {
    token_ += '"';
    for (const char c : value) {
        if (c == '\0') break;
        appendEscaped(static_cast<std::uint8_t>(c));
    }
    token_ += '"';
    noSpace_ = true;
    emit();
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
    token_ += '\'';
    appendEscaped(value);
    token_ += '\'';
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::putSChar(std::int8_t value) {
    putUChar(static_cast<std::uint8_t>(value));
}

void GTextTokenFormatter::putBool(bool value) {
    putNumberText(value ? "1" : "0");
}

void GTextTokenFormatter::putReference(std::uint8_t mode, std::uint32_t number) {
    appendMarker(mode);
    appendNumber(number);
    noSpace_ = false;
    emit();
}

void GTextTokenFormatter::openReferenceArray(std::uint32_t count, std::uint8_t mode) {
    appendContainerHeader('a', count, mode);
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::closeReferenceArray() {
    token_ = ")";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::openCollection(std::uint32_t count, std::uint8_t mode) {
    appendContainerHeader('c', count, mode);
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::closeCollection(std::uint32_t count) {
    closeContainer(count);
}

void GTextTokenFormatter::openHash(std::uint32_t count, std::uint8_t mode) {
    appendContainerHeader('h', count, mode);
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::closeHash(std::uint32_t count) {
    closeContainer(count);
}

void GTextTokenFormatter::openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                                  std::uint8_t valueMode) {
    noSpace_ = true;
    if (count == 0) {
        token_ = "~";
        emit();
        return;
    }
    token_ += 'm';
    appendMarker(isMap ? mapMarkerMode(keyMode) : keyMode);
    appendMarker(isMap ? mapMarkerMode(valueMode) : valueMode);
    token_ += '[';
    appendNumber(count);
    token_ += "](";
    emit();
}

void GTextTokenFormatter::closeMap(std::uint32_t count) {
    closeContainer(count);
}

void GTextTokenFormatter::openComment() {
    token_ = "/* ";
    emit();
}

void GTextTokenFormatter::commentText(std::string_view text) {
    token_ = text;
    emit();
}

void GTextTokenFormatter::closeComment() {
    token_ = " */";
    emit();
}

void GTextTokenFormatter::collectionItem(std::uint8_t mode, std::uint32_t number) {
    appendItemNumber(mode, number);
    token_ += '~';
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) {
    token_ += '(';
    appendBlank();
    appendNumber(key);
    appendItemNumber(mode, number);
    token_ += "~)";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::mapItem(std::uint8_t keyMode, std::uint32_t keyNumber,
                                  std::uint8_t valueMode, std::uint32_t valueNumber) {
    token_ += '(';
    appendItemNumber(keyMode, keyNumber);
    appendItemNumber(valueMode, valueNumber);
    token_ += "~)";
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::appendBlank() {
    if (!noSpace_) token_ += ' ';
}

void GTextTokenFormatter::appendMarker(std::uint8_t mode) {
    const bool counted = (mode & kCountedBit) != 0;
    const bool propagate = (mode & kPropagateBit) != 0;
    if (counted) token_ += propagate ? '&' : '!';
    if (!counted) token_ += propagate ? '^' : '@';
    if ((mode & kNotifyOnReleaseBit) != 0) token_ += 'a';
}

void GTextTokenFormatter::appendEscaped(std::uint8_t byte) {
    const std::string_view escape = escapeOf(byte);
    if (escape.empty()) {
        token_ += static_cast<char>(byte);
        return;
    }
    token_ += escape;
}

template <std::integral T>
void GTextTokenFormatter::appendNumber(T value) {
    token_ += NumberText::integer(value).view();
}

void GTextTokenFormatter::appendItemNumber(std::uint8_t mode, std::uint32_t number) {
    appendMarker(mode);
    appendNumber(number);
}

void GTextTokenFormatter::appendContainerHeader(char kind, std::uint32_t count, std::uint8_t mode) {
    // Reference arrays always show their count; an empty collection is just "~".
    if (count == 0 && kind != 'a') {
        token_ += '~';
        return;
    }
    token_ += kind;
    appendMarker(mode);
    token_ += '[';
    appendNumber(count);
    token_ += "](";
}

template <typename T, typename ValueText>
void GTextTokenFormatter::putArray(std::string_view opener, std::span<const T> values,
                                   ValueText valueText) {
    assert(values.size() <= std::numeric_limits<std::uint32_t>::max() &&
           "an array's count fits the store's 32 bits");
    token_ += opener;
    appendNumber(static_cast<std::uint32_t>(values.size()));
    token_ += "](";
    // The first element follows "](" directly, the others are one blank apart.
    noSpace_ = true;
    for (const T& value : values) {
        appendBlank();
        token_ += valueText(value).view();
        noSpace_ = false;
    }
    token_ += ')';
    noSpace_ = true;
    emit();
}

void GTextTokenFormatter::putNumberText(std::string_view text) {
    appendBlank();
    token_ += text;
    noSpace_ = false;
    emit();
}

void GTextTokenFormatter::closeContainer(std::uint32_t count) {
    noSpace_ = true;
    if (count == 0) return;
    token_ = ")";
    emit();
}

void GTextTokenFormatter::emit() {
    writer_.write(token_);
    token_.clear();
}

}  // namespace orv
