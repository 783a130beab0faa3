#include "orv/core/atom_link.h"

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/holder_walks.h"

namespace orv {

GAtomLink::GAtomLink(GAtom* target, std::uint8_t mode) : target_(target), mode_(mode) {
    if (target_ != nullptr) acquireFor(*target_, mode_);
}

GAtomLink::GAtomLink(const GAtomLink& other, std::uint8_t mode) : GAtomLink(other.get(), mode) {}

GAtomLink::GAtomLink(GAtomLink&& other) noexcept
    : target_(other.target_),
      holder_(other.holder_),
      mode_(other.mode_),
      unbound_(other.unbound_),
      suspendedByClose_(other.suspendedByClose_) {
    other.target_ = nullptr;
    other.unbound_ = false;
}

GAtomLink::~GAtomLink() {
    if (!holdsAtom()) return;
    if (hasMode(GMode::notifyOnRelease) && !hasMode(GMode::readOnly)) propagateChange(target_);
    releaseFor(*target_, mode_);
}

void GAtomLink::assign(GAtom* target) {
    if (unbound_) {
        target_ = nullptr;
        unbound_ = false;
    }
    GAtom* old = target_;
    if (target == old) return;
    if (target != nullptr) {
        acquireFor(*target, mode_);
        if (holder_ != nullptr && holder_->database() != nullptr) {
            try {
                target->setDatabase(holder_->database());
            } catch (...) {
                // Adoption allocates; a link that could not take the target keeps the old one
                // and leaves no count on the new one.
                releaseFor(*target, mode_);
                throw;
            }
        }
    }
    target_ = target;
    if (old != nullptr) releaseFor(*old, mode_);
}

void GAtomLink::setMode(std::uint8_t mode) {
    if (mode == mode_) return;
    suspendedByClose_ = false;
    if (get() == nullptr) {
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
    GAtomLink keepOld(target_, withoutBits(mode_, GMode::notifyOnRelease));
    GAtomLink keepNew(target_, withoutBits(mode, GMode::notifyOnRelease));
    assign(nullptr);
    mode_ = withoutBits(mode, GMode::noticed);
    assign(keepNew);
}

void GAtomLink::toReadOnly() {
    suspendedByClose_ = false;
    switchToReadOnly();
}

void GAtomLink::suspendForClose() {
    if (hasMode(GMode::readOnly)) return;
    suspendedByClose_ = true;
    switchToReadOnly();
}

void GAtomLink::resumeAfterReopen() {
    if (!suspendedByClose_) return;
    suspendedByClose_ = false;
    switchToNormal();
}

void GAtomLink::switchToReadOnly() {
    if (hasMode(GMode::readOnly)) return;
    mode_ = withoutBits(static_cast<std::uint8_t>(mode_ | GMode::readOnly), GMode::noticed);
    GAtom* target = get();
    if (target == nullptr) return;
    acquireReadOnly(*target);
    if (hasMode(GMode::notifyOnRelease) &&
        (holder_ == nullptr || !holder_->hasFlag(GAtomFlag::quiet)))
        propagateChange(target);
    releaseNormal(*target);
}

void GAtomLink::toNormal() {
    suspendedByClose_ = false;
    switchToNormal();
}

void GAtomLink::switchToNormal() {
    if (!hasMode(GMode::readOnly)) return;
    if (GAtom* target = get()) {
        acquireNormal(*target);
        releaseReadOnly(*target);
    }
    mode_ = static_cast<std::uint8_t>(mode_ & ~(GMode::readOnly | GMode::noticed));
}

void GAtomLink::rebind(GAtom* target) {
    if (!unbound_) return;
    const bool hadPlaceholder = holdsPlaceholder();
    target_ = nullptr;
    unbound_ = false;
    if (hadPlaceholder) assign(target);
}

void GAtomLink::unbind(std::uintptr_t placeholder) {
    if (get() == nullptr) return;
    assign(nullptr);
    // A release can reach back and set the link again; it must be empty before the raw value
    // goes in.
    if (target_ != nullptr) assign(nullptr);
    target_ = reinterpret_cast<GAtom*>(placeholder);
    unbound_ = true;
}

}  // namespace orv
