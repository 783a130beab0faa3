#include "orv/containers/list/ptr_list.h"

#include <typeinfo>

#include "orv/containers/container_home.h"
#include "orv/containers/detail/quiet_elements.h"
#include "orv/containers/detail/teardown_fetch.h"
#include "orv/containers/journal_entry.h"
#include "orv/containers/list/list_algorithm.h"
#include "orv/containers/pin.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/atom_database.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/quiet_teardown.h"

namespace orv {

constinit GClassDescriptor<GPtrList> GPtrList::classDescriptor{"ORV", "GPtrList", "List",
                                                               &GAtom::classDescriptor, 1};

namespace {
const GClassRegistration registration(GPtrList::classDescriptor);
}  // namespace

GPtrList::GPtrList(std::uint8_t elementMode) noexcept : elementMode_(elementMode) {
    head_.setHolder(this);
    tail_.setHolder(this);
}

GPtrList::~GPtrList() {
    // From the head on, each node is cut loose and dropped while the head link holds its
    // successor, so no node's death reaches down the chain. A node held elsewhere outlives the
    // list naming no list and holding no successor.
    while (GListNode* first = head()) {
        GAtomPtr keep(first, GMode::pin);
        head_.assign(first->nextNode());
        first->nextNode_.assign(nullptr);
        first->prevNode_ = nullptr;
        first->ownerList_ = nullptr;
    }
    tail_.assign(nullptr);
}

void GPtrList::setDatabase(GAtomDatabase* database) {
    if (reportTarget() != nullptr || database == nullptr) return;
    // Each node is adopted after its successor, so adopting one never walks down the chain.
    for (GListNode* node = tail(); node != nullptr; node = node->prevNode())
        node->setDatabase(database);
    GAtom::setDatabase(database);
}

void GPtrList::describe(GArchive& archive) {
    GAtom::describe(archive);
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(elementMode_);
        auto count = static_cast<std::int32_t>(this->count());
        archive.visitLong(count);
        countField() = static_cast<std::uint32_t>(count);
        archive.visitLink(head_);
        archive.visitLink(tail_);
        return;
    }
    std::uint32_t count = this->count();
    archive.beginCollection(elementMode_, count);
    describeElements(count, archive);
    archive.endCollection();
}

void GPtrList::onFirstOpen() {
    head_.setHolder(this);
    tail_.setHolder(this);
}

bool GPtrList::isOwnedBy(const GAtom* owner) {
    if (home() == nullptr) return GAtom::isOwnedBy(owner);
    GAtom* homeOwner = home()->owner();
    if (homeOwner == nullptr) return false;
    return homeOwner == owner || homeOwner->isOwnedBy(owner);
}

void GPtrList::onReferentEvent(GReferentEvent& event) {
    if (event.handle == nullptr || event.handle->holder() == this) {
        GAtom::onReferentEvent(event);
        return;
    }
    removeNodeHolding(*event.handle);
}

void GPtrList::onReopen() {
    // A walker goes from the tail back: each node reopens while its successor is open already,
    // so reopening one never reaches down the chain.
    // The walker lets go only once the head holds the first node open again.
    GAtomPtr walker(nullptr, GMode::counted);
    if (tail_.isSuspendedByClose()) {
        walker.assign(tail());
        for (GListNode* node = tail(); node != nullptr && node->prevNode() != nullptr;) {
            node = node->prevNode();
            walker.assign(node);
        }
    }
    head_.resumeAfterReopen();
    tail_.resumeAfterReopen();
}

namespace {

bool isOwnNodeClass(const GAtom& atom) noexcept {
    return typeid(atom) == typeid(GListNode);
}

}  // namespace

bool GPtrList::nodeFreesUnheard(const GListNode& node) const noexcept {
    // Held by its predecessor's link (or the head's), and the last also by the tail's.
    const std::int32_t holders = &node == tail() ? 2 : 1;
    if (!isOwnNodeClass(node) || node.accessCount() != holders || node.readOnlyCount() != 0)
        return false;
    if (node.hasFlag(GAtomFlag::dying) ||
        detail::AtomInternals::walkStep(const_cast<GListNode&>(node)) != 0)
        return false;
    if (node.ring() != nullptr || node.extension() != nullptr) return false;
    if (!detail::closesUnheard(node) || !detail::diesQuietly(node)) return false;
    if (node.nextNode_.hasMode(GMode::readOnly | GMode::notifyOnRelease)) return false;
    const GAtomPtr& element = node.element_;
    if (element.hasMode(GMode::notifyOnRelease) || element.isUnbound()) return false;
    if (!element.holdsAtom()) return true;
    if (element->hasFlag(GAtomFlag::dying) ||
        detail::AtomInternals::walkStep(const_cast<GAtom&>(*element.get())) != 0)
        return false;
    return detail::elementGoesQuietly(*element, [this](const GAtomPtr& handle) {
        const GAtom* holder = handle.holder();
        if (holder == nullptr || !isOwnNodeClass(*holder)) return false;
        const auto& other = static_cast<const GListNode&>(*holder);
        return other.ownerList() == this && &other.element() == &handle;
    });
}

