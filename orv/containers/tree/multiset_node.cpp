/*
 * Describes and registers GMultisetNode under GAvlTreeNode's descriptor, since the GOrderNode
 * between them has none of its own.
 */
#include "orv/containers/tree/multiset_node.h"

namespace orv {

constinit GClassDescriptor<GMultisetNode> GMultisetNode::classDescriptor{
    "ORV",   "GMultisetNode",           "MsNode", &GAvlTreeNode::classDescriptor, 1,
    nullptr, GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GMultisetNode::classDescriptor);
}  // namespace

}  // namespace orv
