#pragma once

#include <cstdint>

#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

namespace detail {
struct AtomInternals;
}

/// A handle: a reference to an atom that may hold a counted access (normal or read-only) and
/// may join the atom's ring, through which the atom finds and notifies its holders.
///
/// Which of these it does is its mode (`GMode`): `GMode::normal` (counted, ring-linked) is the
/// usual field or stack handle; `GMode::pin` keeps an atom alive without opening it;
/// `GMode::ringOnly` hears about an atom without keeping it alive.
class GAtomPtr {
public:
    /// A handle on `atom` (which may be null) with `mode`, held by `holder` (null on the stack).
    explicit GAtomPtr(GAtom* atom = nullptr, std::uint8_t mode = GMode::counted,
                      GAtom* holder = nullptr);
    /// A handle on `other`'s atom with `mode`: by default a ring-only one, which hears about the
    /// atom but does not keep it alive. The holder is not copied.
    GAtomPtr(const GAtomPtr& other, std::uint8_t mode = GMode::ringOnly);
    /// Takes over `other`'s atom, access, mode, holder and place in the ring; `other` is left
    /// empty with its mode.
    GAtomPtr(GAtomPtr&& other) noexcept;
    ~GAtomPtr();

    /// Refers to `other`'s atom with this handle's own mode.
    GAtomPtr& operator=(const GAtomPtr& other);
    /// Refers to `other`'s atom with this handle's own mode, then empties `other`.
    GAtomPtr& operator=(GAtomPtr&& other);
    GAtomPtr& operator=(GAtom* atom) {
        assign(atom);
        return *this;
    }

    /// Refers to `atom` instead, taking the new access before the old one is released. When the
    /// holder belongs to a database, `atom` is adopted into it. Never propagates a change.
    void assign(GAtom* atom);
    /// As `assign(other.get())`, after clearing this handle's `noticed` bit.
    void assign(const GAtomPtr& other);
    /// Switches to `mode`, keeping the atom alive and in its access state across the switch.
    void setMode(std::uint8_t mode);
    /// Turns a normal counted access into a read-only one; the atom may close. A choice: a
    /// reopening holder does not undo it.
    void toReadOnly();
    /// Turns a read-only counted access into a normal one; the atom may open.
    void toNormal();
    /// The close walk's switch: as `toReadOnly`, remembering that the close made it, so that
    /// `resumeAfterReopen` can undo exactly that. A handle read-only already is left alone.
    void suspendForClose();
    /// The reopen walk's switch: undoes `suspendForClose`, and nothing else, so a reference
    /// read-only by choice stays read-only.
    void resumeAfterReopen();
    /// Whether the handle is read-only because its holder closed (not stored).
    bool isSuspendedByClose() const noexcept { return suspendedByClose_; }

    /// Replaces a placeholder left by `unbind` with `atom`, taking the access and the ring place
    /// the mode calls for. Does nothing on an empty handle.
    void rebind(GAtom* atom);
    /// Releases the atom (leaving its ring) and stores the non-reference value `placeholder`
    /// in its place, such as a store number. Until `rebind`, the handle must not be used as a
    /// reference. Does nothing on an empty handle.
    void unbind(std::uintptr_t placeholder);
    /// The value stored by `unbind`.
    std::uintptr_t placeholder() const noexcept {
        return unbound_ ? reinterpret_cast<std::uintptr_t>(atom_) : 0;
    }
    bool isUnbound() const noexcept { return unbound_; }
    /// Whether the handle refers to an atom now (not empty, not a placeholder); links answer
    /// the same question the same way.
    bool holdsAtom() const noexcept { return atom_ != nullptr && !unbound_; }
    /// Whether the handle stands for a placeholder number between `unbind` and `rebind`.
    bool holdsPlaceholder() const noexcept { return unbound_ && atom_ != nullptr; }

    /// The referent; null for an empty or unbound handle.
    GAtom* get() const noexcept { return unbound_ ? nullptr : atom_; }
    GAtom* operator->() const noexcept { return atom_; }
    GAtom& operator*() const noexcept { return *atom_; }
    explicit operator bool() const noexcept { return atom_ != nullptr; }

    std::uint8_t mode() const noexcept { return mode_; }
    bool hasMode(std::uint8_t bits) const noexcept { return (mode_ & bits) != 0; }
    GAtom* holder() const noexcept { return holder_; }
    void setHolder(GAtom* holder) noexcept { holder_ = holder; }
    /// Ring neighbours; null when the handle is not in a ring.
    GAtomPtr* next() const noexcept { return next_; }
    GAtomPtr* prev() const noexcept { return prev_; }
    bool isInRing() const noexcept { return next_ != nullptr; }

private:
    friend struct detail::AtomInternals;

    bool belongsInRing() const noexcept { return orv::belongsInRing(mode_); }
    void switchToReadOnly();
    void switchToNormal();
    void linkIntoRing();
    void unlinkFromRing() noexcept;

    GAtom* atom_;  // the placeholder's bits while unbound
    GAtom* holder_;
    GAtomPtr* next_ = nullptr;
    GAtomPtr* prev_ = nullptr;
    std::uint8_t mode_;
    bool unbound_ = false;
    // Kept apart from the mode so that the bytes a store writes never change with a close.
    bool suspendedByClose_ = false;
};

}  // namespace orv
