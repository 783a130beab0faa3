/*
 * Carries a container's insertions and removals to the journal and then to observers, its own
 * lists before those of its home. Element deaths go the other way, through the home to the atom
 * that owns it. The home pointer is the shared state behind both paths, and it also decides which
 * atom's flag allows journaling.
 */
#include "orv/containers/container.h"

#include "orv/containers/container_home.h"
#include "orv/containers/iterator.h"
#include "orv/containers/journal_entry.h"
#include "orv/core/atom_database.h"

namespace orv {

GContainer::~GContainer() = default;

void GContainer::notifyInserted(GChangeRecord& record, bool recordUndo) {
    // Journaling comes first, so entries for further changes made by an observer reach the tracker
    // after this one.
    journal<GContainerInsertEntry>(record, recordUndo);
    fireObservers(GObserverRecord::List::inserted, &record);
}

void GContainer::notifyRemoved(GChangeRecord& record, bool recordUndo) {
    journal<GContainerRemoveEntry>(record, recordUndo);
    fireObservers(GObserverRecord::List::removed, &record);
}

void GContainer::notifyBeforeRemoval(GChangeRecord& record) {
    fireObservers(GObserverRecord::List::beforeRemoval, &record);
}

GIterator GContainer::begin() {
    GAtom* first = firstNode();
    if (first == nullptr) return GIterator();
    return GIterator(this, first);
}

GObserverRecord& GContainer::observers() {
    if (!observers_) observers_ = std::make_unique<GObserverRecord>();
    return *observers_;
}

void GContainer::setCount(std::uint32_t count) {
    if (count_ == count) return;
    // Runs while the old count is still stored; an equal count returns earlier and reports no
    // change.
    beforeChange();
    count_ = count;
}

bool GContainer::forwardToHome(GReferentEvent& event) {
    GContainerHome* member = home_;
    if (member == nullptr) return false;
    // Same referent and handle, but addressed to the member, so the owner can tell which of its
    // members is meant.
    GReferentEvent forwarded{event.referent, member, event.handle};
    if (GAtom* owner = member->owner()) {
        owner->onReferentEvent(forwarded);
        return true;
    }
    member->onReferentEvent(forwarded);
    return true;
}

void GContainer::fireObservers(GObserverRecord::List which, void* record) {
    GObserverRecord::fire(observers_.get(), which, observerValue_, record);
    if (home_ != nullptr)
        GObserverRecord::fire(home_->observerRecord(), which, home_->observerValue(), record);
}

GJournalTracker* GContainer::recordingTracker() const {
    GAtomDatabase* db = database();
    if (db == nullptr) return nullptr;
    GJournalTracker* tracker = db->currentTracker();
    if (tracker == nullptr || !tracker->isRecording()) return nullptr;
    const GAtom* journaledAtom = this;
    // For a container with an owned home, the owner's flag alone decides and the container's own
    // is not consulted.
    if (home_ != nullptr && home_->owner() != nullptr) journaledAtom = home_->owner();
    return journaledAtom->hasFlag(GAtomFlag::journaled) ? tracker : nullptr;
}

}  // namespace orv
