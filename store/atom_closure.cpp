/*
 * Gives atoms their store numbers in order of first insertion, from 1 up. Number 0 means that the
 * atom is null or was never inserted. A list holds the atoms and a map their numbers, and insert
 * and clear change both together.
 */
#include "store/atom_closure.h"

#include <new>
#include <stdexcept>

#include "core/error.h"

namespace orv {

bool GAtomClosure::insert(GAtom* atom) {
    if (atom == nullptr || numbers_.contains(atom)) return false;
    if (atoms_.size() >= kMaxSize)
        throw std::length_error("a store numbers at most 2^32 - 2 atoms");
    try {
        // Room in both structures first, so the appends below cannot fail half-way.
        if (atoms_.size() == atoms_.capacity())
            atoms_.reserve(atoms_.empty() ? 16 : atoms_.size() * 2);
        // The number is the atom's list position plus one: with 2 atoms held, the next gets 3.
        numbers_.emplace(atom, static_cast<std::uint32_t>(atoms_.size() + 1));
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    atoms_.emplace_back(atom, GMode::counted);
    return true;
}

std::uint32_t GAtomClosure::number(const GAtom* atom) const noexcept {
    if (atom == nullptr) return 0;
    const auto found = numbers_.find(atom);
    return found == numbers_.end() ? 0 : found->second;
}

void GAtomClosure::clear() noexcept {
    numbers_.clear();
    while (!atoms_.empty()) atoms_.pop_back();
}

}  // namespace orv
