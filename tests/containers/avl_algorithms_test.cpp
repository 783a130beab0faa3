/*
 * Exercises the AVL algorithms against standard containers, small fixed trees and faults planted
 * by hand. A layout supplies the nodes and their index traits, and Harness joins it to a held
 * root, so the typed tests run the same bodies on plain structs and on atoms with counted links.
 * Insertions go either through a check followed by a commit or through the one-call form, and the
 * tree is then verified for links, balances, order and count. The last part keeps nodes in two
 * trees at once, where both checks must pass before either commit. The atom types share one live
 * count, which the fixture compares before and after a test.
 */
#include "orv/containers/avl_algorithms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orv/containers/avl_atom_index.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"

namespace orv {
namespace {

// Two node layouts run the same test bodies: plain structs, and atoms whose children are
// counted links, so that a relinking step that forgets to hold a node kills it. Both describe
// their index by member pointers.

struct PlainNode {
    PlainNode* left = nullptr;
    PlainNode* right = nullptr;
    PlainNode* parent = nullptr;
    std::int8_t balance = 0;
    int key = 0;
    int id = 0;
};

// The layout owns its nodes until it is destroyed, so a node removed from the tree stays readable
// and the links can be plain pointers.
struct PlainLayout {
    using Node = PlainNode;
    using Traits = AvlMemberIndex<PlainNode, &PlainNode::left, &PlainNode::right,
                                  &PlainNode::parent, &PlainNode::balance>;
    using Hold = Traits::Hold;

    Node* make(int key, int id = 0) {
        nodes.push_back(std::make_unique<PlainNode>());
        nodes.back()->key = key;
        nodes.back()->id = id;
        return nodes.back().get();
    }
    // A constant, since plain nodes are not counted; the fixture's leak comparison then holds
    // trivially for this layout.
    std::int64_t live() const { return -1; }

    // Held by pointer so that a node keeps its address when the vector grows; the tree links
    // depend on that.
    std::vector<std::unique_ptr<PlainNode>> nodes;
};

// Shared by the atom node types of this file: raised in their constructors and lowered in their
// destructors, so a leak or a double death shows as a difference.
std::int64_t liveAtomNodes = 0;

class AtomNode : public GAtom {
public:
    AtomNode() { ++liveAtomNodes; }
    ~AtomNode() override { --liveAtomNodes; }

    // The links to the children own them, while `parent` is a plain pointer. Counting in both
    // directions would make a cycle that never dies.
    GAtomLink left{nullptr, GMode::counted};
    GAtomLink right{nullptr, GMode::counted};
    AtomNode* parent = nullptr;
    std::int8_t balance = 0;
    int key = 0;
    int id = 0;
};

struct AtomLayout {
    using Node = AtomNode;
    using Traits = AvlAtomIndex<AtomNode, &AtomNode::left, &AtomNode::right, &AtomNode::parent,
                                &AtomNode::balance>;
    using Hold = Traits::Hold;

    // Hands back a new atom that no link holds yet; whoever receives it has to put it into a
    // `Hold` or a tree.
    Node* make(int key, int id = 0) {
        auto* node = new AtomNode();
        node->key = key;
        node->id = id;
        return node;
    }
    std::int64_t live() const { return liveAtomNodes; }
};

/// The probe of a key against a node's key.
auto keyProbe(int key) {
    // Negative means the key belongs to the left of the node, positive to the right. Comparing
    // instead of subtracting avoids overflow for distant keys. The generic parameter lets one
    // probe serve any node type with a `key`, including the pair nodes further down.
    return [key](auto* n) { return key < n->key ? -1 : (key > n->key ? 1 : 0); };
}

std::string describeById(const auto* node) {
    return "node #" + std::to_string(node->id);
}

/// A bare tree over one layout: a held root and the algorithms.
template <class Layout>
class Harness {
public:
    using Node = typename Layout::Node;
    using Hold = typename Layout::Hold;
    using Algo = AvlAlgorithms<typename Layout::Traits>;

    explicit Harness(AvlDuplicates duplicates) : duplicates_(duplicates) {}

    // Must order nodes exactly as `keyProbe` does, because the two insertion forms are mixed on
    // one tree and `verify` uses this order.
    static int compare(Node* a, Node* b) {
        return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
    }

    /// Checks first and makes a node only when the check allows it. Every attempt takes an id,
    /// as in `insertByCompare`.
    bool insert(int key) {
        // Taken before the check, so a refused key uses up an id as well. Both insertion forms and
        // the models in the tests then number their attempts alike.
        const int id = nextId_++;
        const typename Algo::InsertCheck where =
            Algo::insertCheck(root.get(), keyProbe(key), duplicates_);
        if (!where.allowed()) return false;
        // Keeps the new atom alive until the tree's own link takes it over. The check result stays
        // valid because nothing changes the tree between check and commit.
        Hold node(layout.make(key, id));
        Algo::insertCommit(root, node.get(), where);
        return true;
    }

    /// The one-call form, comparing the new node with the nodes of the tree.
    bool insertByCompare(int key) {
        // Here the node exists before the tree decides. If it is refused, an atom dies with this
        // hold, while a plain node stays in the layout without being linked.
        Hold node(layout.make(key, nextId_++));
        return Algo::insert(root, node.get(), compare, duplicates_);
    }

    void remove(Node* node) {
        // Removal drops the tree's link, which for an atom may be the last one; the node has to
        // outlive the three checks below.
        Hold keep(node);
        Algo::remove(root, node);
        EXPECT_EQ(Layout::Traits::parent(node), nullptr);
        EXPECT_EQ(Layout::Traits::left(node), nullptr);
        EXPECT_EQ(Layout::Traits::right(node), nullptr);
    }