bool GPtrList::freeNodesWithClose() {
    if (detail::fullTeardownForced() || head() == nullptr) return false;
    // Dying, held by the close's pin alone, and heard by nobody on its way out: once this close
    // ends, the list's death runs at once and reaches the nodes next.
    if (!hasFlag(GAtomFlag::dying) || accessCount() != 1 || readOnlyCount() != 1) return false;
    if (typeid(*this) != typeid(GPtrList) || ring() != nullptr || extension() != nullptr)
        return false;
    if (!detail::diesQuietly(*this) || detail::nestedWalkDepth() < 0) return false;
    for (const GAtomLink* end : {&head_, &tail_}) {
        if (end->hasMode(GMode::readOnly | GMode::notifyOnRelease)) return false;
    }
    // Each walk asks ahead for the element of a node a few steps on: elements sit wherever
    // they were made.
    const auto fetchAhead = [](const GListNode*& ahead) {
        if (ahead == nullptr) return;
        detail::fetchReferent(ahead->element_);
        ahead = ahead->nextNode();
    };
    const GListNode* ahead = head();
    for (std::size_t step = 0; step < detail::kElementsAhead; ++step) fetchAhead(ahead);
    std::uint32_t nodes = 0;
    for (const GListNode* node = head(); node != nullptr; node = node->nextNode()) {
        fetchAhead(ahead);
        if (++nodes > count() || !nodeFreesUnheard(*node)) return false;
    }
    if (nodes != count()) return false;
    detail::noteDirectTeardown();

    // Nothing below can be heard, so the nodes go front to back.
    GListNode* node = head();
    detail::QuietLink::forget(head_);
    detail::QuietLink::forget(tail_);
    ahead = node;
    for (std::size_t step = 0; step < detail::kElementsAhead; ++step) fetchAhead(ahead);
    while (node != nullptr) {
        fetchAhead(ahead);
        GListNode* next = node->nextNode();
        detail::QuietLink::releaseElement(node->element_);
        detail::QuietLink::forget(node->nextNode_);
        detail::AtomInternals::accessCount(*node) = 0;
        node->setFlag(GAtomFlag::dying);
        if (GAtomDatabase* target = node->reportTarget()) target->removed(*node);
        delete node;
        node = next;
    }
    return true;
}

void GPtrList::onClose() {
    if (freeNodesWithClose()) return;
    GListNode* first = head();
    if (first == nullptr || head_.hasMode(GMode::readOnly)) {
        head_.suspendForClose();
        tail_.suspendForClose();
        return;
    }
    // A walker with a normal access moves from the head on; each node closes as the walker
    // leaves it, while its successor is still held open, so no close reaches down the chain.
    // Without room for the pins the elements close one by one: a close walk must not fail.
    GAtomPtr keepFirst(first, GMode::pin);
    GAtomPtr walker(first, GMode::counted);
    GPinArray pins;
    const bool pinning = !hasFlag(GAtomFlag::quiet) && (elementMode_ & GMode::counted) != 0 &&
                         count() != 0 && pins.tryReserve(count());
    head_.assign(nullptr);
    while (auto* node = static_cast<GListNode*>(walker.get())) {
        if (pinning && pins.size() < count()) pins.add(node->element().get());
        walker.assign(node->nextNode());
    }
    head_.suspendForClose();
    tail_.suspendForClose();
    head_.assign(first);
}

GAtom* GPtrList::clone() const {
    auto* copy = new GPtrList(elementMode_);
    try {
        for (GListNode* node = head(); node != nullptr; node = node->nextNode()) {
            if (GAtom* element = node->element().get()) copy->appendQuietly(element);
        }
    } catch (...) {
        // Nobody holds the copy yet: it goes the way it came.
        delete copy;
        throw;
    }
    return copy;
}

void GPtrList::notifyInserted(GChangeRecord& record, bool recordUndo) {
    fireObservers(GObserverRecord::List::inserted, &record);
    journal<GContainerInsertEntry>(record, recordUndo);
}

void GPtrList::notifyRemoved(GChangeRecord& record, bool recordUndo) {
    fireObservers(GObserverRecord::List::removed, &record);
    journal<GContainerRemoveEntry>(record, recordUndo);
}

