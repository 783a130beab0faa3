#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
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

/// What `AvlAlgorithms::verify` found.
struct AvlCheck {
    bool ok = true;
    std::string problem;
    std::uint32_t count = 0;
    std::int32_t height = 0;
};

/// The AVL algorithms, written once over an index description. A tree uses them with its one
/// index; keyed containers use them with two indices per node.
///
/// Directions are -1 (left) and +1 (right); a balance is height(right) - height(left). The
/// algorithms never recurse deeper than the height of the tree.
template <AvlNodeTraits T>
class AvlAlgorithms {
public:
    using Node = typename T::Node;
    using Hold = typename T::Hold;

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

    /// The first node from `node` down for which `probe` answers 0; a negative answer goes
    /// left, a positive one right.
    template <class Probe>
    static Node* search(Node* node, Probe&& probe) {
        while (node != nullptr) {
            const int r = probe(node);
            if (r == 0) return node;
            node = child(node, r < 0 ? -1 : +1);
        }
        return nullptr;
    }

    /// The number of nodes in `subtree` for which `probe` answers 0.
    template <class Probe>
    static std::uint32_t count(Node* subtree, Probe&& probe) {
        if (subtree == nullptr) return 0;
        const int r = probe(subtree);
        std::uint32_t matches = r == 0 ? 1 : 0;
        if (r <= 0) matches += count(T::left(subtree), probe);
        if (r >= 0) matches += count(T::right(subtree), probe);
        return matches;
    }

    /// Inserts the unlinked `node` below `subtree`, ordered by `compare(a, b)` (negative when a
    /// goes before b). An equal node goes after the existing ones when `duplicatesGoRight`,
    /// otherwise it is refused and nothing changes. On success `out` holds the subtree's new
    /// root and `grew` tells whether the subtree's height grew.
    template <class Compare>
    static bool insertBelow(Node* subtree, Node* node, const Compare& compare,
                            bool duplicatesGoRight, Hold& out, bool& grew) {
        if (subtree == nullptr) {
            out.reset(node);
            T::setLeft(node, nullptr);
            T::setRight(node, nullptr);
            T::setParent(node, nullptr);
            T::setBalance(node, 0);
            grew = true;
            return true;
        }
        const int r = compare(node, subtree);
        if (r == 0 && !duplicatesGoRight) return false;
        const int d = r < 0 ? -1 : +1;
        Hold below(child(subtree, d));
        if (!insertBelow(below.get(), node, compare, duplicatesGoRight, below, grew)) return false;
        setChild(subtree, d, below.get());
        T::setParent(below.get(), subtree);
        out.reset(subtree);
        if (grew) grew = absorbGrowth(subtree, d, out);
        return true;
    }

    /// Turns the subtree at `x` in rotation direction `a` (+1: the left child p comes up,
    /// x(p(A, B), C) becomes p(A, x(B, C))) and links the pivot into `x`'s parent. Balances are
    /// left to the caller. Answers the pivot.
    static Node* rotateSingle(Node* x, int a, Hold& out) {
        const int pivotSide = -a;
        Node* pivot = child(x, pivotSide);
        out.reset(pivot);
        Node* parent = T::parent(x);
        Hold keepX(x);
        Hold inner(child(pivot, a));
        Hold outer(child(pivot, pivotSide));
        setChild(x, pivotSide, inner.get());
        if (inner.get() != nullptr) T::setParent(inner.get(), x);
        setChild(pivot, a, x);
        T::setParent(x, pivot);
        T::setParent(pivot, parent);
        replaceChild(parent, x, pivot);
        return pivot;
    }

    /// The double rotation of `x` in direction `a`: the pivot's inner child g comes up two
    /// levels, x(p(A, g(B, C)), D) becoming g(p(A, B), x(C, D)) for a = +1.
    static Node* rotateDouble(Node* x, int a, Hold& out) {
        const int pivotSide = -a;
        Hold pivot(child(x, pivotSide));
        Node* g = child(pivot.get(), a);
        out.reset(g);
        Node* parent = T::parent(x);
        Hold keepX(x);
        Hold towardX(child(g, -pivotSide));
        Hold towardPivot(child(g, pivotSide));
        setChild(x, pivotSide, towardX.get());
        if (towardX.get() != nullptr) T::setParent(towardX.get(), x);
        setChild(pivot.get(), -pivotSide, towardPivot.get());
        if (towardPivot.get() != nullptr) T::setParent(towardPivot.get(), pivot.get());
        setChild(g, -pivotSide, x);
        setChild(g, pivotSide, pivot.get());
        T::setParent(x, g);
        T::setParent(pivot.get(), g);
        T::setParent(g, parent);
        replaceChild(parent, x, g);
        return g;
    }

