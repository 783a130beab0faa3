/*
 * Checks that element and node comparators order by the whole address and return exactly -1, 0 or
 * 1. A table of made-up addresses goes through the free function, a local comparator, a static one
 * and the shared node comparator, each giving the same answer. Real atoms then show that a node
 * comparator looks through a node's handle to the atom it holds. Clones are run over the same
 * table, so a copy must order as its source does.
 */
#include "orv/containers/comparator.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "orv/base/detail/never_destroyed.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/element_nodes.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::TestAtom;

using testing::HandleNode;
using testing::PointerNode;

static_assert(GElementNode<PointerNode>);
static_assert(GElementNode<HandleNode>);
// The concept must also reject a type with no element, or the two checks above would prove little.
static_assert(!GElementNode<int>);

// A comparator a container would keep as a static object must be constant-initialised.
constinit detail::NeverDestroyed<GElementComparator> staticComparator;

// The result points at no real atom, so it may be compared but never dereferenced.
const GAtom* address(std::uintptr_t value) {
    return reinterpret_cast<const GAtom*>(value);
}

struct AddressCase {
    const char* name;
    std::uintptr_t a;
    std::uintptr_t b;
    // Result for a against b; the tests negate it for the swapped order. For a = 0x100000001 and b
    // = 2 the difference is 0xFFFFFFFF, which cut to 32 bits reads as -1, while the right answer
    // is 1.
    std::int32_t expected;
};

// Pairs where a difference cut to 32 bits, or taken as a signed 64-bit value, gets the sign
// wrong.
constexpr AddressCase kAddressCases[] = {
    {"equal", 0x1000, 0x1000, 0},
    {"both null", 0, 0, 0},
    {"null below any address", 0, 0x10, -1},
    {"low 32 bits decide", 0x1010, 0x1020, -1},
    {"only high bits differ", std::uintptr_t{1} << 33, 1, 1},
    {"high bits differ, low bits equal", std::uintptr_t{2} << 32, std::uintptr_t{1} << 32, 1},
    {"low 32 bits order the other way", (std::uintptr_t{1} << 32) | 1, 2, 1},
    {"difference overflows signed", ~std::uintptr_t{0xF}, 0x10, 1},
};

TEST(ComparatorTest, EveryComparatorOrdersByFullAddress) {
    const GElementComparator elements;
    const auto& nodes = GNodeComparator<PointerNode>::instance();
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.name);
        const PointerNode nodeA{address(c.a)};
        const PointerNode nodeB{address(c.b)};
        EXPECT_EQ(compareAddresses(address(c.a), address(c.b)), c.expected);
        EXPECT_EQ(compareAddresses(address(c.b), address(c.a)), -c.expected);
        EXPECT_EQ(elements.compare(address(c.a), address(c.b)), c.expected);
        EXPECT_EQ(staticComparator.get().compare(address(c.b), address(c.a)), -c.expected);
        EXPECT_EQ(nodes.compare(nodeA, nodeB), c.expected);
        EXPECT_EQ(nodes.compare(nodeB, nodeA), -c.expected);
    }
}

TEST(ComparatorTest, NodeComparatorReadsElementHandles) {
    // A baseline, so atoms alive before this test do not upset the leak check.
    const std::int64_t liveAtStart = TestAtom::liveCount();
    {
        HandleNode first;
        HandleNode second;
        HandleNode empty;
        first.element_.assign(new TestAtom());
        second.element_.assign(new TestAtom());
        // The allocator decides which atom lies lower, so the expected sign is worked out at run
        // time.
        const std::int32_t expected = compareAddresses(first.element_.get(), second.element_.get());
        // With 0 here, swapping the operands would prove nothing.
        ASSERT_NE(expected, 0);

        const auto& nodes = GNodeComparator<HandleNode>::instance();
        EXPECT_EQ(nodes.compare(first, second), expected);
        EXPECT_EQ(nodes.compare(second, first), -expected);
        EXPECT_EQ(nodes.compare(first, first), 0);
        // An empty handle compares as the null address, below any atom.
        EXPECT_EQ(nodes.compare(empty, first), -1);
        EXPECT_EQ(&GNodeComparator<HandleNode>::instance(), &nodes) << "one shared instance";
    }
    EXPECT_EQ(TestAtom::liveCount(), liveAtStart);
}

TEST(ComparatorTest, ClonesAreNewObjectsThatOrderAlike) {
    const GElementComparator elements;
    const std::unique_ptr<GComparator> elementClone = elements.clone();
    ASSERT_NE(elementClone, nullptr);
    EXPECT_NE(elementClone.get(), &elements);
    // The clone comes back as a base pointer, so the cast checks its real type.
    EXPECT_NE(dynamic_cast<const GElementComparator*>(elementClone.get()), nullptr);

    const auto& nodes = GNodeComparator<PointerNode>::instance();
    const std::unique_ptr<GNodeOrder<PointerNode>> nodeClone = nodes.clone();
    ASSERT_NE(nodeClone, nullptr);
    EXPECT_NE(nodeClone.get(), &nodes);
    EXPECT_NE(dynamic_cast<const GNodeComparator<PointerNode>*>(nodeClone.get()), nullptr);

    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(elementClone->compare(address(c.a), address(c.b)), c.expected);
        EXPECT_EQ(nodeClone->compare(PointerNode{address(c.a)}, PointerNode{address(c.b)}),
                  c.expected);
    }
}

}  // namespace
}  // namespace orv
