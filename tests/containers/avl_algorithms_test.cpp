#include "containers/avl_algorithms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/atom.h"
#include "core/atom_link.h"
#include "core/atom_ptr.h"

namespace orv {
namespace {

// Two node layouts run the same test bodies: plain structs, and atoms whose children are
// counted links, so that a relinking step that forgets to hold a node kills it.

struct PlainNode {
    PlainNode* left = nullptr;
    PlainNode* right = nullptr;
    PlainNode* parent = nullptr;
    std::int8_t balance = 0;
    int key = 0;
};

struct PlainTraits {
    using Node = PlainNode;
    struct Hold {
        Hold() = default;
        explicit Hold(Node* node) : node(node) {}
        Node* get() const { return node; }
        void reset(Node* other) { node = other; }
        Node* node = nullptr;
    };
    static Node* left(Node* n) { return n->left; }
    static Node* right(Node* n) { return n->right; }
    static Node* parent(Node* n) { return n->parent; }
    static std::int8_t balance(Node* n) { return n->balance; }
    static void setLeft(Node* n, Node* c) { n->left = c; }
    static void setRight(Node* n, Node* c) { n->right = c; }
    static void setParent(Node* n, Node* p) { n->parent = p; }
    static void setBalance(Node* n, std::int8_t b) { n->balance = b; }
};

struct PlainLayout {
    using Traits = PlainTraits;
    using Node = PlainNode;
    using Hold = PlainTraits::Hold;

    Node* make(int key) {
        nodes.push_back(std::make_unique<PlainNode>());
        nodes.back()->key = key;
        return nodes.back().get();
    }
    std::int64_t live() const { return -1; }

    std::vector<std::unique_ptr<PlainNode>> nodes;
};

std::int64_t liveAtomNodes = 0;

class AtomNode : public GAtom {
public:
    AtomNode() { ++liveAtomNodes; }
    ~AtomNode() override { --liveAtomNodes; }

    GAtomLink left{nullptr, GMode::counted};
    GAtomLink right{nullptr, GMode::counted};
    AtomNode* parent = nullptr;
    std::int8_t balance = 0;
    int key = 0;
};

struct AtomTraits {
    using Node = AtomNode;
    class Hold {
    public:
        Hold() = default;
        explicit Hold(Node* node) : handle_(node, GMode::counted) {}
        Node* get() const { return static_cast<Node*>(handle_.get()); }
        void reset(Node* node) { handle_.assign(node); }

    private:
        GAtomPtr handle_{nullptr, GMode::counted};
    };
    static Node* left(Node* n) { return static_cast<Node*>(n->left.get()); }
    static Node* right(Node* n) { return static_cast<Node*>(n->right.get()); }
    static Node* parent(Node* n) { return n->parent; }
    static std::int8_t balance(Node* n) { return n->balance; }
    static void setLeft(Node* n, Node* c) {
        if (left(n) == c) return;
        n->beforeChange();
        n->left.assign(c);
    }
    static void setRight(Node* n, Node* c) {
        if (right(n) == c) return;
        n->beforeChange();
        n->right.assign(c);
    }
    static void setParent(Node* n, Node* p) { n->parent = p; }
    static void setBalance(Node* n, std::int8_t b) { n->balance = b; }
};

struct AtomLayout {
    using Traits = AtomTraits;
    using Node = AtomNode;
    using Hold = AtomTraits::Hold;

    Node* make(int key) {
        auto* node = new AtomNode();
        node->key = key;
        return node;
    }
    std::int64_t live() const { return liveAtomNodes; }
};

/// A bare tree over one layout: a held root and the algorithms.
template <class Layout>
class Harness {
public:
    using Node = typename Layout::Node;
    using Hold = typename Layout::Hold;
    using Algo = AvlAlgorithms<typename Layout::Traits>;

    explicit Harness(bool duplicates) : duplicates_(duplicates) {}

    static int compare(Node* a, Node* b) {
        return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
    }

    bool insert(int key) {
        Hold node(layout.make(key));
        bool grew = false;
        Hold top(root.get());
        if (!Algo::insertBelow(root.get(), node.get(), compare, duplicates_, top, grew))
            return false;
        root.reset(top.get());
        return true;
    }

    void remove(Node* node) {
        Hold keep(node);
        Algo::remove(root, node);
        EXPECT_EQ(Layout::Traits::parent(node), nullptr);
        EXPECT_EQ(Layout::Traits::left(node), nullptr);
        EXPECT_EQ(Layout::Traits::right(node), nullptr);
    }