    /// Takes `node` out of the tree whose root `root` holds; `root` then holds the new root.
    /// Nodes keep their identity and elements: a node with two children first exchanges places
    /// with its in-order predecessor. `node` keeps no links afterwards; the caller must hold it.
    static void remove(Hold& root, Node* node) { removeFrom(root.get(), node, root); }

    /// Builds `count` fresh nodes from `makeNode()` into a perfectly balanced shape (the left
    /// subtree gets the smaller half) and answers its root, which `out` holds.
    template <class MakeNode>
    static std::int32_t buildSkeleton(std::uint32_t count, MakeNode&& makeNode, Hold& out) {
        if (count == 0) {
            out.reset(nullptr);
            return 0;
        }
        Node* node = makeNode();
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

    /// Rebuilds the tree at `root` in `compare` order, taking each node out of the old shape
    /// (always its current root) and inserting it into the new one. Equal nodes the order does
    /// not allow go to `onDropped`. Answers the new root, held by `out`, and the nodes kept.
    template <class Compare, class OnDropped>
    static std::uint32_t resort(Node* root, const Compare& compare, bool duplicatesGoRight,
                                OnDropped&& onDropped, Hold& out) {
        Hold old(root);
        out.reset(nullptr);
        std::uint32_t kept = 0;
        while (Node* node = old.get()) {
            Hold taken(node);
            remove(old, node);
            bool grew = false;
            Hold top(out.get());
            if (!insertBelow(out.get(), node, compare, duplicatesGoRight, top, grew)) {
                onDropped(node);
                continue;
            }
            out.reset(top.get());
            ++kept;
        }
        return kept;
    }

    /// Recomputes heights, balances, parent links and order below `root`; `compare` answers
    /// the order of two neighbours, and equal neighbours are an error unless `duplicates`.
    template <class Compare>
    static AvlCheck verify(Node* root, const Compare& compare, bool duplicates) {
        AvlCheck check;
        if (root != nullptr && T::parent(root) != nullptr) fail(check, "the root has a parent");
        check.height = verifySubtree(root, check);
        Node* previous = nullptr;
        for (Node* node = extreme(root, -1); node != nullptr; node = neighbour(node, +1)) {
            if (previous != nullptr) {
                const int r = compare(previous, node);
                if (r > 0 || (r == 0 && !duplicates)) fail(check, "in-order walk out of order");
            }
            previous = node;
        }
        return check;
    }

private:
    static void replaceChild(Node* parent, Node* from, Node* to) {
        if (parent == nullptr) return;
        if (T::left(parent) == from) {
            T::setLeft(parent, to);
            return;
        }
        if (T::right(parent) == from) T::setRight(parent, to);
    }

    /// After `node`'s side `d` grew by one: adjusts its balance or rotates, with `out` holding
    /// the subtree root. Answers whether the subtree as a whole is now taller.
    static bool absorbGrowth(Node* node, int d, Hold& out) {
        const std::int8_t b = T::balance(node);
        if (b == -d) {
            T::setBalance(node, 0);
            return false;
        }
        if (b == 0) {
            T::setBalance(node, static_cast<std::int8_t>(d));
            return true;
        }
        rebalanceLeaning(node, d, out);
        return false;
    }

    /// `node` leans to `d` and its side `d` just grew: one rotation restores the balance.
    static void rebalanceLeaning(Node* node, int d, Hold& out) {
        Hold heavy(child(node, d));
        if (T::balance(heavy.get()) == d) {
            T::setBalance(node, 0);
            T::setBalance(heavy.get(), 0);
            rotateSingle(node, -d, out);
            return;
        }
        Hold inner(child(heavy.get(), -d));
        const std::int8_t innerBalance = T::balance(inner.get());
        T::setBalance(node, static_cast<std::int8_t>(innerBalance == d ? -d : 0));
        T::setBalance(heavy.get(), static_cast<std::int8_t>(innerBalance == -d ? d : 0));
        T::setBalance(inner.get(), 0);
        rotateDouble(node, -d, out);
    }

    /// The removal routine; `out` holds the current root and receives the new one.
    static void removeFrom(Node* root, Node* x, Hold& out) {
        Hold keepLeft(T::left(x));
        Hold keepRight(T::right(x));
        if (keepLeft.get() != nullptr && keepRight.get() != nullptr) {
            Node* p = extreme(keepLeft.get(), +1);
            Hold keepP(p);
            exchangePlaces(x, p);
            if (x == root) out.reset(p);
            removeFrom(out.get(), x, out);
            return;
        }
        Node* parent = T::parent(x);
        Node* only = keepLeft.get() != nullptr ? keepLeft.get() : keepRight.get();
        if (only != nullptr) T::setParent(only, parent);
        const int dir = parent == nullptr ? 0 : (T::left(parent) == x ? -1 : +1);
        if (parent == nullptr) out.reset(only);
        // A removed root lets go of its child too, so the node keeps nothing alive.
        T::setParent(x, nullptr);
        T::setLeft(x, nullptr);
        T::setRight(x, nullptr);
        if (parent != nullptr) setChild(parent, dir, only);
        shrinkUpwards(parent, dir, out);
    }

    /// `x` (with two children) and its in-order predecessor `p` trade places, links and balances.
    static void exchangePlaces(Node* x, Node* p) {
        struct Place {
            Node* parent;
            Node* left;
            Node* right;
            std::int8_t balance;
            int dir;
        };
        Hold keepX(x);
        Hold keepP(p);
        Place px{T::parent(p), T::left(p), T::right(p), T::balance(p), directionInParent(p)};
        Place xx{T::parent(x), T::left(x), T::right(x), T::balance(x), directionInParent(x)};
        // Where one was the other's neighbour, that neighbour becomes the node itself.
        if (px.parent == x) {
            px.parent = p;
        } else if (px.left == x) {
            px.left = p;
        } else if (px.right == x) {
            px.right = p;
        }
        if (xx.parent == p) {
            xx.parent = x;
        } else if (xx.left == p) {
            xx.left = x;
        } else if (xx.right == p) {
            xx.right = x;
        }
        Hold keepPLeft(px.left);
        Hold keepPRight(px.right);
        moveInto(p, xx);
        moveInto(x, px);
    }

    template <class Place>
    static void moveInto(Node* node, const Place& place) {
        T::setLeft(node, place.left);
        T::setRight(node, place.right);
        T::setParent(node, place.parent);
        T::setBalance(node, place.balance);
        if (place.left != nullptr) T::setParent(place.left, node);
        if (place.right != nullptr) T::setParent(place.right, node);
        if (place.parent != nullptr && place.parent != node)
            setChild(place.parent, place.dir, node);
    }

    /// Walks up from `f`, whose side `dir` lost a level, restoring balances; `out` holds the
    /// root and follows a rotation at the top.
    static void shrinkUpwards(Node* f, int dir, Hold& out) {
        bool shrank = true;
        while (f != nullptr && shrank) {
            Node* g = T::parent(f);
            const std::int8_t b = T::balance(f);
            if (b == 0) {
                T::setBalance(f, static_cast<std::int8_t>(-dir));
                return;
            }
            const int nextDir = directionInParent(f);
            // Below the root the rotation links its new top into `g` itself.
            Hold rotatedTop;
            if (b == -dir) shrank = rotateAfterShrink(f, dir, g == nullptr ? out : rotatedTop);
            if (b == dir) T::setBalance(f, 0);
            dir = nextDir;
            f = g;
        }
    }

    /// `f` leans away from `dir` by two after its side `dir` shrank; answers whether the
    /// subtree is still shorter than before.
    static bool rotateAfterShrink(Node* f, int dir, Hold& out) {
        Hold heavy(child(f, -dir));
        Node* s = heavy.get();
        const std::int8_t sb = T::balance(s);
        if (sb == 0) {
            rotateSingle(f, dir, out);
            T::setBalance(s, static_cast<std::int8_t>(dir));
            T::setBalance(f, static_cast<std::int8_t>(-dir));
            return false;
        }
        if (sb == -dir) {
            rotateSingle(f, dir, out);
            T::setBalance(s, 0);
            T::setBalance(f, 0);
            return true;
        }
        Hold inner(child(s, dir));
        const std::int8_t yb = T::balance(inner.get());
        rotateDouble(f, dir, out);
        T::setBalance(s, static_cast<std::int8_t>(yb == dir ? -dir : 0));
        T::setBalance(f, static_cast<std::int8_t>(yb == -dir ? dir : 0));
        T::setBalance(inner.get(), 0);
        return true;
    }

    static void fail(AvlCheck& check, const std::string& problem) {
        if (!check.ok) return;
        check.ok = false;
        check.problem = problem;
    }

    static std::int32_t verifySubtree(Node* node, AvlCheck& check) {
        if (node == nullptr) return 0;
        ++check.count;
        Node* left = T::left(node);
        Node* right = T::right(node);
        if (left != nullptr && T::parent(left) != node)
            fail(check, "a left child names another parent");
        if (right != nullptr && T::parent(right) != node)
            fail(check, "a right child names another parent");
        const std::int32_t lh = verifySubtree(left, check);
        const std::int32_t rh = verifySubtree(right, check);
        if (rh - lh != T::balance(node)) fail(check, "a balance differs from the heights");
        if (rh - lh < -1 || rh - lh > 1) fail(check, "a node is out of balance");
        return std::max(lh, rh) + 1;
    }
};

}  // namespace orv
