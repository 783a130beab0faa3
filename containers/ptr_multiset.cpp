/*
 * Keeps a tree whose nodes are also chained in an order the caller chooses, so elements can be
 * placed at either end or next to a given node. Insertion first puts the element into the tree,
 * then links its node into the chain, and last notifies observers with a record of the position.
 * The chain's ends are two handles that are described, suspended and resumed along with the tree.
 * Clearing follows the chain from its head.
 */
#include "containers/ptr_multiset.h"

#include "core/detail/never_destroyed.h"
#include "store/archive.h"

namespace orv {

constinit GClassDescriptor<GPtrMultiset> GPtrMultiset::classDescriptor{
    "ORV", "GPtrMultiset", "Mset", &GAvlTree::classDescriptor, 1};

namespace {

const GClassRegistration registration(GPtrMultiset::classDescriptor);

// One comparator serves all multisets. Being constinit, it is ready before any dynamic initializer
// runs.
constinit detail::NeverDestroyed<GElementComparator> multisetElementComparator;

}  // namespace

GPtrMultiset::GPtrMultiset(std::uint8_t elementMode)
    : GOrderedTree(elementMode),
      head_(nullptr, GMode::ringOnly, this),
      tail_(nullptr, GMode::ringOnly, this) {}

void GPtrMultiset::describe(GArchive& archive) {
    GAvlTree::describe(archive);
    if (archive.visitMode() != GVisitMode::structural) return;
    archive.visitHandle(head_);
    archive.visitHandle(tail_);
}

void GPtrMultiset::onFirstOpen() {
    GAvlTree::onFirstOpen();
    head_.setHolder(this);
    tail_.setHolder(this);
}

void GPtrMultiset::onReopen() {
    GAvlTree::onReopen();
    head_.resumeAfterReopen();
    tail_.resumeAfterReopen();
}

void GPtrMultiset::onClose() {
    GAvlTree::onClose();
    head_.suspendForClose();
    tail_.suspendForClose();
}

// Elements are appended in iteration order, so the copy iterates as the source does.
GAtom* GPtrMultiset::clone() const {
    auto* copy = new GPtrMultiset(elementMode());
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next())
        copy->appendQuietly(node->element().get());
    return copy;
}

const GComparator& GPtrMultiset::elementComparator() const {
    return multisetElementComparator.get();
}

GAvlTreeNode* GPtrMultiset::createNode(GAtom* element) {
    auto* node = new GMultisetNode(this, element, elementMode());
    setCursor(node);
    return node;
}

GInsertResult GPtrMultiset::insertElement(GAtom* element) {
    GInsertResult result;
    result.inserted = insertAt(result.iterator, element, GInsertPosition::appendIfAbsent);
    return result;
}

bool GPtrMultiset::insertAndNotify(GIterator& position, GAtom* element) {
    return insertAt(position, element, GInsertPosition::appendIfAbsent);
}

bool GPtrMultiset::insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                            const GIterator& reference) {
    const auto code = static_cast<std::int32_t>(where);
    // All refusals come before the insertion, so a refused call leaves both the tree and the
    // caller's iterator as they were. A reference from another tree is refused even for the
    // positions that need none.
    if (element == nullptr || code < 0 || code > 4) return false;
    auto* referenceNode = static_cast<GOrderNode*>(reference.node());
    if (referenceNode != nullptr && referenceNode->tree() != this) return false;
    const bool relative = where == GInsertPosition::after || where == GInsertPosition::before;
    if (relative && referenceNode == nullptr) return false;
    // The handle holds the new node through linking and notification, since an observer may remove
    // it while it is still used below.
    GAtomPtr hold(insert(element), GMode::normal);
    auto* node = static_cast<GOrderNode*>(hold.get());
    switch (where) {
        // No check for an equal element is made here: both cases link the node behind the tail.
        case GInsertPosition::appendIfAbsent:
        case GInsertPosition::atEnd:
            linkBetween(node, orderTail(), nullptr);
            break;
        case GInsertPosition::atFront:
            linkBetween(node, nullptr, orderHead());
            break;
        case GInsertPosition::after:
            linkBetween(node, referenceNode, referenceNode->orderNext());
            break;
        case GInsertPosition::before:
            // With the order A, B, inserting X before B passes A and B as neighbours and gives A,
            // X, B. Before the head, the left neighbour is null.
            linkBetween(node, referenceNode->orderPrev(), referenceNode);
            break;
    }
    // The cast needs GInsertPosition to number its places as GChangeKind does, from atEnd as 1 to
    // before as 4. The appending case has no kind of its own and is reported as atEnd.
    const GChangeKind kind = where == GInsertPosition::appendIfAbsent
                                 ? GChangeKind::atEnd
                                 : static_cast<GChangeKind>(code);
    GChangeRecord record{kind, element, 0, node, reference.element(), referenceNode};
    notifyInserted(record, true);
    position = GIterator(this, node);
    return true;
}

void GPtrMultiset::clear() {
    beforeChange();
    while (GOrderNode* node = orderHead()) {
        removeNode(node);
        // An observer that put the node back would keep this loop going for ever.
        if (orderHead() == node) break;
    }
    setCursor(nullptr);
}

void GPtrMultiset::swapWith(GAvlTree* other) {
    // A tree of another class has no chain ends to exchange, so the call does nothing.
    if (other == nullptr || !other->classInfo()->IsKindOf(&GPtrMultiset::classDescriptor)) return;
    GAvlTree::swapWith(other);
}

// Replaces the target's contents: A, B sent to a multiset holding C leaves A, B there. The target
// must differ from this one, since clearing it would empty the source.
void GPtrMultiset::appendAllTo(GPtrMultiset* other) {
    if (other == nullptr || other == this) return;
    other->clear();
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next()) {
        GIterator position;
        other->insertAt(position, node->element().get(), GInsertPosition::atEnd);
    }
}

GOrderNode* GPtrMultiset::orderHead() const noexcept {
    return static_cast<GOrderNode*>(head_.get());
}

GOrderNode* GPtrMultiset::orderTail() const noexcept {
    return static_cast<GOrderNode*>(tail_.get());
}

// An unchanged end returns early, so beforeChange announces only real changes, and does so while
// the old value is still in place.
void GPtrMultiset::storeOrderHead(GOrderNode* node) {
    if (orderHead() == node) return;
    beforeChange();
    head_.assign(node);
}

void GPtrMultiset::storeOrderTail(GOrderNode* node) {
    if (orderTail() == node) return;
    beforeChange();
    tail_.assign(node);
}

}  // namespace orv
