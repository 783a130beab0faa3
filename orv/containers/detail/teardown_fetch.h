#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "orv/base/detail/address_sort.h"
#include "orv/base/detail/prefetch.h"
#include "orv/core/atom_ptr.h"

namespace orv::detail {

// What a direct teardown asks ahead for. Its walks read every node and every element twice
// (the check, then the release), and elements sit wherever they were made: without asking
// ahead each step waits for memory.

/// How many steps ahead of a walk the nodes' lines are asked for.
inline constexpr std::size_t kNodesAhead = 16;
/// How many steps ahead the elements' lines are: fewer than the nodes, whose element field
/// must be in the cache by then.
inline constexpr std::size_t kElementsAhead = 8;

/// Asks for the two lines an atom of the base class may span wherever the heap put it.
inline void fetchAtom(const GAtom* atom) noexcept {
    if (atom == nullptr) return;
    prefetchLine(atom);
    prefetchLine(reinterpret_cast<const char*>(atom) + 63);
}

/// Asks for the atom `handle` holds, without following a placeholder.
inline void fetchReferent(const GAtomPtr& handle) noexcept {
    fetchAtom(handle.get());
}

/// The nodes of a tree in level order, made by a walk that checks each node as it reaches it
/// and asks ahead for the nodes it has queued; for a tree without a list through its nodes,
/// where a walk down the links would wait for each node in turn. Room for `limit` nodes is
/// taken without throwing (`hasRoom` says whether it was); with more nodes than that, or when a
/// check fails, `collect` answers false.
template <class Node>
class LevelOrder {
public:
    explicit LevelOrder(std::size_t limit) noexcept
        : nodes_(new (std::nothrow) Node*[limit == 0 ? 1 : limit]), limit_(limit) {}

    /// `children(node, add)` hands each child to `add`; `check(node)` answers whether the node
    /// may go directly; `fetch(node)` asks for what the check will read of it beyond the
    /// node's own lines (its elements).
    bool hasRoom() const noexcept { return nodes_ != nullptr && limit_ != 0; }

    template <class Children, class Check, class Fetch>
    bool collect(Node* top, Children children, Check check, Fetch fetch) noexcept {
        if (!hasRoom()) return false;
        size_ = 0;
        nodes_[size_++] = top;
        bool overflow = false;
        const auto add = [this, &overflow](Node* child) {
            if (child == nullptr) return;
            if (size_ == limit_) {
                overflow = true;
                return;
            }
            nodes_[size_++] = child;
        };
        for (std::size_t at = 0; at < size_; ++at) {
            if (at + kNodesAhead < size_) prefetchObject(nodes_[at + kNodesAhead]);
            if (at + kElementsAhead < size_) fetch(*nodes_[at + kElementsAhead]);
            Node& node = *nodes_[at];
            if (!check(node)) return false;
            children(node, add);
            if (overflow) return false;
        }
        return true;
    }

    /// Puts the nodes in address order, so that the heap takes them back one beside the
    /// other instead of merging each freed block with neighbours anywhere in memory. A radix
    /// sort on the address bits that differ; without room for its second array the order
    /// stays as it is, which serves as well, only slower.
    void sortByAddress() noexcept {
        detail::sortByAddress(nodes_.get(), size_, [](const Node* node) { return node; });
    }

    std::size_t size() const noexcept { return size_; }
    Node* at(std::size_t index) const noexcept { return nodes_[index]; }

private:
    std::unique_ptr<Node*[]> nodes_;
    std::size_t limit_;
    std::size_t size_ = 0;
};

}  // namespace orv::detail
