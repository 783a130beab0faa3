/*
 * Exercises an AVL tree of reference-counted elements, and the set, multiset and member containers
 * that build on it, through changes, searches, copying, closing, archiving and self-checks. The
 * fixture supplies twelve atoms whose addresses rise with their letters, so a string such as
 * "bcefg" describes a tree's sorted content and an insertion string fixes its shape. Tests attach
 * a log to a tree's observers after the setup they want to ignore, then compare its lines, the
 * element order and the structure check with worked results. Trees are held by the fixture and
 * released before it counts live atoms.
 */
#include "orv/containers/tree/avl_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orv/containers/tree/container_member.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// Matches the elements whose addresses lie between two atoms, inclusive.
class RangeProbe : public GElementProbe {
public:
    // Both bounds belong to the range, so a probe from atoms[2] to atoms[5] matches c, d, e and f.
    RangeProbe(const GAtom* low, const GAtom* high) : low_(low), high_(high) {}
    std::unique_ptr<GElementProbe> clone() const override {
        return std::make_unique<RangeProbe>(*this);
    }

protected:
    std::int32_t probe(const GAtom* element) const override {
        // Sought items lie right of an element below the range, left of one above it.
        if (compareAddresses(element, low_) < 0) return 1;
        if (compareAddresses(element, high_) > 0) return -1;
        return 0;
    }

private:
    const GAtom* low_;
    const GAtom* high_;
};

/// Descending address order, for elements and for nodes.
class DescendingElements final : public GComparator {
public:
    std::unique_ptr<GComparator> clone() const override {
        return std::make_unique<DescendingElements>(*this);
    }

protected:
    std::int32_t compareValues(const GAtom* a, const GAtom* b) const override {
        // Swapping the arguments reverses the sign and leaves equality at 0.
        return compareAddresses(b, a);
    }
};

// Must agree with DescendingElements: one order compares elements and the other compares whole
// nodes, and a tree that linked by one and searched by a different one would miss its own
// elements.
class DescendingNodes final : public GNodeOrder<GAvlTreeNode> {
public:
    std::unique_ptr<GNodeOrder> clone() const override {
        return std::make_unique<DescendingNodes>(*this);
    }

protected:
    std::int32_t compareValues(const GAvlTreeNode& a, const GAvlTreeNode& b) const override {
        return compareAddresses(elementOf(b), elementOf(a));
    }
};

/// A tree that orders by its own comparators: the default order's shortcuts must not apply.
class DescendingTree : public GAvlTree {
public:
    // Both comparators are members returned by reference, so they live exactly as long as the
    // tree.
    const NodeOrder& nodeComparator() const override { return nodes_; }
    const GComparator& elementComparator() const override { return elements_; }

private:
    DescendingNodes nodes_;
    DescendingElements elements_;
};

class AvlTreeTest : public ::testing::Test {
protected:
    // SetUp runs after the fixture's members are constructed and TearDown before they are
    // destroyed, so the fixture's own atoms do not show up as a difference.
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    void TearDown() override {
        // The trees must go first, because elements that a test created may be kept alive by them
        // alone and would otherwise count as leaked.
        holds_.clear();
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked";
    }

    // The mode is the one in which the tree holds its elements; the fixture's own hold on the tree
    // is normal whatever is passed. The returned pointer stays valid until TearDown.
    GAvlTree* makeTree(std::uint8_t mode = GMode::normal) {
        holds_.emplace_back(new GAvlTree(mode), GMode::normal);
        return static_cast<GAvlTree*>(holds_.back().get());
    }

    /// Holds `tree` until the leak check.
    template <class Tree>
    Tree* keep(Tree* tree) {
        holds_.emplace_back(tree, GMode::normal);
        return tree;
    }

    // Inserts in the order of the letters, not in sorted order, so the string decides which
    // rotations happen.
    void insertAll(GAvlTree& tree, const std::string& letters) {
        for (GAtom* atom : atoms.pick(letters)) tree.insertElement(atom);
    }

    OrderedAtoms atoms{12};
    NotificationLog log;

private:
    std::vector<GAtomPtr> holds_;
    std::int64_t liveAtStart_ = 0;
};

