#pragma once

#include <ostream>
#include <string_view>

#include "orv/tool/store_index.h"

namespace orv::storetool {

/// Compares two stores by where their records stand in the object graph, not by store number,
/// and prints a unified diff of their dumps to `out`, headed `--- nameA` and `+++ nameB`; each
/// record is named by its path from the header (docs/cli.md gives the notation). Prints
/// nothing and returns false when the dumps are the same, else returns true.
///
/// Records are paired breadth-first from the headers: the members by aligning the two member
/// lists on what their records hold, then each reference of a paired record with the reference
/// at the same field (and item) of its partner. The header's member lines are printed in the
/// members' alignment, scanned again as they are printed. Memory holds the two indexes, a name
/// per record and the lines of one pair of records at a time.
bool diffStores(const StoreIndex& a, const StoreIndex& b, std::string_view nameA,
                std::string_view nameB, std::ostream& out);

}  // namespace orv::storetool
