#pragma once

#include <cstdint>

#include "orv/base/pool_allocated.h"
#include "orv/containers/avl_algorithms.h"
#include "orv/containers/avl_atom_index.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"

namespace orv {

class GArchive;

/// The part of a keyed container's node that sits in its two AVL indices: the key index, whose
/// counted child links own the nodes, and the element index, whose plain pointers hold nothing.
/// The hash table's and the map's nodes add their key and element (or value) handles.
class GPairNode : public GAtom, public GPoolAllocated {
public:
    GPairNode() noexcept;
    /// The links are not copied: a copy belongs to no container.
    GPairNode(const GPairNode& other) noexcept;
    ~GPairNode() override = default;

    bool isOwnedBy(const GAtom* owner) override;
    /// An event about one of the pair's handles goes to the container, which removes the pair;
    /// afterwards a node that is still open lets go of the handle. Any other handle is the
    /// atom's business.
    void onReferentEvent(GReferentEvent& event) override;

    /// Neighbours in each index; null at the ends. They take no accesses.
    GPairNode* keyPredecessor() const;
    GPairNode* keySuccessor() const;
    GPairNode* elementPredecessor() const;
    GPairNode* elementSuccessor() const;

    /// The container the node is in; null once unlinked.
    GAtom* container() const noexcept { return container_; }
    std::int8_t keyBalance() const noexcept { return keyBalance_; }
    std::int8_t elementBalance() const noexcept { return elementBalance_; }
    GPairNode* keyLeft() const noexcept { return static_cast<GPairNode*>(keyLeft_.get()); }
    GPairNode* keyRight() const noexcept { return static_cast<GPairNode*>(keyRight_.get()); }
    GPairNode* keyParent() const noexcept { return static_cast<GPairNode*>(keyParent_); }
    GPairNode* elementLeft() const noexcept { return static_cast<GPairNode*>(elementLeft_); }
    GPairNode* elementRight() const noexcept { return static_cast<GPairNode*>(elementRight_); }
    GPairNode* elementParent() const noexcept { return static_cast<GPairNode*>(elementParent_); }

protected:
    /// Whether `handle` is one of the pair's own handles (key or element).
    virtual bool isPairHandle(const GAtomPtr* handle) const noexcept = 0;
    /// Passes the death of a pair handle's referent to the container.
    virtual void forwardToContainer(GReferentEvent& event) = 0;
    /// A node still open after the death of `handle`'s referent lets go of it; a node whose
    /// pair is only whole with every handle lets go of them all.
    virtual void releaseAfterDeath(GAtomPtr& handle);

    /// The container pointer, then both indices' fields, in their stored order.
    void describeIndexFields(GArchive& archive);
    /// The key index's links follow the node's holder, open and closed state.
    void fixLinkHolders() noexcept;
    void reopenLinks();
    void closeLinks();
    void setContainer(GAtom* container);

private:
    template <class Node, class Record>
    friend class GPairContainer;

    // First, so that they sit in the padding at the end of the atom's own fields.
    std::int8_t keyBalance_ = 0;
    std::int8_t elementBalance_ = 0;
    GAtom* container_ = nullptr;
    // Destroyed in reverse order: right, then left.
    GAtomLink keyLeft_{nullptr, GMode::counted};
    GAtomLink keyRight_{nullptr, GMode::counted};
    // Plain pointers, kept as atoms so that archives may swizzle them like any pointer field.
    GAtom* keyParent_ = nullptr;
    GAtom* elementLeft_ = nullptr;
    GAtom* elementRight_ = nullptr;
    GAtom* elementParent_ = nullptr;

public:
    /// The key index owns the nodes: relinking holds them and every change is reported.
    using KeyIndex = AvlAtomIndex<GPairNode, &GPairNode::keyLeft_, &GPairNode::keyRight_,
                                  &GPairNode::keyParent_, &GPairNode::keyBalance_>;
    /// The element index holds nothing; its changes are reported all the same.
    using ElementIndex =
        AvlMemberIndex<GPairNode, &GPairNode::elementLeft_, &GPairNode::elementRight_,
                       &GPairNode::elementParent_, &GPairNode::elementBalance_,
                       AvlNoHold<GPairNode>, AvlAtomChanges>;
};

using GPairKeyAlgorithms = AvlAlgorithms<GPairNode::KeyIndex>;
using GPairElementAlgorithms = AvlAlgorithms<GPairNode::ElementIndex>;

}  // namespace orv