TEST_F(AvlTreeTest, InsertionReportsWhereTheElementWent) {
    struct Case {
        const char* start;
        char inserted;
        const char* expected;
    };
    // Here a line carries 2 when the element becomes the first, even in an empty tree, 1 when it
    // goes after the existing ones, and 3 plus its predecessor's letter when it lands between two
    // others. Inserting b into "ac" therefore logs "3 b a".
    const Case cases[] = {
        {"", 'b', "inserted 2 b -"},    {"b", 'c', "inserted 1 c -"},
        {"bc", 'a', "inserted 2 a -"},  {"ac", 'b', "inserted 3 b a"},
        {"acd", 'b', "inserted 3 b a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + std::string(1, c.inserted));
        GAvlTree* tree = makeTree();
        insertAll(*tree, c.start);
        // The log is shared by the cases, so lines from the previous one must go before the next
        // comparison.
        log.lines.clear();
        log.attach(tree->observers());
        const GInsertResult result = tree->insertElement(atoms.pick({c.inserted})[0]);
        EXPECT_TRUE(result.inserted);
        EXPECT_EQ(result.iterator.container(), tree);
        EXPECT_EQ(result.iterator.element(), atoms.pick({c.inserted})[0]);
        EXPECT_EQ(log.joined(), c.expected);
        EXPECT_TRUE(checkContainer(*tree));
    }
}

TEST_F(AvlTreeTest, SecondInsertionOfAnElementIsRefusedSilently) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "ab");
    log.attach(tree->observers());
    // A refused insertion shows as a null result here and as a false flag with a null node from
    // insertElement. A null element is refused in the same way.
    EXPECT_EQ(tree->insert(atoms[0]), nullptr);
    const GInsertResult again = tree->insertElement(atoms[0]);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.iterator.node(), nullptr);
    EXPECT_FALSE(tree->insertElement(nullptr).inserted);
    EXPECT_EQ(tree->count(), 2u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(AvlTreeTest, AscendingInsertionsRotateOnce) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "a");
    EXPECT_EQ(tree->root()->element().get(), atoms[0]);
    EXPECT_EQ(tree->root()->balance(), 0);
    EXPECT_EQ(tree->count(), 1u);
    // After a, b and c in a row, a would have a right side two levels deeper than its left. One
    // left rotation lifts b to the root with a and c as its children.
    insertAll(*tree, "bc");
    GAvlTreeNode* root = tree->root();
    EXPECT_EQ(root->element().get(), atoms[1]);
    // A rotation also has to reset the parent links: the new root must lose its old parent, and
    // the children must name the new root.
    EXPECT_EQ(root->parent(), nullptr);
    for (GAvlTreeNode* node : {root, root->left(), root->right()}) EXPECT_EQ(node->balance(), 0);
    EXPECT_EQ(root->left()->parent(), root);
    EXPECT_TRUE(checkContainer(*tree));
}

TEST_F(AvlTreeTest, RemovalReportsBeforeAndAfterWithThePredecessor) {
    GAvlTree* tree = makeTree();
    // Seven ascending insertions give a full tree with d at the root. Removing a, which has no
    // predecessor, logs 2; removing d logs 4 and names c.
    insertAll(*tree, "abcdefg");
    log.attach(tree->observers());
    tree->removeNode(tree->firstSorted());
    tree->removeNode(tree->root());
    EXPECT_EQ(log.joined(),
              "before 2 a -\nremoved 2 a -\n"
              "before 4 d c\nremoved 4 d c");
    EXPECT_EQ(atomNames(elementsSorted(*tree)), "bcefg");
    EXPECT_TRUE(checkContainer(*tree));
}

TEST_F(AvlTreeTest, RemovingANodeWithTwoChildrenKeepsTheOtherNodes) {
    GAvlTree* tree = makeTree();
    // These insertions leave d at the root, with b above a and c on its left and the larger
    // subtree of h on its right, so the victim has two children and its predecessor is c.
    insertAll(*tree, "abcdefghijk");
    std::vector<GAvlTreeNode*> before;
    for (GAvlTreeNode* n = tree->firstSorted(); n != nullptr; n = n->successor())
        before.push_back(n);
    GAvlTreeNode* victim = tree->root();
    ASSERT_NE(victim->left(), nullptr);
    ASSERT_NE(victim->right(), nullptr);
    GAvlTreeNode* predecessor = victim->predecessor();
    // Balance and parent are read beforehand, since the victim's node may be gone once it is
    // removed.
    const std::int8_t victimBalance = victim->balance();
    GAvlTreeNode* victimParent = victim->parent();
    tree->removeNode(victim);
    EXPECT_TRUE(checkContainer(*tree));
    std::vector<GAvlTreeNode*> after;
    for (GAvlTreeNode* n = tree->firstSorted(); n != nullptr; n = n->successor())
        after.push_back(n);
    std::erase(before, victim);
    // The node pointers are compared, not the elements. Copying the predecessor's element into the
    // victim's node would keep the letters right but break pointers that callers hold to other
    // nodes.
    EXPECT_EQ(after, before);
    // The predecessor's own node moves into the victim's place, so it takes over the victim's
    // parent, which is null for a root.
    EXPECT_EQ(predecessor->parent(), victimParent);
    // The root lost a node on its left, where the predecessor came from.
    EXPECT_GE(tree->root()->balance(), victimBalance);
}

