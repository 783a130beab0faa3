#pragma once

#include <cassert>
#include <cstdint>

#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

namespace detail {

struct AtomInternals;
struct QuietLink;

/// Whether taking an atom also adopts it into the database of the reference's holder.
enum class Adoption : std::uint8_t { intoHoldersDatabase, none };

/// What a handle (`GAtomPtr`) and a counted link (`GAtomLink`) share: the referent, or the
/// placeholder number that stands for it while references are swizzled; the holder; the mode;
/// the counted access the mode calls for; and the switches between normal and read-only access,
/// with the suspension a close makes and a reopening undoes.
///
/// `Self` is the reference type itself and adds what only it has: a handle its place in the
/// referent's ring. It provides
///   - `static constexpr bool kCountsEveryMode`: whether it holds a counted access whatever
///     `GMode::counted` says (a link does);
///   - `void leaveRing() noexcept`: leaves the referent's ring if it is in it;
///   - `void joinRing(std::uint8_t mode)`: joins the referent's ring when a reference of `mode`
///     belongs there and is not in it yet.
/// The operations that take and release accesses are defined in `counted_reference_impl.h` and
/// instantiated once, beside the reference type's own operations, so that the ring work inlines
/// into them and a reference compiles to what a class written out by hand would.
template <class Self>
class CountedReference {
public:
    CountedReference(const CountedReference&) = delete;
    CountedReference& operator=(const CountedReference&) = delete;

    /// Refers to `atom` instead, taking the new access before the old one is released. When the
    /// holder belongs to a database, `atom` is adopted into it. Never propagates a change.
    void assign(GAtom* atom);
    /// Switches to `mode`, keeping the referent alive and in its access state across the switch.
    void setMode(std::uint8_t mode);
    /// Turns a normal counted access into a read-only one; the referent may close. A choice: a
    /// reopening holder does not undo it.
    void toReadOnly();
    /// Turns a read-only counted access into a normal one; the referent may open.
    void toNormal();
    /// The close walk's switch: as `toReadOnly`, remembering that the close made it, so that
    /// `resumeAfterReopen` can undo exactly that. A reference read-only already is left alone.
    void suspendForClose();
    /// The reopen walk's switch: undoes `suspendForClose`, and nothing else, so a reference
    /// read-only by choice stays read-only.
    void resumeAfterReopen();
    /// Whether the reference is read-only because its holder closed (not stored).
    bool isSuspendedByClose() const noexcept { return suspendedByClose_; }

    /// The value stored by `unbind`.
    std::uintptr_t placeholder() const noexcept {
        return unbound_ ? reinterpret_cast<std::uintptr_t>(target_) : 0;
    }
    bool isUnbound() const noexcept { return unbound_; }
    /// Whether the reference refers to an atom now (not empty, not a placeholder).
    bool holdsAtom() const noexcept { return target_ != nullptr && !unbound_; }
    /// Whether the reference stands for a placeholder number between `unbind` and `rebind`.
    bool holdsPlaceholder() const noexcept { return unbound_ && target_ != nullptr; }

    /// The referent; null for an empty or unbound reference.
    GAtom* get() const noexcept { return unbound_ ? nullptr : target_; }
    /// The referent, which the reference must hold: a placeholder number is no address.
    GAtom* operator->() const noexcept {
        assert(!unbound_ && "a reference that stands for a store number has no atom to reach");
        return target_;
    }
    /// Whether the reference is not empty: it holds an atom or a placeholder number other than
    /// 0. A walk that runs while references stand for store numbers (a container counting the
    /// nodes that still have an element) must not take a numbered reference for an empty one;
    /// `holdsAtom` asks for an atom alone.
    explicit operator bool() const noexcept { return target_ != nullptr; }

    std::uint8_t mode() const noexcept { return mode_; }
    bool hasMode(std::uint8_t bits) const noexcept { return (mode_ & bits) != 0; }
    GAtom* holder() const noexcept { return holder_; }
    void setHolder(GAtom* holder) noexcept { holder_ = holder; }

protected:
    /// Stores the fields and takes no access yet: the reference type calls `takeAccess` once
    /// its own fields are set.
    CountedReference(GAtom* target, std::uint8_t mode, GAtom* holder) noexcept
        : target_(target), holder_(holder), mode_(mode) {}
    /// Takes over `other`'s referent, access, mode and holder; `other` is left empty.
    CountedReference(CountedReference&& other) noexcept;
    ~CountedReference() = default;

    /// Takes the access the mode calls for on the (non-null) referent; false for a counted
    /// read-only one, which never joins a ring.
    bool takeAccess();
    /// Gives up the referent as the reference's destruction does: leaves the ring, propagates a
    /// change when a normal access with `notifyOnRelease` goes, then releases the access.
    void dropReferent();
    /// `assign`, adopting `atom` or not.
    template <Adoption adoption>
    void take(GAtom* atom);
    /// Empties a reference that stands for a placeholder; true when the placeholder was a
    /// number other than 0. Nothing is released: a placeholder holds nothing.
    bool clearPlaceholder() noexcept;
    /// Stores `placeholder` in place of the referent, whose access has gone or is about to go.
    void storePlaceholder(std::uintptr_t placeholder) noexcept {
        target_ = reinterpret_cast<GAtom*>(placeholder);
        unbound_ = true;
    }
    void clearNoticed() noexcept { mode_ = withoutBits(mode_, GMode::noticed); }
    /// Exchanges referents with `other`, which holds the same kind of access: each referent
    /// keeps its counts, as it loses one reference and gains another of the same kind.
    void exchangeReferents(CountedReference& other) noexcept {
        assert(mode_ == other.mode_ && "exchanging references of different modes");
        assert(!unbound_ && !other.unbound_ && "exchanging a placeholder");
        assert(suspendedByClose_ == other.suspendedByClose_ && "exchanging accesses of two kinds");
        GAtom* const mine = target_;
        target_ = other.target_;
        other.target_ = mine;
    }
    bool countsAccess() const noexcept { return Self::kCountsEveryMode || hasMode(GMode::counted); }

private:
    friend struct AtomInternals;
    friend struct QuietLink;

    Self& self() noexcept { return static_cast<Self&>(*this); }
    void switchToReadOnly();
    void switchToNormal();

    GAtom* target_;  // the placeholder's bits while unbound
    GAtom* holder_;
    std::uint8_t mode_;
    bool unbound_ = false;
    // Kept apart from the mode so that the bytes a store writes never change with a close.
    bool suspendedByClose_ = false;
};

}  // namespace detail
}  // namespace orv
