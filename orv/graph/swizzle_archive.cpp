/*
 * Describes an atom to the archive, whose visit methods look up each reference's target in the
 * closure and put its number in the reference's place, leaving null and outside targets as they
 * are and uncounted.
 */
#include "orv/graph/swizzle_archive.h"

#include <typeinfo>

#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/graph/atom_closure.h"

namespace orv {

GSwizzleArchive::GSwizzleArchive(const GAtomClosure& closure) noexcept
    : GArchive(GArchiveKind::swizzle, GVisitMode::contents), closure_(closure) {
    setIgnoresValues(typeid(GSwizzleArchive));
}

void GSwizzleArchive::swizzle(GAtom& atom) {
    GAtom* previous = current_;
    current_ = &atom;
    atom.describeAll(*this);
    current_ = previous;
}

GArchive& GSwizzleArchive::visitHandle(GAtomPtr& handle) {
    const std::uint32_t number = closure_.number(handle.get());
    if (number == 0) return *this;
    handle.unbind(number);
    ++swizzled_;
    return *this;
}

GArchive& GSwizzleArchive::visitLink(GAtomLink& link) {
    const std::uint32_t number = closure_.number(link.get());
    if (number == 0) return *this;
    link.unbind(number);
    ++swizzled_;
    return *this;
}

GArchive& GSwizzleArchive::visitPointer(GAtom*& pointer) {
    const std::uint32_t number = closure_.number(pointer);
    if (number == 0) return *this;
    // A pointer to the third atom of the closure becomes the value 3, which must not be followed
    // as an address until it is restored.
    pointer = reinterpret_cast<GAtom*>(static_cast<std::uintptr_t>(number));
    ++swizzled_;
    return *this;
}

GArchive& GSwizzleArchive::visitHandleArray(GHandleArray& array) {
    // Going through the virtual visitHandle lets a derived archive's override handle array entries
    // too.
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

}  // namespace orv
