#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv {

class GAtom;

/// The atoms a walk has reached, in the order they were first reached, each numbered by its
/// 1-based position. Each is held by a normal access taken straight from the atom (no handle, so
/// no ring is touched), so nothing in it dies or closes while the references to it are
/// rewritten.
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
    /// Releases every atom, in the order of reaching them.
    ~GAtomClosure();

    /// Appends `atom` unless it is null or already here; true when it was appended. Throws
    /// g_error(3, "Insufficient Memory") when there is no room, leaving the closure as it was.
    bool insert(GAtom* atom);
    /// Makes room for `count` atoms in all, so that inserting up to that many moves nothing and
    /// allocates nothing. Throws g_error(3, "Insufficient Memory") when there is no room, or
    /// std::length_error past `kMaxSize`; the closure is then as it was.
    void reserve(std::size_t count);
    /// Inserts each of `atoms` in order, as `insert` does, with room for all of them made first.
    /// Throws as `insert` and `reserve` do; the atoms before the failure are then in.
    void insertAll(std::span<GAtom* const> atoms);
    /// The 1-based position of `atom`, 0 for null or an atom that is not here.
    std::uint32_t number(const GAtom* atom) const noexcept;
    bool contains(const GAtom* atom) const noexcept { return number(atom) != 0; }
    /// The atom at 0-based `index`.
    GAtom* at(std::uint32_t index) const noexcept { return atoms_[index]; }
    /// A member of the atom at `index` that lies apart from it (a block of items, say), noted
    /// by the walk that collected it; null when none was noted. Only a hint for prefetching a
    /// later walk's memory: the member may be gone by then, and it is never read through.
    const void* farMember(std::uint32_t index) const noexcept { return farMembers_[index]; }
    void noteFarMember(std::uint32_t index, const void* member) noexcept {
        farMembers_[index] = member;
    }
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

    // Each holds one normal access, taken by `insert` and dropped by `clear`: what a counted
    // handle would do, without the handle's size and ring bookkeeping on every atom of a store.
    std::vector<GAtom*> atoms_;
    // Beside `atoms_`, one entry per atom.
    std::vector<const void*> farMembers_;
    // Linear probing over a power-of-two count of slots, each empty (number 0) or a 1-based
    // number with a tag of its atom's address.
    struct Slot {
        std::uint32_t number = 0;
        std::uint32_t tag = 0;
    };
    std::vector<Slot> slots_;
};

}  // namespace orv
