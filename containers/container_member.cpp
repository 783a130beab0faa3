/*
 * Stands between an owning atom and a tree that is created only when something is to be stored in
 * it. Calls that read or empty go through existingContainer() and take an absent tree as an empty
 * one, while insertion and assignment go through container(), which makes the tree and records
 * this member as its home. When an element dies, the event leads back to its node, which is
 * removed unless the owner turns out to be closed.
 */
#include "containers/container_member.h"

#include "containers/avl_tree.h"
#include "containers/pin.h"
#include "core/access.h"
#include "core/holder_walks.h"
#include "store/archive.h"

namespace orv {

// A tree that something else also holds outlives this member, so its home pointer is cleared
// first, while the link still keeps the tree reachable. A tree whose home is another member keeps
// that home.
GContainerMember::~GContainerMember() {
    if (GAvlTree* tree = existingContainer(); tree != nullptr && tree->home() == this)
        tree->setHome(nullptr);
    container_.assign(nullptr);
    observers_.reset();
}

void GContainerMember::describe(GArchive& archive) {
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(mode_);
        archive.visitLink(container_);
        return;
    }
    // The count is tested after beginCollection has had it. Zero creates no tree here, yet the
    // collection is still closed.
    std::uint32_t count = this->count();
    archive.beginCollection(mode_, count);
    if (count != 0) container()->describeElements(count, archive);
    archive.endCollection();
}

void GContainerMember::onReferentEvent(GReferentEvent& event) {
    GAvlTree* tree = existingContainer();
    if (tree == nullptr || event.handle == nullptr) return;
    auto* node = static_cast<GAvlTreeNode*>(event.handle->holder());
    // A count of 1 means the dying element is the last. With two elements, the first death just
    // removes its node; the second also reaches the owner.
    if ((mode_ & GMode::propagate) != 0 && tree->count() == 1) {
        GAtom* holder = owner();
        // Pinned so that isClosed can still read the owner after propagateChange.
        GAtomPtr keepOwner(holder, GMode::pin);
        if (holder != nullptr) {
            propagateChange(holder);
            // A closed owner keeps its last element: closing is not losing it.
            if (isClosed(*holder)) return;
        }
    }
    tree->removeNode(node);
}

GAvlTree* GContainerMember::container() {
    if (GAvlTree* existing = existingContainer()) return existing;
    if (GAtom* holder = owner()) holder->beforeChange();
    GAvlTree* created = createContainer();
    created->setHome(this);
    container_.assign(created);
    return created;
}

void GContainerMember::detach() {
    if (existingContainer() == nullptr) return;
    if (GAtom* holder = owner()) holder->beforeChange();
    container_.assign(nullptr);
}

void GContainerMember::setMode(std::uint8_t mode) {
    if (GAvlTree* tree = existingContainer()) tree->setElementMode(mode);
    mode_ = mode;
}

void GContainerMember::toReadOnly() {
    container_.suspendForClose();
}

void GContainerMember::toNormal() {
    container_.resumeAfterReopen();
}

void GContainerMember::clear() {
    if (GAvlTree* tree = existingContainer()) tree->clear();
}

// Assigning a member to itself must stop at once, because the clear below would empty the source.
// An absent or empty source only clears this member and creates no tree.
void GContainerMember::assignFrom(GContainerMember& other) {
    if (&other == this) return;
    GAvlTree* source = other.existingContainer();
    if (source == nullptr || source->isEmpty()) {
        clear();
        return;
    }
    GAvlTree* target = container();
    const std::uint8_t mine = target->elementMode();
    const std::uint8_t theirs = source->elementMode();
    const bool pin = (mine & GMode::counted) != 0 && (theirs & GMode::counted) != 0 &&
                     ((mine & GMode::readOnly) != 0 || (theirs & GMode::readOnly) == 0);
    GPinArray pins;
    if (pin) {
        // An element in both trees is also in the smaller one, so pinning that one covers the
        // shared elements: with 3 in the target and 500 in the source, 3 pins do. They are taken
        // before the clear, which may release those elements.
        GAvlTree* smaller = target->count() < source->count() ? target : source;
        pins.reserve(smaller->count());
        for (GAvlTreeNode* node = smaller->first(); node != nullptr; node = node->next())
            pins.add(node->element().get());
    }
    target->clear();
    for (GAvlTreeNode* node = source->first(); node != nullptr; node = node->next())
        target->insertElement(node->element().get());
}

std::uint32_t GContainerMember::count() const noexcept {
    GAvlTree* tree = existingContainer();
    return tree == nullptr ? 0 : tree->count();
}

bool GContainerMember::contains(GAtom* element) {
    GAvlTree* tree = existingContainer();
    if (element == nullptr || tree == nullptr) return false;
    return tree->contains(element);
}

GIterator GContainerMember::begin() {
    return GIterator(*this);
}

GInsertResult GContainerMember::insertElement(GAtom* element) {
    GInsertResult result;
    // Refused before container() is called, so a null element creates no tree and yields an empty
    // iterator.
    if (element == nullptr) return result;
    result.inserted = container()->insertAndNotify(result.iterator, element);
    return result;
}

GAvlTree* GContainerMember::existingContainer() const noexcept {
    return static_cast<GAvlTree*>(container_.get());
}

// The record is made once and kept until the destructor, so the reference stays valid that long.
GObserverRecord& GContainerMember::observers() {
    if (!observers_) observers_ = std::make_unique<GObserverRecord>();
    return *observers_;
}

std::uint8_t GContainerMember::containerMode() const noexcept {
    return withoutBits(mode_, GMode::propagate);
}

GAvlTree* GTreeMember::createContainer() const {
    return new GAvlTree(containerMode());
}

}  // namespace orv
