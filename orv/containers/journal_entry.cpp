/*
 * Ties the life of a journal entry to the node it refers to. An event on the node reaches
 * `NodeReference`, which empties itself and calls the entry's hook; the hook takes the entry out
 * of its tracker and deletes it, unless `keep` is set or there is no tracker.
 */
#include "orv/containers/journal_entry.h"

#include "orv/containers/container.h"
#include "orv/containers/journal_tracker.h"
#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/atom_database.h"

namespace orv {
namespace {

GJournalTracker* currentTrackerOf(const GAtom* node) noexcept {
    if (node == nullptr || node->database() == nullptr) return nullptr;
    return node->database()->currentTracker();
}

}  // namespace

GJournalEntry::NodeReference::NodeReference(GJournalEntry& entry, GAtom* node)
    : GDispatchedPtr(node, kEntryReferenceMode), entry_(entry) {}

void GJournalEntry::NodeReference::onReferentEvent() {
    // The handle is emptied before the entry hears of it: the call may delete the entry and this
    // member with it, so nothing may follow it.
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
    // Only the node changes: `tracker_` stays the one found at construction, even if `atom` has
    // another database.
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
    // The tracker owns the entry until `forget` returns; deleting first would leave it holding a
    // dead entry.
    tracker_->forget(*this);
    delete this;
}

}  // namespace orv