    Node* find(int key) {
        return Algo::search(root.get(),
                            [key](Node* n) { return key < n->key ? -1 : (key > n->key ? 1 : 0); });
    }

    std::uint32_t countKey(int key) {
        return Algo::count(root.get(),
                           [key](Node* n) { return key < n->key ? -1 : (key > n->key ? 1 : 0); });
    }

    std::vector<int> keys() {
        std::vector<int> result;
        for (Node* n = Algo::extreme(root.get(), -1); n != nullptr; n = Algo::neighbour(n, +1))
            result.push_back(n->key);
        return result;
    }

    std::vector<int> keysBackwards() {
        std::vector<int> result;
        for (Node* n = Algo::extreme(root.get(), +1); n != nullptr; n = Algo::neighbour(n, -1))
            result.push_back(n->key);
        std::reverse(result.begin(), result.end());
        return result;
    }

    AvlCheck verify() { return Algo::verify(root.get(), compare, duplicates_); }

    Layout layout;
    Hold root;

private:
    bool duplicates_;
};

template <class Layout>
class AvlAlgorithmsTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = Layout().live(); }
    void TearDown() override {
        EXPECT_EQ(Layout().live(), liveAtStart_) << "nodes leaked or died twice";
    }

private:
    std::int64_t liveAtStart_ = 0;
};

using Layouts = ::testing::Types<PlainLayout, AtomLayout>;
TYPED_TEST_SUITE(AvlAlgorithmsTest, Layouts);

#define ASSERT_TREE_OK(harness)                    \
    do {                                           \
        const AvlCheck check = (harness).verify(); \
        ASSERT_TRUE(check.ok) << check.problem;    \
    } while (false)

TYPED_TEST(AvlAlgorithmsTest, RandomOperationsMatchAStandardModel) {
    for (const bool duplicates : {false, true}) {
        for (const unsigned seed : {1u, 7u, 42u, 2024u}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " duplicates " << duplicates);
            Harness<TypeParam> tree(duplicates);
            std::multiset<int> model;
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> keyOf(0, 150);
            for (int step = 0; step < 1500; ++step) {
                const int key = keyOf(random);
                if (random() % 3 != 0) {
                    const bool expected = duplicates || model.count(key) == 0;
                    ASSERT_EQ(tree.insert(key), expected);
                    if (expected) model.insert(key);
                } else if (typename TypeParam::Node* node = tree.find(key)) {
                    ASSERT_EQ(node->key, key);
                    tree.remove(node);
                    model.erase(model.find(key));
                } else {
                    ASSERT_EQ(model.count(key), 0u);
                }
                ASSERT_TREE_OK(tree);
                ASSERT_EQ(tree.verify().count, model.size());
                ASSERT_EQ(tree.countKey(key), model.count(key));
                if (step % 100 == 0) {
                    ASSERT_EQ(tree.keys(), std::vector<int>(model.begin(), model.end()));
                    ASSERT_EQ(tree.keysBackwards(), tree.keys());
                }
            }
            ASSERT_EQ(tree.keys(), std::vector<int>(model.begin(), model.end()));
        }
    }
}

TYPED_TEST(AvlAlgorithmsTest, AscendingTripleRotatesOnce) {
    Harness<TypeParam> tree(false);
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
    for (const std::vector<int>& keys : {std::vector<int>{3, 1, 2}, std::vector<int>{1, 3, 2}}) {
        Harness<TypeParam> tree(false);
        for (int key : keys) ASSERT_TRUE(tree.insert(key));
        EXPECT_EQ(tree.root.get()->key, 2);
        ASSERT_TREE_OK(tree);
    }
}

TYPED_TEST(AvlAlgorithmsTest, RemovingANodeWithTwoChildrenKeepsEveryOtherNode) {
    Harness<TypeParam> tree(false);
    for (int key : {50, 30, 70, 20, 40, 60, 80, 35}) ASSERT_TRUE(tree.insert(key));
    std::vector<typename TypeParam::Node*> before;
    for (int key : {20, 35, 40, 50, 60, 70, 80}) before.push_back(tree.find(key));
    auto* thirty = tree.find(30);
    tree.remove(thirty);
    ASSERT_TREE_OK(tree);
    std::vector<typename TypeParam::Node*> after;
    for (int key : {20, 35, 40, 50, 60, 70, 80}) after.push_back(tree.find(key));
    EXPECT_EQ(before, after) << "nodes keep their identity; only places change";
    EXPECT_EQ(tree.keys(), (std::vector<int>{20, 35, 40, 50, 60, 70, 80}));

    tree.remove(tree.root.get());
    ASSERT_TREE_OK(tree);
    EXPECT_EQ(tree.keys(), (std::vector<int>{20, 35, 40, 60, 70, 80}));
}