TEST_F(AvlTreeTest, RemovingTheOnlyNodeEmptiesTheTree) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "c");
    tree->removeElement(atoms[2]);
    EXPECT_EQ(tree->root(), nullptr);
    EXPECT_EQ(tree->count(), 0u);
}

TEST_F(AvlTreeTest, AbsentRemovalsAndEmptyClearSendNothing) {
    GAvlTree* tree = makeTree();
    log.attach(tree->observers());
    tree->clear();
    tree->removeElement(atoms[0]);
    insertAll(*tree, "ab");
    log.lines.clear();
    tree->removeElement(atoms[3]);
    tree->removeElement(nullptr);
    EXPECT_TRUE(log.lines.empty());
    tree->clear();
    // Clearing removes from the front, so each element is the first one when it goes. That is why
    // b is logged with 2 and no predecessor, although it followed a before.
    EXPECT_EQ(log.joined(), "before 2 a -\nremoved 2 a -\nbefore 2 b -\nremoved 2 b -");
    EXPECT_EQ(tree->cursor(), nullptr);
}

TEST_F(AvlTreeTest, SearchesAndCountsFollowTheProbe) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "abcdefgh");
    EXPECT_TRUE(tree->contains(atoms[3]));
    // A successful lookup leaves the cursor on the node it found, and a miss sets it to null.
    EXPECT_EQ(tree->cursor()->element().get(), atoms[3]);
    EXPECT_FALSE(tree->contains(atoms[9]));
    EXPECT_EQ(tree->cursor(), nullptr);
    GAvlTreeNode* cursor = tree->cursor();
    EXPECT_FALSE(tree->contains(nullptr));
    EXPECT_EQ(tree->cursor(), cursor);
    EXPECT_EQ(tree->find(atoms[5]).element(), atoms[5]);
    const GIterator miss = tree->find(atoms[10]);
    // A failed find still names the container; only the null node tells the caller that nothing
    // was found.
    EXPECT_EQ(miss.container(), tree);
    EXPECT_EQ(miss.node(), nullptr);

    const RangeProbe middle(atoms[2], atoms[5]);
    EXPECT_TRUE(tree->findByProbe(middle));
    EXPECT_EQ(tree->countByProbe(middle), 4u);
    EXPECT_EQ(tree->countEqual(atoms[4]), 1u);
    EXPECT_EQ(tree->countEqual(atoms[11]), 0u);
    log.attach(tree->observers());
    tree->removeByProbe(middle);
    EXPECT_EQ(atomNames(elementsSorted(*tree)), "abgh");
    // Four elements leave, and each sends one line before its removal and one after it, which
    // makes eight.
    EXPECT_EQ(log.lines.size(), 8u);
    EXPECT_TRUE(checkContainer(*tree));
    EXPECT_FALSE(tree->findByProbe(middle));
    EXPECT_EQ(tree->countByProbe(middle), 0u);
}

TEST_F(AvlTreeTest, RelationsBetweenTrees) {
    struct Case {
        const char* mine;
        const char* theirs;
        bool includes;
        bool intersects;
    };
    // The empty tree is included in any tree, itself among them, yet intersects none. "abc" and
    // "cd" share c but not d, so they intersect without inclusion.
    const Case cases[] = {
        {"abc", "", true, false},   {"", "a", false, false},      {"abcd", "bd", true, true},
        {"abc", "cd", false, true}, {"abc", "def", false, false}, {"", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mine) + " / " + c.theirs);
        GAvlTree* mine = makeTree();
        GAvlTree* theirs = makeTree();
        insertAll(*mine, c.mine);
        insertAll(*theirs, c.theirs);
        EXPECT_EQ(mine->includes(*theirs), c.includes);
        EXPECT_EQ(mine->intersects(*theirs), c.intersects);
        EXPECT_EQ(mine->isDisjoint(*theirs), !c.intersects);
    }
}

