#include "orv/graph/atom_closure.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

#include "orv/base/error.h"
#include "orv/core/access.h"

namespace orv {
namespace {

// Atoms are aligned blocks: the low bits say nothing, and the multiplication spreads the rest
// over the bits the mask keeps.
std::size_t hashOf(const GAtom* atom) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(atom));
    return static_cast<std::size_t>(((bits >> 4) * 0x9E3779B97F4A7C15ULL) >> 16);
}

}  // namespace

std::size_t GAtomClosure::slotOf(const GAtom* atom) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hashOf(atom) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t number = slots_[slot];
        if (number == 0 || atoms_[number - 1] == atom) return slot;
    }
}

void GAtomClosure::rehash(std::size_t count) {
    std::vector<std::uint32_t> slots(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t number = 1; number <= atoms_.size(); ++number) {
        std::size_t slot = hashOf(atoms_[number - 1]) & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = number;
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

bool GAtomClosure::insert(GAtom* atom) {
    if (atom == nullptr) return false;
    // One probe finds the atom or the slot it takes; only growing the slots moves that slot.
    std::size_t slot = slots_.empty() ? 0 : slotOf(atom);
    if (!slots_.empty() && slots_[slot] != 0) return false;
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
    slots_[slot] = static_cast<std::uint32_t>(atoms_.size());
    return true;
}

std::uint32_t GAtomClosure::number(const GAtom* atom) const noexcept {
    if (atom == nullptr || slots_.empty()) return 0;
    return slots_[slotOf(atom)];
}

void GAtomClosure::clear() noexcept {
    // Emptied before the atoms go, so no slot ever names a released atom.
    slots_.clear();
    farMembers_.clear();
    while (!atoms_.empty()) {
        GAtom* atom = atoms_.back();
        atoms_.pop_back();
        releaseNormal(*atom);
    }
}

}  // namespace orv
