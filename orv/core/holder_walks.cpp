#include "orv/core/holder_walks.h"

#include <cstdint>

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/atom_internals.h"

namespace orv {
namespace {

using detail::AtomInternals;

// A holder that keeps reattaching handles could make a ring walk go round forever; past this
// many steps a walk re-measures the ring and forgets its stop marker.
constexpr std::int32_t kInitialStepLimit = 1000;

bool hasNormalAccess(const GAtom& atom) noexcept {
    return atom.accessCount() != atom.readOnlyCount();
}

void sendReferentEvent(GAtom& referent, GAtomPtr& handle) {
    GReferentEvent event{&referent, nullptr, &handle};
    if (handle.hasMode(GMode::readOnly)) {
        handle.holder()->onReadOnlyReferentEvent(event);
        return;
    }
    handle.holder()->onReferentEvent(event);
}

/// Steps and stop marker of a ring walk that holders may reshape while it runs. The walk ends
/// when the ring is empty or comes back round to the stop marker: the first handle since the
/// last notification that the walk had to pass over.
class RingWalk {
public:
    explicit RingWalk(GAtom& atom) : atom_(atom) {}

    /// The next handle to visit, after advancing the ring past it; null when the walk is over.
    GAtomPtr* next() noexcept {
        GAtomPtr* first = atom_.ring();
        if (first == nullptr || first == stopMarker_) return nullptr;
        AtomInternals::ring(atom_) = first->next();
        return first;
    }
    void passOver(GAtomPtr& handle) noexcept {
        if (stopMarker_ == nullptr) stopMarker_ = &handle;
    }
    void notified() noexcept { stopMarker_ = nullptr; }
    /// Counts one step; false when the ring has emptied at a re-measuring point.
    bool countStep() noexcept {
        if (++steps_ <= limit_) return true;
        stopMarker_ = nullptr;
        if (atom_.ring() == nullptr) return false;
        limit_ = AtomInternals::ringSize(atom_);
        steps_ = 0;
        return true;
    }

private:
    GAtom& atom_;
    GAtomPtr* stopMarker_ = nullptr;
    std::int32_t steps_ = 0;
    std::int32_t limit_ = kInitialStepLimit;
};

/// Restores an atom's walk flag to what it was when the walk began.
class FlagScope {
public:
    FlagScope(GAtom& atom, std::uint16_t flag) : atom_(atom), flag_(flag) {
        wasSet_ = atom.hasFlag(flag);
        atom.setFlag(flag);
    }
    ~FlagScope() {
        if (!wasSet_) atom_.clearFlag(flag_);
    }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

    /// Whether the walk runs inside another walk of the same kind over the same atom.
    bool nested() const noexcept { return wasSet_; }

private:
    GAtom& atom_;
    std::uint16_t flag_;
    bool wasSet_;
};

/// What the close and change walks do with a handle they may notify: empty it when it has no
/// holder, make it read-only when its holder is closed, pass over it when its holder is quiet,
/// otherwise mark it noticed and tell the holder.
void notifyHolder(GAtom& atom, GAtomPtr& handle, RingWalk& walk) {
    GAtom* holder = handle.holder();
    if (holder == nullptr) {
        handle.assign(nullptr);
        return;
    }
    if (isClosed(*holder)) {
        // Read-only because the holder is closed, so its reopening makes it normal again.
        handle.suspendForClose();
        return;
    }
    if (holder->hasFlag(GAtomFlag::quiet)) {
        walk.passOver(handle);
        return;
    }
    AtomInternals::setNoticed(handle);
    walk.notified();
    holder->beforeChange();
    sendReferentEvent(atom, handle);
}

}  // namespace

std::int32_t detail::AtomInternals::ringSize(GAtom& atom) noexcept {
    GAtomPtr* first = atom.ring();
    if (first == nullptr) return 0;
    std::int32_t size = 0;
    GAtomPtr* handle = first;
    do {
        ++size;
        handle = handle->next();
    } while (handle != first);
    return size;
}

void detachHolders(GAtom& atom) {
    if (atom.hasFlag(GAtomFlag::detaching)) return;
    atom.setFlag(GAtomFlag::detaching);
    while (GAtomPtr* handle = atom.ring()) {
        AtomInternals::ring(atom) = handle->next();
        // A holder that kept its handle after its event meets it again here, and loses it.
        if (handle->hasMode(GMode::noticed) || handle->holder() == nullptr) {
            handle->assign(nullptr);
            continue;
        }
        AtomInternals::setNoticed(*handle);
        sendReferentEvent(atom, *handle);
    }
    atom.clearFlag(GAtomFlag::detaching);
}

void notifyHoldersOnClose(GAtom& atom) {
    FlagScope scope(atom, GAtomFlag::notifyingClose);
    RingWalk walk(atom);
    while (GAtomPtr* handle = walk.next()) {
        constexpr std::uint8_t kPassedOver =
            GMode::counted | GMode::readOnly | GMode::closeWalkSkip;
        if (handle->hasMode(kPassedOver)) {
            walk.passOver(*handle);
        } else if (handle->hasMode(GMode::noticed)) {
            GAtom* holder = handle->holder();
            // A holder without normal access keeps its noticed handle; the walk passes over it,
            // or a ring left with only such handles would be walked round for ever.
            if (holder != nullptr && !hasNormalAccess(*holder)) {
                walk.passOver(*handle);
            } else {
                if (scope.nested()) return;
                handle->assign(nullptr);
            }
        } else {
            notifyHolder(atom, *handle, walk);
        }
        if (!walk.countStep()) return;
    }
}

void propagateChange(GAtom* atom) {
    if (atom == nullptr) return;
    GAtomPtr hold(atom, GMode::pin);
    if (atom->ring() == nullptr) return;

    FlagScope scope(*atom, GAtomFlag::notifyingChange);
    RingWalk walk(*atom);
    while (GAtomPtr* handle = walk.next()) {
        const bool normalCounted =
            handle->hasMode(GMode::counted) && !handle->hasMode(GMode::readOnly);
        if (!normalCounted) {
            walk.passOver(*handle);
        } else if (handle->hasMode(GMode::noticed)) {
            if (scope.nested()) return;
            handle->assign(nullptr);
        } else {
            notifyHolder(*atom, *handle, walk);
        }
        if (!walk.countStep()) return;
    }
}

}  // namespace orv