    Node* find(int key) { return Algo::search(root.get(), keyProbe(key)); }
    std::uint32_t count(int key) { return Algo::count(root.get(), keyProbe(key)); }
    Node* lowerBound(int key) { return Algo::lowerBound(root.get(), keyProbe(key)); }
    Node* upperBound(int key) { return Algo::upperBound(root.get(), keyProbe(key)); }

    std::vector<int> keys() {
        std::vector<int> result;
        // Direction -1 means left and +1 right: start at the leftmost node and step to the
        // in-order successor until there is none.
        for (Node* n = Algo::extreme(root.get(), -1); n != nullptr; n = Algo::neighbour(n, +1))
            result.push_back(n->key);
        return result;
    }

    std::vector<int> ids() {
        std::vector<int> result;
        for (Node* n = Algo::extreme(root.get(), -1); n != nullptr; n = Algo::neighbour(n, +1))
            result.push_back(n->id);
        return result;
    }

    std::vector<int> keysBackwards() {
        std::vector<int> result;
        // Walks the other way through the predecessor steps, then reverses, so the result can be
        // compared directly with `keys()`.
        for (Node* n = Algo::extreme(root.get(), +1); n != nullptr; n = Algo::neighbour(n, -1))
            result.push_back(n->key);
        std::reverse(result.begin(), result.end());
        return result;
    }

    AvlCheck verify() { return Algo::verify(root.get(), compare, duplicates_, describeById<Node>); }

    Layout layout;
    // Declared after `layout` and so destroyed first: the tree lets go of its root before the
    // plain nodes lose their storage.
    Hold root;

private:
    AvlDuplicates duplicates_;
    int nextId_ = 0;
};

template <class Layout>
class AvlAlgorithmsTest : public ::testing::Test {
protected:
    // A temporary layout is enough to read the count, since the atoms' count is global.
    void SetUp() override { liveAtStart_ = Layout().live(); }
    // Runs after the test body has returned, so its trees and holds are gone and the count must be
    // back where it started.
    void TearDown() override {
        EXPECT_EQ(Layout().live(), liveAtStart_) << "nodes leaked or died twice";
    }

private:
    std::int64_t liveAtStart_ = 0;
};

using Layouts = ::testing::Types<PlainLayout, AtomLayout>;
TYPED_TEST_SUITE(AvlAlgorithmsTest, Layouts);

// A macro rather than a function, because a failed ASSERT_TRUE returns from the function it stands
// in and should end the test itself. The do-while makes it a single statement.
#define ASSERT_TREE_OK(harness)                    \
    do {                                           \
        const AvlCheck check = (harness).verify(); \
        ASSERT_TRUE(check.ok) << check.problem;    \
    } while (false)

/// The id a model position names, or -1 at the end; the same for a node or null.
int idAt(const std::multimap<int, int>& model, std::multimap<int, int>::const_iterator at) {
    return at == model.end() ? -1 : at->second;
}

template <class Node>
int idOf(const Node* node) {
    return node == nullptr ? -1 : node->id;
}

TYPED_TEST(AvlAlgorithmsTest, RandomOperationsMatchAStandardModel) {
    for (const AvlDuplicates duplicates : {AvlDuplicates::refuse, AvlDuplicates::after}) {
        for (const unsigned seed : {1u, 7u, 42u, 2024u}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " duplicates " << static_cast<int>(duplicates));
            Harness<TypeParam> tree(duplicates);
            // Key to id, equal keys in insertion order: where `after` must put them.
            std::multimap<int, int> model;
            // Runs in step with the id counter inside the harness, which is why an id is drawn
            // below even when a refusal is expected.
            int nextId = 0;
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> keyOf(0, 150);
            for (int step = 0; step < 1500; ++step) {
                const int key = keyOf(random);
                // About two steps in three insert, so the tree grows while removals keep reshaping
                // it.
                if (random() % 3 != 0) {
                    const bool expected =
                        duplicates == AvlDuplicates::after || model.count(key) == 0;
                    const int id = nextId++;
                    // Even steps check first and then commit, odd steps use the one-call form;
                    // both must lead to the same tree.
                    const bool inserted =
                        step % 2 == 0 ? tree.insert(key) : tree.insertByCompare(key);
                    ASSERT_EQ(inserted, expected);
                    // `multimap::emplace` puts an equal key behind the existing ones, which is the
                    // order the `after` rule promises.
                    if (expected) model.emplace(key, id);
                } else if (typename TypeParam::Node* node = tree.find(key)) {
                    ASSERT_EQ(node->key, key);
                    const auto [first, end] = model.equal_range(key);
                    // With duplicates the search may stop at any of the equal nodes, so the model
                    // entry is picked by id instead of assuming the first.
                    const auto at = std::find_if(
                        first, end, [&](const auto& entry) { return entry.second == node->id; });
                    ASSERT_NE(at, end);
                    tree.remove(node);
                    model.erase(at);
                } else {
                    // Reached when the search found nothing, so the model must not know the key
                    // either.
                    ASSERT_EQ(model.count(key), 0u);
                }
                // Verified after every step, so a failure points at the operation that caused it
                // and not at a later one.
                ASSERT_TREE_OK(tree);
                ASSERT_EQ(tree.verify().count, model.size());
                ASSERT_EQ(tree.count(key), model.count(key));
                ASSERT_EQ(idOf(tree.lowerBound(key)), idAt(model, model.lower_bound(key)));
                ASSERT_EQ(idOf(tree.upperBound(key)), idAt(model, model.upper_bound(key)));
                // The complete order in both directions is compared on 30 of the 1500 steps; the
                // checks above look at the current key alone.
                if (step % 50 == 0) {
                    std::vector<int> ids;
                    for (const auto& entry : model) ids.push_back(entry.second);
                    ASSERT_EQ(tree.ids(), ids);
                    ASSERT_EQ(tree.keysBackwards(), tree.keys());
                }
            }
        }
    }
}

TYPED_TEST(AvlAlgorithmsTest, BoundsRangesAndCountsOnAFixedTree) {
    Harness<TypeParam> tree(AvlDuplicates::after);
    // ids 0..6 in insertion order
    for (int key : {20, 10, 40, 20, 30, 20, 40}) ASSERT_TRUE(tree.insert(key));
    ASSERT_TREE_OK(tree);
    struct Case {
        int key;
        int lowerId;  // -1: the end
        int upperId;
        std::uint32_t count;
    };
    // In order the tree reads 10 (id 1), 20 (ids 0, 3, 5), 30 (id 4), 40 (ids 2, 6). For key 20
    // the lower bound is the earliest 20, id 0, the upper bound is the 30, id 4, and three nodes
    // lie between. For the absent key 25 both bounds meet at id 4.
    const Case cases[] = {
        {5, 1, 1, 0},  {10, 1, 0, 1}, {15, 0, 0, 0},  {20, 0, 4, 3},
        {25, 4, 4, 0}, {30, 4, 2, 1}, {40, 2, -1, 2}, {45, -1, -1, 0},
    };
    using Algo = typename Harness<TypeParam>::Algo;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key);
        EXPECT_EQ(idOf(tree.lowerBound(c.key)), c.lowerId);
        EXPECT_EQ(idOf(tree.upperBound(c.key)), c.upperId);
        const auto [first, end] = Algo::equalRange(tree.root.get(), keyProbe(c.key));
        EXPECT_EQ(idOf(first), c.lowerId);
        EXPECT_EQ(idOf(end), c.upperId);
        EXPECT_EQ(tree.count(c.key), c.count);
    }
    // A null root is an empty tree: the count is zero and the bounds are null, with the probe
    // never needing a node.
    EXPECT_EQ(Algo::count(nullptr, keyProbe(1)), 0u);
    EXPECT_EQ(Algo::lowerBound(nullptr, keyProbe(1)), nullptr);
    const auto empty = Algo::equalRange(nullptr, keyProbe(1));
    EXPECT_EQ(empty.first, nullptr);
    EXPECT_EQ(empty.second, nullptr);
}

