/*
 * Runs the same link and unlink steps on two kinds of doubly linked nodes and compares the result
 * with a `std::list` of keys. A layout supplies the nodes, the head and tail, and the traits
 * through which the algorithms reach the links. For a new node the order is `make`, link,
 * `dropHold`, since the list takes over ownership in between. A walk then checks the links in both
 * directions, and the number of live nodes shows whether one leaked or died early. A last plain
 * test maps insert positions to change kinds.
 */
#include "orv/containers/linked_list_algorithms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"

namespace orv {
namespace {

// Two node layouts run the same bodies: plain structs, and atoms whose forward links and tail
// are counted links that own the nodes, so that a relinking step that forgets to hold a node
// kills it.

struct PlainNode {
    PlainNode* previous = nullptr;
    PlainNode* next = nullptr;
    int key = 0;
};

struct PlainTraits {
    using Node = PlainNode;
    // Plain nodes are owned by the layout's vector, so a hold has nothing to keep.
    struct Hold {
        explicit Hold(Node*) noexcept {}
    };
    static Node* previous(Node* n) { return n->previous; }
    static Node* next(Node* n) { return n->next; }
    static void setPrevious(Node* n, Node* p) { n->previous = p; }
    static void setNext(Node* n, Node* x) { n->next = x; }
};

struct PlainLayout {
    using Traits = PlainTraits;
    using Node = PlainNode;

    struct Ends {
        Node* head() const noexcept { return first; }
        Node* tail() const noexcept { return last; }
        void setHead(Node* node) { first = node; }
        void setTail(Node* node) { last = node; }
        Node* first = nullptr;
        Node* last = nullptr;
    };

    /// A new unlinked node; `hold` keeps nothing for plain nodes.
    Node* make(int key) {
        // The vector holds pointers, so a node keeps its address when the vector grows, and an
        // unlinked node stays allocated until the layout goes.
        nodes.push_back(std::make_unique<PlainNode>());
        nodes.back()->key = key;
        return nodes.back().get();
    }
    void dropHold() {}
    // A negative number tells the fixture that this layout does not count its nodes, and the leak
    // checks are skipped.
    std::int64_t live() const { return -1; }

    Ends ends;
    std::vector<std::unique_ptr<PlainNode>> nodes;
};

std::int64_t liveListNodes = 0;

class AtomListNode : public GAtom {
public:
    AtomListNode() { ++liveListNodes; }
    ~AtomListNode() override { --liveListNodes; }

    // The back link is a plain pointer, because two counted links between neighbours would keep
    // both alive for good.
    AtomListNode* previous = nullptr;
    GAtomLink next{nullptr, GMode::counted};
    int key = 0;
};

struct AtomTraits {
    using Node = AtomListNode;
    class Hold {
    public:
        explicit Hold(Node* node) : handle_(node, GMode::counted) {}

    private:
        GAtomPtr handle_;
    };
    static Node* previous(Node* n) { return n->previous; }
    static Node* next(Node* n) { return static_cast<Node*>(n->next.get()); }
    static void setPrevious(Node* n, Node* p) { n->previous = p; }
    static void setNext(Node* n, Node* x) { n->next.assign(x); }
};

struct AtomLayout {
    using Traits = AtomTraits;
    using Node = AtomListNode;

    /// The head link owns the first node, each node its successor; the tail is plain.
    struct Ends {
        Node* head() const noexcept { return static_cast<Node*>(first.get()); }
        Node* tail() const noexcept { return last; }
        // Assigning lets go of the old head, which dies unless a hold or another link still has
        // it.
        void setHead(Node* node) { first.assign(node); }
        void setTail(Node* node) { last = node; }
        GAtomLink first{nullptr, GMode::counted};
        Node* last = nullptr;
    };

    /// A new node, held until `dropHold` so that the list's links are its only owners after.
    Node* make(int key) {
        auto* node = new AtomListNode;
        node->key = key;
        fresh.assign(node);
        return node;
    }
    void dropHold() { fresh.assign(nullptr); }
    std::int64_t live() const { return liveListNodes; }

    GAtomPtr fresh{nullptr, GMode::counted};
    Ends ends;
};

template <class Layout>
class ListAlgorithmsTest : public ::testing::Test {
protected:
    using Node = typename Layout::Node;
    using Algo = ListAlgorithms<typename Layout::Traits>;

    void TearDown() override {
        // Unlinking the head lets go of it, and with it of nothing else: the rest follow.
        while (Node* node = layout.ends.head()) Algo::unlink(layout.ends, node);
        if (layout.live() >= 0) {
            EXPECT_EQ(layout.live(), 0) << "list nodes leaked";
        }
    }

    /// The keys front to back, checked against the walk back to front and every link.
    ::testing::AssertionResult matches(const std::list<int>& model) {
        std::vector<int> forward;
        Node* previous = nullptr;
        for (Node* node = layout.ends.head(); node != nullptr; node = Layout::Traits::next(node)) {
            if (Layout::Traits::previous(node) != previous)
                return ::testing::AssertionFailure()
                       << "node " << node->key << " names the wrong previous";
            forward.push_back(node->key);
            previous = node;
        }
        // In an empty list both sides are null, so it passes.
        if (previous != layout.ends.tail())
            return ::testing::AssertionFailure() << "the tail is not the last node";
        if (forward != std::vector<int>(model.begin(), model.end()))
            return ::testing::AssertionFailure() << "the keys differ from the model";
        return ::testing::AssertionSuccess();
    }

