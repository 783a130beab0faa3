#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "orv/base/pool_allocated.h"
#include "orv/containers/avl_algorithms.h"
#include "orv/containers/avl_atom_index.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GArchive;
class GAvlTree;
class GAvlTreeNode;

/// A node of a `GAvlTree`: one element, two counted child links, and plain pointers to its
/// parent and its tree. A node lives while its parent's link (or the tree's root link) holds it;
/// unlinking it and dropping that link frees it.
class GAvlTreeNode : public GAtom, public GPoolAllocated {
public:
    static GClassDescriptor<GAvlTreeNode> classDescriptor;

    /// An empty node: no element (handle mode 3), no children, balance 0.
    GAvlTreeNode() noexcept;
    /// A node of `tree` on `element`, held in `elementMode`.
    GAvlTreeNode(GAvlTree* tree, GAtom* element, std::uint8_t elementMode,
                 GAvlTreeNode* left = nullptr, GAvlTreeNode* right = nullptr,
                 GAvlTreeNode* parent = nullptr);
    /// Copies the element (mode 3); no children, parent, tree or balance.
    GAvlTreeNode(const GAvlTreeNode& other);
    ~GAvlTreeNode() override = default;

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    bool isOwnedBy(const GAtom* owner) override;
    /// An event about the element goes to the tree (which removes the element); any other
    /// handle is the atom's business.
    void onReferentEvent(GReferentEvent& event) override;
    void onReopen() override;
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GAvlTreeNode(*this); }

    virtual void setElementMode(std::uint8_t mode);
    /// Sorted neighbours; null at the ends. They take no accesses.
    virtual GAvlTreeNode* predecessor() const;
    virtual GAvlTreeNode* successor() const;
    /// Neighbours in iteration order; the sorted ones here.
    virtual GAvlTreeNode* previous() const;
    virtual GAvlTreeNode* next() const;
    /// Hands the element to the archive as a collection element.
    virtual void describeElement(GArchive& archive);

    const GAtomPtr& element() const noexcept { return element_; }
    GAvlTreeNode* left() const noexcept { return static_cast<GAvlTreeNode*>(left_.get()); }
    GAvlTreeNode* right() const noexcept { return static_cast<GAvlTreeNode*>(right_.get()); }
    GAvlTreeNode* parent() const noexcept { return static_cast<GAvlTreeNode*>(parent_); }
    std::int8_t balance() const noexcept { return balance_; }
    GAvlTree* tree() const noexcept;

    /// Asks for the cache lines a search reads (the element handle and both child links) ahead
    /// of reading them; changes nothing.
    void fetchSearchFields() const noexcept {
        __builtin_prefetch(&element_);
        __builtin_prefetch(&left_);
        __builtin_prefetch(reinterpret_cast<const char*>(&right_ + 1) - 1);
    }

private:
    friend class GAvlTree;

    // First, so that it sits in the padding at the end of the atom's own fields.
    std::int8_t balance_ = 0;
    // Destroyed in reverse order: right, left, then the element.
    GAtomPtr element_;
    GAtomLink left_{nullptr, GMode::counted};
    GAtomLink right_{nullptr, GMode::counted};
    // Plain pointers, kept as atoms so that archives may swizzle them like any pointer field.
    GAtom* parent_ = nullptr;
    GAtom* tree_ = nullptr;

public:
    /// The node's one AVL index: children through the counted child links, parent and balance
    /// as plain fields; every change runs the node's `beforeChange` first.
    using Index = AvlAtomIndex<GAvlTreeNode, &GAvlTreeNode::left_, &GAvlTreeNode::right_,
                               &GAvlTreeNode::parent_, &GAvlTreeNode::balance_>;
};

using GAvlTreeIndex = GAvlTreeNode::Index;
using GAvlTreeAlgorithms = AvlAlgorithms<GAvlTreeIndex>;

}  // namespace orv
