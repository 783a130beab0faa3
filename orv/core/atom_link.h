#pragma once

#include <cstdint>

#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

/// A counted link: a reference that always holds a counted access on its non-null target and
/// never joins a ring. Of its mode only `readOnly` (which kind of access) and `notifyOnRelease`
/// (propagate a change of the target when the normal access goes) matter.
class GAtomLink {
public:
    explicit GAtomLink(GAtom* target = nullptr, std::uint8_t mode = GMode::counted);
    GAtomLink(const GAtomLink& other, std::uint8_t mode);
    /// A link on `other`'s target with `other`'s mode.
    GAtomLink(const GAtomLink& other) : GAtomLink(other, other.mode_) {}
    /// Takes over `other`'s target and access; `other` is left empty with its mode.
    GAtomLink(GAtomLink&& other) noexcept;
    ~GAtomLink();

    GAtomLink& operator=(const GAtomLink& other) {
        assign(other);
        return *this;
    }
    GAtomLink& operator=(GAtom* target) {
        assign(target);
        return *this;
    }

    /// Takes `target` (adopting it into the holder's database), then releases the old target.
    void assign(GAtom* target);
    void assign(const GAtomLink& other) { assign(other.get()); }
    void setMode(std::uint8_t mode);
    /// Switches to read-only access by choice: a reopening holder does not undo it.
    void toReadOnly();
    void toNormal();
    /// The close walk's switch: as `toReadOnly`, remembering that the close made it. A link
    /// read-only already is left alone.
    void suspendForClose();
    /// The reopen walk's switch: undoes `suspendForClose` and nothing else.
    void resumeAfterReopen();
    /// Whether the link is read-only because its holder closed (not stored).
    bool isSuspendedByClose() const noexcept { return suspendedByClose_; }
    /// Replaces a placeholder left by `unbind` with `target`. Does nothing on an empty link.
    void rebind(GAtom* target);
    /// Releases the target and stores the non-reference value `placeholder` in its place.
    void unbind(std::uintptr_t placeholder);
    std::uintptr_t placeholder() const noexcept {
        return unbound_ ? reinterpret_cast<std::uintptr_t>(target_) : 0;
    }
    bool isUnbound() const noexcept { return unbound_; }
    /// Whether the link refers to an atom now (not empty, not a placeholder); handles answer
    /// the same question the same way.
    bool holdsAtom() const noexcept { return target_ != nullptr && !unbound_; }
    /// Whether the link stands for a placeholder number between `unbind` and `rebind`.
    bool holdsPlaceholder() const noexcept { return unbound_ && target_ != nullptr; }

    /// The target; null for an empty or unbound link.
    GAtom* get() const noexcept { return unbound_ ? nullptr : target_; }
    GAtom* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    std::uint8_t mode() const noexcept { return mode_; }
    bool hasMode(std::uint8_t bits) const noexcept { return (mode_ & bits) != 0; }
    GAtom* holder() const noexcept { return holder_; }
    void setHolder(GAtom* holder) noexcept { holder_ = holder; }

private:
    void switchToReadOnly();
    void switchToNormal();

    GAtom* target_;  // the placeholder's bits while unbound
    GAtom* holder_ = nullptr;
    std::uint8_t mode_;
    bool unbound_ = false;
    // Kept apart from the mode so that the bytes a store writes never change with a close.
    bool suspendedByClose_ = false;
};

}  // namespace orv
