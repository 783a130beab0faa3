#pragma once

#include <ostream>
#include <string_view>

namespace orv::storetool {

/// Prints what the store in `bytes` holds: records per class, references (and how many of them
/// are null) and bytes per block kind. Throws `GStoreError` for a malformed store; nothing is
/// printed then, since counts of part of a store would mislead.
void printStats(std::string_view bytes, std::ostream& out);

/// Prints the store's object graph in Graphviz DOT as it is scanned: the header and every
/// record as nodes, every reference to a record as an edge. Throws `GStoreError` at the first
/// malformed token.
void printGraph(std::string_view bytes, std::ostream& out);

}  // namespace orv::storetool
