/*
 * Checks that the ordered containers keep two orders at once: the tree sorted by element address,
 * and a list that gives the iteration order. The typed tests run the same bodies on GPtrSet and
 * GPtrMultiset, with Traits covering how they treat duplicates and name a reference. Atoms are
 * written as letters in address order, so a sorted walk reads alphabetically and a list walk shows
 * where insertions went. Results are compared as strings, together with the notification log and
 * checkContainer. At the end, random operations are run against a vector that models the list.
 */
#include "orv/containers/tree/ptr_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orv/containers/tree/ptr_multiset.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// What the shared test bodies need to know of each container.
template <class Container>
struct Traits;

// A set holds an element at most once, so the atom itself is enough to name the reference
// position.
template <>
struct Traits<GPtrSet> {
    static constexpr bool duplicates = false;
    static bool insertAt(GPtrSet& set, GAtom* element, GInsertPosition where, GAtom* reference) {
        GIterator position;
        return set.insertAt(position, element, where, reference);
    }
};

// A multiset may hold the reference several times, so its insertAt wants an iterator to one
// particular node, which the adapter has to find first.
template <>
struct Traits<GPtrMultiset> {
    static constexpr bool duplicates = true;
    static bool insertAt(GPtrMultiset& set, GAtom* element, GInsertPosition where,
                         GAtom* reference) {
        GIterator position;
        GIterator at;
        if (reference != nullptr) {
            // Takes the first matching node in iteration order, the same one std::find gives in
            // the random test's model. If there is no match, the iterator stays empty, and an
            // insertion before or after it is refused.
            for (GAvlTreeNode* n = set.first(); n != nullptr; n = n->next()) {
                if (n->element().get() == reference) {
                    at = GIterator(&set, n);
                    break;
                }
            }
        }
        return set.insertAt(position, element, where, at);
    }
};

// Fixture for both container types. Test bodies work with raw pointers from make, while the
// fixture owns the containers until TearDown.
template <class Container>
class OrderedContainerTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    // The containers must go before the count is taken, since their nodes hold elements. The
    // fixture's own twelve atoms are still alive here and were alive in SetUp, so they cancel out.
    void TearDown() override {
        holds_.clear();
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked";
    }

    // The handle kept in holds_ owns the container and also keeps it open. A test that needs a
    // closed container has to create its own.
    Container* make(std::uint8_t mode = GMode::normal) {
        holds_.emplace_back(new Container(mode), GMode::normal);
        return static_cast<Container*>(holds_.back().get());
    }

    // Translates letters to atoms; a reference of 0 stands for none and is passed on as null.
    bool insertAt(Container& set, char element, GInsertPosition where, char reference = 0) {
        return Traits<Container>::insertAt(set, atoms.pick({element})[0], where,
                                           reference == 0 ? nullptr : atoms.pick({reference})[0]);
    }

    OrderedAtoms atoms{12};
    NotificationLog log;

private:
    std::vector<GAtomPtr> holds_;
    std::int64_t liveAtStart_ = 0;
};

using Containers = ::testing::Types<GPtrSet, GPtrMultiset>;
TYPED_TEST_SUITE(OrderedContainerTest, Containers);

TYPED_TEST(OrderedContainerTest, IterationFollowsInsertionNotAddresses) {
    TypeParam* set = this->make();
    for (const char c : std::string("cab"))
        this->insertAt(*set, c, GInsertPosition::appendIfAbsent);
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "cab");
    // The expected string is the same as for the forward walk, so the helper gives back its walk
    // turned round. Equal strings show that the backward links mirror the forward ones.
    EXPECT_EQ(atomNames(elementsBackwards(*set)), "cab");
    EXPECT_EQ(atomNames(elementsSorted(*set)), "abc");
    EXPECT_TRUE(checkContainer(*set));
}

