#pragma once

#include <cstdint>

#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

namespace detail {

// What a container needs to close or free its own nodes directly, without the close and death
// protocol, where it has first proved that no hook, list, holder or database could tell the
// difference. Only the families' teardown paths use it.

/// Whether teardowns must take the full protocol, whatever they could prove; for tests that
/// compare the two. Per thread, off by default.
bool fullTeardownForced() noexcept;
void forceFullTeardown(bool forced) noexcept;
/// How many direct teardowns this thread has run; tests ask it to see that theirs ran.
std::uint64_t directTeardownCount() noexcept;
void noteDirectTeardown() noexcept;

/// The nesting depth at which a close or death started now would run at once, as a plain call;
/// -1 when it would be queued instead (a queued walk is running).
int nestedWalkDepth() noexcept;
/// Whether a walk at `depth` still runs as a plain call rather than being queued.
bool nestsAtDepth(int depth) noexcept;

/// Sets the nesting depth for the life of the object, so that what a direct teardown releases
/// nests (or is queued) exactly where a cascade of deaths that deep would have put it.
class WalkDepthScope {
public:
    explicit WalkDepthScope(int depth) noexcept;
    ~WalkDepthScope();
    WalkDepthScope(const WalkDepthScope&) = delete;
    WalkDepthScope& operator=(const WalkDepthScope&) = delete;

private:
    int saved_;
};

/// Whether `atom`'s closing runs no hook that anyone could hear: no closed list on it or for
/// every atom, and a change report that stops at the atom or at a database that is quiet.
bool closesUnheard(const GAtom& atom) noexcept;

/// The raw switches on a counted link that a direct teardown makes in place of the protocol.
struct QuietLink {
    /// What `suspendForClose` leaves on a normal link whose target then closes unheard: the
    /// link read-only and marked as switched by the close, the target closed. The caller has
    /// proved that nothing hears that close.
    static void suspend(GAtomLink& link) noexcept;
    /// Lets go of the target without releasing it: the caller frees the target itself.
    static void forget(GAtomLink& link) noexcept;
    /// Releases the target as the link's destruction would, and leaves the link empty.
    static void release(GAtomLink& link);
    /// Empties `handle` as `assign(nullptr)` does; a normal access on a plain atom is released
    /// by `releaseNormalUnheard`.
    static void releaseElement(GAtomPtr& handle);
};

/// `releaseNormal` for an atom of exactly `GAtom` with no side block: a close that no process
/// list hears, at a depth that runs it as a plain call and with no handle left in the ring, runs
/// what the base hooks would (the change report) without calling them; anything else takes
/// `releaseNormal` itself.
void releaseNormalUnheard(GAtom& atom);

}  // namespace detail
}  // namespace orv
