#pragma once

#include <cstdint>

namespace orv {

class GAtom;

/// Counted accesses on an atom. Handles and links use these; containers call them directly to
/// keep atoms alive while they relink structures. Every acquire is paired with the release of
/// the same kind.

/// Takes a normal access; the atom opens if it had none (first opening or reopening).
void acquireNormal(GAtom& atom);
/// Drops a normal access; the atom closes when it was the last, and dies when no access is left.
void releaseNormal(GAtom& atom);
/// Takes a read-only access, which keeps the atom alive without opening it.
void acquireReadOnly(GAtom& atom) noexcept;
/// Drops a read-only access; the atom dies when no access is left. Never closes it.
void releaseReadOnly(GAtom& atom);
/// True when the atom is forced closed, or has been opened and has no normal access now.
bool isClosed(const GAtom& atom) noexcept;

/// Runs at once the closes, reopens and deaths queued since the running close, reopen or death
/// began, and everything they start; a walk that must see them done before it goes on (a
/// container letting its pinned elements go after its nodes closed) calls this. Does nothing
/// outside such a step. A failure of a hook is raised when the outermost step ends.
void runQueuedWalks() noexcept;

/// Takes the kind of access a counted reference of `mode` holds: read-only or normal.
void acquireFor(GAtom& atom, std::uint8_t mode);
/// Drops the kind of access a counted reference of `mode` holds.
void releaseFor(GAtom& atom, std::uint8_t mode);

}  // namespace orv