TEST_F(AvlTreeTest, ATreeWithItsOwnOrderSearchesAndLinksByIt) {
    DescendingTree& tree = *keep(new DescendingTree());
    // The model sorts by descending address like the tree, so the two sequences can be compared
    // directly. The fixed seed makes a failing step repeatable.
    std::set<GAtom*, std::greater<>> model;
    std::mt19937 random(20261215);
    for (int step = 0; step < 300; ++step) {
        GAtom* element = atoms[random() % 12];
        SCOPED_TRACE("step " + std::to_string(step));
        switch (random() % 3) {
            case 0:
                // The tree's inserted flag must match that of std::set, so duplicates are checked
                // along with new elements.
                EXPECT_EQ(tree.insertElement(element).inserted, model.insert(element).second);
                break;
            case 1:
                tree.removeElement(element);
                model.erase(element);
                break;
            default:
                EXPECT_EQ(tree.contains(element), model.count(element) == 1);
                EXPECT_EQ(tree.countEqual(element), model.count(element));
        }
        ASSERT_TRUE(checkContainer(tree));
        EXPECT_EQ(elementsSorted(tree), std::vector<GAtom*>(model.begin(), model.end()));
    }
    GAvlTree* ascending = makeTree();
    for (GAtom* element : model) ascending->insertElement(element);
    // The two trees hold the same elements in opposite orders. A check that walked both in step,
    // assuming a common order, would miss elements, so inclusion is tested in both directions.
    EXPECT_TRUE(tree.includes(*ascending));
    EXPECT_TRUE(ascending->includes(tree));
}

TEST_F(AvlTreeTest, CopyToCopiesTheShapeWithoutNotifications) {
    GAvlTree* source = makeTree();
    GAvlTree* target = makeTree(GMode::ringOnly);
    insertAll(*source, "abcdefghij");
    insertAll(*target, "k");
    log.attach(target->observers(), "target ");
    source->copyTo(target);
    // Only the removal of the old element k is announced. The ten copied elements arrive without a
    // line, so an observer cannot rebuild the target's content from its notifications.
    EXPECT_EQ(log.joined(), "target before 2 k -\ntarget removed 2 k -");
    EXPECT_EQ(atomNames(elementsSorted(*target)), "abcdefghij");
    EXPECT_TRUE(checkContainer(*target));
    EXPECT_EQ(target->root()->element().get(), source->root()->element().get());
    // The target keeps its own element mode, so the copied nodes are its own and not shared with
    // the source.
    EXPECT_EQ(target->root()->element().mode(), GMode::ringOnly);
    // Copying to itself or to null must change nothing; clearing the target first would empty the
    // source in the first case.
    source->copyTo(source);
    source->copyTo(nullptr);
    EXPECT_EQ(source->count(), 10u);
}

TEST_F(AvlTreeTest, CopyToASetOrMultisetKeepsItWhole) {
    GAvlTree* source = makeTree();
    insertAll(*source, "dbfac");
    // These containers also keep a linked order beside the tree. The copy has to build both, or
    // iteration and the contents visit would disagree with the count.
    std::vector<GAtomPtr> targets;
    targets.emplace_back(new GPtrSet(), GMode::normal);
    targets.emplace_back(new GPtrMultiset(), GMode::normal);
    for (const GAtomPtr& held : targets) {
        auto* target = static_cast<GAvlTree*>(held.get());
        // An element outside the source, j, must vanish, which leaves a count of five and not six.
        target->insertElement(atoms[9]);
        source->copyTo(target);
        EXPECT_TRUE(checkContainer(*target)) << target->classInfo()->className();
        EXPECT_EQ(target->count(), 5u);
        EXPECT_EQ(atomNames(elementsInOrder(*target)), "abcdf") << "the copy walks sorted order";
        RecordingArchive contents(0, GVisitMode::contents);
        target->describe(contents);
        EXPECT_EQ(std::count_if(contents.log.begin(), contents.log.end(),
                                [](const std::string& line) { return line.starts_with("Handle"); }),
                  5)
            << "the contents announce five elements and must write five";
    }
}

TEST_F(AvlTreeTest, AClonedTreeHasNoHome) {
    GTreeMember member;
    member.insertElement(atoms[0]);
    GAvlTree* tree = member.existingContainer();
    // Confirms that the original does have a home; without that, the null home of the clone would
    // prove nothing.
    ASSERT_EQ(tree->home(), &member);
    GAtomPtr copy(tree->clone(), GMode::normal);
    EXPECT_EQ(static_cast<GAvlTree*>(copy.get())->home(), nullptr);
}

TEST_F(AvlTreeTest, SwapWithExchangesElementsWithNotifications) {
    GAvlTree* left = makeTree();
    GAvlTree* right = makeTree();
    insertAll(*left, "ab");
    insertAll(*right, "cde");
    log.attach(left->observers(), "L ");
    log.attach(right->observers(), "R ");
    left->swapWith(right);
    EXPECT_EQ(atomNames(elementsSorted(*left)), "cde");
    EXPECT_EQ(atomNames(elementsSorted(*right)), "ab");
    // All five elements leave their tree with two lines each and enter the other with one, so the
    // log holds ten plus five lines.
    EXPECT_EQ(log.lines.size(), 2u * 5u + 5u);
    EXPECT_EQ(log.lines.front(), "L before 2 a -");
    // The right tree is filled last and in ascending order, so the final line is b going in after
    // a.
    EXPECT_EQ(log.lines.back(), "R inserted 1 b -");
    log.lines.clear();
    left->swapWith(left);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(checkContainer(*left));
    EXPECT_TRUE(checkContainer(*right));
}