TYPED_TEST(AvlAlgorithmsTest, TheDuplicatesRuleDecidesAboutEqualNodes) {
    struct Case {
        AvlDuplicates duplicates;
        std::vector<int> keys;
        std::vector<int> idsInOrder;  // ids are given in insertion order, refused ones too
    };
    // The keys 5, 5, 3, 5, 3 get ids 0 to 4. Refusing leaves the first 3 and the first 5, ids 2
    // and 0; otherwise the threes 2, 4 come before the fives 0, 1, 3. In the row of eight sevens
    // the tree has to rotate without disturbing the insertion order.
    const Case cases[] = {
        {AvlDuplicates::refuse, {5, 5, 3, 5, 3}, {2, 0}},
        {AvlDuplicates::after, {5, 5, 3, 5, 3}, {2, 4, 0, 1, 3}},
        {AvlDuplicates::after, {7, 7, 7, 7, 7, 7, 7, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {AvlDuplicates::refuse, {7, 7, 7}, {0}},
    };
    for (const Case& c : cases) {
        for (const bool byCompare : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "by compare " << byCompare);
            Harness<TypeParam> tree(c.duplicates);
            std::size_t inserted = 0;
            for (const int key : c.keys) {
                if (byCompare ? tree.insertByCompare(key) : tree.insert(key)) ++inserted;
            }
            EXPECT_EQ(inserted, c.idsInOrder.size());
            ASSERT_TREE_OK(tree);
            EXPECT_EQ(tree.ids(), c.idsInOrder);
        }
    }
}

TYPED_TEST(AvlAlgorithmsTest, AnInsertCheckChangesNothingAndTheCommitLinksThere) {
    using Algo = typename Harness<TypeParam>::Algo;
    Harness<TypeParam> tree(AvlDuplicates::refuse);
    for (int key : {50, 30, 70, 20, 40}) ASSERT_TRUE(tree.insert(key));
    const std::vector<int> before = tree.ids();

    // The refusal reports the equal node it ran into, and the tree is unchanged by the check.
    const auto refused = Algo::insertCheck(tree.root.get(), keyProbe(30), AvlDuplicates::refuse);
    EXPECT_FALSE(refused.allowed());
    EXPECT_EQ(refused.equal, tree.find(30));
    EXPECT_EQ(tree.ids(), before);
    ASSERT_TREE_OK(tree);

    // With `after` the same key finds room to the right of every 30.
    const auto passing = Algo::insertCheck(tree.root.get(), keyProbe(30), AvlDuplicates::after);
    ASSERT_TRUE(passing.allowed());
    // The path for 30 goes left at 50, right at the equal 30 and left at 40, so the free place is
    // the left side of 40. This result is only examined and never committed.
    EXPECT_EQ(passing.parent, tree.find(40));
    EXPECT_EQ(passing.dir, -1);

    const auto room = Algo::insertCheck(tree.root.get(), keyProbe(45), AvlDuplicates::refuse);
    ASSERT_TRUE(room.allowed());
    EXPECT_EQ(room.parent, tree.find(40));
    // 45 goes left at 50, right at 30 and right at 40, ending at the free right side of 40.
    EXPECT_EQ(room.dir, +1);
    // Made straight from the layout, so id 99 is set by hand and the harness counter does not
    // advance.
    typename TypeParam::Hold node(tree.layout.make(45, 99));
    Algo::insertCommit(tree.root, node.get(), room);
    ASSERT_TREE_OK(tree);
    EXPECT_EQ(tree.keys(), (std::vector<int>{20, 30, 40, 45, 50, 70}));

    // Into an empty tree: no parent, and the commit makes the node the root.
    Harness<TypeParam> empty(AvlDuplicates::refuse);
    const auto first = Algo::insertCheck(empty.root.get(), keyProbe(1), AvlDuplicates::refuse);
    EXPECT_EQ(first.parent, nullptr);
    typename TypeParam::Hold only(empty.layout.make(1));
    Algo::insertCommit(empty.root, only.get(), first);
    EXPECT_EQ(empty.root.get(), only.get());
    EXPECT_EQ(TypeParam::Traits::balance(only.get()), 0);
}

TYPED_TEST(AvlAlgorithmsTest, AscendingTripleRotatesOnce) {
    Harness<TypeParam> tree(AvlDuplicates::refuse);
    // After 3 the chain 1, 2, 3 leans right by two levels. One rotation lifts 2 above the others,
    // and all three balances return to 0.
    for (int key : {1, 2, 3}) ASSERT_TRUE(tree.insert(key));
    auto* root = tree.root.get();
    EXPECT_EQ(root->key, 2);
    using T = typename TypeParam::Traits;
    EXPECT_EQ(T::balance(root), 0);
    EXPECT_EQ(T::left(root)->key, 1);
    EXPECT_EQ(T::right(root)->key, 3);
    EXPECT_EQ(T::balance(T::left(root)), 0);
    EXPECT_EQ(T::balance(T::right(root)), 0);
}

TYPED_TEST(AvlAlgorithmsTest, DoubleRotationsInBothDirections) {
    // In both orders 2 arrives as the inner grandchild, below 1 under 3 or below 3 under 1. A
    // single rotation would only move the overhang to the other side, so 2 must be lifted twice.
    for (const std::vector<int>& keys : {std::vector<int>{3, 1, 2}, std::vector<int>{1, 3, 2}}) {
        Harness<TypeParam> tree(AvlDuplicates::refuse);
        for (int key : keys) ASSERT_TRUE(tree.insert(key));
        EXPECT_EQ(tree.root.get()->key, 2);
        ASSERT_TREE_OK(tree);
    }
}

TYPED_TEST(AvlAlgorithmsTest, RemovingANodeWithTwoChildrenKeepsEveryOtherNode) {
    Harness<TypeParam> tree(AvlDuplicates::refuse);
    // 30 has the children 20 and 40, with 35 below 40. When 20 moves up into its place, the left
    // side is empty and the right is two levels deep, so this removal also has to rebalance.
    for (int key : {50, 30, 70, 20, 40, 60, 80, 35}) ASSERT_TRUE(tree.insert(key));
    std::vector<typename TypeParam::Node*> before;
    for (int key : {20, 35, 40, 50, 60, 70, 80}) before.push_back(tree.find(key));
    auto* thirty = tree.find(30);
    tree.remove(thirty);
    ASSERT_TREE_OK(tree);
    std::vector<typename TypeParam::Node*> after;
    for (int key : {20, 35, 40, 50, 60, 70, 80}) after.push_back(tree.find(key));
    // Compares addresses, not keys: an implementation that copied the predecessor's contents into
    // the removed node would fail here.
    EXPECT_EQ(before, after) << "nodes keep their identity; only places change";
    EXPECT_EQ(tree.keys(), (std::vector<int>{20, 35, 40, 50, 60, 70, 80}));

    // Removes a root with two children, so the held root itself has to be replaced and not just a
    // link in a parent.
    tree.remove(tree.root.get());
    ASSERT_TREE_OK(tree);
    EXPECT_EQ(tree.keys(), (std::vector<int>{20, 35, 40, 60, 70, 80}));
}

TYPED_TEST(AvlAlgorithmsTest, TheInOrderPredecessorTakesTheRemovedPlace) {
    // 40's predecessor is its left child 30 (adjacent); 50's is 45, deeper in its left subtree.
    struct Case {
        int removed;
        int takesPlace;
    };
    for (const Case c : {Case{40, 30}, Case{50, 45}}) {
        Harness<TypeParam> tree(AvlDuplicates::refuse);
        // Chosen so that neither removal needs a rotation, which could move the replacement again.
        // Without 40, 30 stands over 20 and 45; without 50, 40 keeps 30 and 42.
        for (int key : {50, 40, 70, 30, 45, 60, 80, 20, 42}) ASSERT_TRUE(tree.insert(key));
        auto* removed = tree.find(c.removed);
        // The node that succeeds to the place, which is the in-order predecessor of the removed
        // one.
        auto* successor = tree.find(c.takesPlace);
        using T = typename TypeParam::Traits;
        using Algo = typename Harness<TypeParam>::Algo;
        // The place is noted before the removal, because that clears the node's own links. For 50
        // there is no parent, so the replacement must become the root.
        auto* up = T::parent(removed);
        const int dir = Algo::directionInParent(removed);
        tree.remove(removed);
        ASSERT_TREE_OK(tree);
        EXPECT_EQ(T::parent(successor), up);
        if (up == nullptr) {
            EXPECT_EQ(tree.root.get(), successor);
        } else {
            EXPECT_EQ(Algo::child(up, dir), successor);
        }
    }
}

TYPED_TEST(AvlAlgorithmsTest, RemovingTheOnlyNodeEmptiesTheTree) {
    Harness<TypeParam> tree(AvlDuplicates::refuse);
    ASSERT_TRUE(tree.insert(5));
    tree.remove(tree.root.get());
    // With no node left to take the place, the held root must become null.
    EXPECT_EQ(tree.root.get(), nullptr);
}

TYPED_TEST(AvlAlgorithmsTest, SkeletonShapes) {
    using T = typename TypeParam::Traits;
    using Algo = AvlAlgorithms<T>;
    TypeParam layout;
    auto make = [&] { return layout.make(0); };
    {
        typename TypeParam::Hold root;
        // The returned number is the height of the tree: 1 for one node, 2 for two or three, 3 for
        // four.
        EXPECT_EQ(Algo::buildSkeleton(1, make, root), 1);
        EXPECT_EQ(T::left(root.get()), nullptr);
        EXPECT_EQ(T::right(root.get()), nullptr);
    }
    {
        typename TypeParam::Hold root;
        EXPECT_EQ(Algo::buildSkeleton(2, make, root), 2);
        // When the nodes cannot be split evenly the spare one goes to the right, so the balance is
        // 1.
        EXPECT_EQ(T::left(root.get()), nullptr);
        ASSERT_NE(T::right(root.get()), nullptr);
        EXPECT_EQ(T::balance(root.get()), 1);
    }
    {
        typename TypeParam::Hold root;
        EXPECT_EQ(Algo::buildSkeleton(3, make, root), 2);
        EXPECT_EQ(T::balance(root.get()), 0);
    }
    {
        typename TypeParam::Hold root;
        // Below the root three nodes remain, one for the left and two for the right. The right
        // pair again puts its spare node on the right, which gives the third level.
        EXPECT_EQ(Algo::buildSkeleton(4, make, root), 3);
        auto* left = T::left(root.get());
        auto* right = T::right(root.get());
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        EXPECT_EQ(T::left(left), nullptr);
        EXPECT_EQ(T::right(left), nullptr);
        EXPECT_EQ(T::left(right), nullptr);
        ASSERT_NE(T::right(right), nullptr);
        EXPECT_EQ(T::parent(T::right(right)), right);
        EXPECT_EQ(T::balance(root.get()), 1);
    }
    // Starts at 0, so the empty skeleton is verified too.
    for (std::uint32_t n = 0; n <= 100; ++n) {
        typename TypeParam::Hold root;
        Algo::buildSkeleton(n, make, root);
        // All nodes compare equal and duplicates are permitted, so order cannot fail here; what is
        // tested are the links, the balances and the count.
        const AvlCheck check = Algo::verify(
            root.get(), [](auto*, auto*) { return 0; }, AvlDuplicates::after);
        ASSERT_TRUE(check.ok) << n << ": " << check.problem;
        ASSERT_EQ(check.count, n);
    }
}

TYPED_TEST(AvlAlgorithmsTest, ResortRestoresOrderAndDropsUnwantedEquals) {
    using T = typename TypeParam::Traits;
    using Algo = AvlAlgorithms<T>;
    for (const AvlDuplicates duplicates : {AvlDuplicates::refuse, AvlDuplicates::after}) {
        TypeParam layout;
        typename TypeParam::Hold root;
        Algo::buildSkeleton(
            60, [&] { return layout.make(0); }, root);
        // Give the nodes keys out of order, with repeats, as an archive replacing references would.
        std::mt19937 random(3);
        std::multiset<int> model;
        // Bare pointers that hold nothing. They are used up to the point where the keys are set,
        // not after the resort, which may have let dropped atoms die.
        std::vector<typename TypeParam::Node*> nodes;
        for (auto* n = Algo::extreme(root.get(), -1); n != nullptr; n = Algo::neighbour(n, +1))
            nodes.push_back(n);
        for (auto* n : nodes) {
            // 60 nodes share 40 possible keys, so at least 20 of them repeat a key and the
            // refusing rule has something to drop.
            n->key = static_cast<int>(random() % 40);
            model.insert(n->key);
        }
        std::vector<int> dropped;
        // Receives the rebuilt tree while `root` still holds the old top node.
        typename TypeParam::Hold sorted;
        const std::uint32_t kept = Algo::resort(
            root.get(), Harness<TypeParam>::compare, duplicates,
            [&](auto* node) { dropped.push_back(node->key); }, sorted);
        // Both holds name the new top for a moment, so its count cannot fall to zero during the
        // handover.
        root.reset(sorted.get());

        const AvlCheck check = Algo::verify(root.get(), Harness<TypeParam>::compare, duplicates);
        ASSERT_TRUE(check.ok) << check.problem;
        EXPECT_EQ(check.count, kept);
        const std::set<int> distinct(model.begin(), model.end());
        // Keeping duplicates retains all 60 nodes; refusing them retains one for each distinct
        // key.
        EXPECT_EQ(kept, duplicates == AvlDuplicates::after ? model.size() : distinct.size());
        // A node is either kept or reported as dropped, so none may vanish silently or be reported
        // twice.
        EXPECT_EQ(kept + dropped.size(), 60u);
    }
}

TYPED_TEST(AvlAlgorithmsTest, NeighboursAndExtremes) {
    Harness<TypeParam> tree(AvlDuplicates::refuse);
    using Algo = typename Harness<TypeParam>::Algo;
    // The keys are the even numbers 2 to 62, which leaves 33 as a missing key between two present
    // ones.
    for (int key = 1; key <= 31; ++key) ASSERT_TRUE(tree.insert(key * 2));
    EXPECT_EQ(Algo::extreme(tree.root.get(), -1)->key, 2);
    EXPECT_EQ(Algo::extreme(tree.root.get(), +1)->key, 62);
    // Stepping outward from either end finds no neighbour and answers null rather than wrapping
    // around.
    EXPECT_EQ(Algo::neighbour(tree.find(2), -1), nullptr);
    EXPECT_EQ(Algo::neighbour(tree.find(62), +1), nullptr);
    EXPECT_EQ(Algo::neighbour(tree.find(32), +1)->key, 34);
    EXPECT_EQ(Algo::neighbour(tree.find(32), -1)->key, 30);
    // A root hangs in no parent, so its direction is 0 instead of -1 or +1.
    EXPECT_EQ(Algo::directionInParent(tree.root.get()), 0);
    EXPECT_EQ(tree.find(33), nullptr);
    EXPECT_EQ(Algo::extreme(nullptr, -1), nullptr);
}

TYPED_TEST(AvlAlgorithmsTest, VerifyNamesTheNodeItsBalanceAndBothHeights) {
    using T = typename TypeParam::Traits;
    Harness<TypeParam> tree(AvlDuplicates::refuse);
    // Gives 20 (id 0) over 10 (id 1) and 30 (id 2), with 40 (id 3) to the right of 30. Each fault
    // below is undone or replaced before the next, so a message speaks of one fault.
    for (int key : {20, 10, 30, 40}) ASSERT_TRUE(tree.insert(key));
    auto* thirty = tree.find(30);
    auto* forty = tree.find(40);

    // 30 has a right child alone, so its heights are 0 and 1 and the proper balance is 1.
    T::setBalance(thirty, 0);
    AvlCheck check = tree.verify();
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.problem,
              "node #2 (balance 0, left height 0, right height 1): the balance differs from the "
              "heights");
    T::setBalance(thirty, 1);

    // 30 still links to 40 as its right child while 40 names the root as parent; the downward and
    // upward links must agree.
    T::setParent(forty, tree.root.get());
    check = tree.verify();
    EXPECT_EQ(check.problem, "the right child node #3 of node #2 names another parent");
    T::setParent(forty, thirty);

    // 40 becomes 25 but stays to the right of 30, so the place contradicts the order.
    forty->key = 25;
    check = tree.verify();
    EXPECT_EQ(check.problem, "node #2 comes before node #3 but orders after it");
    // Equal neighbours are in order, and are a fault only because this tree refuses duplicates.
    forty->key = 30;
    check = tree.verify();
    EXPECT_EQ(check.problem, "node #2 and node #3 are equal where duplicates are refused");
    forty->key = 40;
    ASSERT_TREE_OK(tree);

    // Without a describing function the nodes are named by address, as the text checked below
    // shows.
    const AvlCheck byAddress = Harness<TypeParam>::Algo::verify(
        tree.root.get(), Harness<TypeParam>::compare, AvlDuplicates::refuse);
    EXPECT_TRUE(byAddress.ok);
    EXPECT_NE(Harness<TypeParam>::Algo::describeByAddress(thirty).find("node 0x"),
              std::string::npos);
}