TYPED_TEST(OrderedContainerTest, PositionalInsertionReportsKinds) {
    // A line gives the event, the kind of position, the element and the reference or a dash. Kind
    // 1 is the end, 2 the front, 3 after the reference and 4 before it. The containers differ at
    // the edges: putting c after the last element f is kind 1 for a set but 3 for a multiset, and
    // c before the first element b is 2 against 4. An empty line means that the insertion is
    // refused.
    struct Case {
        GInsertPosition where;
        char element;
        char reference;
        const char* setLine;
        const char* setOrder;
        const char* multisetLine;
        const char* multisetOrder;
    };
    // Start: b, d, f.
    const Case cases[] = {
        {GInsertPosition::atEnd, 'a', 0, "inserted 1 a -", "bdfa", "inserted 1 a -", "bdfa"},
        {GInsertPosition::atFront, 'e', 0, "inserted 2 e -", "ebdf", "inserted 2 e -", "ebdf"},
        {GInsertPosition::after, 'c', 'b', "inserted 3 c b", "bcdf", "inserted 3 c b", "bcdf"},
        {GInsertPosition::after, 'c', 'f', "inserted 1 c f", "bdfc", "inserted 3 c f", "bdfc"},
        {GInsertPosition::before, 'c', 'b', "inserted 2 c b", "cbdf", "inserted 4 c b", "cbdf"},
        {GInsertPosition::before, 'c', 'f', "inserted 4 c f", "bdcf", "inserted 4 c f", "bdcf"},
        // Present elements: a set moves them, a multiset adds another node.
        {GInsertPosition::atFront, 'f', 0, "inserted 2 f -", "fbd", "inserted 2 f -", "fbdf"},
        {GInsertPosition::atEnd, 'b', 0, "inserted 1 b -", "dfb", "inserted 1 b -", "bdfb"},
        {GInsertPosition::after, 'b', 'd', "inserted 3 b d", "dbf", "inserted 3 b d", "bdbf"},
        {GInsertPosition::appendIfAbsent, 'd', 0, "", "bdf", "inserted 1 d -", "bdfd"},
    };
    const bool multiset = Traits<TypeParam>::duplicates;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.element) + " at " + std::to_string(int(c.where)));
        // A new container for each case, so that every row starts from b, d, f whatever the row
        // before it did.
        TypeParam* set = this->make();
        for (const char e : std::string("bdf")) this->insertAt(*set, e, GInsertPosition::atEnd);
        this->log.lines.clear();
        // Attached after the three starting insertions, so that the log holds just the operation
        // under test.
        this->log.attach(set->observers());
        const bool inserted = this->insertAt(*set, c.element, c.where, c.reference);
        const std::string line = multiset ? c.multisetLine : c.setLine;
        EXPECT_EQ(inserted, !line.empty());
        // Comparing the whole log also shows that a set moves a present element with a single
        // inserted line: moving f to the front reports no removal.
        EXPECT_EQ(this->log.joined(), line);
        EXPECT_EQ(atomNames(elementsInOrder(*set)), multiset ? c.multisetOrder : c.setOrder);
        EXPECT_TRUE(checkContainer(*set));
    }
}

TYPED_TEST(OrderedContainerTest, PositionalInsertionKeepsTheIteratorsFlags) {
    TypeParam* set = this->make();
    for (const GInsertPosition where :
         {GInsertPosition::appendIfAbsent, GInsertPosition::atEnd, GInsertPosition::atFront}) {
        // An insertion moves the caller's iterator to the new node but must leave its direction
        // and order flags alone, or a reverse loop would turn round midway.
        GIterator position;
        position.setReverse(true);
        position.setSorted(true);
        // The position's numeric value doubles as the atom index, so each pass inserts an element
        // that is not there yet, and appendIfAbsent succeeds as well.
        ASSERT_TRUE(set->insertAt(position, this->atoms[static_cast<int>(where)], where));
        EXPECT_TRUE(position.reverse());
        EXPECT_TRUE(position.sorted());
        EXPECT_EQ(position.container(), set);
        EXPECT_EQ(position.element(), this->atoms[static_cast<int>(where)]);
    }
    // The same rule for insertAndNotify, which takes an iterator but no position. The other
    // insertion just before it goes through insertElement and does not touch this iterator.
    GIterator position;
    position.setReverse(true);
    ASSERT_TRUE(set->insertElement(this->atoms[5]).inserted);
    EXPECT_TRUE(set->insertAndNotify(position, this->atoms[6]));
    EXPECT_TRUE(position.reverse());
}