void GPtrList::removeNodeHolding(const GAtomPtr& elementHandle) {
    GAtom* holder = elementHandle.holder();
    if (holder == nullptr || !holder->classInfo()->IsKindOf(&GListNode::classDescriptor)) return;
    removeNode(static_cast<GListNode*>(holder));
}

GAtom* GPtrList::neighbourOf(const GAtom& node, GDirection direction, GOrder) const {
    const auto& listNode = static_cast<const GListNode&>(node);
    return direction == GDirection::backward ? listNode.prevNode() : listNode.nextNode();
}

GAtom* GPtrList::elementOf(const GAtom& node) const {
    return static_cast<const GListNode&>(node).element().get();
}

void GPtrList::clear() {
    if (count() == 0) return;
    GListIterator from(this);
    eraseRange(from, GListIterator());
}

void GPtrList::describeElements(std::uint32_t count, GArchive& archive) {
    const std::uint32_t previous = this->count();
    if (count != previous) {
        beforeChange();
        if (count > previous) {
            appendEmptyNodes(count - previous);
        } else {
            dropFromFront(previous - count);
        }
    }
    bool lostOne = false;
    for (GListNode* node = head(); node != nullptr; node = node->nextNode()) {
        archive.visitCollectionElement(node->element_);
        if (!node->element_) lostOne = true;
    }
    if (lostOne) dropEmptyNodes();
}

GListNode* GPtrList::createNode(GAtom* element, GListNode* previous, GListNode* following) {
    return new GListNode(this, element, elementMode_, previous, following);
}

void GPtrList::setElementMode(std::uint8_t mode) {
    const std::uint8_t nodeMode = withoutBits(mode, GMode::propagate);
    // A switch may let an element close or die, and the list then frees its node: the nodes are
    // held up front, and only those still here are switched.
    GPinArray nodes;
    nodes.reserve(count());
    for (GListNode* node = head(); node != nullptr; node = node->nextNode()) nodes.add(node);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto* node = static_cast<GListNode*>(nodes.at(i));
        if (node->ownerList() == this) node->setElementMode(nodeMode);
    }
    elementMode_ = mode;
}

void GPtrList::copyTo(GPtrList* other) {
    if (other == nullptr || other == this) return;
    other->clear();
    for (GListNode* node = head(); node != nullptr; node = node->nextNode()) {
        GListIterator position;
        other->insertAt(position, node->element().get(), GInsertPosition::atEnd);
    }
}

bool GPtrList::insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                        std::int32_t argument) {
    const bool indexFits = where != GInsertPosition::atIndex ||
                           (argument >= 0 && static_cast<std::uint32_t>(argument) <= count());
    if (element == nullptr || !isKnownPosition(where) || needsReference(where) || !indexFits)
        return refuseInsertion(result);
    GAtomPtr hold(createNode(element, nullptr, nullptr), GMode::normal);
    auto* node = static_cast<GListNode*>(hold.get());
    GListAlgorithm::link(*this, node, where, nullptr, static_cast<std::uint32_t>(argument));
    GChangeRecord record{changeKindOf(where), element, argument, node, nullptr, nullptr};
    notifyInserted(record, true);
    result.reposition(this, node);
    result.setDirection(GDirection::forward);
    return true;
}

bool GPtrList::insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                        GListNode* reference) {
    if (!needsReference(where)) return insertAt(result, element, where, std::int32_t{0});
    if (element == nullptr || reference == nullptr || reference->ownerList() != this)
        return refuseInsertion(result);
    GAtomPtr hold(createNode(element, nullptr, nullptr), GMode::normal);
    auto* node = static_cast<GListNode*>(hold.get());
    GListAlgorithm::link(*this, node, where, reference, 0);
    // The reference node takes the argument word's place in the record's reference fields: a
    // pointer does not fit in 32 bits.
    GChangeRecord record{changeKindOf(where),        element,  0, node,
                         reference->element().get(), reference};
    notifyInserted(record, true);
    result.reposition(this, node);
    result.setDirection(GDirection::forward);
    return true;
}

bool GPtrList::refuseInsertion(GListIterator& result) {
    // A refused insertion leaves the result as a fresh iterator: no node, no list, forwards.
    result.clear();
    result.setDirection(GDirection::forward);
    return false;
}

void GPtrList::eraseRange(GListIterator& first, const GListIterator& end) {
    if (first.container() != this) return;
    GAtomPtr pinSelf = pinAtom(this);
    // The elements go together at the end, not one by one amid the removals.
    GPinArray pins;
    if ((elementMode_ & GMode::counted) != 0) {
        for (GListIterator walk(first); walk.listNode() != nullptr && !(walk == end); walk.step())
            pins.add(walk.element());
    }
    while (first.container() == this && first.listNode() != nullptr && !(first == end)) {
        GListNode* node = first.listNode();
        if (node->ownerList() != this) break;
        GAtomPtr keep = pinAtom(node);
        first.step();
        removeNode(node);
    }
}

