#include "orv/database/change_tracker.h"

#include <cassert>
#include <utility>

#include "orv/containers/journal_entry.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/database/detail/database_fields.h"

namespace orv {
namespace {

using detail::DatabaseFields;

constexpr std::uint16_t kListedBits = GAtomFlag::changed | GAtomFlag::inChangeList;

void unlink(GAtom& atom) noexcept {
    GAtom* next = DatabaseFields::changeNext(atom);
    GAtom* prev = DatabaseFields::changePrev(atom);
    assert(next != nullptr && prev != nullptr && "a listed atom has both neighbours");
    DatabaseFields::changePrev(*next) = prev;
    DatabaseFields::changeNext(*prev) = next;
    DatabaseFields::changeNext(atom) = nullptr;
    DatabaseFields::changePrev(atom) = nullptr;
}

/// Keeps an atom alive across its commit hook, so that its link to the next one can still be
/// read afterwards. An atom already dying, or held by nothing yet, is not pinned: the first is
/// kept alive by the destruction that is running further up, the second by nobody being able to
/// release it, and pinning either would destroy it when the pin goes.
GAtomPtr pinFor(GAtom* atom) {
    if (atom == nullptr || atom->hasFlag(GAtomFlag::dying) || atom->accessCount() == 0)
        return GAtomPtr(nullptr, GMode::pin);
    return GAtomPtr(atom, GMode::pin);
}

/// Whether `atom`'s commit hook would do nothing: the atom base's own, with no list to fire.
bool commitIsUnheard(const GAtom& atom) noexcept {
    return atom.existingCommittedList() == nullptr && atom.classInfo()->commitHookIsBase(atom);
}

}  // namespace

GChangeTracker::GChangeTracker(GDatabase* database) noexcept : database_(database) {
    DatabaseFields::changeNext(head_) = &head_;
    DatabaseFields::changePrev(head_) = &head_;
}

GChangeTracker::~GChangeTracker() {
    // A loaded database lists every atom it holds: the walk would step over each only to find
    // nothing to call, and the list is walked again to be emptied.
    if (!commitIsUnheardByAll()) notifyCommitted(true);
    clearList();
}

bool GChangeTracker::commitIsUnheardByAll() const noexcept {
    return heardCommits_ == 0 && !detail::fullTeardownForced() && !GAtom::anySideBlock();
}

void GChangeTracker::uncount(GAtom& atom) noexcept {
    if (!atom.hasFlag(GAtomFlag::heardCommit)) return;
    atom.clearFlag(GAtomFlag::heardCommit);
    assert(heardCommits_ > 0 && "a flagged atom was counted");
    --heardCommits_;
}

void GChangeTracker::changed(GAtom& atom) {
    if (atom.hasFlag(GAtomFlag::inChangeList | GAtomFlag::changed | GAtomFlag::dying)) return;
    append(atom);
}

void GChangeTracker::adopted(GAtom& atom) {
    if (atom.hasFlag(GAtomFlag::inChangeList)) return;
    append(atom);
}

void GChangeTracker::removed(GAtom& atom) {
    if (!atom.hasFlag(GAtomFlag::inChangeList)) return;
    uncount(atom);
    unlistDying(atom);
}

void GChangeTracker::commit() {
    if (!commitIsUnheardByAll()) notifyCommitted(false);
    clearList();
}

void GChangeTracker::takeEntry(std::unique_ptr<GJournalEntry>) {}

void GChangeTracker::forget(GJournalEntry&) {}

void GChangeTracker::unlistDying(GAtom& atom) noexcept {
    if (!atom.hasFlag(GAtomFlag::inChangeList)) return;
    unlink(atom);
    atom.clearFlag(kListedBits | GAtomFlag::heardCommit);
}

GAtom* GChangeTracker::firstChanged() const noexcept {
    return orNull(DatabaseFields::changeNext(head_));
}

GAtom* GChangeTracker::lastChanged() const noexcept {
    return orNull(DatabaseFields::changePrev(head_));
}

GAtom* GChangeTracker::nextChanged(const GAtom& atom) const noexcept {
    return orNull(DatabaseFields::changeNext(atom));
}

GAtom* GChangeTracker::prevChanged(const GAtom& atom) const noexcept {
    return orNull(DatabaseFields::changePrev(atom));
}

void GChangeTracker::append(GAtom& atom) noexcept {
    GAtom* last = DatabaseFields::changePrev(head_);
    DatabaseFields::changeNext(atom) = &head_;
    DatabaseFields::changePrev(atom) = last;
    DatabaseFields::changeNext(*last) = &atom;
    DatabaseFields::changePrev(head_) = &atom;
    atom.setFlag(kListedBits);
    // Told from the class, which stays; a committed list may come later and is asked anyway.
    if (atom.classInfo()->commitHookIsBase(atom)) return;
    atom.setFlag(GAtomFlag::heardCommit);
    ++heardCommits_;
}

void GChangeTracker::notifyCommitted(bool keepGoing) {
    // A hook may change other atoms (they join the end and are reached too), kill atoms (they
    // leave the list) or commit (the list empties under the walk). The next atom is pinned
    // before the current one is let go, since the current one's death could take it along.
    //
    // An atom whose hook would do nothing is stepped over without its hook or its pin, unless
    // letting go of that pin would kill it: nothing else could tell the two apart, since a pin
    // taken and dropped with nothing in between changes nothing.
    const bool stepOverQuiet = !detail::fullTeardownForced();
    GAtom* atom = firstChanged();
    GAtomPtr pin(nullptr, GMode::pin);
    while (atom != nullptr) {
        const bool quiet = stepOverQuiet && commitIsUnheard(*atom);
        if (quiet && (pin.get() != atom || atom->accessCount() > 1)) {
            pin.assign(nullptr);
            atom = atom->hasFlag(GAtomFlag::inChangeList) ? nextChanged(*atom) : nullptr;
            continue;
        }
        // Nothing has happened since the walk reached this atom, so it is pinned now as it
        // would have been then.
        if (pin.get() != atom) pin = pinFor(atom);
        if (!quiet && keepGoing) {
            try {
                atom->onCommitted(nullptr, false);
            } catch (...) {
                // Destruction must not throw; the remaining atoms still hear of the commit.
            }
        } else if (!quiet) {
            atom->onCommitted(nullptr, false);
        }
        GAtom* next = atom->hasFlag(GAtomFlag::inChangeList) ? nextChanged(*atom) : nullptr;
        GAtomPtr nextPin = pinFor(next);
        pin = std::move(nextPin);
        atom = next;
    }
}

void GChangeTracker::clearList() noexcept {
    while (GAtom* atom = firstChanged()) {
        uncount(*atom);
        unlink(*atom);
        atom->clearFlag(kListedBits);
        atom->setFlag(GAtomFlag::journaled);
    }
}

}  // namespace orv