#ifndef NDEBUG
// Compiled in debug builds alone, where the preconditions are checked. EXPECT_DEATH runs its
// statement in a child process, so the tree here survives unchanged for the next check.
TEST(AvlAlgorithmsDeathTest, PreconditionsStopWithAMessage) {
    using Algo = Harness<PlainLayout>::Algo;
    Harness<PlainLayout> tree(AvlDuplicates::refuse);
    ASSERT_TRUE(tree.insert(5));
    // The check for 6 finds the free right side of 5. The insertion of 7 then takes that very
    // place, so the remembered position no longer fits.
    const auto stale = Algo::insertCheck(tree.root.get(), keyProbe(6), AvlDuplicates::refuse);
    ASSERT_TRUE(tree.insert(7));
    EXPECT_DEATH(Algo::insertCommit(tree.root, tree.layout.make(6), stale),
                 "the index changed since the insertion check");
    const auto refused = Algo::insertCheck(tree.root.get(), keyProbe(5), AvlDuplicates::refuse);
    EXPECT_DEATH(Algo::insertCommit(tree.root, tree.layout.make(5), refused),
                 "committing an insertion the check refused");
    Harness<PlainLayout> empty(AvlDuplicates::refuse);
    // The node comes from the other tree, but the call must stop earlier because the index it is
    // removed from has no nodes.
    EXPECT_DEATH(Algo::remove(empty.root, tree.find(5)), "removing from an empty index");
    EXPECT_DEATH(Algo::remove(tree.root, nullptr), "no node to remove");
}
#endif