TEST_F(AvlTreeTest, ASwapOfRingOnlyTreesOpensNothing) {
    // Elements nobody has open, held in the ring only: the swap's holds must not open them, or
    // their release closes them again and every ring-only holder hears of a loss.
    auto* mine = keep(new GPtrSet(GMode::ringOnly));
    auto* theirs = keep(new GPtrSet(GMode::ringOnly));
    // Takes no part in the swap, but holds the same atoms in the ring only, so it would lose any
    // element that the swap opened and closed again.
    GAvlTree* bystander = makeTree(GMode::ringOnly);
    insertAll(*mine, "ab");
    insertAll(*theirs, "c");
    insertAll(*bystander, "abc");
    mine->swapWith(theirs);
    EXPECT_EQ(atomNames(elementsInOrder(*mine)), "c");
    EXPECT_EQ(atomNames(elementsInOrder(*theirs)), "ab");
    EXPECT_EQ(atomNames(elementsInOrder(*bystander)), "abc");
    for (GAtom* atom : atoms.pick("abc")) EXPECT_FALSE(atom->hasFlag(GAtomFlag::opened));
    for (GAvlTree* tree : {static_cast<GAvlTree*>(mine), static_cast<GAvlTree*>(theirs), bystander})
        EXPECT_TRUE(checkContainer(*tree));
}

TEST_F(AvlTreeTest, SetElementModeDropsPropagate) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "abcd");
    std::vector<GAtomPtr> open;
    // These handles keep a, b and c open on their own, so only d depends on the tree's access when
    // the mode changes.
    for (GAtom* atom : atoms.pick("abc")) open.emplace_back(atom, GMode::normal);
    log.attach(tree->observers());
    // The propagate bit is accepted in the argument but not stored, and the constructor treats it
    // the same way.
    tree->setElementMode(GMode::ringOnly | GMode::propagate);
    EXPECT_EQ(tree->elementMode(), GMode::ringOnly);
    // "d" was open only through the tree: it closes, and a ring-only holder loses what closes.
    EXPECT_EQ(log.joined(), "before 4 d c\nremoved 4 d c");
    for (GAvlTreeNode* n = tree->first(); n != nullptr; n = n->next()) {
        EXPECT_EQ(n->element().mode(), GMode::ringOnly);
        EXPECT_EQ(n->element()->accessCount(), 2) << "the fixture's pin and the test's handle";
    }
    EXPECT_TRUE(checkContainer(*tree));
    EXPECT_EQ(GAvlTree(GMode::normal | GMode::propagate).elementMode(), GMode::normal);
}

TEST_F(AvlTreeTest, AnElementThatDiesLeavesWithNotifications) {
    GAvlTree* tree = makeTree(GMode::ringOnly);
    std::vector<GAtomPtr> pins;
    for (int i = 0; i < 5; ++i) {
        auto* atom = new TestAtom();
        atom->name = "x";
        // The ring-only tree does not keep its elements alive, so each new atom needs a pin before
        // it is inserted.
        pins.emplace_back(atom, GMode::pin);
        tree->insertElement(atom);
    }
    log.attach(tree->observers());
    // The middle element by address has a predecessor whatever order the heap gave.
    GAtom* middle = elementsSorted(*tree)[2];
    // Erasing the pin drops the last reference to the middle atom, which must then remove itself
    // from the tree.
    pins.erase(std::find_if(pins.begin(), pins.end(),
                            [&](const GAtomPtr& pin) { return pin.get() == middle; }));
    EXPECT_EQ(tree->count(), 4u);
    ASSERT_EQ(log.lines.size(), 2u);
    // All five atoms are named "x", so the comparison stops after the number, which is 4 because a
    // predecessor exists.
    EXPECT_EQ(log.lines[0].substr(0, 9), "before 4 ");
    EXPECT_TRUE(checkContainer(*tree));
    pins.clear();
    EXPECT_EQ(tree->count(), 0u);
}

