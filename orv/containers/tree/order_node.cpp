/*
 * Archives and changes a node's two list neighbours. Each setter writes one side only, so the
 * caller must also set the facing pointer on the neighbour.
 */
#include "orv/containers/tree/order_node.h"

#include "orv/core/archive.h"

namespace orv {

void GOrderNode::describe(GArchive& archive) {
    GAvlTreeNode::describe(archive);
    archive.visitPointer(orderPrev_);
    archive.visitPointer(orderNext_);
}

void GOrderNode::setOrderPrev(GOrderNode* node) {
    if (orderPrev_ == node) return;
    beforeChange();
    orderPrev_ = node;
}

void GOrderNode::setOrderNext(GOrderNode* node) {
    if (orderNext_ == node) return;
    beforeChange();
    orderNext_ = node;
}

}  // namespace orv
