/*
 * Describes an atom to the archive, whose visit methods turn numbers back into atoms of the record
 * list, reading the list's size at each number, so the list may still be filled after the archive
 * is made.
 */
#include "orv/graph/unswizzle_archive.h"

#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/graph/atom_closure.h"

namespace orv {

GUnswizzleArchive::GUnswizzleArchive(const GAtomClosure& records) noexcept
    : GArchive(GArchiveKind::unswizzle, GVisitMode::contents), records_(records) {}

void GUnswizzleArchive::restore(GAtom& atom) {
    GAtom* previous = current_;
    current_ = &atom;
    atom.describeAll(*this);
    current_ = previous;
}

// Callers keep 0 out, since number - 1 would wrap; with 5 records, 5 gives index 4, while 6 gives
// null and counts as unresolved.
GAtom* GUnswizzleArchive::resolve(std::uintptr_t number) noexcept {
    if (number <= records_.size()) return records_.at(static_cast<std::uint32_t>(number - 1));
    ++unresolved_;
    return nullptr;
}

GArchive& GUnswizzleArchive::visitHandle(GAtomPtr& handle) {
    if (!handle.isUnbound()) return *this;
    const std::uintptr_t number = handle.placeholder();
    handle.rebind(number == 0 ? nullptr : resolve(number));
    return *this;
}

GArchive& GUnswizzleArchive::visitLink(GAtomLink& link) {
    if (!link.isUnbound()) return *this;
    const std::uintptr_t number = link.placeholder();
    link.rebind(number == 0 ? nullptr : resolve(number));
    return *this;
}

GArchive& GUnswizzleArchive::visitPointer(GAtom*& pointer) {
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    // A value past the list may be the real address of an atom outside the closure, so it stays
    // and is not counted as unresolved.
    if (value == 0 || value > records_.size()) return *this;
    pointer = records_.at(static_cast<std::uint32_t>(value - 1));
    return *this;
}

GArchive& GUnswizzleArchive::visitHandleArray(GHandleArray& array) {
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

}  // namespace orv