// One node in two indices at once, as the keyed containers keep their pairs: a key index whose
// links own the nodes and a value index of plain pointers beside it. An insertion checks both
// before it links into either.

struct PlainPair {
    PlainPair* keyLeft = nullptr;
    PlainPair* keyRight = nullptr;
    PlainPair* keyParent = nullptr;
    std::int8_t keyBalance = 0;
    // A second, independent set of links and balance: the node has a different parent and depth in
    // each tree, and rotating one tree leaves the other alone.
    PlainPair* valueLeft = nullptr;
    PlainPair* valueRight = nullptr;
    PlainPair* valueParent = nullptr;
    std::int8_t valueBalance = 0;
    int key = 0;
    int value = 0;
    int id = 0;
};

struct PlainPairLayout {
    using Node = PlainPair;
    using KeyIndex = AvlMemberIndex<PlainPair, &PlainPair::keyLeft, &PlainPair::keyRight,
                                    &PlainPair::keyParent, &PlainPair::keyBalance>;
    using ValueIndex = AvlMemberIndex<PlainPair, &PlainPair::valueLeft, &PlainPair::valueRight,
                                      &PlainPair::valueParent, &PlainPair::valueBalance>;

    Node* make(int key, int value, int id) {
        // The node is then assigned as a whole, so fields not named there, including all the
        // links, take their null or zero defaults.
        nodes.push_back(std::make_unique<PlainPair>());
        *nodes.back() = PlainPair{.key = key, .value = value, .id = id};
        return nodes.back().get();
    }
    std::int64_t live() const { return -1; }

