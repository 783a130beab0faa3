/*
 * Implements the map's node, which adds a key handle and a value handle to the index links it
 * inherits. Handles and links change state together: they get their holder on first open, resume
 * on reopen and are suspended on close. The death of either atom is passed to the map, and a node
 * still open afterwards gives up both handles.
 */
#include "orv/containers/keyed/ptr_map_node.h"

#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GPtrMapNode> GPtrMapNode::classDescriptor{"ORV", "GPtrMapNode", "MNode",
                                                                     &GAtom::classDescriptor, 1};

namespace {
const GClassRegistration registration(GPtrMapNode::classDescriptor);
}  // namespace

GPtrMapNode::GPtrMapNode() noexcept
    : key_(nullptr, GMode::normal, this), value_(nullptr, GMode::normal, this) {}

GPtrMapNode::GPtrMapNode(GPtrMap* map, GAtom* key, GAtom* value, std::uint8_t keyMode,
                         std::uint8_t valueMode)
    : key_(key, withoutBits(keyMode, GMode::propagate), this),
      value_(value, withoutBits(valueMode, GMode::propagate), this) {
    setContainer(map);
}

// The copy names the same atoms but holds them in normal mode, whatever modes the source uses.
GPtrMapNode::GPtrMapNode(const GPtrMapNode& other)
    : GPairNode(other),
      key_(other.key_.get(), GMode::normal, this),
      value_(other.value_.get(), GMode::normal, this) {}

void GPtrMapNode::describe(GArchive& archive) {
    // The base atom is described directly, so that key and value come before the container pointer
    // and index fields; this order is the stored one.
    GAtom::describe(archive);
    archive.visitHandle(key_);
    archive.visitHandle(value_);
    describeIndexFields(archive);
}

void GPtrMapNode::onFirstOpen() {
    key_.setHolder(this);
    value_.setHolder(this);
    fixLinkHolders();
}

void GPtrMapNode::onReopen() {
    key_.resumeAfterReopen();
    value_.resumeAfterReopen();
    reopenLinks();
}

void GPtrMapNode::onClose() {
    key_.suspendForClose();
    value_.suspendForClose();
    closeLinks();
}

void GPtrMapNode::describePair(GArchive& archive) {
    archive.visitMapElement(key_, value_);
}

GPtrMap* GPtrMapNode::map() const noexcept {
    return static_cast<GPtrMap*>(container());
}

GPtrMapNode* GPtrMapNode::valuePredecessor() const {
    return static_cast<GPtrMapNode*>(elementPredecessor());
}

GPtrMapNode* GPtrMapNode::valueSuccessor() const {
    return static_cast<GPtrMapNode*>(elementSuccessor());
}

void GPtrMapNode::releasePair() {
    // Only a node with both handles empty returns here; if one is left, it is still released. A
    // single `beforeChange` covers both assignments and must precede them.
    if (key_.get() == nullptr && value_.get() == nullptr) return;
    beforeChange();
    // The value goes first, as the destructor lets go of them.
    value_.assign(nullptr);
    key_.assign(nullptr);
}

void GPtrMapNode::forwardToContainer(GReferentEvent& event) {
    // `map()` needs no null test, because `onReferentEvent` forwards only when the node has a
    // container.
    map()->forwardReferentDying(event, *this);
}

// Which handle died makes no difference, as both are released.
void GPtrMapNode::releaseAfterDeath(GAtomPtr& /*handle*/) {
    releasePair();
}

}  // namespace orv
