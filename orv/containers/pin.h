#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orv/core/atom_ptr.h"

namespace orv {

class GAtom;

/// A temporary counted handle on `atom` in its current state: normal while it is open, read-only
/// otherwise (closed, never opened or dying), so that pinning never opens or reopens an atom.
/// Empty for null.
GAtomPtr pinAtom(GAtom* atom);
/// As `pinAtom`, with `openMode` (counted, a ring-linked one say) for the handle on an open
/// atom; the handle on any other is read-only all the same.
GAtomPtr pinAtom(GAtom* atom, std::uint8_t openMode);

/// Pins taken together and released together, the last pinned first, so that the releases
/// happen at one place instead of interleaved with structural work.
class GPinArray {
public:
    GPinArray() = default;
    /// Releases the pins, the last pinned first.
    ~GPinArray();

    GPinArray(const GPinArray&) = delete;
    GPinArray& operator=(const GPinArray&) = delete;

    /// Makes room for `count` pins in one piece; throws g_error(3, "Insufficient Memory") when
    /// that fails.
    void reserve(std::size_t count);
    /// As `reserve`, but answers false instead of throwing; for walks that must not fail.
    bool tryReserve(std::size_t count) noexcept;
    /// Pins `atom` (null is skipped). Growing the array may throw g_error(3, "Insufficient
    /// Memory"); the atom is then not pinned.
    void add(GAtom* atom);
    /// Pins `atom` with a handle of `mode` instead of its current state.
    void addWithMode(GAtom* atom, std::uint8_t mode);
    /// Pins `atom` as `pinAtom(atom, openMode)` does: in `openMode` while it is open, read-only
    /// otherwise (null is skipped).
    void addInState(GAtom* atom, std::uint8_t openMode);

    /// Releases the pins now, the first pinned first; the array is empty afterwards.
    void releaseInArrayOrder() noexcept;

    std::size_t size() const noexcept { return pins_.size(); }
    /// Whether every pin holds a normal access, so that no pinned atom closes before the pins go.
    bool holdsAllOpen() const noexcept;
    GAtom* at(std::size_t index) const noexcept { return pins_[index].get(); }

private:
    void makeRoomForOne();

    std::vector<GAtomPtr> pins_;
};

}  // namespace orv
