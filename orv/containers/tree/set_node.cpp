/*
 * Defines and registers the class descriptor of the set's nodes, which names the tree node as its
 * parent, so the order node between them in C++ does not appear in the descriptor chain.
 */
#include "orv/containers/tree/set_node.h"

namespace orv {

constinit GClassDescriptor<GSetNode> GSetNode::classDescriptor{"ORV",
                                                               "GSetNode",
                                                               "SNode",
                                                               &GAvlTreeNode::classDescriptor,
                                                               1,
                                                               nullptr,
                                                               GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GSetNode::classDescriptor);
}  // namespace

}  // namespace orv
