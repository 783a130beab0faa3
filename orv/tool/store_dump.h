#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace orv::storetool {

enum class DumpStyle { text, json };

/// Prints the store in `bytes` block by block as it is scanned: the header block, then one
/// block per record with its store number, class chain and one line (text) or one object (JSON
/// Lines) per field. Throws `GStoreError` at the first malformed token, after printing what came
/// before it.
void dumpStore(std::string_view bytes, std::ostream& out, DumpStyle style);

/// `bytes` between `quote`s: backslash, the quote, tab, line feed and carriage return by their
/// C escapes, every other byte outside 0x20..0x7e as \xHH (two digits), so a dump is plain
/// ASCII and one field never spans two lines.
std::string quotedBytes(std::string_view bytes, char quote = '"');

/// `bytes` as a JSON string. Valid UTF-8 passes through; each byte that is not part of a valid
/// UTF-8 sequence becomes the lone surrogate escape \udcXX (XX its value, 80 to ff), which no
/// valid text can produce, so the exact bytes can be recovered.
std::string jsonString(std::string_view bytes);

}  // namespace orv::storetool