TYPED_TEST(OrderedContainerTest, RefusedInsertionsChangeNothing) {
    TypeParam* set = this->make();
    for (const char e : std::string("bd")) this->insertAt(*set, e, GInsertPosition::atEnd);
    this->log.attach(set->observers());
    // Stands on b and is handed to the refused call below, which must neither move nor empty it.
    GIterator untouched(set, set->first());
    EXPECT_FALSE(set->insertAt(untouched, nullptr, GInsertPosition::atEnd));
    // A relative position without a reference is refused. The next call names e, which is not a
    // member, and the one after it uses a value that is no known position.
    EXPECT_FALSE(this->insertAt(*set, 'c', GInsertPosition::after));
    EXPECT_FALSE(this->insertAt(*set, 'c', GInsertPosition::before, 'e'));
    EXPECT_FALSE(this->insertAt(*set, 'c', static_cast<GInsertPosition>(7)));
    EXPECT_EQ(untouched.element(), this->atoms[1]);
    EXPECT_TRUE(this->log.lines.empty());
    EXPECT_EQ(set->count(), 2u);
}

TEST(PtrSetTest, ReferenceMustBeAnotherMember) {
    OrderedAtoms atoms(4);
    GAtomPtr hold(new GPtrSet(), GMode::normal);
    auto* set = static_cast<GPtrSet*>(hold.get());
    GIterator position;
    set->insertAt(position, atoms[0], GInsertPosition::atEnd);
    GIterator kept = position;
    // An element cannot be placed relative to itself: a set would have to take the node out of the
    // list first and would lose the place it is measured from.
    EXPECT_FALSE(set->insertAt(kept, atoms[0], GInsertPosition::after, atoms[0]));
    // Here b is new but the reference c is not in the set. Both refusals must leave the iterator
    // on a's node.
    EXPECT_FALSE(set->insertAt(kept, atoms[1], GInsertPosition::after, atoms[2]));
    EXPECT_EQ(kept.node(), position.node());
    const GInsertResult again = set->insertElement(atoms[0]);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.iterator.node(), position.node()) << "code 0 reports the existing node";
}

TEST(PtrSetTest, RemovalReportsThePositionInIterationOrder) {
    OrderedAtoms atoms(4);
    GAtomPtr hold(new GPtrSet(), GMode::normal);
    auto* set = static_cast<GPtrSet*>(hold.get());
    // The list is d, b, c, a, and the removals below take its last, a middle and its first element
    // in turn.
    for (const char c : std::string("dbca")) set->insertElement(atoms.pick({c})[0]);
    NotificationLog log;
    log.attach(set->observers());
    set->removeElement(atoms[0]);  // a, the last
    set->removeElement(atoms[1]);  // b, between d and c
    GIterator first = set->begin();
    // Erasing through an iterator also empties that iterator, node and container both, so it
    // cannot be used to step on.
    set->eraseAt(first);  // d, the first
    EXPECT_EQ(first.node(), nullptr);
    EXPECT_EQ(first.container(), nullptr);
    set->insertElement(atoms[0]);
    // The list is now c, a. Though a is last once more, eraseAt reports it as kind 4 with the
    // reference c, whereas removeElement gave kind 1 and no reference for the same position.
    GIterator last(set, set->last());
    set->eraseAt(last);  // a again, now through the tree's removal
    EXPECT_EQ(log.joined(),
              "before 1 a -\nremoved 1 a -\nbefore 4 b d\nremoved 4 b d\n"
              "before 2 d -\nremoved 2 d -\ninserted 1 a -\nbefore 4 a c\nremoved 4 a c");
    EXPECT_TRUE(checkContainer(*set));
}

TEST(PtrMultisetTest, EqualElementsCountAndLeaveTogether) {
    OrderedAtoms atoms(4);
    GAtomPtr hold(new GPtrMultiset(), GMode::normal);
    auto* set = static_cast<GPtrMultiset*>(hold.get());
    for (const char c : std::string("abab")) set->insertElement(atoms.pick({c})[0]);
    EXPECT_EQ(set->countEqual(atoms[0]), 2u);
    EXPECT_EQ(atoms[0]->accessCount(), 3) << "the fixture's pin and one per node";
    // Takes out both nodes of a in one call, not just the first. The access count falls from 3 to
    // 1, the fixture's pin.
    set->removeElement(atoms[0]);
    EXPECT_EQ(set->countEqual(atoms[0]), 0u);
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "bb");
    EXPECT_EQ(atoms[0]->accessCount(), 1);
    EXPECT_TRUE(checkContainer(*set));
}