TEST_F(AvlTreeTest, ClosingHoldsNodesAndElementsReadOnlyAndReopensThem) {
    std::vector<std::string> closes;
    // A pin keeps the tree alive without holding it open, so the tree closes when the inner normal
    // handle goes out of scope and can still be examined afterwards.
    GAtomPtr pin(new GAvlTree(), GMode::pin);
    auto* tree = static_cast<GAvlTree*>(pin.get());
    {
        GAtomPtr open(tree, GMode::normal);
        insertAll(*tree, "bac");
        for (GAtom* atom : atoms.pick("abc")) {
            // The callback writes to a local vector while the atoms belong to the fixture and
            // outlive it, so the lists are reset before the test returns.
            GNotifyList::ensure(atom->closedList(), 0).add([&closes](std::int32_t, void* a) {
                closes.push_back(atomName(static_cast<GAtom*>(a)));
            });
        }
    }
    EXPECT_TRUE(isClosed(*tree));
    // The pins let the elements close together, the last pinned first.
    EXPECT_EQ(closes, (std::vector<std::string>{"c", "b", "a"}));
    for (GAvlTreeNode* n = tree->first(); n != nullptr; n = n->next()) {
        EXPECT_TRUE(isClosed(*n));
        EXPECT_TRUE(n->element().hasMode(GMode::readOnly));
        // Equal counts mean that the accesses left on the element are all read-only, so nothing
        // holds it open any more.
        EXPECT_EQ(n->element()->accessCount(), n->element()->readOnlyCount());
    }
    {
        GAtomPtr reopen(tree, GMode::normal);
        for (GAvlTreeNode* n = tree->first(); n != nullptr; n = n->next()) {
            EXPECT_FALSE(isClosed(*n));
            EXPECT_FALSE(isClosed(*n->element()));
            // Exactly one reopening is expected per element, even though both the node and its
            // element come back.
            EXPECT_EQ(static_cast<TestAtom*>(n->element().get())->reopens, 1);
        }
        EXPECT_TRUE(checkContainer(*tree));
    }
    for (GAtom* atom : atoms.pick("abc")) atom->closedList().reset();
}

TEST_F(AvlTreeTest, ReadOnlyElementModeSurvivesCloseAndReopen) {
    GAtomPtr pin(new GAvlTree(GMode::pin), GMode::pin);
    auto* tree = static_cast<GAvlTree*>(pin.get());
    for (GAtom* atom : atoms.pick("abc")) {
        // Each atom goes through one opening and closing first, so a wrong later opening would
        // count as a reopening.
        GAtomPtr openOnce(atom, GMode::normal);  // opened, closed again at once
    }
    // The first round fills the open tree and the second finds it closed and reopens it. Leaving
    // each round closes the tree, so the second shows that the pin mode was not replaced by normal
    // on the way.
    for (int round = 0; round < 2; ++round) {
        GAtomPtr open(tree, GMode::normal);
        if (round == 0) insertAll(*tree, "bac");
        for (GAvlTreeNode* n = tree->first(); n != nullptr; n = n->next()) {
            EXPECT_FALSE(isClosed(*n)) << "round " << round;
            EXPECT_EQ(n->element().mode(), GMode::pin) << "round " << round;
            EXPECT_TRUE(isClosed(*n->element())) << "a pinned element stays closed";
            EXPECT_EQ(static_cast<TestAtom*>(n->element().get())->reopens, 0);
        }
        EXPECT_TRUE(checkContainer(*tree));
    }
    EXPECT_TRUE(isClosed(*tree));
}

TEST_F(AvlTreeTest, SkeletonShapes) {
    struct Case {
        std::uint32_t count;
        const char* shape;  // pre-order: balance of each node, '.' for a missing child
    };
    // The nodes below the root are split in half and an odd one goes right, so balances are never
    // negative here. With four nodes, one goes left and two go right, giving "+0..+.0..".
    const Case cases[] = {
        {1, "0.."},
        {2, "+.0.."},
        {3, "00..0.."},
        {4, "+0..+.0.."},
    };
    // A std::function is needed because the lambda calls itself through the captured name.
    std::function<std::string(GAvlTreeNode*)> shapeOf = [&](GAvlTreeNode* n) -> std::string {
        if (n == nullptr) return ".";
        const char b = n->balance() == 0 ? '0' : (n->balance() > 0 ? '+' : '-');
        return b + shapeOf(n->left()) + shapeOf(n->right());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        GAvlTree* tree = makeTree();
        ElementReader reader(1, atoms.pick(std::string("abcd").substr(0, c.count)));
        tree->describeElements(c.count, reader);
        EXPECT_EQ(shapeOf(tree->root()), c.shape);
        EXPECT_EQ(atomNames(elementsSorted(*tree)), std::string("abcd").substr(0, c.count));
        EXPECT_TRUE(checkContainer(*tree));
    }
}

