/*
 * Keeps a tree of atom references that accepts equal elements, together with handles on the two
 * ends of the list that gives its iteration order. Both element insertion calls go through the
 * positional insertion, which puts a node into the tree, links it into the list and only then
 * notifies, so observers see a finished container. The opening, reopening and closing hooks let
 * the tree handle the event first and then pass it on to the two handles.
 */
#include "orv/containers/tree/ptr_multiset.h"

#include <memory>
#include <typeinfo>

#include "orv/base/detail/never_destroyed.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GPtrMultiset> GPtrMultiset::classDescriptor{
    "ORV", "GPtrMultiset", "Mset", &GAvlTree::classDescriptor, 1};

namespace {

// Constructed during static initialisation; the descriptor is constant-initialised, so it is
// complete by then whatever the order of the translation units.
const GClassRegistration registration(GPtrMultiset::classDescriptor);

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

GAtom* GPtrMultiset::clone() const {
    // Owned here until it is handed out, so a failure on the way frees it.
    auto copy = std::make_unique<GPtrMultiset>(elementMode());
    copyElementsQuietlyTo(*copy);
    return copy.release();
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
    // Duplicates are welcome here, so inserting the same atom twice answers true both times and
    // leaves two nodes; a null element gives false.
    result.inserted = insertAt(result.iterator, element, GInsertPosition::appendIfAbsent);
    return result;
}

bool GPtrMultiset::insertAndNotify(GIterator& position, GAtom* element) {
    return insertAt(position, element, GInsertPosition::appendIfAbsent);
}

bool GPtrMultiset::insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                            const GIterator& reference) {
    // Every refusal comes before the first change, so tree, list and `position` are then
    // untouched.
    if (element == nullptr || !isKnownPosition(where) || where == GInsertPosition::atIndex)
        return false;
    if (reference.node() != nullptr && reference.container() != this) return false;
    auto* referenceNode = static_cast<GOrderNode*>(reference.node());
    // The iterator's container and the node's own tree must both be this multiset, since linking
    // beside a foreign node would tie two lists together.
    if (referenceNode != nullptr && referenceNode->tree() != this) return false;
    if (needsReference(where) && referenceNode == nullptr) return false;
    // Exactly a multiset, `insert` is the tree's, which may then reuse its descent.
    const bool knownClass = typeid(*this) == typeid(GPtrMultiset);
    // The hold keeps the new node alive through the notifications, even if an observer removes it,
    // so that `position` can still be set on it.
    GAtomPtr hold(knownClass ? insertOfKnownClass(element, true) : insert(element), GMode::normal);
    auto* node = static_cast<GOrderNode*>(hold.get());
    linkIntoList(node, where, referenceNode);
    const GChangeKind kind = changeKindOf(where);
    GChangeRecord record{kind, element, 0, node, reference.element(), referenceNode};
    notifyInserted(record, true);
    position.reposition(this, node);
    return true;
}

void GPtrMultiset::clear() {
    beforeChange();
    // The head is read afresh each round, because observers of a removal may have changed the
    // list.
    while (GOrderNode* node = orderHead()) {
        removeNode(node);
        // An observer that put the node back would keep this loop going for ever.
        if (orderHead() == node) break;
    }
    setCursor(nullptr);
}

void GPtrMultiset::swapWith(GAvlTree* other) {
    // Classes derived from the multiset pass this test too.
    if (other == nullptr || !other->classInfo()->IsKindOf(&GPtrMultiset::classDescriptor)) return;
    GAvlTree::swapWith(other);
}

void GPtrMultiset::appendAllTo(GPtrMultiset* other) {
    // Appending to itself would first clear the very elements to be copied.
    if (other == nullptr || other == this) return;
    other->clear();
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next()) {
        GIterator position;
        other->insertAt(position, node->element().get(), GInsertPosition::atEnd);
    }
}

GOrderNode* GPtrMultiset::orderHead() const noexcept {
    // The cast is unchecked and counts on the handle holding an order node or null.
    return static_cast<GOrderNode*>(head_.get());
}

GOrderNode* GPtrMultiset::orderTail() const noexcept {
    return static_cast<GOrderNode*>(tail_.get());
}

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
