/*
 * Holds one pair and passes the open, reopen and close hooks on to its element handle and to the
 * index links it inherits. The table creates the node unlinked, links it into both indices, and on
 * removal has releasePair empty it.
 */
#include "orv/containers/keyed/hash_table_node.h"

#include "orv/containers/keyed/hash_table.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GHashTableNode> GHashTableNode::classDescriptor{
    "ORV", "GHashTableNode", "HNode", &GAtom::classDescriptor, 1};

namespace {
const GClassRegistration registration(GHashTableNode::classDescriptor);
}  // namespace

GHashTableNode::GHashTableNode() noexcept : element_(nullptr, GMode::normal, this) {}

GHashTableNode::GHashTableNode(GHashTable* table, std::int32_t key, GAtom* element,
                               std::uint8_t elementMode)
    : key_(key), element_(element, withoutBits(elementMode, GMode::propagate), this) {
    setContainer(table);
}

// The handle is built anew from the bare element so that it names this node as its holder, not the
// copied one.
GHashTableNode::GHashTableNode(const GHashTableNode& other)
    : GPairNode(other), key_(other.key_), element_(other.element_.get(), GMode::normal, this) {}

void GHashTableNode::describe(GArchive& archive) {
    GAtom::describe(archive);
    archive.visitLong(key_);
    archive.visitHandle(element_);
    describeIndexFields(archive);
}

void GHashTableNode::onFirstOpen() {
    element_.setHolder(this);
    fixLinkHolders();
}

void GHashTableNode::onReopen() {
    element_.resumeAfterReopen();
    reopenLinks();
}

void GHashTableNode::onClose() {
    element_.suspendForClose();
    closeLinks();
}

void GHashTableNode::setElementMode(std::uint8_t mode) {
    element_.setMode(mode);
}

void GHashTableNode::describePair(GArchive& archive) {
    archive.visitHashElement(key_, element_);
}

GHashTable* GHashTableNode::table() const noexcept {
    return static_cast<GHashTable*>(container());
}

void GHashTableNode::releasePair() {
    // An already empty node returns before beforeChange, so it reports no change. The key is left
    // as it was.
    if (element_.get() == nullptr) return;
    beforeChange();
    element_.assign(nullptr);
}

void GHashTableNode::forwardToContainer(GReferentEvent& event) {
    // The node must still name its table here; unlinkNode keeps to this by emptying the element
    // handle before it clears the container pointer.
    table()->forwardReferentDying(event, *this);
}

}  // namespace orv
