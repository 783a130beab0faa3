#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orv/core/atom_ptr.h"

namespace orv {

class GAtom;

/// The atoms a walk has reached, in the order they were first reached, each numbered by its
/// 1-based position. Each is held by a counted normal access that joins no ring, so nothing in
/// it dies or closes while the references to it are rewritten, and no ring is touched.
///
/// Insertion and lookup by address take constant time on average, so a closure of n atoms is
/// built in time linear in n. The numbers live in an open-addressing table of slots beside the
/// atoms, so reaching an atom allocates nothing but an occasional doubling.
class GAtomClosure {
public:
    /// The most atoms a closure numbers: store numbers are 32-bit and 0 names no atom.
    static constexpr std::uint32_t kMaxSize = UINT32_MAX - 1;

    GAtomClosure() = default;
    GAtomClosure(const GAtomClosure&) = delete;
    GAtomClosure& operator=(const GAtomClosure&) = delete;

    /// Appends `atom` unless it is null or already here; true when it was appended. Throws
    /// g_error(3, "Insufficient Memory") when there is no room, leaving the closure as it was.
    bool insert(GAtom* atom);
    /// The 1-based position of `atom`, 0 for null or an atom that is not here.
    std::uint32_t number(const GAtom* atom) const noexcept;
    bool contains(const GAtom* atom) const noexcept { return number(atom) != 0; }
    /// The atom at 0-based `index`.
    GAtom* at(std::uint32_t index) const noexcept { return atoms_[index].get(); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(atoms_.size()); }
    bool empty() const noexcept { return atoms_.empty(); }
    /// Releases every atom, in reverse order of reaching them.
    void clear() noexcept;

private:
    // The slot where `atom` is, or the empty slot where it would go.
    std::size_t slotOf(const GAtom* atom) const noexcept;
    // Rebuilds the slots with room for `count` atoms at most half full; nothing changes when
    // the allocation fails.
    void rehash(std::size_t count);

    std::vector<GAtomPtr> atoms_;
    // Linear probing over a power-of-two count of slots, each 0 (empty) or a 1-based number.
    std::vector<std::uint32_t> slots_;
};

}  // namespace orv
