#pragma once

#include <cstddef>
#include <memory>

#include "orv/containers/journal_tracker.h"
#include "orv/core/atom.h"

namespace orv {

class GDatabase;

/// Collects the atoms of a database that changed or joined since the last commit, in the order
/// they were reported. The list is threaded through the atoms themselves, so reporting never
/// allocates and never fails.
///
/// The list is circular through a head kept inside the tracker, so an atom leaves it through its
/// two neighbours alone: any tracker, or `unlistDying`, can take out an atom that another
/// tracker listed without leaving that tracker's ends pointing at it.
///
/// As a journal tracker it never records: containers hand it no entries.
class GChangeTracker : public GJournalTracker {
public:
    explicit GChangeTracker(GDatabase* database = nullptr) noexcept;
    /// Commits what is still listed; a hook that throws does not stop the others from hearing.
    virtual ~GChangeTracker();

    GChangeTracker(const GChangeTracker&) = delete;
    GChangeTracker& operator=(const GChangeTracker&) = delete;

    /// Appends `atom` unless it is listed, already changed or dying.
    virtual void changed(GAtom& atom);
    /// Appends `atom` unless it is listed.
    virtual void adopted(GAtom& atom);
    /// Takes `atom` out of the list it is in, if any.
    virtual void removed(GAtom& atom);
    /// Calls `onCommitted(nullptr, false)` on every listed atom, front to back (atoms listed by
    /// those hooks included), then empties the list, marking each atom journaled. When a hook
    /// throws, the list is left as it was.
    virtual void commit();

    bool isRecording() const override { return false; }
    /// Never asked, as the tracker never records; the entry is destroyed at once.
    void takeEntry(std::unique_ptr<GJournalEntry> entry) override;
    void forget(GJournalEntry& entry) override;

    /// Takes `atom` out of whatever change list holds it, clearing its links and its changed and
    /// inChangeList flags; for an atom whose tracker can no longer be reached.
    static void unlistDying(GAtom& atom) noexcept;

    GDatabase* database() const noexcept { return database_; }
    /// The oldest listed atom, or null.
    GAtom* firstChanged() const noexcept;
    /// The newest listed atom, or null.
    GAtom* lastChanged() const noexcept;
    /// The atom listed after `atom` in this tracker, or null at the end; `atom` must be listed
    /// here.
    GAtom* nextChanged(const GAtom& atom) const noexcept;
    /// The atom listed before `atom` in this tracker, or null at the front.
    GAtom* prevChanged(const GAtom& atom) const noexcept;
    bool isEmpty() const noexcept { return firstChanged() == nullptr; }

private:
    void append(GAtom& atom) noexcept;
    /// Calls the commit hook of every listed atom; with `keepGoing`, a hook that throws is passed
    /// over instead of ending the walk.
    void notifyCommitted(bool keepGoing);
    void clearList() noexcept;
    GAtom* orNull(GAtom* link) const noexcept { return link == &head_ ? nullptr : link; }

    /// Whether no listed atom could hear a commit: none whose class has a commit hook of its
    /// own, and no committed list anywhere. The walk would then call nothing.
    bool commitIsUnheardByAll() const noexcept;
    /// Takes `atom`'s heard-commit count off before it leaves the list.
    void uncount(GAtom& atom) noexcept;

    GDatabase* database_;
    // Listed atoms flagged `heardCommit`; one that left through `unlistDying`, which knows no
    // tracker, stays counted, which only keeps the walk.
    std::size_t heardCommits_ = 0;
    // Never counted, opened or described: it only closes the circle, so that an empty list is
    // the head linked to itself.
    GAtom head_;
};

}  // namespace orv
