#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "orv/store/store_scanner.h"
#include "orv/store/store_sink.h"
#include "orv/tool/json_input.h"

namespace orv::storetool {

/// Reads the JSON Lines layout `dump --json` writes from `input` and writes the store it
/// describes through `TokenStoreWriter`, block by block as it is read: memory holds one field's
/// members and one value array's elements, whatever the size of the store. `to` is the format
/// to write ("text", "binary", or empty for the one the dump names); `openSink` is called once
/// the format is known, before the first byte is written, and gives where the store goes. Its
/// second argument is true for a text store whose line ends are carriage return and line feed:
/// the sink turns each line feed written into them.
/// Gives false when a write to the sink came back short.
///
/// Throws `JsonInputError` at the place of the first fault: JSON that is not strict, a layout
/// this program does not know, a member missing, of the wrong type or out of range, a count
/// that differs from its items, a record out of order, a dump without its end line, or a token
/// the target format cannot hold exactly.
bool importStore(JsonInput& input, std::string_view to,
                 const std::function<GStoreSink&(GStoreFormat, bool)>& openSink);

/// Runs `orv-store import`: reads `input` ("-": standard input) and replaces `output` with the
/// store through a temporary file, as `convert` does, so a fault leaves `output` as it was.
/// Gives the exit code: 0, or 1 after one line on `diagnostics`, "FILE:LINE:COLUMN: error:
/// MESSAGE" for a fault in the input, "PROGRAM: FILE: REASON" for a file that cannot be read
/// or written.
int importStoreFile(const std::string& input, const std::string& output, std::string_view to,
                    std::ostream& diagnostics, std::string_view program = "orv-store");

}  // namespace orv::storetool
