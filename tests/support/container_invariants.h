#pragma once

#include <gtest/gtest.h>

#include <vector>

namespace orv {
class GAtom;
class GAvlTree;
class GHashTable;
class GPtrMap;
class GPtrList;
}  // namespace orv

namespace orv::testing {

/// Checks a tree container completely: heights and balances, parent links, the order of the
/// elements, the count, every node's tree pointer, every node's element, and for sets and
/// multisets the iteration-order list in both directions (each tree node on it exactly once).
::testing::AssertionResult checkContainer(const GAvlTree& tree);

// The keyed containers and the list check themselves (`verify()`); these are their checks as
// assertions, so a failure prints the problem.
::testing::AssertionResult checkHashTable(const GHashTable& table);
::testing::AssertionResult checkPtrMap(const GPtrMap& map);
::testing::AssertionResult checkPtrList(const GPtrList& list);
/// The list's elements from the head on.
std::vector<GAtom*> elementsInOrder(const GPtrList& list);

/// The elements in iteration order (`first`, then `next`).
std::vector<GAtom*> elementsInOrder(const GAvlTree& tree);
/// The elements in iteration order, walked backwards from `last`, reversed again.
std::vector<GAtom*> elementsBackwards(const GAvlTree& tree);
/// The elements in sorted order.
std::vector<GAtom*> elementsSorted(const GAvlTree& tree);

}  // namespace orv::testing
