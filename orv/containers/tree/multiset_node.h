/*
 * Makes the order node a concrete class with its own descriptor and clone; it adds no fields, so
 * copying is left to the base classes.
 */
#pragma once

#include "orv/containers/tree/order_node.h"

namespace orv {

/// A node of a `GPtrMultiset`.
class GMultisetNode final : public GOrderNode {
public:
    static GClassDescriptor<GMultisetNode> classDescriptor;

    using GOrderNode::GOrderNode;
    GMultisetNode() noexcept = default;
    GMultisetNode(const GMultisetNode& other) = default;

    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GMultisetNode(*this); }
};

}  // namespace orv
