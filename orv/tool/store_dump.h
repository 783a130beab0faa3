#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store_scanner.h"
#include "orv/tool/store_walker.h"

namespace orv::storetool {

enum class DumpStyle { text, json };

/// The version of the JSON layout `dump --json` writes and `import` reads; the first line says
/// it. Within one version members may only be added; a removed or changed member is a new one.
inline constexpr int kJsonLayout = 1;

/// Which records a dump shows; an empty selection shows the whole store.
struct DumpSelection {
    /// Own classes to show, by tag ("ALF", any namespace) or namespaced tag ("[TN]ALF", the
    /// namespace in any letter case); empty: every class.
    std::vector<std::string> classes;
    /// Store numbers to show; empty: every record.
    std::vector<std::uint32_t> records;
    /// Show no more than this many records and stop scanning after them.
    std::optional<std::uint64_t> head;

    bool empty() const noexcept { return classes.empty() && records.empty() && !head; }
};

/// Prints the store in `bytes` block by block as it is scanned: the header block, then one
/// block per record with its store number, class chain and one line (text) or one object (JSON
/// Lines) per field. Throws `GStoreError` at the first malformed token, after printing what came
/// before it.
///
/// With a selection, only the records it names are printed, the header only when it names
/// neither classes nor records, and the end only when the scan came to it (`head` and
/// `records` stop it once they are served). Throws `std::runtime_error` after the dump when a
/// number in `records` is past the store's last record.
void dumpStore(std::string_view bytes, std::ostream& out, DumpStyle style,
               const DumpSelection& selection = {});

/// Whether a record whose own class is `own` is one `pattern` ("TAG" or "[NS]TAG") names.
bool classMatches(std::string_view pattern, const StoreClass& own);

/// How a dump line names the record a reference points to; no namer writes "#n".
using ReferenceNamer = std::function<std::string(std::uint32_t number)>;

/// Appends the text dump's line for `token` (no line end): its indent for `depth` (1 inside a
/// container), kind and value, references named by `name` ("#0" always stands for no atom).
void appendFieldLine(std::string& out, const GStoreToken& token, int depth, GStoreFormat format,
                     const ReferenceNamer* name = nullptr);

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
