#pragma once

#include <cstdint>

#include "orv/core/atom_database.h"

namespace orv {

class GDatabase;

namespace detail {

/// What the atoms of a `GDatabase` name as their database. It passes their reports on to the
/// database while the database lives and counts the atoms that name it; when the database goes
/// first, it stays behind for the atoms that outlive it, hears their reports without passing
/// them on, and frees itself when the last of them dies. So an atom never reports to a database
/// that is gone, and nothing has to find the survivors.
class DatabaseAnchor final : public GAtomDatabase {
public:
    explicit DatabaseAnchor(GDatabase& database) noexcept : database_(&database) {}

    DatabaseAnchor(const DatabaseAnchor&) = delete;
    DatabaseAnchor& operator=(const DatabaseAnchor&) = delete;

    void adopted(GAtom& atom) override;
    void changed(GAtom& atom) override;
    /// Passes the report on, takes the dying atom out of any change list a tracker left it in,
    /// and lets the atom forget this anchor, which may free itself right here.
    void removed(GAtom& atom) override;
    GJournalTracker* currentTracker() noexcept override;
    /// The database while it lives; null once it is gone.
    GAtomDatabase* liveDatabase() noexcept override;
    /// Quiet once the database is gone, and while the database is.
    bool reportsAreQuiet() noexcept override;

    /// The database is going: reports stop here from now on. Frees the anchor when no atom
    /// names it; otherwise the last atom to die does.
    void detach() noexcept;

    GDatabase* database() const noexcept { return database_; }
    /// Atoms that name this anchor.
    std::int64_t atomCount() const noexcept { return atoms_; }

private:
    ~DatabaseAnchor() = default;

    GDatabase* database_;
    std::int64_t atoms_ = 0;
};

/// Detaches an anchor instead of deleting it, for `std::unique_ptr`.
struct DetachAnchor {
    void operator()(DatabaseAnchor* anchor) const noexcept { anchor->detach(); }
};

}  // namespace detail
}  // namespace orv
