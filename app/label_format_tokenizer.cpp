#include "app/label_format_tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/byte_string.h"
#include "app/label_item.h"

namespace orv {
namespace {

/// The value of the leading decimal digits of `word`. Values past the table saturate instead of
/// wrapping, so no long number can come back as one of the table's numbers.
std::uint32_t leadingNumber(std::string_view word) noexcept {
    constexpr std::uint32_t kSaturated = INT32_MAX;
    std::uint32_t value = 0;
    for (char c : word) {
        if (!bytes::isDigit(c)) break;
        const auto digit = static_cast<std::uint32_t>(c - '0');
        if (value > (kSaturated - digit) / 10) return kSaturated;
        value = value * 10 + digit;
    }
    return value;
}

void appendNumberItem(std::string_view word, TNLabelItemArray& items) {
    const std::uint32_t number = leadingNumber(word);
    const std::uint8_t kind = number < kDigitKindTable.size() ? kDigitKindTable[number] : 0;
    // Only these two kinds carry no text; every other number item carries one blank.
    const bool textless = kind == 7 || kind == 51;
    items.append(kind, textless ? "" : " ");
}

/// The length of the word at the start of `rest`: up to a blank, tab or line feed. Tested
/// directly, since a set lookup per byte costs more than the whole rest of the tokenizer.
std::size_t wordLength(std::string_view rest) noexcept {
    std::size_t length = 0;
    while (length < rest.size()) {
        const char c = rest[length];
        if (c == ' ' || c == '\t' || c == '\n') break;
        ++length;
    }
    return length;
}

/// Takes one literal from after its opening dollar sign up to the closing one (or the end).
std::string_view takeLiteral(std::string_view rest, TNLabelItemArray& items) {
    // The text goes from the format straight into its item's slot.
    const std::string_view literal = rest.substr(0, bytes::find(rest, '$'));
    items.append(0, {literal, " "});
    rest.remove_prefix(literal.size());
    if (!rest.empty()) rest.remove_prefix(1);
    return rest;
}

std::string_view takeWord(std::string_view rest, TNLabelItemArray& items) {
    const std::string_view word = rest.substr(0, wordLength(rest));
    if (bytes::isDigit(word.front())) {
        appendNumberItem(word, items);
    } else {
        items.append(0, {"$", word, " "});
    }
    rest.remove_prefix(word.size());
    return rest;
}

}  // namespace

void ParseLabelFormat(std::string format, TNLabelItemArray& items) {
    // The copy is consumed through a view, so each byte is looked at a bounded number of times.
    std::string_view rest = bytes::trim(format);
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == '$') {
            rest = bytes::trimLeft(takeLiteral(rest.substr(1), items));
        } else if (bytes::isLetterOrDigit(c)) {
            rest = bytes::trimLeft(takeWord(rest, items));
        } else {
            rest.remove_prefix(1);
        }
    }
}

}  // namespace orv
