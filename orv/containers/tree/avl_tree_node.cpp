/*
 * Connects one tree node to the object system and to its tree. The element handle and both child
 * links name the node as their holder, and an event about the element arrives at onReferentEvent,
 * which passes it to the owning tree and then clears an element the tree left in place. Closing
 * suspends those three handles and reopening resumes them. Sorted neighbours come from the AVL
 * algorithms as plain pointers.
 */
#include "orv/containers/tree/avl_tree_node.h"

#include "orv/containers/tree/avl_tree.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GAvlTreeNode> GAvlTreeNode::classDescriptor{"ORV",
                                                                       "GAvlTreeNode",
                                                                       "AvlNode",
                                                                       &GAtom::classDescriptor,
                                                                       1,
                                                                       nullptr,
                                                                       GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GAvlTreeNode::classDescriptor);
}  // namespace

GAvlTreeNode::GAvlTreeNode() noexcept : element_(nullptr, GMode::normal, this) {}

GAvlTreeNode::GAvlTreeNode(GAvlTree* tree, GAtom* element, std::uint8_t elementMode,
                           GAvlTreeNode* left, GAvlTreeNode* right, GAvlTreeNode* parent)
    : element_(element, elementMode, this),
      left_(left, GMode::counted),
      right_(right, GMode::counted),
      parent_(parent),
      tree_(tree) {
    left_.setHolder(this);
    right_.setHolder(this);
}

// The element is held in normal mode whatever mode the source used. The links start from their
// null initializers, so their holder is set in the body.
GAvlTreeNode::GAvlTreeNode(const GAvlTreeNode& other)
    : GAtom(other), element_(other.element_.get(), GMode::normal, this) {
    left_.setHolder(this);
    right_.setHolder(this);
}

GAvlTree* GAvlTreeNode::tree() const noexcept {
    return static_cast<GAvlTree*>(tree_);
}

void GAvlTreeNode::describe(GArchive& archive) {
    GAtom::describe(archive);
    archive.visitHandle(element_);
    archive.visitLink(left_);
    archive.visitLink(right_);
    archive.visitPointer(parent_);
    archive.visitSChar(balance_);
    archive.visitPointer(tree_);
}

void GAvlTreeNode::onFirstOpen() {
    element_.setHolder(this);
    left_.setHolder(this);
    right_.setHolder(this);
}

bool GAvlTreeNode::isOwnedBy(const GAtom* owner) {
    return tree_ != nullptr && tree_->isOwnedBy(owner);
}

void GAvlTreeNode::onReferentEvent(GReferentEvent& event) {
    if (event.handle != &element_) {
        GAtom::onReferentEvent(event);
        return;
    }
    // Read-only holds: the tree may unlink this node and drop the last normal access on it.
    GAtomPtr keepSelf(this, GMode::pin);
    // Released before keepSelf, since locals go in reverse order. Releasing keepSelf may free the
    // node, so nothing may touch its fields after that.
    GAtomPtr keepTree(tree_, GMode::pin);
    if (GAvlTree* owningTree = tree()) owningTree->forwardReferentDying(event, this);
    // When an unlink leaves just the keepSelf pin, the test is 1 > 1 and the node is left to die
    // as it is. With one normal access besides, 2 > 1 holds: the node lives on and must let go of
    // the element.
    if (accessCount() > readOnlyCount()) {
        beforeChange();
        element_.assign(nullptr);
    }
}

void GAvlTreeNode::onReopen() {
    element_.resumeAfterReopen();
    left_.resumeAfterReopen();
    right_.resumeAfterReopen();
}

void GAvlTreeNode::onClose() {
    element_.suspendForClose();
    left_.suspendForClose();
    right_.suspendForClose();
}

void GAvlTreeNode::setElementMode(std::uint8_t mode) {
    element_.setMode(mode);
}

GAvlTreeNode* GAvlTreeNode::predecessor() const {
    return GAvlTreeAlgorithms::neighbour(const_cast<GAvlTreeNode*>(this), -1);
}

GAvlTreeNode* GAvlTreeNode::successor() const {
    return GAvlTreeAlgorithms::neighbour(const_cast<GAvlTreeNode*>(this), +1);
}

// GOrderNode overrides this and next() to follow its list, so sorted walks must call predecessor
// and successor instead.
GAvlTreeNode* GAvlTreeNode::previous() const {
    return predecessor();
}

GAvlTreeNode* GAvlTreeNode::next() const {
    return successor();
}

void GAvlTreeNode::describeElement(GArchive& archive) {
    archive.visitCollectionElement(element_);
}

}  // namespace orv
