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
/// built in time linear in n. An atom's number is kept in the atom itself while the closure holds
/// it: its walk link is idle then, since an atom held open waits for no close, reopen or
/// destruction. Only an atom that another closure numbers already, or that waited in the walk
/// queue when it was reached, goes into a table of slots beside the atoms; so a closure costs one
/// word per atom, and reaching an atom allocates nothing but an occasional doubling.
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
    /// allocates nothing, unless an atom goes into the table (see the class). Throws
    /// g_error(3, "Insufficient Memory") when there is no room, or std::length_error past
    /// `kMaxSize`; the closure is then as it was.
    void reserve(std::size_t count);
    /// Inserts each of `atoms` in order, as `insert` does, with room for all of them made first.
    /// Throws as `insert` and `reserve` do; the atoms before the failure are then in.
    void insertAll(std::span<GAtom* const> atoms);
    /// The same for the atoms `gather` hands, one by one and at most `count` of them, to the
    /// function it is given. They are gathered into room made first and taken in only then, so
    /// no hook runs while `gather` does: the atoms need no list of their own meanwhile.
    template <class Gather>
    void insertGathered(std::size_t count, Gather&& gather) {
        const std::size_t start = stage(count);
        std::size_t end = start;
        const auto put = [this, &end, last = start + count](GAtom* atom) noexcept {
            if (end < last) atoms_[end++] = reinterpret_cast<std::uintptr_t>(atom);
        };
        try {
            gather(put);
        } catch (...) {
            atoms_.resize(start);
            throw;
        }
        takeStaged(start, end);
    }
    /// The 1-based position of `atom`, 0 for null or an atom that is not here.
    std::uint32_t number(const GAtom* atom) const noexcept;
    bool contains(const GAtom* atom) const noexcept { return number(atom) != 0; }
    /// The atom at 0-based `index`.
    GAtom* at(std::uint32_t index) const noexcept {
        return reinterpret_cast<GAtom*>(atoms_[index] & ~kKeepsNumber);
    }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(atoms_.size()); }
    bool empty() const noexcept { return atoms_.empty(); }
    /// Releases every atom, in reverse order of reaching them.
    void clear() noexcept;

private:
    // Set in an entry of `atoms_` whose atom keeps its number for this closure: the atoms are
    // aligned blocks, so the low bit of their address is free.
    static constexpr std::uintptr_t kKeepsNumber = 1;

    // The number `atom` keeps for this closure, 0 when it keeps none for it.
    std::uint32_t keptNumber(const GAtom* atom) const noexcept;
    // The slot where `atom` is, or the empty slot where it would go; the table must have slots.
    std::size_t slotOf(const GAtom* atom) const noexcept;
    // Makes room in the table for one more atom, keeping it at most half full; nothing changes
    // when the allocation fails.
    void reserveSlot();
    // Rebuilds the table with room for `count` atoms.
    void rehash(std::size_t count);
    // Throws as `insert` does when there is no room for one more atom.
    void roomForOne();
    // The entry of `atom`, whose access is taken, at 1-based `number`: the number kept in the
    // atom, or in the table, for which room is made.
    std::uintptr_t entryFor(GAtom& atom, std::uint32_t number) noexcept;
    // Makes room for `count` staged entries after the atoms; answers where they start.
    std::size_t stage(std::size_t count);
    // Takes in the staged atoms of [start, end) as `insert` does, and drops the staging.
    void takeStaged(std::size_t start, std::size_t end);
    // Lets go of the atom of an entry: its number first, then its access.
    static void release(std::uintptr_t entry) noexcept;

    // Each holds one normal access, taken by `insert` and dropped by `clear`: what a counted
    // handle would do, without the handle's size and ring bookkeeping on every atom of a store.
    // An entry is the atom's address, with `kKeepsNumber` set when the atom keeps its number.
    std::vector<std::uintptr_t> atoms_;
    // The atoms that keep no number for this closure, by linear probing over a power-of-two
    // count of slots, each empty (number 0) or a 1-based number with a tag of its atom's address.
    struct Slot {
        std::uint32_t number = 0;
        std::uint32_t tag = 0;
    };
    std::vector<Slot> slots_;
    std::size_t tabled_ = 0;
};

}  // namespace orv