    // Owns the nodes at fixed addresses, so the links of both trees stay valid while the vector
    // grows.
    std::vector<std::unique_ptr<PlainPair>> nodes;
};

class AtomPair : public GAtom {
public:
    // Uses the same counter as AtomNode, which lets the inherited fixture watch these nodes for
    // leaks too.
    AtomPair() { ++liveAtomNodes; }
    ~AtomPair() override { --liveAtomNodes; }

    // The key links are the owning ones. The value links below are plain pointers, valid as long
    // as the key tree holds the node.
    GAtomLink keyLeft{nullptr, GMode::counted};
    GAtomLink keyRight{nullptr, GMode::counted};
    AtomPair* keyParent = nullptr;
    std::int8_t keyBalance = 0;
    AtomPair* valueLeft = nullptr;
    AtomPair* valueRight = nullptr;
    AtomPair* valueParent = nullptr;
    std::int8_t valueBalance = 0;
    int key = 0;
    int value = 0;
    int id = 0;
};

struct AtomPairLayout {
    using Node = AtomPair;
    using KeyIndex = AvlAtomIndex<AtomPair, &AtomPair::keyLeft, &AtomPair::keyRight,
                                  &AtomPair::keyParent, &AtomPair::keyBalance>;
    // The key index keeps every node alive, so this one holds nothing.
    using ValueIndex = AvlMemberIndex<AtomPair, &AtomPair::valueLeft, &AtomPair::valueRight,
                                      &AtomPair::valueParent, &AtomPair::valueBalance,
                                      AvlNoHold<AtomPair>, AvlAtomChanges>;

