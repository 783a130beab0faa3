#pragma once

#include <cstdint>

#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace orv::detail {

/// The counters, ring and handle links that only the counting primitives, the handles and the
/// ring walks may touch.
struct AtomInternals {
    static std::int32_t& accessCount(GAtom& atom) noexcept { return atom.accessCount_; }
    static std::int32_t& readOnlyCount(GAtom& atom) noexcept { return atom.readOnlyCount_; }
    static GAtomPtr*& ring(GAtom& atom) noexcept { return atom.ring_; }
    static GAtomDatabase*& database(GAtom& atom) noexcept { return atom.database_; }
    static GAtom*& walkNext(GAtom& atom) noexcept { return atom.walkNext_; }
    static std::uint8_t& walkStep(GAtom& atom) noexcept { return atom.walkStep_; }
    /// Whether the walk link is idle: no step waits, so the queue neither reads nor writes it.
    static bool walkLinkIdle(const GAtom& atom) noexcept {
        return atom.walkStep_ == 0 && atom.walkNext_ == nullptr;
    }
    /// The number a closure keeps in the idle walk link while the atom is `numbered`.
    static std::uint32_t keptNumber(const GAtom& atom) noexcept {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(atom.walkNext_));
    }
    static void keepNumber(GAtom& atom, std::uint32_t number) noexcept {
        atom.walkNext_ = reinterpret_cast<GAtom*>(static_cast<std::uintptr_t>(number));
    }
    /// Whether the atom has a side block (an extension or a notify list may be in it).
    static bool hasSide(const GAtom& atom) noexcept { return atom.hasSide_; }

    static void setNoticed(GAtomPtr& handle) noexcept {
        handle.mode_ = static_cast<std::uint8_t>(handle.mode_ | GMode::noticed);
    }
    /// The number of handles in the ring of `atom`.
    static std::int32_t ringSize(GAtom& atom) noexcept;
};

}  // namespace orv::detail
