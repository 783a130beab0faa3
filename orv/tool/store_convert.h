#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "orv/database/database.h"

#include "orv/store/store_error.h"
#include "orv/store/store_scanner.h"

namespace orv {
class TNProgressLine;
}  // namespace orv

namespace orv::storetool {

/// A store read fully into a database of its own.
struct LoadedStore {
    GDatabase database;
    GStoreFormat format = GStoreFormat::text;
};

/// Reads the store at `input` fully, resolving every reference and checking every count.
/// Throws `GStoreError` with the reader's message for a store it cannot read (an unknown class
/// included) and `std::system_error` for a file it cannot open or read.
/// `progress`, when given, counts the records read.
std::unique_ptr<LoadedStore> loadStore(const std::string& input,
                                       TNProgressLine* progress = nullptr);

/// Writes `database` to `output` in `format` through a temporary file beside `output` that is
/// put on the device and renamed into place, so `output` is the old file or the whole new
/// store. Throws `std::system_error` with the reason of a failure; no temporary file is left.
void replaceStore(GDatabase& database, const std::string& output, GStoreFormat format);

/// How `convert` writes a store.
enum class ConvertPath {
    /// Through the classes when each is registered (the store is read whole into a database
    /// and written again), else by the tokens when the tokens allow it.
    chosen,
    /// By the tokens alone, registered classes or not.
    tokens,
};

/// Runs `orv-store convert`: reads the store `input` and replaces `output` with it in the format
/// `to` names ("text" or "binary"; empty for the other one of the input's). A store whose
/// classes are all registered is read through them; a binary one with an unregistered class
/// (or any binary one, on the `tokens` path) is checked for its structure and written from its
/// tokens, and a text one then refused, since the text store keeps neither the ring-linked
/// mode bit nor the width of its numbers. Gives the exit code: 0, or 1 after one line
/// "PROGRAM: FILE: REASON" to `diagnostics`, with `output` then as it was.
int convertStore(const std::string& input, const std::string& output, std::string_view to,
                 std::ostream& diagnostics, TNProgressLine* progress = nullptr,
                 ConvertPath path = ConvertPath::chosen, std::string_view program = "orv-store");

/// What `verify` says of one store.
struct VerifyOutcome {
    bool ok = false;
    /// What follows "FILE: ": "ok", "ok (structure only; no class for [NS]TAG)" or the fault.
    std::string text;
};

/// Runs `orv-store verify` on one store: its structure (see `checkStoreStructure`) and, when
/// every class is registered, the whole read through the classes, whose fault is the one told
/// (so a store of registered classes gets the reader's words).
VerifyOutcome verifyStore(const std::string& input, TNProgressLine* progress = nullptr);

}  // namespace orv::storetool
