#pragma once

#include <string_view>

namespace orv {

/// What became of one input fed to the store reader.
enum class GStoreInputOutcome { rejected, read };

/// Feeds `bytes` to the store reader as the fuzz target does. A store that reads is written
/// back in its own format and read again, and must then write the same bytes a second time;
/// one that does not read must fail with `GStoreError` or `g_error`, never otherwise. Throws
/// `std::logic_error` when a property fails; leaves no atom alive.
GStoreInputOutcome readStoreInput(std::string_view bytes);

}  // namespace orv