    // The new atom has no holder yet; the caller wraps it in the key index's `Hold` before linking
    // it.
    Node* make(int key, int value, int id) {
        auto* node = new AtomPair();
        node->key = key;
        node->value = value;
        node->id = id;
        return node;
    }
    std::int64_t live() const { return liveAtomNodes; }
};

template <class Layout>
class TwoIndices {
public:
    using Node = typename Layout::Node;
    using ByKey = AvlAlgorithms<typename Layout::KeyIndex>;
    using ByValue = AvlAlgorithms<typename Layout::ValueIndex>;

    TwoIndices(AvlDuplicates keyRule, AvlDuplicates valueRule)
        : keyRule_(keyRule), valueRule_(valueRule) {}

    static int compareKeys(Node* a, Node* b) {
        return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
    }
    static int compareValues(Node* a, Node* b) {
        return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
    }
    // The counterpart of `keyProbe` for the second index, with the same signs; it must agree with
    // `compareValues`.
    static auto valueProbe(int value) {
        return [value](Node* n) { return value < n->value ? -1 : (value > n->value ? 1 : 0); };
    }

    /// Answers the new node's id, or -1 when either index refuses it (then neither changed).
    int insert(int key, int value) {
        const auto byKey = ByKey::insertCheck(keyRoot.get(), keyProbe(key), keyRule_);
        const auto byValue = ByValue::insertCheck(valueRoot.get(), valueProbe(value), valueRule_);
        // Both answers are known before a node is made or linked, so a refusal by either index
        // needs nothing undone.
        if (!byKey.allowed() || !byValue.allowed()) return -1;
        typename ByKey::Hold node(layout.make(key, value, nextId_));
        ByKey::insertCommit(keyRoot, node.get(), byKey);
        // Linking into the key index touched only the key links and balances, so the earlier
        // result for the value index still holds.
        ByValue::insertCommit(valueRoot, node.get(), byValue);
        // The id advances on success alone. Unlike in Harness, a refused pair uses up no id, so
        // accepted pairs are numbered without gaps.
        return nextId_++;
    }

    /// The value index first: the key index's links keep the node alive until the end.
    void remove(Node* node) {
        // Carries the node past the removal from the key index, which drops the link that owned
        // it.
        typename ByKey::Hold keep(node);
        ByValue::remove(valueRoot, node);
        ByKey::remove(keyRoot, node);
    }

    Node* firstWithKey(int key) {
        const auto [first, end] = ByKey::equalRange(keyRoot.get(), keyProbe(key));
        // For an absent key both ends of the range name the next greater node, so `first` need not
        // be null; an empty range is recognized by equal ends.
        return first != end ? first : nullptr;
    }
    // If values may repeat, this can be any of the equal nodes, not necessarily the first.
    Node* findValue(int value) { return ByValue::search(valueRoot.get(), valueProbe(value)); }

    std::vector<int> idsByKey() {
        std::vector<int> ids;
        for (Node* n = ByKey::extreme(keyRoot.get(), -1); n; n = ByKey::neighbour(n, +1))
            ids.push_back(n->id);
        return ids;
    }
    std::vector<int> idsByValue() {
        std::vector<int> ids;
        for (Node* n = ByValue::extreme(valueRoot.get(), -1); n; n = ByValue::neighbour(n, +1))
            ids.push_back(n->id);
        return ids;
    }

    ::testing::AssertionResult verify(std::size_t expectedCount) {
        const AvlCheck byKey =
            ByKey::verify(keyRoot.get(), compareKeys, keyRule_, describeById<Node>);
        if (!byKey.ok) return ::testing::AssertionFailure() << "key index: " << byKey.problem;
        const AvlCheck byValue =
            ByValue::verify(valueRoot.get(), compareValues, valueRule_, describeById<Node>);
        if (!byValue.ok) return ::testing::AssertionFailure() << "value index: " << byValue.problem;
        // Each tree may be sound by itself and still lack a node the other has, so both counts are
        // compared with the expected number.
        if (byKey.count != expectedCount || byValue.count != expectedCount)
            return ::testing::AssertionFailure()
                   << byKey.count << " nodes by key and " << byValue.count << " by value, "
                   << expectedCount << " expected";
        return ::testing::AssertionSuccess();
    }

