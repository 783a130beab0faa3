#include "app/label_format_tokenizer.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/byte_string.h"
#include "app/label_item.h"
#include "orv/base/error.h"

namespace orv {
namespace {

/// The most parts an item's text is made of: "$", the word and a blank.
constexpr std::size_t kMostItemParts = 3;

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

/// The item of a word that starts with a digit: the kind its leading number maps to.
template <class Emit>
void emitNumberItem(std::string_view word, Emit& emit) {
    const std::uint32_t number = leadingNumber(word);
    const std::uint8_t kind = number < kDigitKindTable.size() ? kDigitKindTable[number] : 0;
    // Only these two kinds carry no text; every other number item carries one blank.
    const bool textless = kind == 7 || kind == 51;
    emit(kind, {textless ? std::string_view() : std::string_view(" ")});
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
template <class Emit>
std::string_view takeLiteral(std::string_view rest, Emit& emit) {
    // The text goes from the format straight into its item's slot.
    const std::string_view literal = rest.substr(0, bytes::find(rest, '$'));
    emit(0, {literal, " "});
    rest.remove_prefix(literal.size());
    if (!rest.empty()) rest.remove_prefix(1);
    return rest;
}

template <class Emit>
std::string_view takeWord(std::string_view rest, Emit& emit) {
    const std::string_view word = rest.substr(0, wordLength(rest));
    if (bytes::isDigit(word.front())) {
        emitNumberItem(word, emit);
    } else {
        emit(0, {"$", word, " "});
    }
    rest.remove_prefix(word.size());
    return rest;
}

/// Hands each item of `format` to `emit` as its kind and the parts of its text, in order. Each
/// byte is looked at a bounded number of times.
template <class Emit>
void tokenize(std::string_view format, Emit& emit) {
    std::string_view rest = bytes::trim(format);
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == '$') {
            rest = bytes::trimLeft(takeLiteral(rest.substr(1), emit));
        } else if (bytes::isLetterOrDigit(c)) {
            rest = bytes::trimLeft(takeWord(rest, emit));
        } else {
            rest.remove_prefix(1);
        }
    }
}

/// Whether `text` lies in the text of one of `items`, which growing the block would move.
bool viewsAnItem(std::string_view text, const TNLabelItemArray& items) noexcept {
    const std::less<const char*> before;
    for (const TNLabelItem& item : items) {
        const char* const first = item.text.data();
        if (!before(text.data(), first) && !before(first + item.text.size(), text.data()))
            return true;
    }
    return false;
}

}  // namespace

void ParseLabelFormat(std::string_view format, TNLabelItemArray& items) {
    // A usual line is taken in one pass: its items wait here as views into the format until the
    // block is sized for all of them. A line with more items than fit is counted first instead,
    // so the block is still sized once: a line of millions of items takes no block twice its
    // size while it grows, and a short one no slots it never uses.
    struct PendingItem {  // plain fields, so that the waiting room costs nothing to set up
        std::uint8_t kind;
        std::uint8_t partCount;
        const char* partData[kMostItemParts];
        std::size_t partSize[kMostItemParts];
    };
    static_assert(std::is_trivially_default_constructible_v<PendingItem>);
    std::array<PendingItem, 32> pending;
    std::uint64_t count = 0;
    auto collect = [&](std::uint8_t kind, std::initializer_list<std::string_view> parts) {
        assert(parts.size() <= kMostItemParts && "an item's text has at most three parts");
        if (count < pending.size()) {
            PendingItem& item = pending[count];
            item.kind = kind;
            item.partCount = static_cast<std::uint8_t>(parts.size());
            std::size_t part = 0;
            for (const std::string_view text : parts) {
                item.partData[part] = text.data();
                item.partSize[part] = text.size();
                ++part;
            }
        }
        ++count;
    };
    tokenize(format, collect);
    const std::uint64_t needed = items.count() + count;
    // The count is stored in 32 bits; no block could hold more items anyway.
    if (needed > UINT32_MAX) throwInsufficientMemory();
    bool viewsStayValid = true;
    std::string ownCopy;
    if (needed > items.capacity()) {
        // Growing moves the item texts a format may view: such a format is read again from a
        // copy of its own.
        if (viewsAnItem(format, items)) {
            format = ownCopy.assign(format);
            viewsStayValid = false;
        }
        items.reserve(static_cast<std::uint32_t>(needed));
    }
    if (viewsStayValid && count <= pending.size()) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const PendingItem& item = pending[i];
            std::array<std::string_view, kMostItemParts> parts;
            for (std::size_t part = 0; part < item.partCount; ++part)
                parts[part] = std::string_view(item.partData[part], item.partSize[part]);
            items.append(item.kind, std::span(parts.data(), item.partCount));
        }
        return;
    }
    auto appendItem = [&items](std::uint8_t kind, std::initializer_list<std::string_view> parts) {
        items.append(kind, parts);
    };
    tokenize(format, appendItem);
}

}  // namespace orv