TEST(PtrMultisetTest, SwapOnlyWithAnotherMultisetAndAppendAll) {
    OrderedAtoms atoms(5);
    GAtomPtr multisetHold(new GPtrMultiset(), GMode::normal);
    GAtomPtr otherHold(new GPtrMultiset(), GMode::normal);
    GAtomPtr setHold(new GPtrSet(), GMode::normal);
    auto* multiset = static_cast<GPtrMultiset*>(multisetHold.get());
    auto* other = static_cast<GPtrMultiset*>(otherHold.get());
    auto* set = static_cast<GPtrSet*>(setHold.get());
    for (const char c : std::string("cac")) multiset->insertElement(atoms.pick({c})[0]);
    set->insertElement(atoms[4]);
    // Called on the multiset with a set as the argument, the swap is refused and both keep their
    // content, since a set could not take the second c.
    multiset->swapWith(set);
    EXPECT_EQ(atomNames(elementsInOrder(*multiset)), "cac");
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "e");
    // Called on the set, the swap does happen, and the set drops the repeated c: cac arrives as
    // ca, while the multiset receives e.
    set->swapWith(multiset);
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "ca");
    EXPECT_EQ(atomNames(elementsInOrder(*multiset)), "e");
    multiset->insertElement(atoms[3]);
    multiset->insertElement(atoms[3]);
    other->insertElement(atoms[1]);
    multiset->swapWith(other);
    EXPECT_EQ(atomNames(elementsInOrder(*multiset)), "b");
    EXPECT_EQ(atomNames(elementsInOrder(*other)), "edd");
    // The target held b and ends as edd, not bedd, so its former content is gone after this call;
    // the source keeps its own elements.
    other->appendAllTo(multiset);
    EXPECT_EQ(atomNames(elementsInOrder(*multiset)), "edd");
    // Passing the source itself or null has to leave the source as it is.
    other->appendAllTo(other);
    other->appendAllTo(nullptr);
    EXPECT_EQ(atomNames(elementsInOrder(*other)), "edd");
    EXPECT_TRUE(checkContainer(*multiset));
    EXPECT_TRUE(checkContainer(*set));
}

TYPED_TEST(OrderedContainerTest, CopyCloneAndClearKeepIterationOrder) {
    TypeParam* set = this->make();
    TypeParam* target = this->make();
    for (const char c : std::string("dbca")) this->insertAt(*set, c, GInsertPosition::atEnd);
    set->copyTo(target);
    // Copying onto itself must not clear the container before reading it.
    set->copyTo(set);
    EXPECT_EQ(atomNames(elementsInOrder(*target)), "dbca");
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "dbca");
    // The caller owns the clone, so it goes straight into a handle. Its nodes are its own, hence
    // the different root, but the list order is carried over.
    GAtomPtr cloneHold(set->clone(), GMode::normal);
    auto* clone = static_cast<TypeParam*>(cloneHold.get());
    EXPECT_EQ(atomNames(elementsInOrder(*clone)), "dbca");
    EXPECT_NE(clone->root(), set->root());
    EXPECT_TRUE(checkContainer(*clone));
    this->log.attach(set->observers());
    set->clear();
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->orderHead(), nullptr);
    EXPECT_EQ(set->orderTail(), nullptr);
    // Clearing works from the front of the list. Each removal checked here is of kind 2, from d at
    // the start to a at the end, when a is the one element left and so also the first.
    EXPECT_EQ(this->log.lines.front(), "before 2 d -");
    EXPECT_EQ(this->log.lines.back(), "removed 2 a -");
}

TYPED_TEST(OrderedContainerTest, ResortKeepsIterationOrder) {
    TypeParam* set = this->make();
    for (const char c : std::string("dbca")) this->insertAt(*set, c, GInsertPosition::atEnd);
    // The pass hands elements out in list order and gets other ones back: d->h, b->e, c->k,
    // a->f, so the sorted order changes under an unchanged list.
    ElementReader swizzle(2, this->atoms.pick("hekf"));
    // The count given equals the present one, so the elements are exchanged in place and the tree
    // has to be sorted again under the list.
    set->describeElements(4, swizzle);
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "hekf");
    EXPECT_EQ(atomNames(elementsSorted(*set)), "efhk");
    EXPECT_TRUE(checkContainer(*set));
    // The list h, e, k, f now gets h back in place of e. A set has to drop one of the two equal
    // entries and close the gap in its list, while a multiset keeps both.
    ElementReader duplicate(2, this->atoms.pick("hhkf"));
    set->describeElements(4, duplicate);
    const bool multiset = Traits<TypeParam>::duplicates;
    EXPECT_EQ(atomNames(elementsInOrder(*set)), multiset ? "hhkf" : "hkf");
    EXPECT_TRUE(checkContainer(*set));
}