void GPtrList::removeNode(GListNode* node) {
    if (node == nullptr || node->ownerList() != this) return;
    // The element is held too: the removed record still names it after the node lets go.
    GAtomPtr pinNode = pinAtom(node);
    GAtomPtr pinElement = pinAtom(node->element().get());
    beforeChange();
    const GChangeRecord record{
        GChangeKind::unrecorded, node->element().get(), 0, node, nullptr, nullptr};
    GChangeRecord before = record;
    notifyBeforeRemoval(before);
    // An observer may have taken the node out already.
    if (node->ownerList() != this) return;
    GListAlgorithm::unlink(*this, node);
    node->releaseElement();
    node->setOwnerList(nullptr);
    GChangeRecord removed = record;
    notifyRemoved(removed, true);
}

void GPtrList::forwardReferentDying(GReferentEvent& event) {
    if (!forwardToHome(event)) onReferentEvent(event);
}

void GPtrList::appendQuietly(GAtom* element) {
    GAtomPtr hold(createNode(element, nullptr, nullptr), GMode::normal);
    GListAlgorithm::link(*this, static_cast<GListNode*>(hold.get()), GInsertPosition::atEnd,
                         nullptr, 0);
}

void GPtrList::dropFromFront(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        GListNode* first = head();
        if (first == nullptr) break;
        GAtomPtr keep = pinAtom(first);
        // The head takes the successor before the dropped node lets go of it.
        head_.assign(first->nextNode());
        first->setNextNode(nullptr);
        first->setPrevNode(nullptr);
        first->releaseElement();
        first->setOwnerList(nullptr);
        --countField();
    }
    if (GListNode* first = head()) {
        first->setPrevNode(nullptr);
        return;
    }
    tail_.assign(nullptr);
}

void GPtrList::appendEmptyNodes(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        GListNode* last = tail();
        GAtomPtr hold(createNode(nullptr, last, nullptr), GMode::normal);
        auto* node = static_cast<GListNode*>(hold.get());
        if (last == nullptr) {
            head_.assign(node);
        } else {
            last->setNextNode(node);
        }
        tail_.assign(node);
        ++countField();
    }
}

void GPtrList::dropEmptyNodes() {
    for (GListNode* node = head(); node != nullptr;) {
        GListNode* next = node->nextNode();
        if (!node->element_) {
            GAtomPtr keep = pinAtom(node);
            GListAlgorithm::unlink(*this, node);
            node->setOwnerList(nullptr);
        }
        node = next;
    }
}

namespace {

/// "node 3 (0x…)": a node by its place from the head, counting from 1.
std::string describeListNode(std::uint32_t place, const GListNode* node) {
    return "node " + std::to_string(place) + " (" + describeAtom(node) + ")";
}

}  // namespace

GContainerCheck GPtrList::verify() const {
    GContainerCheck check;
    if ((head() == nullptr) != (tail() == nullptr)) {
        check.fail("only one end is set: head " + describeAtom(head()) + ", tail " +
                   describeAtom(tail()));
        return check;
    }
    // The walk stops one node past the count, so a cycle ends it too.
    GListNode* previous = nullptr;
    for (GListNode* node = head(); node != nullptr; node = node->nextNode()) {
        const std::uint32_t place = ++check.count;
        const std::string where = describeListNode(place, node);
        if (place > count()) {
            check.fail("the list is longer than its count " + std::to_string(count()) + ": " +
                       where + " follows the last");
            return check;
        }
        if (node->prevNode() != previous)
            check.fail(where + " names " + describeAtom(node->prevNode()) +
                       " as its previous node, not " + describeAtom(previous));
        if (node->ownerList() != this)
            check.fail(where + " names the list " + describeAtom(node->ownerList()));
        if (!node->element()) check.fail(where + " has no element");
        if (node->element() && !isHeldInMode(node->element().mode(), elementMode_))
            check.fail(where + " holds its element in " + describeMode(node->element().mode()) +
                       ", the list's is " + describeMode(elementMode_));
        if (node->element() && node->element().holder() != node)
            check.fail(where + " does not hold its element: the holder is " +
                       describeAtom(node->element().holder()));
        if (!check.ok) return check;
        previous = node;
    }
    if (check.count != count())
        check.fail("walked " + std::to_string(check.count) + " nodes, the count is " +
                   std::to_string(count()));
    else if (previous != tail())
        check.fail("the walk ends at " + describeAtom(previous) + ", not at the tail " +
                   describeAtom(tail()));
    return check;
}

}  // namespace orv
