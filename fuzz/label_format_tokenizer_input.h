#pragma once

#include <string_view>

namespace orv {

/// Tokenizes `bytes` as a label string, as the fuzz target does, and checks what every
/// tokenization keeps: each item is a text item ending in one blank, a number item of one blank,
/// or one of the two kinds without text; no item is longer than the input plus the dollar sign
/// and blank the tokenizer adds, there are no more items than input bytes, and white space
/// around the string changes nothing. Throws `std::logic_error` when a property fails.
void tokenizeLabelFormatInput(std::string_view bytes);

}  // namespace orv
