#include "app/label_line.h"

#include "app/byte_string.h"

namespace orv {

std::optional<TNLabelLine> ParseLabelLine(std::string_view line) noexcept {
    TNLabelLine parts;
    std::string_view rest = bytes::trimLeft(line);
    parts.firstWord = bytes::spanExcluding(rest, " ");
    if (parts.firstWord.empty()) return std::nullopt;
    rest = bytes::trimLeft(rest.substr(parts.firstWord.size()));
    parts.secondWord = bytes::spanExcluding(rest, " ");
    if (parts.secondWord.empty()) return std::nullopt;
    // The search starts at the second word itself, as the line's grammar has it.
    const std::size_t quote = bytes::find(rest, '"');
    if (quote != bytes::kNotFound) rest.remove_prefix(quote + 1);
    parts.labelString = bytes::trim(bytes::spanExcluding(rest, "\""));
    return parts;
}

}  // namespace orv