    Layout layout;
    // Declared before `valueRoot` and so released after it: the nodes die with the key index once
    // the index that merely points at them is gone.
    typename ByKey::Hold keyRoot;
    typename ByValue::Hold valueRoot;

private:
    AvlDuplicates keyRule_;
    AvlDuplicates valueRule_;
    int nextId_ = 0;
};

// Inherits the comparison of live nodes at start and end, which now covers the pairs.
template <class Layout>
class AvlTwoIndexTest : public AvlAlgorithmsTest<Layout> {};

using PairLayouts = ::testing::Types<PlainPairLayout, AtomPairLayout>;
TYPED_TEST_SUITE(AvlTwoIndexTest, PairLayouts);

std::vector<int> idsOf(const std::multimap<int, int>& model) {
    std::vector<int> ids;
    for (const auto& entry : model) ids.push_back(entry.second);
    return ids;
}

void eraseId(std::multimap<int, int>& model, int key, int id) {
    const auto [first, end] = model.equal_range(key);
    // Equal keys are told apart by id, and exactly one entry goes. The caller must know that it
    // exists, because without a match `find_if` returns the end of the range, which is not the
    // entry to erase.
    model.erase(std::find_if(first, end, [id](const auto& entry) { return entry.second == id; }));
}

TYPED_TEST(AvlTwoIndexTest, CheckBothThenCommitBothMatchesTwoModels) {
    struct Rules {
        AvlDuplicates key;
        AvlDuplicates value;
    };
    const Rules rules[] = {
        {AvlDuplicates::after, AvlDuplicates::refuse},
        {AvlDuplicates::refuse, AvlDuplicates::after},
        {AvlDuplicates::after, AvlDuplicates::after},
        {AvlDuplicates::refuse, AvlDuplicates::refuse},
    };
    for (const Rules& rule : rules) {
        for (const unsigned seed : {3u, 11u, 1999u}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " key rule " << static_cast<int>(rule.key)
                         << " value rule " << static_cast<int>(rule.value));
            TwoIndices<TypeParam> pairs(rule.key, rule.value);
            std::multimap<int, int> byKey;               // key -> id, equal keys in insertion order
            std::multimap<int, int> byValue;             // value -> id
            // Leads from an id back to both sort keys, so a node found through one index can also
            // be taken out of the other model.
            std::map<int, std::pair<int, int>> entries;  // id -> (key, value)
            std::mt19937 random(seed);
            // 41 keys and 121 values for 1200 steps, so repeats occur in both indices and the
            // refusing rules come into play.
            std::uniform_int_distribution<int> keyOf(0, 40);
            std::uniform_int_distribution<int> valueOf(0, 120);
            for (int step = 0; step < 1200; ++step) {
                const int key = keyOf(random);
                const int value = valueOf(random);
                // 0 to 2 insert, 3 removes by key and 4 by value, so insertions make up about
                // three steps in five.
                const unsigned action = random() % 5;
                if (action < 3) {
                    // The pair goes in only if both rules agree; a refusal by one index must keep
                    // the node out of the other as well.
                    const bool allowed =
                        (rule.key == AvlDuplicates::after || byKey.count(key) == 0) &&
                        (rule.value == AvlDuplicates::after || byValue.count(value) == 0);
                    const int id = pairs.insert(key, value);
                    ASSERT_EQ(id >= 0, allowed);
                    if (allowed) {
                        byKey.emplace(key, id);
                        byValue.emplace(value, id);
                        entries[id] = {key, value};
                    }
                } else {
                    auto* node = action == 3 ? pairs.firstWithKey(key) : pairs.findValue(value);
                    if (node == nullptr) {
                        // Nothing was found, so the model of the index that was searched must not
                        // contain the key or value either.
                        ASSERT_EQ(action == 3 ? byKey.count(key) : byValue.count(value), 0u);
                    } else {
                        const int id = node->id;
                        // By key, the first of the equal keys: the one inserted first.
                        if (action == 3) {
                            ASSERT_EQ(byKey.lower_bound(key)->second, id);
                        }
                        pairs.remove(node);
                        // Both models are updated from `entries` before the id is erased there,
                        // since that is where its key and value are looked up.
                        eraseId(byKey, entries[id].first, id);
                        eraseId(byValue, entries[id].second, id);
                        entries.erase(id);
                    }
                }
                ASSERT_TRUE(pairs.verify(entries.size()));
                // The full order of both trees is compared after every step, which would show a
                // node linked into or removed from just one of them.
                ASSERT_EQ(pairs.idsByKey(), idsOf(byKey));
                ASSERT_EQ(pairs.idsByValue(), idsOf(byValue));
            }
        }
    }
}

TYPED_TEST(AvlTwoIndexTest, ARefusalInTheSecondIndexLeavesTheFirstUntouched) {
    TwoIndices<TypeParam> pairs(AvlDuplicates::after, AvlDuplicates::refuse);
    ASSERT_EQ(pairs.insert(1, 10), 0);
    ASSERT_EQ(pairs.insert(1, 20), 1);
    // Key 2 is new and the key index would accept it, but value 10 belongs to the first pair. The
    // answer is -1, and the lists below show neither index gained a node.
    EXPECT_EQ(pairs.insert(2, 10), -1) << "the value 10 is taken";
    EXPECT_EQ(pairs.idsByKey(), (std::vector<int>{0, 1}));
    EXPECT_EQ(pairs.idsByValue(), (std::vector<int>{0, 1}));
    ASSERT_TRUE(pairs.verify(2));
    // Found through the value index, yet removed from both: the key list keeps id 1 alone, and
    // `verify` expects one node in each tree.
    pairs.remove(pairs.findValue(10));
    EXPECT_EQ(pairs.idsByKey(), (std::vector<int>{1}));
    ASSERT_TRUE(pairs.verify(1));
}

}  // namespace
}  // namespace orv
