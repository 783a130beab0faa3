/*
 * Records container changes and replays their notifications on undo and redo. An entry follows its
 * node through a handle that passes the node's death on, upon which the entry leaves its tracker
 * and deletes itself. Container entries also hold their container from construction to
 * destruction, and reduce their record in settle() if the reference node has gone.
 */
#include "containers/journal_entry.h"

#include "containers/container.h"
#include "containers/journal_tracker.h"
#include "core/access.h"
#include "core/atom.h"
#include "core/atom_database.h"

namespace orv {
namespace {

constexpr std::uint8_t kNotKeptAlive = GMode::ringLinked | GMode::readOnly;

GJournalTracker* currentTrackerOf(const GAtom* node) noexcept {
    if (node == nullptr || node->database() == nullptr) return nullptr;
    return node->database()->currentTracker();
}

}  // namespace

GJournalEntry::NodeReference::NodeReference(GJournalEntry& entry, GAtom* node)
    : GDispatchedPtr(node, kNotKeptAlive), entry_(entry) {}

void GJournalEntry::NodeReference::onReferentEvent() {
    // Emptied first, because the call that follows may delete the entry and this handle with it.
    // Nothing here may touch a member after that call.
    assign(nullptr);
    entry_.onNodeEvent();
}

void GJournalEntry::NodeReference::onReadOnlyReferentEvent() {
    assign(nullptr);
    entry_.onNodeReadOnlyEvent();
}

GJournalEntry::GJournalEntry(GAtom* node) : node_(*this, node), tracker_(currentTrackerOf(node)) {}

GJournalEntry::~GJournalEntry() {
    if (previous_ != nullptr) previous_->next_ = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
}

void GJournalEntry::settle() {
    node_.assign(nullptr);
}

void GJournalEntry::retarget(GAtom* atom) {
    node_.assign(atom);
}

void GJournalEntry::onNodeEvent() {
    leaveTracker();
}

void GJournalEntry::onNodeReadOnlyEvent() {
    leaveTracker();
}

void GJournalEntry::leaveTracker() {
    // Without a tracker nobody owns the entry but its maker, who destroys it.
    if (keep_ || tracker_ == nullptr) return;
    // The tracker must forget the entry while it is still intact, as it keeps the ends of the
    // chain. The destructor then joins the neighbours.
    tracker_->forget(*this);
    delete this;
}

GContainerEntry::GContainerEntry(GContainer& container, const GChangeRecord& record)
    : GJournalEntry(record.node),
      container_(&container),
      referenceNode_(record.referenceNode, kNotKeptAlive),
      record_(record) {
    // Paired with the releaseReadOnly in the destructor.
    acquireReadOnly(container);
}

GContainerEntry::~GContainerEntry() {
    // The node reference goes first: releasing the container may free the node, and its death
    // must not reach an entry that is being destroyed.
    GJournalEntry::settle();
    referenceNode_.assign(nullptr);
    releaseReadOnly(*container_);
}

void GContainerEntry::settle() {
    GJournalEntry::settle();
    // Read before the handle is emptied below, or else a living reference would look gone too. An
    // "after" record whose reference has died becomes "unrecorded", while "atFront" stays as it
    // is.
    const bool referenceGone = referenceNode_.get() == nullptr;
    if (referenceGone && record_.referenceElement != nullptr) {
        record_.referenceElement = nullptr;
        record_.referenceNode = nullptr;
        if (record_.kind == GChangeKind::after || record_.kind == GChangeKind::before)
            record_.kind = GChangeKind::unrecorded;
    }
    referenceNode_.assign(nullptr);
}

void GContainerInsertEntry::beforeUndo() {
    if (!replays()) return;
    // An insertion after R is reported as a removal before R, meaning that the element followed R.
    // Observers get a local copy, so writing to it leaves the journal's record alone.
    GChangeRecord inverted = record().inverted();
    container()->notifyBeforeRemoval(inverted);
}

void GContainerInsertEntry::afterUndo() {
    if (!replays()) return;
    GChangeRecord inverted = record().inverted();
    container()->notifyRemoved(inverted, false);
}

void GContainerInsertEntry::afterRedo() {
    if (!replays()) return;
    GChangeRecord copy = record();
    container()->notifyInserted(copy, false);
}

void GContainerRemoveEntry::afterUndo() {
    if (!replays()) return;
    // Here the exchange runs the other way: an element removed from behind R has a "before"
    // record, and its return is reported as "after" R.
    GChangeRecord inverted = record().inverted();
    container()->notifyInserted(inverted, false);
}

void GContainerRemoveEntry::beforeRedo() {
    if (!replays()) return;
    GChangeRecord copy = record();
    container()->notifyBeforeRemoval(copy);
}

void GContainerRemoveEntry::afterRedo() {
    if (!replays()) return;
    GChangeRecord copy = record();
    container()->notifyRemoved(copy, false);
}

}  // namespace orv
