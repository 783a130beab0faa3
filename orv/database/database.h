#pragma once

#include <cstdint>
#include <memory>

#include "orv/base/mutex.h"
#include "orv/containers/change_record.h"
// Callers of members() use the set it answers: they get its definition with the database.
#include "orv/containers/tree/set_member.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/change_tracker.h"
#include "orv/database/detail/database_anchor.h"

namespace orv {

class GArchive;
class GAtom;
class GAtomDatabase;
class GMolecule;

/// Redirects a database's reports: while a database names this record, `tracker` receives its
/// adoptions, changes and removals instead of the database's own tracker (nothing does when
/// `tracker` is null). The database neither owns nor sets the record; whoever installs it keeps
/// it and its tracker alive until it is taken out again.
struct GTrackerOverride {
    GChangeTracker* tracker = nullptr;
};

/// The context a graph of atoms belongs to: it holds the root molecule, from whose members
/// everything it stores is reachable, passes its atoms' reports on to a change tracker, hands
/// out one shared mutex, and describes its header to the store writer.
///
/// Atoms name the database through its `atomDatabase()`, never directly: that object stays
/// behind for atoms held outside that outlive the database, which then report to nobody.
///
/// Only `sharedMutex` may be called from several threads at once.
class GDatabase : public GAtomDatabase {
public:
    /// A database with its own tracker and an empty root molecule, adopted and tracked.
    GDatabase();
    /// Commits and ends tracking, releases the root molecule (with whatever only it held), gives
    /// the shared pool's free blocks back and drops the mutex.
    virtual ~GDatabase();

    GDatabase(const GDatabase&) = delete;
    GDatabase& operator=(const GDatabase&) = delete;

    /// Commits the tracker and destroys it; from then on changes are not recorded.
    virtual void endTracking();
    /// An atom of this database is dying: passed to the current tracker.
    void removed(GAtom& atom) override;
    /// An atom has joined this database: passed to the current tracker.
    void adopted(GAtom& atom) override;
    /// An atom of this database is about to change: passed to the current tracker.
    void changed(GAtom& atom) override;
    /// The root molecule, created and adopted first when there is none.
    virtual GMolecule* rootMolecule();
    /// Lets go of the root molecule; it dies with whatever only it held.
    virtual void releaseRoot();
    /// Makes a deep copy of `molecule` (as its `clone` does) the root: the old root is let go
    /// (and dies with whatever only it held), and the copy and everything it reaches join this
    /// database. The copy is made first, so `molecule` may be the root itself or held only by
    /// it, and a copy that fails leaves the root as it was.
    virtual void replaceRoot(GMolecule& molecule);
    /// Describes the header at format `level` as `describeDatabaseHeader` does: nothing up to 3,
    /// the root molecule's members from 4 on, and from 6 on also its stamp (which the archive
    /// may replace, reporting the change) and its index. Creates the root molecule when there is
    /// none.
    virtual void describe(GArchive& archive, std::uint16_t level);
    /// Reads the header at format `level` from `archive` (a reader) through `describe`, into a
    /// fresh molecule of this database that stands in for the root meanwhile; once the whole
    /// header is read, the fields it holds become the root's (what the root had there is let
    /// go). When the read throws, the stand-in dies with what it read and the root is as it
    /// was.
    void loadHeader(GArchive& archive, std::uint16_t level);
    /// A counted reference to the database's mutex, created on first use under `processLock`.
    /// Safe from several threads at once. Throws `g_timeout_error` when `processLock` cannot be
    /// had, g_error(5) or g_error(3) when the mutex cannot be created.
    virtual GMutexRef sharedMutex();

    /// Inserts `atom` into the root molecule's members at `where` (creating the root when there
    /// is none); the atom and everything it reaches join the database. A null atom is ignored.
    void add(GAtom* atom, GInsertPosition where = GInsertPosition::appendIfAbsent,
             GAtom* reference = nullptr);
    /// True while the root molecule has no members (or there is no root molecule).
    bool isEmpty() const noexcept;
    /// The root molecule's members, creating the root when there is none.
    GSetMember& members();

    /// The tracker that receives reports now: the override's when one is installed, else the
    /// database's own; null when that is none.
    GChangeTracker* currentTracker() const noexcept;
    GChangeTracker* currentTracker() noexcept override {
        return static_cast<const GDatabase*>(this)->currentTracker();
    }
    /// Atoms adopted into this database store its stand-in, which outlives it for them.
    GAtomDatabase* reportTarget() noexcept override { return anchor_.get(); }
    /// True when no tracker hears reports now and the reports are this class's own: a subclass
    /// may hear them through overrides of its own, so it answers false.
    bool reportsAreQuiet() noexcept override;
    /// The database's own tracker; null after `endTracking`.
    GChangeTracker* tracker() const noexcept { return tracker_.get(); }
    GTrackerOverride* trackerOverride() const noexcept { return trackerOverride_; }
    /// Installs `record` (null takes the override out). The database does not own it.
    void setTrackerOverride(GTrackerOverride* record) noexcept { trackerOverride_ = record; }

    /// The stand-in this database's atoms report to (`setDatabase` with the database stores it).
    GAtomDatabase* atomDatabase() const noexcept { return anchor_.get(); }
    /// The live database that `atom` belongs to; null when it belongs to none, to another kind of
    /// database, or to one that is gone.
    static GDatabase* of(const GAtom& atom) noexcept;

private:
    void commitAndEndTracking();

    GAtomPtr root_{nullptr, GMode::normal};
    // While `loadHeader` reads: the molecule `describe` describes in the root's place.
    GMolecule* headerStage_ = nullptr;
    std::unique_ptr<GChangeTracker> tracker_;
    GTrackerOverride* trackerOverride_ = nullptr;
    GMutexRef mutex_;
    // Last, so that if the constructor fails it detaches before the root's atoms die.
    std::unique_ptr<detail::DatabaseAnchor, detail::DetachAnchor> anchor_;
};

}  // namespace orv
