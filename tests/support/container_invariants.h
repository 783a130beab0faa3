#pragma once

#include <gtest/gtest.h>

#include <vector>

namespace orv {
class GAtom;
class GAvlTree;
class GHashTable;
class GPtrMap;
}  // namespace orv

namespace orv::testing {

/// Checks a tree container completely: heights and balances, parent links, the order of the
/// elements, the count, every node's tree pointer, every node's element, and for sets and
/// multisets the iteration-order list in both directions (each tree node on it exactly once).
::testing::AssertionResult checkContainer(const GAvlTree& tree);

/// Checks a hash table completely: both indices (heights, balances, parents, order, the
/// duplicate rules), the same nodes in both, counted once, every node's table pointer and
/// element.
::testing::AssertionResult checkHashTable(const GHashTable& table);

/// Checks a pointer map completely: both indices as for the hash table, unique keys unless
/// duplicates are allowed (by the key comparator), every node's key and value present and held
/// in the map's modes.
::testing::AssertionResult checkPtrMap(const GPtrMap& map);

/// The elements in iteration order (`first`, then `next`).
std::vector<GAtom*> elementsInOrder(const GAvlTree& tree);
/// The elements in iteration order, walked backwards from `last`, reversed again.
std::vector<GAtom*> elementsBackwards(const GAvlTree& tree);
/// The elements in sorted order.
std::vector<GAtom*> elementsSorted(const GAvlTree& tree);

}  // namespace orv::testing
