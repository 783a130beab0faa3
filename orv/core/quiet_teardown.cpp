#include "orv/core/detail/quiet_teardown.h"

#include <cassert>

#include "orv/core/atom.h"
#include "orv/core/atom_database.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/process_notifications.h"

namespace orv::detail {
namespace {
constinit thread_local bool fullTeardown = false;
constinit thread_local std::uint64_t directTeardowns = 0;
}  // namespace

bool fullTeardownForced() noexcept {
    return fullTeardown;
}

void forceFullTeardown(bool forced) noexcept {
    fullTeardown = forced;
}

std::uint64_t directTeardownCount() noexcept {
    return directTeardowns;
}

void noteDirectTeardown() noexcept {
    ++directTeardowns;
}

bool closesUnheard(const GAtom& atom) noexcept {
    if (atom.existingClosedList() != nullptr) return false;
    if (processNotifyList(GProcessEvent::closed) != nullptr) return false;
    // The close's change report: skipped for a changed or quiet atom, and stopped by
    // `beforeChange` for one without a database or listed already.
    if (atom.hasFlag(GAtomFlag::changed | GAtomFlag::quiet | GAtomFlag::inChangeList)) return true;
    GAtomDatabase* target = atom.reportTarget();
    return target == nullptr || target->reportsAreQuiet();
}

void QuietLink::suspend(GAtomLink& link) noexcept {
    assert(!link.hasMode(GMode::readOnly) && "suspending a link that is read-only already");
    link.suspendedByClose_ = true;
    link.mode_ =
        withoutBits(static_cast<std::uint8_t>(link.mode_ | GMode::readOnly), GMode::noticed);
    if (!link.holdsAtom()) return;
    // A read-only access taken and the normal one dropped: the counts the switch leaves.
    ++AtomInternals::readOnlyCount(*link.target_);
}

void QuietLink::release(GAtomLink& link) {
    link.dropReferent();
    forget(link);
}

void QuietLink::releaseElement(GAtomPtr& handle) {
    if (!handle.holdsAtom() || !handle.hasMode(GMode::counted) ||
        handle.hasMode(GMode::readOnly | GMode::notifyOnRelease)) {
        handle.assign(nullptr);
        return;
    }
    // As `assign(nullptr)`: out of the ring and empty before the access goes.
    GAtom& atom = *handle.target_;
    handle.leaveRing();
    handle.target_ = nullptr;
    releaseNormalUnheard(atom);
}

void QuietLink::forget(GAtomLink& link) noexcept {
    link.target_ = nullptr;
    link.unbound_ = false;
}

}  // namespace orv::detail
