/*
 * Gives the set's nodes a class of their own, which can be told apart at run time and copied
 * through a base pointer.
 */
#pragma once

#include "orv/containers/tree/order_node.h"

namespace orv {

/// A node of a `GPtrSet`.
class GSetNode final : public GOrderNode {
public:
    static GClassDescriptor<GSetNode> classDescriptor;

    using GOrderNode::GOrderNode;
    GSetNode() noexcept = default;
    GSetNode(const GSetNode& other) = default;

    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GSetNode(*this); }
};

}  // namespace orv
