#include "orv/graph/atom_closure.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

#include "orv/base/detail/prefetch.h"
#include "orv/base/error.h"
#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/detail/atom_internals.h"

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

std::uint32_t GAtomClosure::keptNumber(const GAtom* atom) const noexcept {
    if (!atom->hasFlag(GAtomFlag::numbered)) return 0;
    // Another closure's number names another atom here, or none: the entry tells whose it is.
    const std::uint32_t number = detail::AtomInternals::keptNumber(*atom);
    if (number == 0 || number > atoms_.size()) return 0;
    const std::uintptr_t entry = atoms_[number - 1];
    return entry == (reinterpret_cast<std::uintptr_t>(atom) | kKeepsNumber) ? number : 0;
}

std::size_t GAtomClosure::slotOf(const GAtom* atom) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(atom);
    for (std::size_t slot = hashOf(atom) & mask;; slot = (slot + 1) & mask) {
        const Slot& probed = slots_[slot];
        if (probed.number == 0) return slot;
        if (probed.tag == tag && at(probed.number - 1) == atom) return slot;
    }
}

void GAtomClosure::rehash(std::size_t count) {
    std::vector<Slot> slots(std::bit_ceil(std::max<std::size_t>(16, 2 * count)));
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t number = 1; number <= atoms_.size() && tabled_ != 0; ++number) {
        if ((atoms_[number - 1] & kKeepsNumber) != 0) continue;
        const GAtom* atom = at(number - 1);
        std::size_t slot = hashOf(atom) & mask;
        while (slots[slot].number != 0) slot = (slot + 1) & mask;
        slots[slot] = Slot{number, tagOf(atom)};
    }
    slots_.swap(slots);
}

void GAtomClosure::reserveSlot() {
    if (2 * (tabled_ + 1) > slots_.size()) rehash(2 * (tabled_ + 1));
}

void GAtomClosure::reserve(std::size_t count) {
    if (count > kMaxSize) throw std::length_error("a store numbers at most 2^32 - 2 atoms");
    try {
        if (count > atoms_.capacity()) atoms_.reserve(count);
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
}

void GAtomClosure::insertAll(std::span<GAtom* const> atoms) {
    reserve(atoms_.size() + atoms.size());
    // The atoms lie all over memory: each insert asks for a later atom's flags and counts, so
    // their loads overlap instead of following one another.
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (i + kInsertPrefetchDistance < atoms.size()) {
            if (const GAtom* ahead = atoms[i + kInsertPrefetchDistance])
                detail::prefetchLine(ahead);
        }
        insert(atoms[i]);
    }
}

std::uintptr_t GAtomClosure::entryFor(GAtom& atom, std::uint32_t number) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(&atom);
    if (!atom.hasFlag(GAtomFlag::numbered) && detail::AtomInternals::walkLinkIdle(atom)) {
        detail::AtomInternals::keepNumber(atom, number);
        atom.setFlag(GAtomFlag::numbered);
        return address | kKeepsNumber;
    }
    ++tabled_;
    slots_[slotOf(&atom)] = Slot{number, tagOf(&atom)};
    return address;
}

void GAtomClosure::roomForOne() {
    if (atoms_.size() >= kMaxSize)
        throw std::length_error("a store numbers at most 2^32 - 2 atoms");
    try {
        // Room in both structures first, so the appends below cannot fail half-way: whether the
        // atom can keep its number is known only once its access is taken.
        if (atoms_.size() == atoms_.capacity())
            atoms_.reserve(atoms_.empty() ? 16 : atoms_.size() * 2);
        reserveSlot();
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
}

bool GAtomClosure::insert(GAtom* atom) {
    if (atom == nullptr || number(atom) != 0) return false;
    roomForOne();
    // Taken first: an access that cannot be had (a reopening hook that throws) leaves nothing.
    // Taking it may queue a reopen, which the walk link then serves.
    acquireNormal(*atom);
    // Appended before it is numbered: a slot's number must name it.
    atoms_.push_back(reinterpret_cast<std::uintptr_t>(atom));
    atoms_.back() = entryFor(*atom, static_cast<std::uint32_t>(atoms_.size()));
    return true;
}

std::size_t GAtomClosure::stage(std::size_t count) {
    reserve(atoms_.size() + count);
    const std::size_t start = atoms_.size();
    atoms_.resize(start + count);
    return start;
}

void GAtomClosure::takeStaged(std::size_t start, std::size_t end) {
    // Entries from `kept` on are staged addresses, none marked as keeping a number, so no
    // number looked up meanwhile can take one for an atom of this closure.
    std::size_t kept = start;
    try {
        for (std::size_t i = start; i < end; ++i) {
            if (i + kInsertPrefetchDistance < end)
                detail::prefetchLine(
                    reinterpret_cast<const void*>(atoms_[i + kInsertPrefetchDistance]));
            GAtom* atom = reinterpret_cast<GAtom*>(atoms_[i]);
            if (atom == nullptr || number(atom) != 0) continue;
            try {
                reserveSlot();
            } catch (const std::bad_alloc&) {
                throwInsufficientMemory();
            }
            acquireNormal(*atom);
            atoms_[kept] = reinterpret_cast<std::uintptr_t>(atom);
            ++kept;
            atoms_[kept - 1] = entryFor(*atom, static_cast<std::uint32_t>(kept));
        }
    } catch (...) {
        atoms_.resize(kept);
        throw;
    }
    atoms_.resize(kept);
}

std::uint32_t GAtomClosure::number(const GAtom* atom) const noexcept {
    if (atom == nullptr) return 0;
    if (const std::uint32_t kept = keptNumber(atom)) return kept;
    if (tabled_ == 0) return 0;
    return slots_[slotOf(atom)].number;
}

void GAtomClosure::release(std::uintptr_t entry) noexcept {
    GAtom& atom = *reinterpret_cast<GAtom*>(entry & ~kKeepsNumber);
    // The link is idle again before the access goes: a release may queue the atom's close.
    if ((entry & kKeepsNumber) != 0) {
        detail::AtomInternals::keepNumber(atom, 0);
        atom.clearFlag(GAtomFlag::numbered);
    }
    releaseNormal(atom);
}

GAtomClosure::~GAtomClosure() {
    // First to last, as the handles that once held the atoms were destroyed: a release that
    // closes or destroys an atom runs its hooks in the same order as ever.
    slots_.clear();
    tabled_ = 0;
    for (std::size_t i = 0; i < atoms_.size(); ++i) {
        if (i + kReleasePrefetchDistance < atoms_.size())
            detail::prefetchLine(at(i + kReleasePrefetchDistance));
        release(atoms_[i]);
    }
}

void GAtomClosure::clear() noexcept {
    // Emptied before the atoms go, so no slot ever names a released atom.
    slots_.clear();
    tabled_ = 0;
    while (!atoms_.empty()) {
        // Releasing reads and writes the atom's counts: ask for them a few atoms ahead.
        if (atoms_.size() > kReleasePrefetchDistance)
            detail::prefetchLine(at(atoms_.size() - 1 - kReleasePrefetchDistance));
        const std::uintptr_t entry = atoms_.back();
        atoms_.pop_back();
        release(entry);
    }
}

}  // namespace orv
