#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {
class TNProgressLine;
}  // namespace orv

namespace orv::storetool {

/// What a check of a store's structure found out besides its faults.
struct StoreStructure {
    std::uint32_t records = 0;
    std::uint16_t formatVersion = 0;
    /// The first class of the store, in store order, that the program has not registered,
    /// spelled "[NAMESPACE]TAG"; empty while every class met is registered.
    std::string unregisteredClass;
};

/// Checks everything of the store in `bytes` that needs no class: its syntax; every count
/// against the bytes left; the database header against its format level (the members, the
/// stamp and the index at level 6); every class header (the first entry names its namespace,
/// and a class has the same base classes in every record); every store number within the
/// records; and, from level 4 on, every record reached from the header's references. Memory
/// grows with the records and references, never with the bytes of their values.
///
/// Fills `found` as the scan goes, so that after a throw it tells how far the classes were
/// registered. Throws `GStoreError` at the first fault, in the reader's words where the reader
/// checks the same. `progress`, when given, counts the records scanned.
void checkStoreStructure(std::string_view bytes, StoreStructure& found,
                         TNProgressLine* progress = nullptr);

}  // namespace orv::storetool
