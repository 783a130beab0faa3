#include "core/access.h"

#include <cassert>

#include "core/atom.h"
#include "core/atom_database.h"
#include "core/detail/atom_internals.h"
#include "core/handle_mode.h"
#include "core/holder_walks.h"
#include "core/process_notifications.h"

namespace orv {
namespace {

using detail::AtomInternals;

bool hasNormalAccess(GAtom& atom) noexcept {
    return AtomInternals::accessCount(atom) != AtomInternals::readOnlyCount(atom);
}

// The end of every life: holders first, so none of them is left pointing at a deleted atom,
// then the database, then the object itself. The dying flag goes up first on every path: an
// atom that lost its last pin while it was closing reaches here without it, and an access
// taken and dropped by a holder or the database would then destroy it a second time.
void destroy(GAtom& atom) {
    atom.setFlag(GAtomFlag::dying);
    if (atom.ring() != nullptr) detachHolders(atom);
    if (GAtomDatabase* target = atom.reportTarget()) target->removed(atom);
    delete &atom;
}

void fireProcessList(GProcessEvent event, GAtom& atom) {
    if (GNotifyList* list = processNotifyList(event)) list->fire(&atom);
}

}  // namespace

void acquireNormal(GAtom& atom) {
    const bool wasOpen = hasNormalAccess(atom);
    ++AtomInternals::accessCount(atom);
    if (wasOpen) return;

    if (atom.hasFlag(GAtomFlag::opened)) {
        atom.onReopen();
        fireProcessList(GProcessEvent::reopened, atom);
        return;
    }
    atom.setFlag(GAtomFlag::opened);
    atom.onFirstOpen();
    atom.beforeChange();
}

void releaseNormal(GAtom& atom) {
    std::int32_t& count = AtomInternals::accessCount(atom);
    std::int32_t& readOnly = AtomInternals::readOnlyCount(atom);
    assert(count > readOnly && "releasing a normal access the atom does not have");
    --count;
    if (count != readOnly) return;
    if (atom.hasFlag(GAtomFlag::dying)) return;

    if (count == 0) atom.setFlag(GAtomFlag::dying);
    // Held through the close sequence, so hooks that take and drop accesses cannot destroy it.
    ++count;
    ++readOnly;
    if (GNotifyList* list = atom.closedList().get()) list->fire(&atom);
    fireProcessList(GProcessEvent::closed, atom);
    if (!atom.hasFlag(GAtomFlag::changed | GAtomFlag::quiet)) atom.beforeChange();
    atom.onClose();
    if (atom.ring() != nullptr) notifyHoldersOnClose(atom);
    --count;
    --readOnly;
    if (count == 0) destroy(atom);
}

void acquireReadOnly(GAtom& atom) noexcept {
    ++AtomInternals::accessCount(atom);
    ++AtomInternals::readOnlyCount(atom);
}

void releaseReadOnly(GAtom& atom) {
    std::int32_t& count = AtomInternals::accessCount(atom);
    assert(AtomInternals::readOnlyCount(atom) > 0 &&
           "releasing a read-only access the atom does not have");
    assert(AtomInternals::readOnlyCount(atom) <= count &&
           "more read-only accesses than accesses in all");
    --count;
    --AtomInternals::readOnlyCount(atom);
    if (count != 0 || atom.hasFlag(GAtomFlag::dying)) return;
    destroy(atom);
}

void acquireFor(GAtom& atom, std::uint8_t mode) {
    if ((mode & GMode::readOnly) != 0) {
        acquireReadOnly(atom);
        return;
    }
    acquireNormal(atom);
}

void releaseFor(GAtom& atom, std::uint8_t mode) {
    if ((mode & GMode::readOnly) != 0) {
        releaseReadOnly(atom);
        return;
    }
    releaseNormal(atom);
}

bool isClosed(const GAtom& atom) noexcept {
    if (atom.hasFlag(GAtomFlag::forcedClosed)) return true;
    return atom.hasFlag(GAtomFlag::opened) && atom.accessCount() == atom.readOnlyCount();
}

}  // namespace orv
