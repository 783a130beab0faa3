/*
 * Checks the two ways a tree node is tested against a search target: a key compared through a
 * given comparator, and a caller's own element probe wrapped for nodes. Both answer with a sign: 1
 * when the node's element lies before the target, so the search goes right, -1 when it lies after,
 * and 0 for a match. The key tests use made-up addresses, while the adapter test uses real atoms
 * and checks that they are all released.
 */
#include "orv/containers/probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orv/containers/comparator.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/element_nodes.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::TestAtom;

using testing::HandleNode;
using testing::PointerNode;

// The result points at no atom, so it may be compared but not dereferenced.
const GAtom* address(std::uintptr_t value) {
    return reinterpret_cast<const GAtom*>(value);
}

/// Orders elements by descending address, so a probe that used address order would be caught.
class DescendingComparator final : public GComparator {
public:
    std::unique_ptr<GComparator> clone() const override {
        return std::make_unique<DescendingComparator>(*this);
    }

protected:
    std::int32_t compareValues(const GAtom* a, const GAtom* b) const override {
        return compareAddresses(b, a);
    }
};

/// Matches elements in [low, high] and records every element it was asked about.
class RangeProbe final : public GElementProbe {
public:
    RangeProbe(const GAtom* low, const GAtom* high) : low_(low), high_(high) {}

    // Only the bounds are passed on, so a clone starts with an empty record of its own.
    std::unique_ptr<GElementProbe> clone() const override {
        return std::make_unique<RangeProbe>(low_, high_);
    }

    mutable std::vector<const GAtom*> asked;

protected:
    std::int32_t probe(const GAtom* element) const override {
        asked.push_back(element);
        // An element above the range gives -1. A null element passes this check and, with a real
        // atom as the low bound, gets 1 from the next one.
        if (compareAddresses(high_, element) < 0) return -1;
        if (compareAddresses(low_, element) > 0) return 1;
        return 0;
    }

private:
    const GAtom* low_;
    const GAtom* high_;
};

// The set bits lie above the low 32, so the keys one step away differ only there. A comparison
// that cut the address difference to 32 bits would call them all equal.
constexpr std::uintptr_t kKey = std::uintptr_t{3} << 32;

TEST(KeyProbeTest, SignsFollowTheGivenComparator) {
    struct Case {
        const char* name;
        std::uintptr_t element;
        std::int32_t ascending;  // sign with address order
    };
    const Case cases[] = {
        {"node below the key: look right", kKey - (std::uintptr_t{1} << 32), 1},
        {"node at the key: match", kKey, 0},
        {"node above the key, same low bits", kKey + (std::uintptr_t{1} << 32), -1},
        {"node without element", 0, 1},
    };
    const GElementComparator ascending;
    const DescendingComparator descending;
    const GKeyProbe<PointerNode> up(ascending, address(kKey));
    const GKeyProbe<PointerNode> down(descending, address(kKey));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointerNode node{address(c.element)};
        EXPECT_EQ(up.apply(node), c.ascending);
        EXPECT_EQ(down.apply(node), -c.ascending);
    }
}

TEST(KeyProbeTest, CloneKeepsComparatorAndKey) {
    const DescendingComparator descending;
    const GKeyProbe<PointerNode> probe(descending, address(kKey));
    const std::unique_ptr<GProbe<PointerNode>> clone = probe.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone.get(), &probe);
    const auto* copy = dynamic_cast<const GKeyProbe<PointerNode>*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The clone refers to the same comparator object, so that comparator must outlive both probes.
    EXPECT_EQ(&copy->comparator(), &descending);
    EXPECT_EQ(copy->key(), address(kKey));
    EXPECT_EQ(copy->apply(PointerNode{address(1)}), -1);
}

TEST(ElementProbeAdapterTest, RunsTheCallersProbeOnEachNodesElement) {
    const std::int64_t liveAtStart = TestAtom::liveCount();
    {
        HandleNode nodes[3];
        for (HandleNode& node : nodes) node.element_.assign(new TestAtom());
        HandleNode empty;
        const GAtom* middle = nodes[1].element_.get();
        const RangeProbe range(middle, middle);
        const GElementProbeAdapter<HandleNode> adapter(range);

        for (const HandleNode& node : nodes) {
            const GAtom* element = node.element_.get();
            SCOPED_TRACE(element == middle ? "the matching node" : "another node");
            // The heap may place the three atoms in any order, so the expected sign is computed:
            // an element below the middle one compares as -1 and must yield 1.
            EXPECT_EQ(adapter.apply(node), -compareAddresses(element, middle));
        }
        EXPECT_EQ(adapter.apply(empty), 1) << "a node without element lies below any range";
        const std::vector<const GAtom*> expectedAsked = {
            nodes[0].element_.get(), nodes[1].element_.get(), nodes[2].element_.get(), nullptr};
        EXPECT_EQ(range.asked, expectedAsked);

        const std::unique_ptr<GProbe<HandleNode>> clone = adapter.clone();
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone.get(), &adapter);
        EXPECT_EQ(clone->apply(nodes[1]), 0);
        // Four calls through the adapter and one through its clone make five in the same record,
        // so the adapter does not clone the probe it wraps.
        EXPECT_EQ(range.asked.size(), 5u) << "the clone asks the same caller's probe";
    }
    EXPECT_EQ(TestAtom::liveCount(), liveAtStart);
}

}  // namespace
}  // namespace orv
