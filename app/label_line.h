#pragma once

#include <optional>
#include <string_view>

namespace orv {

/// The parts of an input line that make a label format; views into the line.
struct TNLabelLine {
    std::string_view firstWord;
    std::string_view secondWord;
    /// The text between the first two double quotes from the second word on (to the end of the
    /// line without a closing one, the rest of the line from the second word on without any),
    /// trimmed of white space.
    std::string_view labelString;
};

/// The label format of `line`, or none when it has fewer than two words. Only a blank ends a
/// word; leading white space before each word is skipped.
std::optional<TNLabelLine> ParseLabelLine(std::string_view line) noexcept;

}  // namespace orv
