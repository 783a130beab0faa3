#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace orv::storetool {

enum class DumpStyle { text, json };

/// The version of the JSON layout `dump --json` writes and `import` reads; the first line says
/// it. Within one version members may only be added; a removed or changed member is a new one.
inline constexpr int kJsonLayout = 1;

/// Prints the store in `bytes` block by block as it is scanned: the header block, then one
/// block per record with its store number, class chain and one line (text) or one object (JSON
/// Lines) per field. Throws `GStoreError` at the first malformed token, after printing what came
/// before it.
void dumpStore(std::string_view bytes, std::ostream& out, DumpStyle style);

/// `bytes` between `quote`s: backslash, the quote, tab, line feed and carriage return by their
/// C escapes, every other byte outside 0x20..0x7e as \xHH (two digits), so a dump is plain
/// ASCII and one field never spans two lines.
std::string quotedBytes(std::string_view bytes, char quote = '"');

/// `bytes` as JSON: a string when they are valid UTF-8 (quote, backslash and control bytes
/// escaped, the rest as it is), otherwise the object {"base64":"..."} holding them in standard
/// base64 with padding. Either form parses with any strict parser and gives the exact bytes.
std::string jsonString(std::string_view bytes);

/// `bytes` in standard base64 (RFC 4648 alphabet, padded with '=').
std::string base64(std::string_view bytes);

/// Whether `bytes` are valid UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool isUtf8(std::string_view bytes);

}  // namespace orv::storetool
