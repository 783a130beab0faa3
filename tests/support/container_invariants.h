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

// Every container checks itself (`verify()`); these are the checks as assertions, so a failure
// prints the problem.
::testing::AssertionResult checkContainer(const GAvlTree& tree);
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
