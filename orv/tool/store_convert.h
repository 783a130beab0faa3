#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "orv/database/database.h"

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

/// Runs `orv-store convert`: reads the store `input` and replaces `output` with it in the format
/// `to` names ("text" or "binary"; empty for the other one of the input's). Gives the exit
/// code: 0, or 1 after one line "orv-store: FILE: REASON" to `diagnostics`, with `output` then
/// as it was.
int convertStore(const std::string& input, const std::string& output, std::string_view to,
                 std::ostream& diagnostics, TNProgressLine* progress = nullptr);

}  // namespace orv::storetool
