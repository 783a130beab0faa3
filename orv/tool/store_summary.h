#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace orv::storetool {

/// Prints what the store in `bytes` holds: records per class, references (and how many of them
/// are null) and bytes per block kind. Throws `GStoreError` for a malformed store; nothing is
/// printed then, since counts of part of a store would mislead.
void printStats(std::string_view bytes, std::ostream& out);

/// Which part of a store's graph `printGraph` draws.
struct GraphLimits {
    /// The record the walk starts from; 0: the header, and then the records it does not reach.
    std::uint32_t root = 0;
    /// How many references away from the root a record may be; unset: any number.
    std::optional<std::uint32_t> depth;
    /// How many records are drawn at most; 0: all.
    std::uint64_t maxRecords = 50;
};

/// Prints the store's object graph in Graphviz DOT: the header and the records a breadth-first
/// walk from the root meets within `limits` as nodes, grouped in one cluster per own class and
/// labelled with the store number, the class and the first string and integer fields; every
/// reference between two drawn blocks as an edge; a note saying what was left out. Throws
/// `GStoreError` for a malformed store and `std::runtime_error` for a root that is no record.
void printGraph(std::string_view bytes, std::ostream& out, const GraphLimits& limits = {});

}  // namespace orv::storetool
