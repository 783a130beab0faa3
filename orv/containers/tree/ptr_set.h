#pragma once

#include <cstdint>

#include "orv/containers/tree/ordered_tree.h"
#include "orv/containers/tree/set_node.h"

namespace orv {

/// A set of atom references: each element at most once, looked up by address, iterated in the
/// order the caller chose (normally insertion order).
class GPtrSet : public GOrderedTree {
public:
    static GClassDescriptor<GPtrSet> classDescriptor;

    explicit GPtrSet(std::uint8_t elementMode = GMode::normal) : GOrderedTree(elementMode) {}

    void describe(GArchive& archive) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// A new set with the same elements in the same order.
    GAtom* clone() const override;
    const GComparator& elementComparator() const override;
    GAvlTreeNode* createNode(GAtom* element) override;
    GInsertResult insertElement(GAtom* element) override;
    bool insertAndNotify(GIterator& position, GAtom* element) override;
    /// Removes the element with notifications that tell where it was in iteration order.
    void removeElement(GAtom* element) override;

    /// Inserts `element` at `where`, or moves it there when it is already in the set (except
    /// with `appendIfAbsent`, which leaves it and answers false). `reference` must be in the
    /// set and differ from `element`; `after` and `before` need one. On refusal `position` is
    /// left as it was; otherwise it is set on the element's node.
    bool insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                  GAtom* reference = nullptr);

    GOrderNode* orderHead() const noexcept override { return static_cast<GOrderNode*>(head_); }
    GOrderNode* orderTail() const noexcept override { return static_cast<GOrderNode*>(tail_); }

protected:
    void storeOrderHead(GOrderNode* node) override;
    void storeOrderTail(GOrderNode* node) override;
    const GClassInfo& nodeClass() const noexcept override { return GSetNode::classDescriptor; }

private:
    // Plain pointers, kept as atoms so that archives may swizzle them like any pointer field.
    GAtom* head_ = nullptr;
    GAtom* tail_ = nullptr;
};

}  // namespace orv
