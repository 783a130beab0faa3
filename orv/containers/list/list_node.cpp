/*
 * Implements one link of a pointer list: a handle on the element, a counted handle on the next
 * node, and bare pointers to the previous node and the list. Ownership thus runs forward only, and
 * the pointers back form no cycle of holds. The link setters compare, then call `beforeChange`,
 * then store, so an unchanged link reports nothing.
 */
#include "orv/containers/list/list_node.h"

#include "orv/containers/list/ptr_list.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GListNode> GListNode::classDescriptor{"ORV",
                                                                 "GListNode",
                                                                 "GListNode",
                                                                 &GAtom::classDescriptor,
                                                                 1,
                                                                 nullptr,
                                                                 GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GListNode::classDescriptor);
}  // namespace

GListNode::GListNode() noexcept : element_(nullptr, GMode::normal, this) {
    nextNode_.setHolder(this);
}

// Fills only this node's own fields; the neighbours' links and the list's ends are left to the
// caller.
GListNode::GListNode(GPtrList* list, GAtom* element, std::uint8_t elementMode, GListNode* previous,
                     GListNode* following)
    : element_(element, withoutBits(elementMode, GMode::propagate), this),
      nextNode_(following, GMode::counted),
      prevNode_(previous),
      ownerList_(list) {
    nextNode_.setHolder(this);
}

// Takes only the element, held in plain mode whatever the original used; the copy belongs to no
// list.
GListNode::GListNode(const GListNode& other)
    : GAtom(other), element_(other.element_.get(), GMode::plain, this) {
    nextNode_.setHolder(this);
}

GPtrList* GListNode::ownerList() const noexcept {
    return static_cast<GPtrList*>(ownerList_);
}

void GListNode::describe(GArchive& archive) {
    GAtom::describe(archive);
    archive.visitHandle(element_);
    archive.visitLink(nextNode_);
    archive.visitPointer(prevNode_);
    archive.visitPointer(ownerList_);
}

void GListNode::onFirstOpen() {
    element_.setHolder(this);
    nextNode_.setHolder(this);
}

// Ownership is asked of the list, so a node outside a list has no owner.
bool GListNode::isOwnedBy(const GAtom* owner) {
    return ownerList_ != nullptr && ownerList_->isOwnedBy(owner);
}

void GListNode::onReferentEvent(GReferentEvent& event) {
    if (event.handle != &element_) {
        GAtom::onReferentEvent(event);
        return;
    }
    // Read-only holds: the list may unlink this node and drop the last normal access on it.
    GAtomPtr keepSelf(this, GMode::pin);
    GAtomPtr keepList(ownerList_, GMode::pin);
    if (GPtrList* list = ownerList()) list->forwardReferentDying(event);
    // The list has reacted by now and may have unlinked the node. If `keepSelf` is the only access
    // left, 1 > 1 is false and the handle is left alone; with a normal access remaining, 2 > 1
    // lets the node drop the dying element itself.
    if (accessCount() > readOnlyCount() && element_.get() != nullptr) {
        beforeChange();
        element_.assign(nullptr);
    }
}

void GListNode::onReopen() {
    element_.resumeAfterReopen();
    nextNode_.resumeAfterReopen();
}

// Suspending the next link can close the following node in turn, which is why `appendListImpl`
// walks a chain one node at a time.
void GListNode::onClose() {
    element_.suspendForClose();
    nextNode_.suspendForClose();
}

void GListNode::setElementMode(std::uint8_t mode) {
    element_.setMode(mode);
}

void GListNode::setNextNode(GListNode* node) {
    if (nextNode() == node) return;
    beforeChange();
    nextNode_.assign(node);
}

void GListNode::setPrevNode(GListNode* node) {
    if (prevNode_ == node) return;
    beforeChange();
    prevNode_ = node;
}

void GListNode::setOwnerList(GPtrList* list) {
    if (ownerList_ == list) return;
    beforeChange();
    ownerList_ = list;
}

void GListNode::releaseElement() {
    if (element_.get() == nullptr) return;
    beforeChange();
    element_.assign(nullptr);
}

}  // namespace orv
