#include "orv/database/detail/database_anchor.h"

#include <cassert>

#include "orv/core/atom.h"
#include "orv/database/change_tracker.h"
#include "orv/database/database.h"
#include "orv/database/detail/database_fields.h"

namespace orv::detail {

void DatabaseAnchor::adopted(GAtom& atom) {
    // Counted before it is passed on: the atom names this anchor even if a tracker throws.
    ++atoms_;
    if (database_ != nullptr) database_->adopted(atom);
}

void DatabaseAnchor::changed(GAtom& atom) {
    if (database_ != nullptr) database_->changed(atom);
}

void DatabaseAnchor::removed(GAtom& atom) {
    assert(atoms_ > 0 && "an atom died that this anchor never adopted");
    // Runs even when the database's report throws: the atom dies either way.
    struct Forget {
        DatabaseAnchor& anchor;
        GAtom& atom;
        ~Forget() {
            // Whatever tracker listed the atom may be out of reach (gone with the database, or
            // no longer current); a list must never keep a dead atom.
            GChangeTracker::unlistDying(atom);
            // The destructor that runs next may still report changes of the dying atom.
            DatabaseFields::clearDatabase(atom);
            if (--anchor.atoms_ == 0 && anchor.database_ == nullptr) delete &anchor;
        }
    } forget{*this, atom};
    if (database_ != nullptr) database_->removed(atom);
}

GJournalTracker* DatabaseAnchor::currentTracker() noexcept {
    return database_ == nullptr ? nullptr : database_->currentTracker();
}

GAtomDatabase* DatabaseAnchor::liveDatabase() noexcept {
    return database_;
}

bool DatabaseAnchor::reportsAreQuiet() noexcept {
    return database_ == nullptr || database_->reportsAreQuiet();
}

void DatabaseAnchor::detach() noexcept {
    database_ = nullptr;
    if (atoms_ == 0) delete this;
}

}  // namespace orv::detail
