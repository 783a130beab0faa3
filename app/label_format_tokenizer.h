#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

class TNLabelItemArray;

/// The item kind of each number 0 to 10 in a label format string; other numbers give kind 0.
inline constexpr std::array<std::uint8_t, 11> kDigitKindTable = {19, 20, 21, 6,  7, 22,
                                                                 23, 1,  48, 49, 51};

/// Appends to `items` the label items of the label format string `format`, in order: a literal
/// between dollar signs becomes a text item without them, a word starting with a letter a text
/// item with a leading dollar sign, a word starting with a digit the item of its leading number;
/// any other byte is dropped. Items already in `items` are left alone. The items are counted
/// first and the block grown once to hold them all, so only that growth can throw
/// (g_error(3, "Insufficient Memory")), and then before any item is added.
void ParseLabelFormat(std::string_view format, TNLabelItemArray& items);

}  // namespace orv
