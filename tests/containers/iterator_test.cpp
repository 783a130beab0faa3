/*
 * Checks that an iterator's direction and order flags decide which way a set or a list is walked.
 * The bool and enum forms of the flags are held against each other over all four combinations,
 * then used on a set whose insertion and element orders differ. A walk begins at the node it is
 * given and steps until the node is null, so a test has to pick the end that suits its direction.
 * The fixture holds the sets until teardown and the tests borrow plain pointers to them.
 */
#include "orv/containers/iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/recording_archive.h"

namespace orv::testing {
namespace {

class IteratorTest : public AtomTest {
protected:
    // The sets are dropped before the base teardown runs; left to the member destructors, they
    // would still be alive during it.
    void TearDown() override {
        holds_.clear();
        AtomTest::TearDown();
    }

    /// A set holding "c a d b" in that insertion order, so its two orders differ.
    GPtrSet* makeSet() {
        holds_.emplace_back(new GPtrSet(), GMode::normal);
        auto* set = static_cast<GPtrSet*>(holds_.back().get());
        for (GAtom* element : atoms.pick("cadb")) set->insertElement(element);
        return set;
    }

    // An iterator already at a null node gives an empty string. The parameter is a GIterator by
    // value, so the caller's iterator does not move, and a list iterator passed here is walked by
    // GIterator's own step().
    static std::string walk(GIterator position) {
        std::string text;
        for (; position.node() != nullptr; position.step()) text += atomName(position.element());
        return text;
    }

    OrderedAtoms atoms{4};

private:
    std::vector<GAtomPtr> holds_;
};

TEST_F(IteratorTest, TheFlagsAreTheDirectionAndTheOrder) {
    struct Case {
        bool reverse, sorted;
        GDirection direction;
        GOrder order;
    };
    const Case cases[] = {
        {false, false, GDirection::forward, GOrder::primary},
        {true, false, GDirection::backward, GOrder::primary},
        {false, true, GDirection::forward, GOrder::secondary},
        {true, true, GDirection::backward, GOrder::secondary},
    };
    GPtrSet* set = makeSet();
    for (const Case& c : cases) {
        // The trace is two digits, reverse then sorted: "10" is backward in primary order.
        SCOPED_TRACE(std::to_string(c.reverse) + std::to_string(c.sorted));
        const GIterator named(set, set->first(), c.direction, c.order);
        const GIterator positional(set, set->first(), c.reverse, c.sorted);
        for (const GIterator* it : {&named, &positional}) {
            EXPECT_EQ(it->direction(), c.direction);
            EXPECT_EQ(it->order(), c.order);
            EXPECT_EQ(it->reverse(), c.reverse);
            EXPECT_EQ(it->sorted(), c.sorted);
        }
        // Flags are set through one pair of setters and read through the other pair, so the two
        // forms cannot drift apart. No container is needed for this.
        GIterator byFlags;
        byFlags.setReverse(c.reverse);
        byFlags.setSorted(c.sorted);
        EXPECT_EQ(byFlags.direction(), c.direction);
        EXPECT_EQ(byFlags.order(), c.order);
        GIterator byName;
        byName.setDirection(c.direction);
        byName.setOrder(c.order);
        EXPECT_EQ(byName.reverse(), c.reverse);
        EXPECT_EQ(byName.sorted(), c.sorted);
    }
    const GIterator fresh(set, set->first());
    EXPECT_EQ(fresh.direction(), GDirection::forward);
    EXPECT_EQ(fresh.order(), GOrder::primary);
}

TEST_F(IteratorTest, ASetWalksItsInsertionOrderOrItsElementOrderEitherWay) {
    struct Case {
        GDirection direction;
        GOrder order;
        const char* walked;
    };
    const Case cases[] = {
        {GDirection::forward, GOrder::primary, "cadb"},
        {GDirection::backward, GOrder::primary, "bdac"},
        {GDirection::forward, GOrder::secondary, "abcd"},
        {GDirection::backward, GOrder::secondary, "dcba"},
    };
    GPtrSet* set = makeSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.walked);
        const bool forward = c.direction == GDirection::forward;
        // The start must be the end the walk leaves from. Backward in primary order starts at
        // last(), which is b, and reads "bdac"; starting at first() would stop after c.
        GAvlTreeNode* start = c.order == GOrder::primary
                                  ? (forward ? set->first() : set->last())
                                  : (forward ? set->firstSorted() : set->lastSorted());
        EXPECT_EQ(walk(GIterator(set, start, c.direction, c.order)), c.walked);
        EXPECT_EQ(walk(GIterator(set, start, !forward, c.order == GOrder::secondary)), c.walked)
            << "the positional form walks the same way";
    }
    EXPECT_EQ(walk(set->begin()), "cadb") << "a set begins in its primary order";
}

TEST_F(IteratorTest, AListIteratorTakesADirection) {
    GAtomPtr held(new GPtrList(), GMode::normal);
    auto* list = static_cast<GPtrList*>(held.get());
    GListIterator end;
    for (GAtom* element : atoms.pick("bca")) list->insertAt(end, element, GInsertPosition::atEnd);
    EXPECT_EQ(walk(GListIterator(list, list->head(), GDirection::forward)), "bca");
    EXPECT_EQ(walk(GListIterator(list, list->tail(), GDirection::backward)), "acb");
    EXPECT_EQ(walk(GListIterator(list, list->tail(), true)), "acb");
    EXPECT_EQ(GListIterator(list, list->head()).direction(), GDirection::forward);
    // Stepped here directly instead of through walk(), so that GListIterator's step() is the one
    // called.
    GListIterator back(list, list->tail(), GDirection::backward);
    std::string stepped;
    for (; back.node() != nullptr; back.step()) stepped += atomName(back.element());
    EXPECT_EQ(stepped, "acb") << "the list's own step follows the direction too";
}

}  // namespace
}  // namespace orv::testing
