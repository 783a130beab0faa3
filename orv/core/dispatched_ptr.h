#pragma once

#include <cstdint>

#include "orv/core/atom_ptr.h"
#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;
class GDispatchedPtr;

namespace detail {

/// The handle a `GDispatchedPtr` embeds. Its holder is always a pointer dispatcher, and it knows
/// the object that embeds it, so the dispatcher reaches that object by a checked downcast
/// instead of by the handle's offset.
///
/// Invariant: every handle whose holder is a dispatcher is one of these; nothing else ever names
/// a dispatcher as holder (dispatchers have no fields, so no walk over fields sets one).
class DispatchedHandle final : public GAtomPtr {
public:
    DispatchedHandle(GDispatchedPtr& owner, GAtom* dispatcher, std::uint8_t mode) noexcept
        : GAtomPtr(nullptr, mode, dispatcher), owner_(owner) {}

    DispatchedHandle(const DispatchedHandle&) = delete;
    DispatchedHandle& operator=(const DispatchedHandle&) = delete;

    GDispatchedPtr& owner() const noexcept { return owner_; }

private:
    GDispatchedPtr& owner_;
};

}  // namespace detail

/// A counted, ring-linked reference to an atom, held by an object that is not an atom.
///
/// A handle must name an atom as its holder to hear about its referent; this one names the
/// shared pointer dispatcher, which passes every event about the referent on to the handlers
/// here. The default handlers drop the reference; subclasses override them.
///
/// Not copyable or movable: the dispatcher finds this object through the handle, whose address
/// is also its place in the referent's ring.
class GDispatchedPtr {
public:
    /// Refers to `atom` (may be null) with `mode`. Creates the shared dispatcher when there is
    /// none; throws `g_error` (3, "Insufficient Memory") when that fails.
    explicit GDispatchedPtr(GAtom* atom = nullptr, std::uint8_t mode = GMode::normal);
    virtual ~GDispatchedPtr();

    GDispatchedPtr(const GDispatchedPtr&) = delete;
    GDispatchedPtr& operator=(const GDispatchedPtr&) = delete;

    /// The referent is closing, dying or changing (events through a handle without `readOnly`).
    virtual void onReferentEvent();
    /// The referent is dying (events through a `readOnly` handle).
    virtual void onReadOnlyReferentEvent();

    /// Refers to `atom` instead, with the handle's mode.
    void assign(GAtom* atom) { handle_.assign(atom); }
    GAtom* get() const noexcept { return handle_.get(); }
    const GAtomPtr& handle() const noexcept { return handle_; }

private:
    /// A normal access on the dispatcher for as long as this object lives, so that a pointer
    /// outliving the shared one at exit never names a deleted holder.
    class DispatcherHold {
    public:
        DispatcherHold();
        ~DispatcherHold();
        DispatcherHold(const DispatcherHold&) = delete;
        DispatcherHold& operator=(const DispatcherHold&) = delete;

        GAtom* get() const noexcept { return dispatcher_; }

    private:
        GAtom* dispatcher_;
    };

    // Declared first, so it is released after the handle.
    DispatcherHold hold_;
    detail::DispatchedHandle handle_;
};

/// The process-wide handle (mode 3) on the one dispatcher atom of every `GDispatchedPtr`; empty
/// until the first is made, and emptied again at exit.
const GAtomPtr& sharedDispatcher() noexcept;

}  // namespace orv
