#pragma once

#include <cstdint>

#include "orv/containers/tree/multiset_node.h"
#include "orv/containers/tree/ordered_tree.h"
#include "orv/core/atom_ptr.h"

namespace orv {

/// A multiset of atom references: equal elements allowed, each insertion adds a node; looked
/// up by address, iterated in the order the caller chose. The list's ends are ring-only
/// handles, which keep nothing alive.
class GPtrMultiset : public GOrderedTree {
public:
    static GClassDescriptor<GPtrMultiset> classDescriptor;

    explicit GPtrMultiset(std::uint8_t elementMode = GMode::normal);

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    void onReopen() override;
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// A new multiset with the same elements in the same order.
    GAtom* clone() const override;
    const GComparator& elementComparator() const override;
    GAvlTreeNode* createNode(GAtom* element) override;
    GInsertResult insertElement(GAtom* element) override;
    bool insertAndNotify(GIterator& position, GAtom* element) override;
    bool allowsDuplicates() const override { return true; }
    /// Removes the list's head with notifications until the multiset is empty.
    void clear() override;
    /// Exchanges elements only with another multiset; does nothing otherwise.
    void swapWith(GAvlTree* other) override;
    /// Clears `other`, then appends every element of this multiset to it in iteration order.
    virtual void appendAllTo(GPtrMultiset* other);

    /// Inserts `element` at `where`; `after` and `before` need a `reference` iterator on a node
    /// of this multiset. On refusal `position` is left as it was.
    bool insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                  const GIterator& reference = GIterator());

    GOrderNode* orderHead() const noexcept override;
    GOrderNode* orderTail() const noexcept override;

protected:
    void storeOrderHead(GOrderNode* node) override;
    void storeOrderTail(GOrderNode* node) override;
    const GClassInfo& nodeClass() const noexcept override { return GMultisetNode::classDescriptor; }

private:
    GAtomPtr head_;
    GAtomPtr tail_;
};

}  // namespace orv
