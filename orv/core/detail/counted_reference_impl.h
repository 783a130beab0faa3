#pragma once

// The operations of `CountedReference`, included only by the source file of each reference
// type, which instantiates them for itself.

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/detail/counted_reference.h"
#include "orv/core/holder_walks.h"

namespace orv::detail {

template <class Self>
inline bool CountedReference<Self>::takeAccess() {
    if (!countsAccess()) return true;
    // Taken here rather than through `acquireFor`: every handle on the stack passes this way.
    if (hasMode(GMode::readOnly)) {
        acquireReadOnly(*target_);
        return false;
    }
    acquireNormal(*target_);
    return true;
}

template <class Self>
CountedReference<Self>::CountedReference(CountedReference&& other) noexcept
    : target_(other.target_),
      holder_(other.holder_),
      mode_(other.mode_),
      unbound_(other.unbound_),
      suspendedByClose_(other.suspendedByClose_) {
    other.target_ = nullptr;
    other.unbound_ = false;
}

// Inline, as are the other steps with one caller per reference type: the destructor and
// `assign` then compile to one function each, as they would written out by hand.
template <class Self>
inline void CountedReference<Self>::dropReferent() {
    if (!holdsAtom()) return;
    GAtom& atom = *target_;
    if (countsAccess() && hasMode(GMode::readOnly)) {
        // A pin is in no ring and propagates nothing.
        releaseReadOnly(atom);
        return;
    }
    self().leaveRing();
    if (countsAccess()) {
        if (hasMode(GMode::notifyOnRelease)) propagateChange(&atom);
        releaseNormal(atom);
        return;
    }
    if (hasMode(GMode::notifyOnRelease) && !hasMode(GMode::readOnly)) propagateChange(&atom);
}

template <class Self>
void CountedReference<Self>::assign(GAtom* atom) {
    take<Adoption::intoHoldersDatabase>(atom);
}

template <class Self>
template <Adoption adoption>
inline void CountedReference<Self>::take(GAtom* atom) {
    if (unbound_) {  // a placeholder holds nothing
        target_ = nullptr;
        unbound_ = false;
    }
    GAtom* old = target_;
    if (atom == old) return;
    if (old != nullptr) self().leaveRing();
    if (atom != nullptr && countsAccess()) {
        acquireFor(*atom, mode_);
        if (adoption == Adoption::intoHoldersDatabase && holder_ != nullptr &&
            holder_->database() != nullptr) {
            try {
                atom->setDatabase(holder_->database());
            } catch (...) {
                // Adoption allocates; a reference that could not take the atom keeps the old
                // one and leaves no count on the new one.
                releaseFor(*atom, mode_);
                if (old != nullptr) self().joinRing(mode_);
                throw;
            }
        }
    }
    target_ = atom;
    // The new atom is taken before the old one goes, so assigning within one structure never
    // lets a shared referent close or die in between.
    if (old != nullptr && countsAccess()) releaseFor(*old, mode_);
    // The release may have reached back and set this reference again.
    if (atom != nullptr && target_ == atom) self().joinRing(mode_);
}

template <class Self>
bool CountedReference<Self>::clearPlaceholder() noexcept {
    if (!unbound_) return false;
    const bool hadPlaceholder = holdsPlaceholder();
    target_ = nullptr;
    unbound_ = false;
    return hadPlaceholder;
}

template <class Self>
void CountedReference<Self>::setMode(std::uint8_t mode) {
    if (mode == mode_) return;
    suspendedByClose_ = false;
    if (!holdsAtom()) {
        mode_ = withoutBits(mode, GMode::noticed);
        return;
    }
    if ((mode ^ mode_) == GMode::readOnly) {
        if ((mode & GMode::readOnly) != 0) {
            toReadOnly();
        } else {
            toNormal();
        }
        return;
    }
    // The two temporaries keep the referent alive, and in its open or closed state, while this
    // reference lets go of it and takes it again under the new mode.
    Self keepOld(target_, withoutBits(mode_, GMode::notifyOnRelease));
    Self keepNew(target_, withoutBits(mode, GMode::notifyOnRelease));
    assign(nullptr);
    mode_ = withoutBits(mode, GMode::noticed);
    assign(keepNew.get());
}

template <class Self>
void CountedReference<Self>::toReadOnly() {
    suspendedByClose_ = false;
    switchToReadOnly();
}

template <class Self>
void CountedReference<Self>::toNormal() {
    suspendedByClose_ = false;
    switchToNormal();
}

template <class Self>
void CountedReference<Self>::suspendForClose() {
    if (hasMode(GMode::readOnly)) return;
    // Marked first: the switch may close the referent, and whatever runs then sees the
    // reference as the close left it.
    suspendedByClose_ = true;
    switchToReadOnly();
}

template <class Self>
void CountedReference<Self>::resumeAfterReopen() {
    if (!suspendedByClose_) return;
    suspendedByClose_ = false;
    switchToNormal();
}

template <class Self>
inline void CountedReference<Self>::switchToReadOnly() {
    if (hasMode(GMode::readOnly)) return;
    mode_ = withoutBits(static_cast<std::uint8_t>(mode_ | GMode::readOnly), GMode::noticed);
    if (!holdsAtom()) return;
    GAtom& atom = *target_;
    const bool counted = countsAccess();
    if (counted) {
        acquireReadOnly(atom);
        // A counted read-only reference is never in a ring.
        self().leaveRing();
    }
    if (hasMode(GMode::notifyOnRelease) &&
        (holder_ == nullptr || !holder_->hasFlag(GAtomFlag::quiet)))
        propagateChange(&atom);
    // Released last: the atom may close now, and its holders see this reference read-only.
    if (counted) releaseNormal(atom);
}

template <class Self>
inline void CountedReference<Self>::switchToNormal() {
    if (!hasMode(GMode::readOnly)) return;
    const auto mode = withoutBits(mode_, GMode::readOnly | GMode::noticed);
    if (holdsAtom() && countsAccess()) {
        GAtom& atom = *target_;
        // Acquired first, so the atom does not close in between.
        acquireNormal(atom);
        self().joinRing(mode);
        releaseReadOnly(atom);
    }
    mode_ = mode;
}

}  // namespace orv::detail
