/*
 * Hands one database to the atoms that counted handles, links and handle arrays refer to, passing
 * over null referents.
 */
#include "orv/core/adopt_archive.h"

#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"

namespace orv {

GArchive& GAdoptArchive::visitHandle(GAtomPtr& handle) {
    if (handle.hasMode(GMode::counted) && handle.get() != nullptr) handle->setDatabase(&database_);
    return *this;
}

GArchive& GAdoptArchive::visitLink(GAtomLink& link) {
    if (GAtom* target = link.get()) target->setDatabase(&database_);
    return *this;
}

GArchive& GAdoptArchive::visitHandleArray(GHandleArray& array) {
    // An array whose own mode is not counted is skipped whole; otherwise visitHandle still checks
    // each entry's mode.
    if ((array.mode() & GMode::counted) == 0) return *this;
    for (GAtomPtr& entry : array) visitHandle(entry);
    return *this;
}

}  // namespace orv