    // The index must be below the list's size, as the walk does not check for the end.
    Node* nodeAt(std::size_t index) {
        Node* node = layout.ends.head();
        while (index-- > 0) node = Layout::Traits::next(node);
        return node;
    }

    Layout layout;
};

using Layouts = ::testing::Types<PlainLayout, AtomLayout>;
TYPED_TEST_SUITE(ListAlgorithmsTest, Layouts);

TYPED_TEST(ListAlgorithmsTest, PositionsLinkWhereTheyName) {
    using Algo = typename TestFixture::Algo;
    struct Case {
        GInsertPosition where;
        int key;
        int referenceIndex;  // -1 for none
        std::list<int> after;
    };
    // The cases build on one another, and an index refers to the list before the insertion. Key 7
    // goes before index 5 of 5, 3, 4, 1, 2, 6, which is node 6, and so ends up last but one.
    const Case cases[] = {
        {GInsertPosition::atEnd, 1, -1, {1}},
        {GInsertPosition::appendIfAbsent, 2, -1, {1, 2}},
        {GInsertPosition::atFront, 3, -1, {3, 1, 2}},
        {GInsertPosition::after, 4, 0, {3, 4, 1, 2}},
        {GInsertPosition::before, 5, 0, {5, 3, 4, 1, 2}},
        {GInsertPosition::after, 6, 4, {5, 3, 4, 1, 2, 6}},
        {GInsertPosition::before, 7, 5, {5, 3, 4, 1, 2, 7, 6}},
    };
    for (const Case& c : cases) {
        auto* reference = c.referenceIndex < 0 ? nullptr : this->nodeAt(c.referenceIndex);
        Algo::linkAt(this->layout.ends, this->layout.make(c.key), c.where, reference);
        // Dropping the hold before linking would kill an atom node, since it has no other owner
        // until then.
        this->layout.dropHold();
        EXPECT_TRUE(this->matches(c.after)) << "after linking " << c.key;
    }
}

TYPED_TEST(ListAlgorithmsTest, RandomOperationsMatchAStandardList) {
    using Algo = typename TestFixture::Algo;
    std::mt19937 random(20261215);
    std::list<int> model;
    for (int step = 0; step < 3000; ++step) {
        const auto size = model.size();
        // Three choices in ten remove a node, so the list tends to grow. With an empty list such a
        // choice inserts instead.
        const int choice = static_cast<int>(random() % 10);
        if (choice < 3 && size > 0) {
            const std::size_t index = random() % size;
            typename TestFixture::Node* node = this->nodeAt(index);
            // The caller keeps the node alive across the unlink, as containers do.
            GAtomPtr keep(nullptr, GMode::counted);
            // Only atom nodes can go into the handle, so the assignment has to be discarded at
            // compile time for plain ones.
            if constexpr (std::is_base_of_v<GAtom, typename TestFixture::Node>) keep.assign(node);
            Algo::unlink(this->layout.ends, node);
            model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(index)));
        } else {
            // The remainder runs from 0 to 4 and so leaves out `atIndex`, which the switch below
            // has no case for.
            const GInsertPosition where = static_cast<GInsertPosition>(random() % 5);
            if (needsReference(where) && size == 0) continue;
            const std::size_t index = size == 0 ? 0 : random() % size;
            auto* reference = needsReference(where) ? this->nodeAt(index) : nullptr;
            Algo::linkAt(this->layout.ends, this->layout.make(step), where, reference);
            this->layout.dropHold();
            // The index is 0 when the list is empty, so this still gives a valid iterator.
            auto at = std::next(model.begin(), static_cast<std::ptrdiff_t>(index));
            switch (where) {
                case GInsertPosition::after:
                    model.insert(std::next(at), step);
                    break;
                case GInsertPosition::before:
                    model.insert(at, step);
                    break;
                case GInsertPosition::atFront:
                    model.push_front(step);
                    break;
                default:
                    model.push_back(step);
                    break;
            }
        }
        ASSERT_TRUE(this->matches(model)) << "at step " << step;
        // The handle that kept a removed node is gone by now, so the count must equal the model's
        // size: a higher one means a leak, a lower one a node lost while linked.
        if (this->layout.live() >= 0) {
            ASSERT_EQ(this->layout.live(), static_cast<std::int64_t>(model.size()));
        }
    }
}

TEST(ChangeKindOfPositionTest, EveryPositionHasItsKind) {
    // `appendIfAbsent` has no kind of its own and reports the one of `atEnd`.
    EXPECT_EQ(changeKindOf(GInsertPosition::appendIfAbsent), GChangeKind::atEnd);
    EXPECT_EQ(changeKindOf(GInsertPosition::atEnd), GChangeKind::atEnd);
    EXPECT_EQ(changeKindOf(GInsertPosition::atFront), GChangeKind::atFront);
    EXPECT_EQ(changeKindOf(GInsertPosition::after), GChangeKind::after);
    EXPECT_EQ(changeKindOf(GInsertPosition::before), GChangeKind::before);
    EXPECT_EQ(changeKindOf(GInsertPosition::atIndex), GChangeKind::atIndex);
    // 6 and -1 lie just outside the known codes.
    EXPECT_FALSE(isKnownPosition(static_cast<GInsertPosition>(6)));
    EXPECT_FALSE(isKnownPosition(static_cast<GInsertPosition>(-1)));
}

}  // namespace
}  // namespace orv
