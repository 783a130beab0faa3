/*
 * Ties a container to the atom member that holds it, through two pointers that must agree: the
 * member's counted link and the container's home pointer. Creation, exchange, detaching and
 * destruction each update both. A dying element's event arrives here and ends in the container's
 * node removal, unless the owner closes first.
 */
#include "orv/containers/container_home.h"

#include <cassert>
#include <typeinfo>

#include "orv/containers/container.h"
#include "orv/containers/pin.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/holder_walks.h"

namespace orv {

GContainerHome::~GContainerHome() {
    // The home is compared first because the container may by now name another member. It is
    // cleared before the link is released, as that release may destroy the container.
    if (GContainer* container = linkedContainer();
        container != nullptr && container->home() == this)
        container->setHome(nullptr);
    container_.assign(nullptr);
    observers_.reset();
}

void GContainerHome::onReferentEvent(GReferentEvent& event) {
    GContainer* container = linkedContainer();
    if (container == nullptr || event.handle == nullptr) return;
    // Read-only holds: the removal may drop the last normal accesses on both.
    GAtomPtr keepContainer(container, GMode::pin);
    // The event's handle belongs to this holder, so the pin also keeps the handle valid for the
    // removal at the end.
    GAtomPtr keepNode(event.handle->holder(), GMode::pin);
    // A count of 1 means this removal would empty the container, so the owner is told beforehand;
    // with 2 or more, the node is removed straight away.
    if (propagatesLoss() && container->count() == 1) {
        GAtom* holder = owner();
        GAtomPtr keepOwner(holder, GMode::pin);
        if (holder != nullptr) {
            propagateChange(holder);
            // A close the change started ends here, so the node is judged as the owner's close
            // left it.
            runQueuedWalks();
            if (isClosed(*holder)) return;
        }
    }
    container->removeNodeHolding(*event.handle);
}

void GContainerHome::detach() {
    GContainer* container = linkedContainer();
    if (container == nullptr) return;
    if (GAtom* holder = owner()) holder->beforeChange();
    // A container that outlives the member must not notify through it.
    if (container->home() == this) container->setHome(nullptr);
    container_.assign(nullptr);
}

void GContainerHome::toReadOnly() {
    container_.suspendForClose();
}

void GContainerHome::toNormal() {
    container_.resumeAfterReopen();
}

void GContainerHome::exchangeContainerWith(GContainerHome& other) noexcept {
    assert(typeid(*this) == typeid(other) && "exchanging the containers of two kinds of member");
    container_.exchange(other.container_);
    // The links have already been swapped, so linkedContainer() yields the newly received
    // container; a side that received none has no home pointer to set.
    if (GContainer* mine = linkedContainer()) mine->setHome(this);
    if (GContainer* theirs = other.linkedContainer()) theirs->setHome(&other);
}

GContainer* GContainerHome::linkedContainer() const noexcept {
    return static_cast<GContainer*>(container_.get());
}

GObserverRecord& GContainerHome::observers() {
    if (!observers_) observers_ = std::make_unique<GObserverRecord>();
    return *observers_;
}

GContainer* GContainerHome::ensureContainer() {
    if (GContainer* existing = linkedContainer()) return existing;
    GContainer* created = newContainer();
    // Taken at once, so a failure of what follows cannot leak it.
    GAtomPtr hold(created, GMode::pin);
    // The owner is told before the link changes, and not at all when a container already exists.
    if (GAtom* holder = owner()) holder->beforeChange();
    created->setHome(this);
    container_.assign(created);
    return created;
}

void GContainerHome::describeCollection(GArchive& archive, std::uint8_t& mode) {
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(mode);
        archive.visitLink(container_);
        return;
    }
    GContainer* existing = linkedContainer();
    std::uint32_t count = existing == nullptr ? 0 : existing->count();
    archive.beginCollection(mode, count);
    // The count is tested after beginCollection, which can replace it: a member without a
    // container that starts at 0 and gets 3 from the archive creates one here and describes 3
    // elements.
    if (count != 0) ensureContainer()->describeElements(count, archive);
    archive.endCollection();
}

}  // namespace orv
