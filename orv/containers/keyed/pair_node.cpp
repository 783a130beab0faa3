/*
 * Gives a keyed container's pair node its behaviour in two AVL trees. When an atom named by one of
 * the pair's handles dies, the container is told first and may unlink the node; only a node that
 * is still open then drops the handle itself. Neighbour queries run the shared tree algorithms
 * over one index or the other. The link functions are for derived nodes to call as they are
 * described, opened, reopened and closed.
 */
#include "orv/containers/keyed/pair_node.h"

#include "orv/core/archive.h"
#include "orv/core/atom_ptr.h"

namespace orv {

GPairNode::GPairNode() noexcept {
    keyLeft_.setHolder(this);
    keyRight_.setHolder(this);
}

GPairNode::GPairNode(const GPairNode& other) noexcept : GAtom(other) {
    keyLeft_.setHolder(this);
    keyRight_.setHolder(this);
}

bool GPairNode::isOwnedBy(const GAtom* owner) {
    return container_ != nullptr && container_->isOwnedBy(owner);
}

void GPairNode::onReferentEvent(GReferentEvent& event) {
    if (!isPairHandle(event.handle)) {
        GAtom::onReferentEvent(event);
        return;
    }
    // Read-only holds: the container may unlink this node and drop the last normal access.
    GAtomPtr keepSelf(this, GMode::pin);
    // This handle has its own pointer, so the container stays held even after unlinking has
    // cleared `container_`.
    GAtomPtr keepContainer(container_, GMode::pin);
    if (container_ != nullptr) forwardToContainer(event);
    // More accesses than read-only ones means the node is still open. `keepSelf` raises both
    // counts, so it does not sway the test: 3 against 2 releases the handle, 2 against 2 leaves it
    // alone.
    if (accessCount() > readOnlyCount()) releaseAfterDeath(*event.handle);
}

void GPairNode::releaseAfterDeath(GAtomPtr& handle) {
    // The removal may already have emptied the handle; returning here avoids reporting a change
    // that does not happen.
    if (handle.get() == nullptr) return;
    beforeChange();
    handle.assign(nullptr);
}

GPairNode* GPairNode::keyPredecessor() const {
    return GPairKeyAlgorithms::neighbour(const_cast<GPairNode*>(this), -1);
}

GPairNode* GPairNode::keySuccessor() const {
    return GPairKeyAlgorithms::neighbour(const_cast<GPairNode*>(this), +1);
}

GPairNode* GPairNode::elementPredecessor() const {
    return GPairElementAlgorithms::neighbour(const_cast<GPairNode*>(this), -1);
}

GPairNode* GPairNode::elementSuccessor() const {
    return GPairElementAlgorithms::neighbour(const_cast<GPairNode*>(this), +1);
}

void GPairNode::describeIndexFields(GArchive& archive) {
    // The key index's children alone are visited as links, because they alone hold nodes.
    archive.visitPointer(container_);
    archive.visitLink(keyLeft_);
    archive.visitLink(keyRight_);
    archive.visitPointer(keyParent_);
    archive.visitSChar(keyBalance_);
    archive.visitPointer(elementLeft_);
    archive.visitPointer(elementRight_);
    archive.visitPointer(elementParent_);
    archive.visitSChar(elementBalance_);
}

void GPairNode::fixLinkHolders() noexcept {
    keyLeft_.setHolder(this);
    keyRight_.setHolder(this);
}

void GPairNode::reopenLinks() {
    keyLeft_.resumeAfterReopen();
    keyRight_.resumeAfterReopen();
}

void GPairNode::closeLinks() {
    keyLeft_.suspendForClose();
    keyRight_.suspendForClose();
}

void GPairNode::setContainer(GAtom* container) {
    if (container_ == container) return;
    beforeChange();
    container_ = container;
}

}  // namespace orv
