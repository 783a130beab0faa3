#pragma once

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace orv {

/// Describes one AVL index of a node type to `AvlAlgorithms`: how to read and change a node's
/// children, parent and balance. The setters of persistent nodes compare first and run the
/// owner's `beforeChange` only on a change. `Hold` keeps a node alive while the algorithms relink
/// it (a counted handle for atoms, nothing for plain nodes): every node a step may unlink from
/// its last holder is held first.
template <class T>
concept AvlNodeTraits = requires(typename T::Node* node, std::int8_t balance) {
    typename T::Node;
    typename T::Hold;
    requires std::constructible_from<typename T::Hold, typename T::Node*>;
    requires std::default_initializable<typename T::Hold>;
    { std::declval<typename T::Hold&>().get() } -> std::same_as<typename T::Node*>;
    std::declval<typename T::Hold&>().reset(node);
    { T::left(node) } -> std::same_as<typename T::Node*>;
    { T::right(node) } -> std::same_as<typename T::Node*>;
    { T::parent(node) } -> std::same_as<typename T::Node*>;
    { T::balance(node) } -> std::same_as<std::int8_t>;
    T::setLeft(node, node);
    T::setRight(node, node);
    T::setParent(node, node);
    T::setBalance(node, balance);
};

/// What an insertion does with a node equal to one already in the index.
enum class AvlDuplicates : std::uint8_t {
    refuse,  ///< the new node is refused and nothing changes
    after,   ///< the new node goes after every equal node already there
};

/// Where `AvlAlgorithms::insertCheck` found room for a new node. Valid until the index changes.
template <class Node>
struct AvlInsertCheck {
    /// The node to link the new one below; null when the index is empty.
    Node* parent = nullptr;
    /// The side of `parent` that is free: -1 left, +1 right.
    int dir = 0;
    /// With `AvlDuplicates::refuse`: the equal node that refuses the insertion.
    Node* equal = nullptr;

    bool allowed() const noexcept { return equal == nullptr; }
};

/// What `AvlAlgorithms::verify` found.
struct AvlCheck {
    bool ok = true;
    std::string problem;
    std::uint32_t count = 0;
    std::int32_t height = 0;
};

/// A hold for nodes that nothing needs to keep alive: plain nodes, or the second index of a
/// node whose first index owns it.
template <class Node>
struct AvlNoHold {
    AvlNoHold() = default;
    explicit AvlNoHold(Node* node) noexcept : node_(node) {}
    Node* get() const noexcept { return node_; }
    void reset(Node* node) noexcept { node_ = node; }

private:
    Node* node_ = nullptr;
};

/// How a field that names a node is read and stored. Plain pointers (to the node type or to a
/// base of it) are here; counted links add their own specialization.
template <class Field>
struct AvlLinkAccess;

template <class Target>
struct AvlLinkAccess<Target*> {
    template <class Node>
    static Node* get(Target* const& field) noexcept {
        return static_cast<Node*>(field);
    }
    template <class Node>
    static void set(Target*& field, Node* value) noexcept {
        field = value;
    }
};

/// Stores into plain nodes: nobody is told, and unchanged values are stored all the same.
struct AvlPlainChanges {
    static constexpr bool kReportsChanges = false;
    template <class Node>
    static void beforeChange(Node*) noexcept {}
};

/// Index traits generated from member pointers, so a node in several indices names each
/// index's fields instead of writing a traits class per index. `Changes` says what a store
/// does first: with `kReportsChanges` a setter compares and, only on a change, calls
/// `Changes::beforeChange(node)` before storing (the balance is stored in any case).
template <class NodeT, auto Left, auto Right, auto Parent, auto Balance,
          class HoldT = AvlNoHold<NodeT>, class Changes = AvlPlainChanges>
struct AvlMemberIndex {
    using Node = NodeT;
    using Hold = HoldT;

    static Node* left(Node* node) noexcept { return read(node->*Left); }
    static Node* right(Node* node) noexcept { return read(node->*Right); }
    static Node* parent(Node* node) noexcept { return read(node->*Parent); }
    static std::int8_t balance(Node* node) noexcept { return node->*Balance; }
    static void setLeft(Node* node, Node* child) { write(node, node->*Left, child); }
    static void setRight(Node* node, Node* child) { write(node, node->*Right, child); }
    static void setParent(Node* node, Node* parent) { write(node, node->*Parent, parent); }
    static void setBalance(Node* node, std::int8_t balance) {
        if constexpr (Changes::kReportsChanges) {
            if (node->*Balance != balance) Changes::beforeChange(node);
        }
        node->*Balance = balance;
    }

private:
    template <class Field>
    static Node* read(const Field& field) noexcept {
        return AvlLinkAccess<Field>::template get<Node>(field);
    }
    template <class Field>
    static void write(Node* node, Field& field, Node* value) {
        if constexpr (Changes::kReportsChanges) {
            if (read(field) == value) return;
            Changes::beforeChange(node);
        }
        AvlLinkAccess<Field>::set(field, value);
    }
};

/// The AVL algorithms, written once over an index description. A tree uses them with its one
/// index; keyed containers use them with two indices per node, checking both before linking
/// into either (`insertCheck`, then `insertCommit` on each).
///
/// Directions are -1 (left) and +1 (right); a balance is height(right) - height(left). A probe
/// answers a node against a sought key: negative when the key lies left of the node, 0 when the
/// node matches, positive when the key lies right. Only `buildSkeleton`, `buildBalanced` and
/// `verify` recurse, never deeper than the height of the tree.
template <AvlNodeTraits T>
class AvlAlgorithms {
public:
    using Node = typename T::Node;
    using Hold = typename T::Hold;
    using InsertCheck = AvlInsertCheck<Node>;

    static Node* child(Node* node, int dir) { return dir < 0 ? T::left(node) : T::right(node); }

    static void setChild(Node* node, int dir, Node* child) {
        if (dir < 0) {
            T::setLeft(node, child);
            return;
        }
        T::setRight(node, child);
    }

    /// -1 for a left child, +1 for a right child, 0 without a parent.
    static int directionInParent(Node* node) {
        Node* parent = T::parent(node);
        if (parent == nullptr) return 0;
        return T::left(parent) == node ? -1 : +1;
    }

    /// The last node of `subtree` in direction `dir` (leftmost for -1).
    static Node* extreme(Node* subtree, int dir) {
        if (subtree == nullptr) return nullptr;
        while (Node* next = child(subtree, dir)) subtree = next;
        return subtree;
    }

    /// The sorted neighbour of `node` in direction `dir`: predecessor for -1, successor for +1.
    static Node* neighbour(Node* node, int dir) {
        if (Node* below = child(node, dir)) return extreme(below, -dir);
        for (Node* parent = T::parent(node); parent != nullptr; parent = T::parent(parent)) {
            if (child(parent, -dir) == node) return parent;
            node = parent;
        }
        return nullptr;
    }

    /// Some node at or below `node` that `probe` matches (the first met on the way down).
    template <class Probe>
    static Node* search(Node* node, Probe&& probe) {
        while (node != nullptr) {
            const int r = probe(node);
            if (r == 0) return node;
            node = child(node, r < 0 ? -1 : +1);
        }
        return nullptr;
    }

    /// The first node at or below `subtree` that does not lie before the key (the probe answers
    /// 0 or less); null when every node lies before it.
    template <class Probe>
    static Node* lowerBound(Node* subtree, Probe&& probe) {
        Node* bound = nullptr;
        while (subtree != nullptr) {
            if (probe(subtree) <= 0) {
                bound = subtree;
                subtree = T::left(subtree);
            } else {
                subtree = T::right(subtree);
            }
        }
        return bound;
    }

    /// The first node at or below `subtree` that lies after the key (the probe answers less
    /// than 0); null when none does.
    template <class Probe>
    static Node* upperBound(Node* subtree, Probe&& probe) {
        Node* bound = nullptr;
        while (subtree != nullptr) {
            if (probe(subtree) < 0) {
                bound = subtree;
                subtree = T::left(subtree);
            } else {
                subtree = T::right(subtree);
            }
        }
        return bound;
    }

    /// The run of matching nodes as (first, end): `end` is the node after the run, null at the
    /// end of the index; both are the lower bound when nothing matches. One descent down to the
    /// first match, then one into each of its subtrees.
    template <class Probe>
    static std::pair<Node*, Node*> equalRange(Node* root, Probe&& probe) {
        Node* end = nullptr;
        Node* node = root;
        while (node != nullptr) {
            const int r = probe(node);
            if (r < 0) {
                end = node;
                node = T::left(node);
                continue;
            }
            if (r > 0) {
                node = T::right(node);
                continue;
            }
            Node* first = lowerBound(T::left(node), probe);
            if (Node* after = upperBound(T::right(node), probe)) end = after;
            return {first != nullptr ? first : node, end};
        }
        return {end, end};
    }

    /// The number of nodes `probe` matches: the equal range, then a walk along it, so the cost
    /// is the height plus the matches.
    template <class Probe>
    static std::uint32_t count(Node* root, Probe&& probe) {
        assert((root == nullptr || T::parent(root) == nullptr) &&
               "count walks a whole index: start it at the root");
        const auto [first, end] = equalRange(root, probe);
        std::uint32_t matches = 0;
        for (Node* node = first; node != end; node = neighbour(node, +1)) ++matches;
        return matches;
    }

    /// Finds where a new node would go, changing nothing. `probe` answers the new node's key
    /// against a node of the index (or compares the new node with it). With `refuse`, an equal
    /// node found on the way refuses the insertion (`equal`); with `after`, equal nodes are
    /// passed on the right, so the new node follows them.
    template <class Probe>
    static InsertCheck insertCheck(Node* root, Probe&& probe, AvlDuplicates duplicates) {
        InsertCheck where;
        for (Node* node = root; node != nullptr;) {
            const int r = probe(node);
            if (r == 0 && duplicates == AvlDuplicates::refuse) {
                where.equal = node;
                return where;
            }
            where.parent = node;
            where.dir = r < 0 ? -1 : +1;
            node = child(node, where.dir);
        }
        return where;
    }

    /// Links `node` where `insertCheck` found room and rebalances, walking up by parent
    /// pointers. `root` holds the root and follows it. The index must not have changed since the
    /// check; the node's own links in this index are overwritten. The caller holds `node`.
    static void insertCommit(Hold& root, Node* node, const InsertCheck& where) {
        assert(node != nullptr && "no node to insert");
        assert(where.allowed() && "committing an insertion the check refused");
        T::setLeft(node, nullptr);
        T::setRight(node, nullptr);
        T::setBalance(node, 0);
        Node* parent = where.parent;
        if (parent == nullptr) {
            assert(root.get() == nullptr && "the index changed since the insertion check");
            T::setParent(node, nullptr);
            root.reset(node);
            return;
        }
        assert((where.dir == -1 || where.dir == +1) && "an insertion check without a side");
        assert(child(parent, where.dir) == nullptr &&
               "the index changed since the insertion check");
        setChild(parent, where.dir, node);
        T::setParent(node, parent);
        growUpwards(parent, where.dir, root);
    }

    /// Checks and commits in one: `compare(node, other)` orders the new node against a node of
    /// the index. Answers false (nothing changed) when `duplicates` refuses an equal node.
    template <class Compare>
    static bool insert(Hold& root, Node* node, const Compare& compare, AvlDuplicates duplicates) {
        const InsertCheck where = insertCheck(
            root.get(), [&](Node* other) { return compare(node, other); }, duplicates);
        if (!where.allowed()) return false;
        insertCommit(root, node, where);
        return true;
    }

    /// Takes `node` out of the index whose root `root` holds; `root` then holds the new root.
    /// Nodes keep their identity and elements: a node with two children gives its place, links
    /// and balance to its in-order predecessor. `node` keeps no links in this index afterwards;
    /// the caller holds it.
    static void remove(Hold& root, Node* node) {
        assert(node != nullptr && "no node to remove");
        assert(root.get() != nullptr && "removing from an empty index");
        Node* left = T::left(node);
        Node* right = T::right(node);
        Node* up = T::parent(node);
        assert((up != nullptr || root.get() == node) && "the node is not in this index");
        const int upDir = directionInParent(node);
        if (left == nullptr || right == nullptr) {
            Node* only = left != nullptr ? left : right;
            // Linked in before `node` lets go of it, so a counted link always holds it.
            linkInParent(up, upDir, only, root);
            if (only != nullptr) T::setParent(only, up);
            clearLinks(node);
            if (up != nullptr) shrinkUpwards(up, upDir, root);
            return;
        }
        // The in-order predecessor p takes the node's place, links and balance; p stays held by
        // its old parent until `up` (or the root) holds it too.
        Node* p = extreme(left, +1);
        linkInParent(up, upDir, p, root);
        Node* shrunk = p;
        int shrunkSide = -1;
        if (p != left) {
            // p leaves its place to its left child.
            Node* q = T::parent(p);
            Node* pl = T::left(p);
            T::setRight(q, pl);
            if (pl != nullptr) T::setParent(pl, q);
            T::setLeft(p, left);
            T::setParent(left, p);
            shrunk = q;
            shrunkSide = +1;
        }
        T::setRight(p, right);
        T::setParent(right, p);
        T::setParent(p, up);
        T::setBalance(p, T::balance(node));
        clearLinks(node);
        shrinkUpwards(shrunk, shrunkSide, root);
    }

    /// Builds `count` fresh nodes from `makeNode()` into a perfectly balanced shape (the left
    /// subtree gets the smaller half) and answers its height; `out` holds its root.
    template <class MakeNode>
    static std::int32_t buildSkeleton(std::uint32_t count, MakeNode&& makeNode, Hold& out) {
        if (count == 0) {
            out.reset(nullptr);
            return 0;
        }
        Node* node = makeNode();
        assert(node != nullptr && "the skeleton's node maker gave no node");
        out.reset(node);
        const std::uint32_t leftCount = (count - 1) / 2;
        Hold left;
        Hold right;
        const std::int32_t leftHeight = buildSkeleton(leftCount, makeNode, left);
        const std::int32_t rightHeight = buildSkeleton(count - 1 - leftCount, makeNode, right);
        T::setLeft(node, left.get());
        T::setRight(node, right.get());
        if (left.get() != nullptr) T::setParent(left.get(), node);
        if (right.get() != nullptr) T::setParent(right.get(), node);
        T::setBalance(node, static_cast<std::int8_t>(rightHeight - leftHeight));
        return std::max(leftHeight, rightHeight) + 1;
    }

    /// Links the `count` unlinked nodes `nodeAt(0)` to `nodeAt(count - 1)` into the shape
    /// `buildSkeleton` makes, with the nodes in that order from left to right, and answers its
    /// height; `out` holds its root. Nodes given in the index's order make a valid index.
    template <class NodeAt>
    static std::int32_t buildBalanced(std::uint32_t count, NodeAt&& nodeAt, Hold& out) {
        return buildBalancedRange(0, count, nodeAt, out);
    }

    /// Rebuilds the index at `root` in `compare` order, taking each node out of the old shape
    /// (always its current root) and inserting it into the new one. Equal nodes that
    /// `duplicates` refuses go to `onDropped`. Answers the nodes kept; `out` holds the new root.
    template <class Compare, class OnDropped>
    static std::uint32_t resort(Node* root, const Compare& compare, AvlDuplicates duplicates,
                                OnDropped&& onDropped, Hold& out) {
        Hold old(root);
        out.reset(nullptr);
        std::uint32_t kept = 0;
        while (Node* node = old.get()) {
            Hold taken(node);
            remove(old, node);
            if (!insert(out, node, compare, duplicates)) {
                onDropped(node);
                continue;
            }
            ++kept;
        }
        return kept;
    }

    /// Recomputes heights, balances, parent links and order below `root`; `compare` answers
    /// the order of two neighbours, and equal neighbours are an error with `refuse`. A problem
    /// names the node by `describe(node)` (a string) with its balance and both heights.
    template <class Compare, class Describe>
    static AvlCheck verify(Node* root, const Compare& compare, AvlDuplicates duplicates,
                           const Describe& describe) {
        AvlCheck check;
        if (root != nullptr && T::parent(root) != nullptr)
            fail(check, "the root " + describe(root) + " has a parent");
        check.height = verifySubtree(root, 0, check, describe);
        if (!check.ok) return check;
        Node* previous = nullptr;
        std::uint32_t walked = 0;
        for (Node* node = extreme(root, -1); node != nullptr; node = neighbour(node, +1)) {
            if (++walked > check.count) {
                fail(check, "the in-order walk passes more nodes than the tree holds");
                break;
            }
            if (previous != nullptr) {
                const int r = compare(previous, node);
                if (r > 0)
                    fail(check, describe(previous) + " comes before " + describe(node) +
                                    " but orders after it");
                if (r == 0 && duplicates == AvlDuplicates::refuse)
                    fail(check, describe(previous) + " and " + describe(node) +
                                    " are equal where duplicates are refused");
            }
            previous = node;
        }
        return check;
    }

    /// `verify`, naming nodes by address.
    template <class Compare>
    static AvlCheck verify(Node* root, const Compare& compare, AvlDuplicates duplicates) {
        return verify(root, compare, duplicates, describeByAddress);
    }

    /// "node 0x…", the default name of a node in `verify`'s reports.
    static std::string describeByAddress(Node* node) {
        char text[40];
        std::snprintf(text, sizeof text, "node %p", static_cast<void*>(node));
        return text;
    }

private:
    /// No AVL tree of 2^32 nodes is this deep; a deeper walk has met a cycle.
    static constexpr std::int32_t kMaxHeight = 64;

    // Recurses as deep as the built tree is high; the root is the node the skeleton would make
    // first, after its left half.
    template <class NodeAt>
    static std::int32_t buildBalancedRange(std::uint32_t from, std::uint32_t count, NodeAt& nodeAt,
                                           Hold& out) {
        if (count == 0) {
            out.reset(nullptr);
            return 0;
        }
        const std::uint32_t leftCount = (count - 1) / 2;
        Node* node = nodeAt(from + leftCount);
        assert(node != nullptr && "the balanced build was given no node");
        out.reset(node);
        Hold left;
        Hold right;
        const std::int32_t leftHeight = buildBalancedRange(from, leftCount, nodeAt, left);
        const std::int32_t rightHeight =
            buildBalancedRange(from + leftCount + 1, count - 1 - leftCount, nodeAt, right);
        T::setLeft(node, left.get());
        T::setRight(node, right.get());
        if (left.get() != nullptr) T::setParent(left.get(), node);
        if (right.get() != nullptr) T::setParent(right.get(), node);
        T::setBalance(node, static_cast<std::int8_t>(rightHeight - leftHeight));
        return std::max(leftHeight, rightHeight) + 1;
    }

    /// Stores `node` as `up`'s child on side `dir`, or as the root when there is no `up`.
    static void linkInParent(Node* up, int dir, Node* node, Hold& root) {
        if (up == nullptr) {
            root.reset(node);
            return;
        }
        setChild(up, dir, node);
    }

    /// Lets go of the links of a node that left the index; whatever it held is held elsewhere.
    static void clearLinks(Node* node) {
        T::setParent(node, nullptr);
        T::setLeft(node, nullptr);
        T::setRight(node, nullptr);
    }

    /// Turns the subtree at `x` in rotation direction `a` (+1: the left child p comes up,
    /// x(p(A, B), C) becoming p(A, x(B, C))) and links the pivot where `x` was. Balances are
    /// left to the caller. Answers the pivot.
    static Node* rotateSingle(Node* x, int a, Hold& root) {
        const int pivotSide = -a;
        Node* pivot = child(x, pivotSide);
        assert(pivot != nullptr && "a single rotation without a pivot");
        Node* up = T::parent(x);
        const int upDir = directionInParent(x);
        Node* inner = child(pivot, a);
        // x's link is the pivot's only holder until the pivot takes x's place.
        Hold keepPivot(pivot);
        setChild(x, pivotSide, inner);
        if (inner != nullptr) T::setParent(inner, x);
        setChild(pivot, a, x);
        T::setParent(x, pivot);
        T::setParent(pivot, up);
        linkInParent(up, upDir, pivot, root);
        return pivot;
    }

    /// The double rotation of `x` in direction `a`: the pivot's inner child g comes up two
    /// levels, x(p(A, g(B, C)), D) becoming g(p(A, B), x(C, D)) for a = +1. Each store drops a
    /// node that another link already holds, except g, which is held across.
    static Node* rotateDouble(Node* x, int a, Hold& root) {
        const int pivotSide = -a;
        Node* pivot = child(x, pivotSide);
        assert(pivot != nullptr && "a double rotation without a pivot");
        Node* g = child(pivot, a);
        assert(g != nullptr && "a double rotation without an inner grandchild");
        Node* up = T::parent(x);
        const int upDir = directionInParent(x);
        Node* towardPivot = child(g, pivotSide);
        Node* towardX = child(g, a);
        Hold keepG(g);
        setChild(pivot, a, towardPivot);
        if (towardPivot != nullptr) T::setParent(towardPivot, pivot);
        setChild(g, pivotSide, pivot);
        setChild(x, pivotSide, towardX);
        if (towardX != nullptr) T::setParent(towardX, x);
        setChild(g, a, x);
        T::setParent(pivot, g);
        T::setParent(x, g);
        T::setParent(g, up);
        linkInParent(up, upDir, g, root);
        return g;
    }

    /// Walks up from `node`, whose side `d` just grew by one level, until a subtree stops
    /// growing or one rotation restores the balance.
    static void growUpwards(Node* node, int d, Hold& root) {
        for (;;) {
            const std::int8_t b = T::balance(node);
            if (b == -d) {
                T::setBalance(node, 0);
                return;
            }
            if (b == d) {
                rebalanceLeaning(node, d, root);
                return;
            }
            T::setBalance(node, static_cast<std::int8_t>(d));
            Node* up = T::parent(node);
            if (up == nullptr) return;
            d = T::left(up) == node ? -1 : +1;
            node = up;
        }
    }

    /// `node` leans to `d` and its side `d` just grew: one rotation restores the balance.
    static void rebalanceLeaning(Node* node, int d, Hold& root) {
        Node* heavy = child(node, d);
        if (T::balance(heavy) == d) {
            T::setBalance(node, 0);
            T::setBalance(heavy, 0);
            rotateSingle(node, -d, root);
            return;
        }
        Node* inner = child(heavy, -d);
        const std::int8_t innerBalance = T::balance(inner);
        T::setBalance(node, static_cast<std::int8_t>(innerBalance == d ? -d : 0));
        T::setBalance(heavy, static_cast<std::int8_t>(innerBalance == -d ? d : 0));
        T::setBalance(inner, 0);
        rotateDouble(node, -d, root);
    }

    /// Walks up from `f`, whose side `dir` lost a level, restoring balances until a subtree
    /// keeps its height.
    static void shrinkUpwards(Node* f, int dir, Hold& root) {
        for (;;) {
            Node* up = T::parent(f);
            const int upDir = directionInParent(f);
            const std::int8_t b = T::balance(f);
            if (b == 0) {
                T::setBalance(f, static_cast<std::int8_t>(-dir));
                return;
            }
            bool shrank = true;
            if (b == dir) {
                T::setBalance(f, 0);
            } else {
                shrank = rotateAfterShrink(f, dir, root);
            }
            if (!shrank || up == nullptr) return;
            f = up;
            dir = upDir;
        }
    }

    /// `f` leans away from `dir` by two after its side `dir` shrank; answers whether the
    /// subtree is still shorter than before.
    static bool rotateAfterShrink(Node* f, int dir, Hold& root) {
        Node* s = child(f, -dir);
        const std::int8_t sb = T::balance(s);
        if (sb == 0) {
            rotateSingle(f, dir, root);
            T::setBalance(s, static_cast<std::int8_t>(dir));
            T::setBalance(f, static_cast<std::int8_t>(-dir));
            return false;
        }
        if (sb == -dir) {
            rotateSingle(f, dir, root);
            T::setBalance(s, 0);
            T::setBalance(f, 0);
            return true;
        }
        Node* inner = child(s, dir);
        const std::int8_t yb = T::balance(inner);
        rotateDouble(f, dir, root);
        T::setBalance(s, static_cast<std::int8_t>(yb == dir ? -dir : 0));
        T::setBalance(f, static_cast<std::int8_t>(yb == -dir ? dir : 0));
        T::setBalance(inner, 0);
        return true;
    }

    static void fail(AvlCheck& check, const std::string& problem) {
        if (!check.ok) return;
        check.ok = false;
        check.problem = problem;
    }

    template <class Describe>
    static std::int32_t verifySubtree(Node* node, std::int32_t depth, AvlCheck& check,
                                      const Describe& describe) {
        if (node == nullptr || !check.ok) return 0;
        if (depth >= kMaxHeight) {
            fail(check, describe(node) + " lies deeper than any balanced tree goes (a cycle?)");
            return 0;
        }
        ++check.count;
        Node* left = T::left(node);
        Node* right = T::right(node);
        if (left != nullptr && T::parent(left) != node)
            fail(check, "the left child " + describe(left) + " of " + describe(node) +
                            " names another parent");
        if (right != nullptr && T::parent(right) != node)
            fail(check, "the right child " + describe(right) + " of " + describe(node) +
                            " names another parent");
        const std::int32_t lh = verifySubtree(left, depth + 1, check, describe);
        const std::int32_t rh = verifySubtree(right, depth + 1, check, describe);
        const int balance = T::balance(node);
        const auto where = [&] {
            return describe(node) + " (balance " + std::to_string(balance) + ", left height " +
                   std::to_string(lh) + ", right height " + std::to_string(rh) + ")";
        };
        if (rh - lh != balance) fail(check, where() + ": the balance differs from the heights");
        if (rh - lh < -1 || rh - lh > 1) fail(check, where() + ": out of balance");
        return std::max(lh, rh) + 1;
    }
};

}  // namespace orv
