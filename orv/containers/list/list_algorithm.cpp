/*
 * Links, unlinks and moves the nodes of a pointer list. An insertion first settles the two
 * neighbours, then adopts the node into the list's database, reports the atoms about to change,
 * and only then lets `ListAlgorithms` write the links, with the count last. A node's list pointer
 * is kept apart from its links: `link` and `unlink` leave it alone, `removeImpl` clears it and
 * `appendListImpl` redirects it. The virtual insertions and removals put their own argument checks
 * in front of the same static functions.
 */
#include "orv/containers/list/list_algorithm.h"

#include "orv/base/detail/never_destroyed.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/pin.h"
#include "orv/core/access.h"

namespace orv {

namespace {

// Constant-initialised and without state of their own, so static initialisers elsewhere may use
// them whatever order they run in.
constinit detail::NeverDestroyed<GListNodeAccessor> nodeAccessor;
constinit detail::NeverDestroyed<GListAccessor> listAccessor;
constinit detail::NeverDestroyed<GListAlgorithm> listAlgorithm;

/// Reports every atom a relinking between `before` and `after` changes, before any link moves,
/// so that a report that fails leaves the list as it was.
void reportRelinking(GPtrList& list, GListNode* node, GListNode* before, GListNode* after) {
    // Reported even when neither end moves, since the count changes with every link or unlink.
    list.beforeChange();
    // An only node has null links both before and after the change, so it has nothing to report.
    if (before != nullptr || after != nullptr) node->beforeChange();
    if (before != nullptr) before->beforeChange();
    if (after != nullptr) after->beforeChange();
}

}  // namespace

const GListNodeAccessor& GListNodeAccessor::instance() noexcept {
    return nodeAccessor.get();
}

void GListNodeAccessor::storeNext(GListNode* node, GListNode* next) const {
    setNext(node, next);
}

GListNode* GListNodeAccessor::loadNext(GListNode* node) const {
    return next(node);
}

void GListNodeAccessor::storePrevious(GListNode* node, GListNode* previous) const {
    setPrevious(node, previous);
}

GListNode* GListNodeAccessor::loadPrevious(GListNode* node) const {
    return previous(node);
}

GListNode* GListAccessor::Ends::head() const noexcept {
    return list.head();
}

GListNode* GListAccessor::Ends::tail() const noexcept {
    return list.tail();
}

// Compared first, so storing the same head reports nothing. The old head may lose its last holder
// here, which is why `ListAlgorithms::unlink` holds the node beforehand.
void GListAccessor::Ends::setHead(GListNode* node) {
    if (list.head() == node) return;
    list.beforeChange();
    list.head_.assign(node);
}

void GListAccessor::Ends::setTail(GListNode* node) {
    if (list.tail() == node) return;
    list.beforeChange();
    list.tail_.assign(node);
}

std::uint32_t GListAccessor::count(const GPtrList& list) noexcept {
    return list.count();
}

void GListAccessor::setCount(GPtrList& list, std::uint32_t count) {
    list.setCount(count);
}

const GListAccessor& GListAccessor::instance() noexcept {
    return listAccessor.get();
}

// Changes the head alone: tail, count and node links are left for the caller to bring into step.
void GListAccessor::storeHead(GPtrList& list, GListNode* node) const {
    Ends{list}.setHead(node);
}

GListNode* GListAccessor::loadHead(const GPtrList& list) const {
    return list.head();
}

void GListAccessor::storeTail(GPtrList& list, GListNode* node) const {
    Ends{list}.setTail(node);
}

GListNode* GListAccessor::loadTail(const GPtrList& list) const {
    return list.tail();
}

void GListAccessor::storeCount(GPtrList& list, std::uint32_t count) const {
    setCount(list, count);
}

std::uint32_t GListAccessor::loadCount(const GPtrList& list) const {
    return count(list);
}

bool GListAlgorithm::link(GPtrList& list, GListNode* node, GInsertPosition where,
                          GListNode* reference, std::uint32_t index) {
    GListNode* before = nullptr;
    GListNode* after = nullptr;
    switch (where) {
        case GInsertPosition::appendIfAbsent:
        case GInsertPosition::atEnd:
            before = list.tail();
            break;
        case GInsertPosition::atFront:
            after = list.head();
            break;
        case GInsertPosition::after:
            // A removed node names no list and is refused here too; linking beside a foreign node
            // would tie two lists together.
            if (reference == nullptr || reference->ownerList() != &list) return false;
            before = reference;
            after = reference->nextNode();
            break;
        case GInsertPosition::before:
            if (reference == nullptr || reference->ownerList() != &list) return false;
            before = reference->prevNode();
            after = reference;
            break;
        case GInsertPosition::atIndex:
            if (index > list.count()) return false;
            // In a list A, B, C, index 1 finds B and links between A and B. Index 3 equals the
            // count, finds null and links after the tail C; index 4 was refused above.
            after = nodeAt(list, index);
            before = after == nullptr ? list.tail() : after->prevNode();
            break;
        default:
            return false;
    }
    // Adopted first: a failure then leaves the list as it was.
    if (GAtomDatabase* database = list.database()) node->setDatabase(database);
    reportRelinking(list, node, before, after);
    GListAccessor::Ends ends{list};
    Links::linkBetween(ends, node, before, after);
    // The node's list pointer is not written here, so the node must name `list` already; otherwise
    // `removeImpl` would pass it over.
    GListAccessor::setCount(list, list.count() + 1);
    return true;
}

// Does not check membership: the node must be linked in `list`, as its neighbours are joined and
// the unsigned count lowered regardless.
void GListAlgorithm::unlink(GPtrList& list, GListNode* node) {
    reportRelinking(list, node, node->prevNode(), node->nextNode());
    GListAccessor::Ends ends{list};
    Links::unlink(ends, node);
    GListAccessor::setCount(list, list.count() - 1);
}

GListNode* GListAlgorithm::nodeAt(const GPtrList& list, std::uint32_t index) noexcept {
    GListNode* node = list.head();
    for (; node != nullptr && index > 0; --index) node = node->nextNode();
    return node;
}

const GListAlgorithm& GListAlgorithm::instance() noexcept {
    return listAlgorithm.get();
}

std::uint32_t GListAlgorithm::countImpl(const GPtrList& list) const {
    return GListAccessor::count(list);
}

bool GListAlgorithm::insertRelativeImpl(GPtrList& list, GListNode* node, GInsertPosition where,
                                        GListNode* reference) const {
    if (!needsReference(where)) return false;
    return link(list, node, where, reference, 0);
}

bool GListAlgorithm::insertImpl(GPtrList& list, GListNode* node, GInsertPosition where,
                                std::uint32_t index) const {
    // `appendIfAbsent` is refused because nothing here looks for an equal element; `link` would
    // treat it as a plain append.
    if (where != GInsertPosition::atEnd && where != GInsertPosition::atFront &&
        where != GInsertPosition::atIndex)
        return false;
    return link(list, node, where, nullptr, index);
}

void GListAlgorithm::removeImpl(GPtrList& list, GListNode* node) const {
    if (node == nullptr || node->ownerList() != &list) return;
    // The hold inside `unlink` ends when that returns, and the node may have no other holder by
    // then; this one keeps it alive for `setOwnerList`.
    GListNodeAccessor::Hold keep(node);
    unlink(list, node);
    node->setOwnerList(nullptr);
}

GAtomPtr GListAlgorithm::removeAtImpl(GPtrList& list, std::uint32_t index) const {
    GAtomPtr result = pinAtom(nodeAt(list, index));
    if (auto* node = static_cast<GListNode*>(result.get())) removeImpl(list, node);
    return result;
}

// Ends only because every linked node names `list`: `removeImpl` ignores a node that does not, and
// the tail would then never move.
void GListAlgorithm::clearImpl(GPtrList& list) const {
    while (GListNode* last = list.tail()) removeImpl(list, last);
}

void GListAlgorithm::appendListImpl(GPtrList& list, GPtrList& other) const {
    GListNode* first = other.head();
    GListNode* last = other.tail();
    if (&list == &other || first == nullptr) return;
    // Everything that can fail comes first: adopting the moved nodes (from the tail back, so no
    // adoption walks down the chain) and reporting every atom that changes.
    if (GAtomDatabase* database = list.database()) {
        for (GListNode* node = last; node != nullptr; node = node->prevNode())
            node->setDatabase(database);
    }
    // Both lists change their ends or count, and each moved node changes its list pointer, so all
    // of them are reported, not just the nodes at the joint.
    list.beforeChange();
    other.beforeChange();
    for (GListNode* node = first; node != nullptr; node = node->nextNode()) node->beforeChange();
    GListNode* joint = list.tail();
    if (joint != nullptr) joint->beforeChange();

    // The moved chain takes the open or closed state of the list it joins one node at a time,
    // from the end at which no change of state travels down the rest of it.
    const bool listOpen = !list.head_.hasMode(GMode::readOnly);
    const bool otherOpen = !other.head_.hasMode(GMode::readOnly);
    GAtomPtr walker(nullptr, GMode::counted);
    if (listOpen && !otherOpen) {
        // Reopening a node resumes its next link, so starting at `first` would open the chain in
        // nested calls. For A, B, C the walker takes C, then B, then A, and each finds its
        // successor already opened.
        for (GListNode* node = last; node != nullptr; node = node->prevNode()) walker.assign(node);
    } else if (!listOpen && otherOpen) {
        // Holds the first node open while its old list lets go. The last loop then moves the
        // walker on node by node, so that closing does not run down the whole chain at once.
        walker.assign(first);
    }

    // Read before `other` is reset: lists of 2 and 3 nodes end with counts 5 and 0.
    const std::uint32_t moved = other.count();
    GListAccessor::Ends ends{list};
    GListAccessor::Ends otherEnds{other};
    if (joint == nullptr) {
        // `first` was the head of `other`, so its previous link is already null and needs no
        // change.
        ends.setHead(first);
    } else {
        GListNodeAccessor::setNext(joint, first);
        GListNodeAccessor::setPrevious(first, joint);
    }
    ends.setTail(last);
    // Comes after the chain has its new holder, the head of `list` or the joint's next link;
    // clearing this head earlier could free the moved nodes.
    otherEnds.setHead(nullptr);
    otherEnds.setTail(nullptr);
    GListAccessor::setCount(list, list.count() + moved);
    GListAccessor::setCount(other, 0);

    // The moved nodes belong to this list now, with its element mode.
    const std::uint8_t mode = withoutBits(list.elementMode(), GMode::propagate);
    for (GListNode* node = first; node != nullptr;) {
        node->setOwnerList(&list);
        // The switch may let the element die and the list free this node: its successor is
        // taken, and held, before.
        GListNode* next = node->nextNode();
        GAtomPtr keepNext = pinAtom(next);
        // Compared without the close walk's bits: a handle only suspended by a close keeps them.
        if (withoutBits(node->element().mode(), GMode::readOnly | GMode::noticed) != mode)
            node->setElementMode(mode);
        if (!listOpen && otherOpen) walker.assign(next);
        node = next;
    }
}

}  // namespace orv