TEST_F(AvlTreeTest, ContentsVisitThatBringsNothingEmptiesTheTree) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "abc");
    ElementReader reader(1);
    tree->describeElements(0, reader);
    EXPECT_EQ(tree->count(), 0u);
    EXPECT_EQ(tree->root(), nullptr);
    insertAll(*tree, "abcd");
    ElementReader shortReader(1, atoms.pick("ab"));
    // Four elements are announced but only a and b arrive, so the nodes left without an element
    // must be dropped and the rest must still form a valid tree.
    tree->describeElements(4, shortReader);
    EXPECT_EQ(atomNames(elementsSorted(*tree)), "ab");
    EXPECT_TRUE(checkContainer(*tree));

    // Through `describe`, the count a reader gives in the collection header is the one used.
    RecordingArchive emptying;
    emptying.replaceCounts = {0};
    tree->describe(emptying);
    EXPECT_EQ(tree->count(), 0u);
    EXPECT_EQ(tree->root(), nullptr);
    EXPECT_TRUE(checkContainer(*tree));
}

TEST_F(AvlTreeTest, ResortFollowsReplacedReferences) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "abcdef");
    // A swizzling pass (kind bit 2) hands back other atoms in the old sorted order.
    ElementReader reader(2, atoms.pick("kjihhg"));
    // The six references arrive as k, j, i, h, h, g, which is neither ascending nor unique.
    // Sorting them again leaves five, because the second h is a duplicate.
    tree->describeElements(6, reader);
    EXPECT_EQ(atomNames(elementsSorted(*tree)), "ghijk");
    EXPECT_EQ(tree->count(), 5u);
    EXPECT_TRUE(checkContainer(*tree));
    // With the restore marker the order is kept as it came.
    ElementReader restoring(2 | GArchiveKind::restoreMarker, atoms.pick("edcba"));
    tree->describeElements(5, restoring);
    EXPECT_EQ(atomNames(elementsSorted(*tree)), "edcba");
}

TEST_F(AvlTreeTest, DescribeVisitsStructureOrContents) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "ba");
    RecordingArchive contents;
    tree->describe(contents);
    // Contents are written in sorted order, so a precedes b although b was inserted first. The
    // structural visit below writes the root link in place of the elements.
    EXPECT_EQ(contents.joined(),
              "BeginCollection 3 2\nUChar 3\nULong 2\nHandle 3 a\nHandle 3 b\nEndCollection");
    RecordingArchive structure(1, GVisitMode::structural);
    tree->describe(structure);
    EXPECT_EQ(structure.joined(), "UChar 3\nLong 2\nLink 1 atom");
    RecordingArchive node(1, GVisitMode::structural);
    tree->root()->describe(node);
    // The root b has only a left child, a, so one child link is filled, the other is empty and the
    // balance is -1.
    EXPECT_EQ(node.joined(),
              "Handle 3 b\nLink 1 atom\nLink 1 -\nPointer -\nSChar -1\nPointer atom");
}

TEST_F(AvlTreeTest, CloneSharesTheNodes) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "abc");
    GAtomPtr copy(tree->clone(), GMode::normal);
    auto* clone = static_cast<GAvlTree*>(copy.get());
    // A clone takes over the same node objects, unlike copyTo, which gives the target nodes of its
    // own. The observers stay with the original.
    EXPECT_EQ(clone->root(), tree->root());
    EXPECT_EQ(clone->count(), 3u);
    EXPECT_EQ(clone->observerRecord(), nullptr);
    EXPECT_EQ(clone->classInfo(), &GAvlTree::classDescriptor);
}

