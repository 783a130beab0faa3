#pragma once

#include <string_view>

namespace orv {

/// Compiles `bytes` as the fuzz target does: the first byte holds the options (bit 0 a binary
/// store, bit 1 warnings, bits 2 and 3 both set only a check), the rest is the label list,
/// compiled in memory. Checks that the code is the one the options and findings call for, that
/// every accepted or skipped line was counted, that each diagnostic is one well-formed finding
/// line, and that the store reads back with `GStoreReader` to as many label formats as were
/// stored and writes again to the same bytes. Throws `std::logic_error` when a property fails.
void compileAutoLabelInput(std::string_view bytes);

}  // namespace orv
