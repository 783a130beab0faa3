/*
 * Walks a pointer list by following its nodes' links in the iterator's direction, with the
 * position itself kept in `GIterator`. The constructors all end in one that pairs a list with a
 * node, and `step` either repositions that pair or empties it.
 */
#include "orv/containers/list/list_iterator.h"

#include "orv/containers/list/list_member.h"
#include "orv/containers/list/ptr_list.h"

namespace orv {

GListIterator::GListIterator(GPtrList* list)
    : GListIterator(list, list == nullptr ? nullptr : list->head()) {}

GListIterator::GListIterator(const GListMember& member) : GListIterator(member.existingList()) {}

// Without a node the list is dropped too, so an empty iterator does not keep a list alive.
GListIterator::GListIterator(GPtrList* list, GListNode* node, GDirection direction)
    : GIterator(node == nullptr ? nullptr : list, node, direction) {}

GListIterator::GListIterator(GPtrList* list, GListNode* node, bool reverse)
    : GListIterator(list, node, reverse ? GDirection::backward : GDirection::forward) {}

void GListIterator::step() {
    GListNode* current = listNode();
    if (current == nullptr || container() == nullptr) return;
    GListNode* neighbour =
        direction() == GDirection::backward ? current->prevNode() : current->nextNode();
    if (neighbour == nullptr) {
        clear();
        return;
    }
    reposition(container(), neighbour);
}

GAtom* GListIterator::element() const noexcept {
    GListNode* current = listNode();
    return current == nullptr ? nullptr : current->element().get();
}

GPtrList* GListIterator::list() const noexcept {
    return static_cast<GPtrList*>(container());
}

}  // namespace orv