TEST_F(AvlTreeTest, VerifyNamesTheNodeAndTheNumbersThatDisagree) {
    GAvlTree* tree = makeTree();
    insertAll(*tree, "ab");
    auto* set = keep(new GPtrSet());
    for (GAtom* atom : atoms.pick("abc")) set->insertElement(atom);
    ASSERT_TRUE(tree->verify()) << tree->verify().problem;
    ASSERT_TRUE(set->verify()) << set->verify().problem;
    EXPECT_EQ(set->verify().count, 3u);
    GAvlTreeNode* root = tree->root();
    // Inserting a and then b makes b the right child of a with a balance of 1, which is the value
    // the first case puts back.
    GAvlTreeNode* child = root->right();
    ASSERT_NE(child, nullptr);
    // The descriptions depend on run-time addresses, so they are taken from the live nodes and not
    // written out as text.
    const std::string rootName = GAvlTreeAlgorithms::describeByAddress(root);
    const std::string childName = GAvlTreeAlgorithms::describeByAddress(child);
    auto* second = static_cast<GOrderNode*>(set->first()->next());
    auto* third = static_cast<GOrderNode*>(set->last());
    const std::string secondName = "list node 2 (" + describeAtom(second) + ")";
    struct Case {
        GAvlTree* container;
        std::function<void()> spoil;
        std::function<void()> mend;
        std::string problem;
    };
    // Each case breaks one link or value and has a matching step that restores it, so the next
    // case starts from an intact container.
    const Case cases[] = {
        {tree, [&] { GAvlTreeIndex::setBalance(root, 0); },
         [&] { GAvlTreeIndex::setBalance(root, 1); },
         rootName + " (balance 0, left height 0, right height 1): the balance differs from the "
                    "heights"},
        {tree, [&] { GAvlTreeIndex::setParent(child, nullptr); },
         [&] { GAvlTreeIndex::setParent(child, root); },
         "the right child " + childName + " of " + rootName + " names another parent"},
        // A mode that keeps the access, so the element stays where it is.
        {tree, [&] { child->setElementMode(GMode::normal | GMode::notifyOnRelease); },
         [&] { child->setElementMode(GMode::normal); },
         childName + " holds its element in mode 11, the tree's is mode 3"},
        {set, [&] { second->setOrderPrev(nullptr); },
         [&] { second->setOrderPrev(static_cast<GOrderNode*>(set->first())); },
         secondName + " names none as its previous node, not " + describeAtom(set->first())},
        {set, [&] { second->setOrderNext(nullptr); }, [&] { second->setOrderNext(third); },
         "the list ends at " + describeAtom(second) + ", not at its tail " + describeAtom(third)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        c.spoil();
        const GContainerCheck check = c.container->verify();
        // EXPECT is used between spoiling and mending because a failed ASSERT would leave the test
        // at once, and the fixture would then release a damaged container.
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_FALSE(checkContainer(*c.container)) << "the test helper reports the same";
        c.mend();
        EXPECT_TRUE(c.container->verify()) << c.container->verify().problem;
    }
}

TEST_F(AvlTreeTest, ANodeLetsGoOfItsRightChildItsLeftChildThenItsElement) {
    // Each element is held by its node alone, so the deaths show the order in which a dying
    // node releases its fields: the right subtree, the left subtree, then its own element.
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> deaths;
        std::vector<TestAtom*> elements;
        for (int i = 0; i < 3; ++i) elements.push_back(new TestAtom());
        // std::less gives a total order even for pointers to unrelated objects. After sorting, x,
        // y and z name the atoms by rising address.
        std::sort(elements.begin(), elements.end(), std::less<TestAtom*>());
        for (int i = 0; i < 3; ++i) {
            elements[i]->name = std::string(1, static_cast<char>('x' + i));
            elements[i]->deathLog = &deaths;
        }
        // The casts give the branches a common type, as pointers to a set and to a multiset do not
        // convert to each other.
        GAvlTree* tree = kind == 0   ? static_cast<GAvlTree*>(new GPtrSet())
                         : kind == 1 ? static_cast<GAvlTree*>(new GPtrMultiset())
                                     : new GAvlTree();
        GAtomPtr held(tree, GMode::normal);
        // With z as the root, x goes to its left and y to the right of x. The double rotation
        // makes y the root, with x on the left and z on the right.
        for (TestAtom* element : {elements[2], elements[0], elements[1]})
            tree->insertElement(element);
        ASSERT_EQ(tree->root()->element().get(), elements[1]);
        // Dropping the only handle destroys the tree and, with it, the last references to the
        // three atoms.
        held = GAtomPtr();
        EXPECT_EQ(deaths, (std::vector<std::string>{"z", "x", "y"}));
    }
}

TEST_F(AvlTreeTest, RegisteredClasses) {
    EXPECT_EQ(GAvlTree::classDescriptor.tag(), "Avl");
    EXPECT_EQ(GAvlTreeNode::classDescriptor.tag(), "AvlNode");
    EXPECT_TRUE(GAvlTreeNode::classDescriptor.ClassFlagB());
    EXPECT_FALSE(GAvlTree::classDescriptor.ClassFlagB());
    // An object made through its descriptor, with no arguments, must start with the normal element
    // mode, just like one built by the default constructor.
    GAtomPtr made(GAvlTree::classDescriptor.CreateInstance(), GMode::normal);
    EXPECT_EQ(static_cast<GAvlTree*>(made.get())->elementMode(), GMode::normal);
    GAtomPtr node(GAvlTreeNode::classDescriptor.CreateInstance(), GMode::normal);
    EXPECT_EQ(static_cast<GAvlTreeNode*>(node.get())->element().mode(), GMode::normal);
}

}  // namespace
}  // namespace orv::testing
