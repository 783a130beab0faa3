#pragma once

#include <memory>
#include <string>

#include "core/database.h"

#include "store/store_scanner.h"

namespace orv::storetool {

/// A store read fully into a database of its own.
struct LoadedStore {
    GDatabase database;
    GStoreFormat format = GStoreFormat::text;
};

/// Reads the store at `input` fully, resolving every reference and checking every count.
/// Throws `GStoreError` with the reader's message for a store it cannot read (an unknown class
/// included) and `std::system_error` for a file it cannot open or read.
std::unique_ptr<LoadedStore> loadStore(const std::string& input);

/// Writes `database` to `output` in `format` through a temporary file beside `output` that is
/// put on the device and renamed into place, so `output` is the old file or the whole new
/// store. Throws `std::system_error` with the reason of a failure; no temporary file is left.
void replaceStore(GDatabase& database, const std::string& output, GStoreFormat format);

}  // namespace orv::storetool