TYPED_TEST(OrderedContainerTest, ContentsVisitWithAnotherCountRebuildsInSortedOrder) {
    TypeParam* set = this->make();
    for (const char c : std::string("db")) this->insertAt(*set, c, GInsertPosition::atEnd);
    ElementReader reader(1, this->atoms.pick("abc"));
    // The count 3 does not match the two elements present, so d and b are not exchanged in place;
    // the container is built anew from the three read.
    set->describeElements(3, reader);
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "abc");
    EXPECT_TRUE(checkContainer(*set));
    ElementReader emptying(1);
    // A count of 0 must reset the ends of the list as well as the tree, or the head would still
    // point to a freed node.
    set->describeElements(0, emptying);
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->orderHead(), nullptr);
}

TYPED_TEST(OrderedContainerTest, APlainVisitThatDropsAnElementReportsIt) {
    TypeParam* set = this->make();
    for (const char c : std::string("dbc")) this->insertAt(*set, c, GInsertPosition::atEnd);
    this->log.attach(set->observers());
    ElementReader plain(1, this->atoms.pick("d"));  // b and c come back empty
    set->describeElements(3, plain);
    // When b goes, d is in front of it. By the time c goes, b has already left, so c is also
    // reported after d, although it is the last element.
    EXPECT_EQ(this->log.joined(), "before 4 b d\nremoved 4 b d\nbefore 4 c d\nremoved 4 c d");
    // This reader hands back nothing for d. The element still goes, but the log stays at the four
    // lines written before.
    ElementReader quiet(4, {});
    set->describeElements(1, quiet);
    EXPECT_EQ(this->log.lines.size(), 4u) << "a non-plain pass drops silently";
    EXPECT_EQ(set->count(), 0u);
}

TYPED_TEST(OrderedContainerTest, DescribeAddsTheListEnds) {
    TypeParam* set = this->make();
    for (const char c : std::string("ba")) this->insertAt(*set, c, GInsertPosition::atEnd);
    RecordingArchive structure(1, GVisitMode::structural);
    set->describe(structure);
    // The structural visit writes both ends of the list after the tree's own part, a set as plain
    // pointers and a multiset as handles. The contents visit leaves them out, since the order of
    // the elements already gives them.
    const std::string ends = Traits<TypeParam>::duplicates ? "Handle 2 atom\nHandle 2 atom"
                                                           : "Pointer atom\nPointer atom";
    EXPECT_EQ(structure.joined(), "UChar 3\nLong 2\nLink 1 atom\n" + ends);
    RecordingArchive contents;
    set->describe(contents);
    EXPECT_EQ(contents.joined(),
              "BeginCollection 3 2\nUChar 3\nULong 2\nHandle 3 b\nHandle 3 a\nEndCollection");
}

TYPED_TEST(OrderedContainerTest, ClosingAndReopeningKeepsTheList) {
    // The pin keeps the container alive without opening it. The handle from make would hold it
    // open until TearDown, so that helper cannot be used here.
    GAtomPtr pin(new TypeParam(), GMode::pin);
    auto* set = static_cast<TypeParam*>(pin.get());
    {
        GAtomPtr open(set, GMode::normal);
        for (const char c : std::string("cab")) this->insertAt(*set, c, GInsertPosition::atEnd);
    }
    EXPECT_TRUE(isClosed(*set));
    EXPECT_EQ(atomNames(elementsInOrder(*set)), "cab");
    // The elements were open just through the container's nodes, so they close with it and stay
    // alive by the fixture's pins. Reopening the container must open them again.
    for (GAtom* atom : this->atoms.pick("abc")) EXPECT_TRUE(isClosed(*atom));
    GAtomPtr reopen(set, GMode::normal);
    for (GAtom* atom : this->atoms.pick("abc")) EXPECT_FALSE(isClosed(*atom));
    EXPECT_TRUE(checkContainer(*set));
}

