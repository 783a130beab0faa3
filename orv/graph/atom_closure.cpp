#include "orv/graph/atom_closure.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

#include "orv/base/detail/prefetch.h"
#include "orv/base/error.h"
#include "orv/core/access.h"

namespace orv {
namespace {

constexpr std::size_t kReleasePrefetchDistance = 16;
// How many atoms ahead `insertAll` asks for an atom's slot and counts.
constexpr std::size_t kInsertPrefetchDistance = 16;

// Atoms are aligned blocks: the low bits say nothing, and the multiplication spreads the rest
// over the bits the mask keeps.
std::size_t hashOf(const GAtom* atom) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(atom));
    return static_cast<std::size_t>(((bits >> 4) * 0x9E3779B97F4A7C15ULL) >> 16);
}

// A second mix of the address, independent of the slot it picks: equal tags are what send a
// probe on to compare atoms, so an insert of a new atom rarely reads the list of atoms at all.
std::uint32_t tagOf(const GAtom* atom) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(atom));
    return static_cast<std::uint32_t>(((bits >> 4) * 0xC2B2AE3D27D4EB4FULL) >> 32);
}

}  // namespace

std::size_t GAtomClosure::slotOf(const GAtom* atom) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(atom);
    for (std::size_t slot = hashOf(atom) & mask;; slot = (slot + 1) & mask) {
        const Slot& probed = slots_[slot];
        if (probed.number == 0) return slot;
        if (probed.tag == tag && atoms_[probed.number - 1] == atom) return slot;
    }
}

void GAtomClosure::rehash(std::size_t count) {
    std::vector<Slot> slots(std::bit_ceil(std::max<std::size_t>(16, 2 * count)));
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t number = 1; number <= atoms_.size(); ++number) {
        const GAtom* atom = atoms_[number - 1];
        std::size_t slot = hashOf(atom) & mask;
        while (slots[slot].number != 0) slot = (slot + 1) & mask;
        slots[slot] = Slot{number, tagOf(atom)};
    }
    slots_.swap(slots);
}

void GAtomClosure::reserve(std::size_t count) {
    if (count > kMaxSize) throw std::length_error("a store numbers at most 2^32 - 2 atoms");
    try {
        if (count > atoms_.capacity()) atoms_.reserve(count);
        if (count > farMembers_.capacity()) farMembers_.reserve(count);
        if (2 * count > slots_.size()) rehash(count);
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
}

void GAtomClosure::insertAll(std::span<GAtom* const> atoms) {
    reserve(atoms_.size() + atoms.size());
    // The slots and the atoms lie all over memory: each insert asks for a later atom's slot and
    // counts, so their loads overlap instead of following one another.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (i + kInsertPrefetchDistance < atoms.size()) {
            if (const GAtom* ahead = atoms[i + kInsertPrefetchDistance]) {
                detail::prefetchLine(&slots_[hashOf(ahead) & mask]);
                detail::prefetchLine(ahead);
            }
        }
        insert(atoms[i]);
    }
}

bool GAtomClosure::insert(GAtom* atom) {
    if (atom == nullptr) return false;
    // One probe finds the atom or the slot it takes; only growing the slots moves that slot.
    std::size_t slot = slots_.empty() ? 0 : slotOf(atom);
    if (!slots_.empty() && slots_[slot].number != 0) return false;
    if (atoms_.size() >= kMaxSize)
        throw std::length_error("a store numbers at most 2^32 - 2 atoms");
    try {
        // Room in both structures first, so the appends below cannot fail half-way.
        if (atoms_.size() == atoms_.capacity())
            atoms_.reserve(atoms_.empty() ? 16 : atoms_.size() * 2);
        if (farMembers_.size() == farMembers_.capacity())
            farMembers_.reserve(farMembers_.empty() ? 16 : farMembers_.size() * 2);
        if (2 * (atoms_.size() + 1) > slots_.size()) {
            rehash(2 * (atoms_.size() + 1));
            slot = slotOf(atom);
        }
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    // Taken first: an access that cannot be had (a reopening hook that throws) leaves nothing.
    acquireNormal(*atom);
    atoms_.push_back(atom);
    farMembers_.push_back(nullptr);
    slots_[slot] = Slot{static_cast<std::uint32_t>(atoms_.size()), tagOf(atom)};
    return true;
}

std::uint32_t GAtomClosure::number(const GAtom* atom) const noexcept {
    if (atom == nullptr || slots_.empty()) return 0;
    return slots_[slotOf(atom)].number;
}

GAtomClosure::~GAtomClosure() {
    // First to last, as the handles that once held the atoms were destroyed: a release that
    // closes or destroys an atom runs its hooks in the same order as ever.
    slots_.clear();
    farMembers_.clear();
    for (std::size_t i = 0; i < atoms_.size(); ++i) {
        if (i + kReleasePrefetchDistance < atoms_.size())
            detail::prefetchLine(atoms_[i + kReleasePrefetchDistance]);
        releaseNormal(*atoms_[i]);
    }
}

void GAtomClosure::clear() noexcept {
    // Emptied before the atoms go, so no slot ever names a released atom.
    slots_.clear();
    farMembers_.clear();
    while (!atoms_.empty()) {
        // Releasing reads and writes the atom's counts: ask for them a few atoms ahead.
        if (atoms_.size() > kReleasePrefetchDistance)
            detail::prefetchLine(atoms_[atoms_.size() - 1 - kReleasePrefetchDistance]);
        GAtom* atom = atoms_.back();
        atoms_.pop_back();
        releaseNormal(*atom);
    }
}

}  // namespace orv
