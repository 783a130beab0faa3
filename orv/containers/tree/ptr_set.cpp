/*
 * Keeps a tree of atom references in which an element occurs at most once, along with plain
 * pointers to the ends of its iteration list. Insertion searches for the element once and uses the
 * result either to move the node already there or to link a new one; listing it and notifying
 * follow in both cases. Removal notes the node's neighbours while it is still listed, then
 * notifies, unlinks and notifies again. Lookups leave their result in the tree's cursor, so it has
 * to be read before the next lookup.
 */
#include "orv/containers/tree/ptr_set.h"

#include <memory>
#include <typeinfo>

#include "orv/base/detail/never_destroyed.h"
#include "orv/containers/tree/detail/tree_shortcuts.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GPtrSet> GPtrSet::classDescriptor{"ORV", "GPtrSet", "Set",
                                                             &GAvlTree::classDescriptor, 1};

namespace {

const GClassRegistration registration(GPtrSet::classDescriptor);

constinit detail::NeverDestroyed<GElementComparator> setElementComparator;

/// The kind an insertion at `where` reports once `node` is linked: a set names the end it
/// reached rather than a neighbour that is not there.
GChangeKind kindOfInsertion(GInsertPosition where, const GOrderNode& node) noexcept {
    // With [a, b], c inserted after a still has b behind it and stays `after`, while c inserted
    // before a has nothing in front and becomes `atFront`.
    if (where == GInsertPosition::after && node.orderNext() == nullptr) return GChangeKind::atEnd;
    if (where == GInsertPosition::before && node.orderPrev() == nullptr)
        return GChangeKind::atFront;
    return changeKindOf(where);
}

/// Asks for the lines of an order neighbour that a removal reads next to its own (its counts
/// for the hold, its element and its order links), so that both neighbours' misses overlap.
void fetchNeighbour(const GOrderNode* node) noexcept {
    if (node == nullptr) return;
    __builtin_prefetch(node);
    __builtin_prefetch(&node->element());
    // The node's last byte may lie on another cache line than its first, so it is asked for
    // separately.
    __builtin_prefetch(reinterpret_cast<const char*>(node) + sizeof(GOrderNode) - 1);
}

}  // namespace

void GPtrSet::describe(GArchive& archive) {
    GAvlTree::describe(archive);
    if (archive.visitMode() != GVisitMode::structural) return;
    archive.visitPointer(head_);
    archive.visitPointer(tail_);
}

GAtom* GPtrSet::clone() const {
    // Owned here until it is handed out, so a failure on the way frees it.
    auto copy = std::make_unique<GPtrSet>(elementMode());
    copyElementsQuietlyTo(*copy);
    return copy.release();
}

const GComparator& GPtrSet::elementComparator() const {
    return setElementComparator.get();
}

GAvlTreeNode* GPtrSet::createNode(GAtom* element) {
    auto* node = new GSetNode(this, element, elementMode());
    setCursor(node);
    return node;
}

GInsertResult GPtrSet::insertElement(GAtom* element) {
    GInsertResult result;
    result.inserted = insertAt(result.iterator, element, GInsertPosition::appendIfAbsent);
    return result;
}

bool GPtrSet::insertAndNotify(GIterator& position, GAtom* element) {
    return insertAt(position, element, GInsertPosition::appendIfAbsent);
}

bool GPtrSet::insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                       GAtom* reference) {
    if (element == nullptr || !isKnownPosition(where) || where == GInsertPosition::atIndex)
        return false;
    if (needsReference(where) && reference == nullptr) return false;
    GOrderNode* referenceNode = nullptr;
    if (reference != nullptr) {
        // `contains` leaves the node it finds in the cursor, which is read next. The element
        // cannot be its own reference, because a move takes its node off the list before linking
        // it beside the reference.
        if (reference == element || !contains(reference)) return false;
        referenceNode = static_cast<GOrderNode*>(cursor());
    }
    // The result holds either the equal node or the place for a new one, so the tree must keep its
    // shape until `linkIntoStructure` has used it.
    const InsertSearch search =
        searchForInsertion(element, AvlDuplicates::refuse, typeid(*this) == typeid(GPtrSet));
    GAvlTreeNode* found = search.equal;
    setCursor(found);
    // The answer is false, yet `position` is set on the existing node, unlike after a refusal.
    if (found != nullptr && where == GInsertPosition::appendIfAbsent) {
        position.reposition(this, found);
        return false;
    }
    GAtomPtr hold(nullptr, GMode::normal);
    if (found != nullptr) {
        // A move leaves the tree alone and changes only the list: putting a after c in [a, b, c]
        // gives [b, c], then [b, c, a], and is reported as `atEnd`.
        hold.assign(found);
        takeOffList(static_cast<GOrderNode*>(found));
    } else {
        hold.assign(createNode(element));
        beforeChange();
        linkIntoStructure(static_cast<GAvlTreeNode*>(hold.get()), search);
    }
    auto* node = static_cast<GOrderNode*>(hold.get());
    linkIntoList(node, where, referenceNode);
    // The kind can be worked out only now, as it reads the links just made.
    GChangeRecord record{kindOfInsertion(where, *node), element, 0, node, reference, referenceNode};
    notifyInserted(record, true);
    position.reposition(this, node);
    return true;
}

void GPtrSet::removeElement(GAtom* element) {
    // Exactly a set, `contains` is the tree's, and the removal's own search may stand in.
    if (!detail::treeShortcutsEnabled || typeid(*this) != typeid(GPtrSet)) {
        if (!contains(element)) return;
    } else {
        if (element == nullptr) return;
        // Storing the result in the cursor lets both branches hand the node on in the same way.
        setCursor(searchForRemoval(element));
        if (cursor() == nullptr) return;
    }
    const auto* found = static_cast<const GOrderNode*>(cursor());
    fetchNeighbour(found->orderPrev());
    fetchNeighbour(found->orderNext());
    // The holds keep the node and its neighbours alive while observers run, as the record refers
    // to them by plain pointers.
    GAtomPtr node(cursor(), GMode::normal);
    auto* current = static_cast<GAvlTreeNode*>(node.get());
    GAtomPtr previous(current->previous(), GMode::normal);
    GAtomPtr next(current->next(), GMode::normal);
    // Removing a from [a, b, c] keeps `atFront`, as does removing a sole element; b gives `before`
    // with a as the reference, and c gives `atEnd`.
    GChangeRecord record{GChangeKind::atFront, element, 0, current, nullptr, nullptr};
    if (previous && next) {
        record.kind = GChangeKind::before;
        record.referenceNode = previous.get();
        record.referenceElement = static_cast<GAvlTreeNode*>(previous.get())->element().get();
    } else if (previous) {
        record.kind = GChangeKind::atEnd;
    }
    // A separate copy, so that nothing done to it before the removal shows in the record sent
    // afterwards.
    GChangeRecord beforeRecord = record;
    notifyBeforeRemoval(beforeRecord);
    unlinkNode(current);
    notifyRemoved(record, true);
}

// The plain pointer keeps nothing alive, so an end has to move off a node before that node leaves
// the tree.
void GPtrSet::storeOrderHead(GOrderNode* node) {
    if (head_ == node) return;
    beforeChange();
    head_ = node;
}

void GPtrSet::storeOrderTail(GOrderNode* node) {
    if (tail_ == node) return;
    beforeChange();
    tail_ = node;
}

}  // namespace orv
