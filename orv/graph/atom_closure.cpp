#include "orv/graph/atom_closure.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

#include "orv/base/error.h"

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
        if (number == 0 || atoms_[number - 1].get() == atom) return slot;
    }
}

void GAtomClosure::rehash(std::size_t count) {
    std::vector<std::uint32_t> slots(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t number = 1; number <= atoms_.size(); ++number) {
        std::size_t slot = hashOf(atoms_[number - 1].get()) & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = number;
    }
    slots_.swap(slots);
}

bool GAtomClosure::insert(GAtom* atom) {
    if (atom == nullptr || contains(atom)) return false;
    if (atoms_.size() >= kMaxSize)
        throw std::length_error("a store numbers at most 2^32 - 2 atoms");
    try {
        // Room in both structures first, so the appends below cannot fail half-way.
        if (atoms_.size() == atoms_.capacity())
            atoms_.reserve(atoms_.empty() ? 16 : atoms_.size() * 2);
        if (2 * (atoms_.size() + 1) > slots_.size()) rehash(2 * (atoms_.size() + 1));
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    const std::size_t slot = slotOf(atom);
    atoms_.emplace_back(atom, GMode::counted);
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
    while (!atoms_.empty()) atoms_.pop_back();
}

}  // namespace orv