TYPED_TEST(AvlAlgorithmsTest, RemovingTheOnlyNodeEmptiesTheTree) {
    Harness<TypeParam> tree(false);
    ASSERT_TRUE(tree.insert(5));
    tree.remove(tree.root.get());
    EXPECT_EQ(tree.root.get(), nullptr);
}

TYPED_TEST(AvlAlgorithmsTest, SkeletonShapes) {
    using T = typename TypeParam::Traits;
    using Algo = AvlAlgorithms<T>;
    TypeParam layout;
    auto make = [&] { return layout.make(0); };
    {
        typename TypeParam::Hold root;
        EXPECT_EQ(Algo::buildSkeleton(1, make, root), 1);
        EXPECT_EQ(T::left(root.get()), nullptr);
        EXPECT_EQ(T::right(root.get()), nullptr);
    }
    {
        typename TypeParam::Hold root;
        EXPECT_EQ(Algo::buildSkeleton(2, make, root), 2);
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
    for (std::uint32_t n = 0; n <= 100; ++n) {
        typename TypeParam::Hold root;
        Algo::buildSkeleton(n, make, root);
        const AvlCheck check = Algo::verify(
            root.get(), [](auto*, auto*) { return 0; }, true);
        ASSERT_TRUE(check.ok) << n << ": " << check.problem;
        ASSERT_EQ(check.count, n);
    }
}

TYPED_TEST(AvlAlgorithmsTest, ResortRestoresOrderAndDropsUnwantedEquals) {
    using T = typename TypeParam::Traits;
    using Algo = AvlAlgorithms<T>;
    for (const bool duplicates : {false, true}) {
        TypeParam layout;
        typename TypeParam::Hold root;
        Algo::buildSkeleton(
            60, [&] { return layout.make(0); }, root);
        // Give the nodes keys out of order, with repeats, as an archive replacing references would.
        std::mt19937 random(3);
        std::multiset<int> model;
        std::vector<typename TypeParam::Node*> nodes;
        for (auto* n = Algo::extreme(root.get(), -1); n != nullptr; n = Algo::neighbour(n, +1))
            nodes.push_back(n);
        for (auto* n : nodes) {
            n->key = static_cast<int>(random() % 40);
            model.insert(n->key);
        }
        std::vector<int> dropped;
        typename TypeParam::Hold sorted;
        const std::uint32_t kept = Algo::resort(
            root.get(), Harness<TypeParam>::compare, duplicates,
            [&](auto* node) { dropped.push_back(node->key); }, sorted);
        root.reset(sorted.get());

        const AvlCheck check = Algo::verify(root.get(), Harness<TypeParam>::compare, duplicates);
        ASSERT_TRUE(check.ok) << check.problem;
        EXPECT_EQ(check.count, kept);
        const std::set<int> distinct(model.begin(), model.end());
        EXPECT_EQ(kept, duplicates ? model.size() : distinct.size());
        EXPECT_EQ(kept + dropped.size(), 60u);
    }
}

TYPED_TEST(AvlAlgorithmsTest, NeighboursAndExtremes) {
    Harness<TypeParam> tree(false);
    using Algo = typename Harness<TypeParam>::Algo;
    for (int key = 1; key <= 31; ++key) ASSERT_TRUE(tree.insert(key * 2));
    EXPECT_EQ(Algo::extreme(tree.root.get(), -1)->key, 2);
    EXPECT_EQ(Algo::extreme(tree.root.get(), +1)->key, 62);
    EXPECT_EQ(Algo::neighbour(tree.find(2), -1), nullptr);
    EXPECT_EQ(Algo::neighbour(tree.find(62), +1), nullptr);
    EXPECT_EQ(Algo::neighbour(tree.find(32), +1)->key, 34);
    EXPECT_EQ(Algo::neighbour(tree.find(32), -1)->key, 30);
    EXPECT_EQ(Algo::directionInParent(tree.root.get()), 0);
    EXPECT_EQ(tree.find(33), nullptr);
    EXPECT_EQ(Algo::extreme(nullptr, -1), nullptr);
}

}  // namespace
}  // namespace orv