/// Random operations on a container and a standard-library model of its iteration order,
/// checked completely after every step.
template <class Container>
void runRandomSequence(unsigned seed) {
    constexpr bool duplicates = Traits<Container>::duplicates;
    // Declared before the container, so that the atoms outlive the nodes that hold them.
    OrderedAtoms atoms(40);
    GAtomPtr hold(new Container(), GMode::normal);
    auto* set = static_cast<Container*>(hold.get());
    std::vector<GAtom*> model;
    // The generator's sequence is fixed by the standard, and the remainders below use it directly,
    // so a seed repeats the same operations on another platform.
    std::mt19937 random(seed);
    auto pickAtom = [&] { return atoms[random() % atoms.size()]; };
    auto position = [&](GAtom* atom) { return std::find(model.begin(), model.end(), atom); };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        GAtom* atom = pickAtom();
        const auto where = static_cast<GInsertPosition>(random() % 5);
        // Half of the draws insert; the rest are split evenly between removal by element, erasure
        // by position and the rare clear.
        switch (random() % 6) {
            case 0:
            case 1:
            case 2: {
                GAtom* reference = nullptr;
                if (where == GInsertPosition::after || where == GInsertPosition::before) {
                    // Leaves the switch, not the loop, so a skipped operation is still followed by
                    // the full check.
                    if (model.empty()) break;
                    reference = model[random() % model.size()];
                    // Besides being refused by a set, this case would break the model: erasing the
                    // atom would also erase the reference, and one past its position would lie
                    // beyond the end.
                    if (reference == atom) break;
                }
                const bool present = position(atom) != model.end();
                const bool expected =
                    duplicates || !present || where != GInsertPosition::appendIfAbsent;
                EXPECT_EQ(Traits<Container>::insertAt(*set, atom, where, reference), expected);
                if (!expected) break;
                // A set moves a present element, so the old entry goes before the target position
                // is worked out, as erasing later would invalidate it. With b, d, f and b placed
                // after d, the model becomes d, f, the position is index 1 and the result is d, b,
                // f.
                if (!duplicates && present) model.erase(position(atom));
                // The end is right for both atEnd and appendIfAbsent; the other three positions
                // replace it.
                auto at = model.end();
                if (where == GInsertPosition::atFront) at = model.begin();
                if (where == GInsertPosition::after) at = position(reference) + 1;
                if (where == GInsertPosition::before) at = position(reference);
                model.insert(at, atom);
                break;
            }
            case 3:
                set->removeElement(atom);
                // Drops every equal entry, because removeElement takes all nodes of the element
                // out of a multiset.
                std::erase(model, atom);
                break;
            case 4:
                if (!model.empty()) {
                    const std::size_t index = random() % model.size();
                    GIterator it(set, set->first());
                    for (std::size_t i = index; i > 0; --i) it.step();
                    // Unlike removeElement, this takes out one node, so the model erases by index
                    // and equal elements elsewhere stay.
                    set->eraseAt(it);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
                }
                break;
            case 5:
                // One step in 120 on average clears the container, about five times in 600 steps,
                // which leaves it time to grow in between.
                if (random() % 20 == 0) {
                    set->clear();
                    model.clear();
                }
                break;
        }
        ASSERT_TRUE(checkContainer(*set));
        ASSERT_EQ(elementsInOrder(*set), model);
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            const auto held = std::count(model.begin(), model.end(), atoms[i]);
            // One access for the fixture's pin and one for each node: an atom present twice must
            // show 3, and one that is absent 1. This catches a node that leaks its element or lets
            // go of it twice.
            ASSERT_EQ(atoms[i]->accessCount(), 1 + held) << "element access count";
        }
    }
}

TYPED_TEST(OrderedContainerTest, RandomOperationsMatchAStandardModel) {
    for (const unsigned seed : {3u, 17u, 99u}) {
        SCOPED_TRACE(seed);
        // A failed ASSERT inside returns from that function alone, so the remaining seeds still
        // run; the trace tells which seed failed.
        runRandomSequence<TypeParam>(seed);
    }
}

}  // namespace
}  // namespace orv::testing
