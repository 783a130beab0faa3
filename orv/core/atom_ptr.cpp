#include "orv/core/atom_ptr.h"

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/holder_walks.h"

namespace orv {
namespace {

using detail::AtomInternals;

bool isPinMode(std::uint8_t mode) noexcept {
    return (mode & GMode::counted) != 0 && (mode & GMode::readOnly) != 0;
}

}  // namespace

GAtomPtr::GAtomPtr(GAtom* atom, std::uint8_t mode, GAtom* holder)
    : atom_(atom), holder_(holder), mode_(mode) {
    if (atom_ == nullptr) return;
    if (hasMode(GMode::counted)) {
        if (hasMode(GMode::readOnly)) {
            acquireReadOnly(*atom_);
            return;
        }
        acquireNormal(*atom_);
    }
    if (hasMode(GMode::ringLinked)) linkIntoRing();
}

GAtomPtr::GAtomPtr(const GAtomPtr& other, std::uint8_t mode) : GAtomPtr(other.get(), mode) {}

GAtomPtr::GAtomPtr(GAtomPtr&& other) noexcept
    : atom_(other.atom_),
      holder_(other.holder_),
      mode_(other.mode_),
      unbound_(other.unbound_),
      suspendedByClose_(other.suspendedByClose_) {
    if (other.next_ != nullptr) {
        // Take the other handle's place in the ring, so the ring order stays as it was.
        if (other.next_ == &other) {
            next_ = prev_ = this;
        } else {
            next_ = other.next_;
            prev_ = other.prev_;
            next_->prev_ = this;
            prev_->next_ = this;
        }
        GAtomPtr*& first = AtomInternals::ring(*atom_);
        if (first == &other) first = this;
        other.next_ = other.prev_ = nullptr;
    }
    other.atom_ = nullptr;
    other.unbound_ = false;
    other.mode_ = withoutBits(other.mode_, GMode::noticed);
}

GAtomPtr::~GAtomPtr() {
    if (!holdsAtom()) return;
    GAtom& atom = *atom_;
    if (isPinMode(mode_)) {
        releaseReadOnly(atom);
        return;
    }
    if (isInRing()) unlinkFromRing();
    if (hasMode(GMode::counted)) {
        if (hasMode(GMode::notifyOnRelease)) propagateChange(&atom);
        releaseNormal(atom);
        return;
    }
    if (hasMode(GMode::notifyOnRelease) && !hasMode(GMode::readOnly)) propagateChange(&atom);
}

GAtomPtr& GAtomPtr::operator=(const GAtomPtr& other) {
    assign(other);
    return *this;
}

GAtomPtr& GAtomPtr::operator=(GAtomPtr&& other) {
    if (this == &other) return *this;
    assign(other);
    other.assign(nullptr);
    return *this;
}

void GAtomPtr::assign(GAtom* atom) {
    if (unbound_) {  // a placeholder holds nothing
        atom_ = nullptr;
        unbound_ = false;
    }
    GAtom* old = atom_;
    if (atom == old) return;
    if (old != nullptr && isInRing()) unlinkFromRing();
    if (atom != nullptr && hasMode(GMode::counted)) {
        acquireFor(*atom, mode_);
        if (holder_ != nullptr && holder_->database() != nullptr) {
            try {
                atom->setDatabase(holder_->database());
            } catch (...) {
                // Adoption allocates; a handle that could not take the atom keeps the old one
                // and leaves no count on the new one.
                releaseFor(*atom, mode_);
                if (old != nullptr && belongsInRing() && !isInRing()) linkIntoRing();
                throw;
            }
        }
    }
    atom_ = atom;
    // The new atom is taken before the old one goes, so assigning within one structure never
    // lets a shared referent close or die in between.
    if (old != nullptr && hasMode(GMode::counted)) releaseFor(*old, mode_);
    if (atom != nullptr && atom_ == atom && belongsInRing() && !isInRing()) linkIntoRing();
}

void GAtomPtr::assign(const GAtomPtr& other) {
    mode_ = withoutBits(mode_, GMode::noticed);
    assign(other.get());
}

void GAtomPtr::setMode(std::uint8_t mode) {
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
    // The two temporaries keep the atom alive, and in its open or closed state, while this
    // handle lets go of it and takes it again under the new mode.
    GAtomPtr keepOld(atom_, withoutBits(mode_, GMode::notifyOnRelease));
    GAtomPtr keepNew(atom_, withoutBits(mode, GMode::notifyOnRelease));
    assign(nullptr);
    mode_ = withoutBits(mode, GMode::noticed);
    assign(keepNew);
}

void GAtomPtr::toReadOnly() {
    suspendedByClose_ = false;
    switchToReadOnly();
}

void GAtomPtr::suspendForClose() {
    if (hasMode(GMode::readOnly)) return;
    // Marked first: the switch may close the referent, and whatever runs then sees the handle
    // as the close left it.
    suspendedByClose_ = true;
    switchToReadOnly();
}

void GAtomPtr::resumeAfterReopen() {
    if (!suspendedByClose_) return;
    suspendedByClose_ = false;
    switchToNormal();
}

void GAtomPtr::switchToReadOnly() {
    if (hasMode(GMode::readOnly)) return;
    mode_ = withoutBits(static_cast<std::uint8_t>(mode_ | GMode::readOnly), GMode::noticed);
    if (!holdsAtom()) return;
    GAtom& atom = *atom_;
    const bool counted = hasMode(GMode::counted);
    if (counted) acquireReadOnly(atom);
    if (counted && isInRing()) unlinkFromRing();
    if (hasMode(GMode::notifyOnRelease) &&
        (holder_ == nullptr || !holder_->hasFlag(GAtomFlag::quiet)))
        propagateChange(&atom);
    if (counted) releaseNormal(atom);
}

void GAtomPtr::toNormal() {
    suspendedByClose_ = false;
    switchToNormal();
}

void GAtomPtr::switchToNormal() {
    if (!hasMode(GMode::readOnly)) return;
    const auto mode = static_cast<std::uint8_t>(mode_ & ~(GMode::readOnly | GMode::noticed));
    if (holdsAtom() && hasMode(GMode::counted)) {
        GAtom& atom = *atom_;
        acquireNormal(atom);
        if (hasMode(GMode::ringLinked) && !isInRing()) linkIntoRing();
        releaseReadOnly(atom);
    }
    mode_ = mode;
}

void GAtomPtr::rebind(GAtom* atom) {
    if (!unbound_) return;
    const bool hadPlaceholder = holdsPlaceholder();
    atom_ = nullptr;
    unbound_ = false;
    if (!hadPlaceholder || atom == nullptr) return;
    if (hasMode(GMode::counted)) acquireFor(*atom, mode_);
    atom_ = atom;
    if (belongsInRing()) linkIntoRing();
}

void GAtomPtr::unbind(std::uintptr_t placeholder) {
    if (!holdsAtom()) return;
    GAtom& atom = *atom_;
    if (isInRing()) unlinkFromRing();
    atom_ = reinterpret_cast<GAtom*>(placeholder);
    unbound_ = true;
    if (hasMode(GMode::counted)) releaseFor(atom, mode_);
}

void GAtomPtr::linkIntoRing() {
    GAtomPtr*& first = AtomInternals::ring(*atom_);
    if (first == nullptr) {
        next_ = prev_ = this;
    } else {
        next_ = first;
        prev_ = first->prev_;
        prev_->next_ = this;
        first->prev_ = this;
    }
    first = this;
}

void GAtomPtr::unlinkFromRing() noexcept {
    GAtomPtr*& first = AtomInternals::ring(*atom_);
    if (next_ == this) {
        first = nullptr;
    } else {
        first = next_;
        prev_->next_ = next_;
        next_->prev_ = prev_;
    }
    next_ = prev_ = nullptr;
    mode_ = withoutBits(mode_, GMode::noticed);
}

}  // namespace orv
