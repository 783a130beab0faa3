#pragma once

#include <typeinfo>

#include "orv/core/atom.h"
#include "orv/core/atom_database.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"

namespace orv::detail {

// What a container's direct teardown asks of the atoms it lets go of, whatever its family.

/// Whether `atom`'s death is heard by nobody but its database's own bookkeeping: no committed
/// list to destroy, and a database that is quiet or none.
inline bool diesQuietly(const GAtom& atom) noexcept {
    if (atom.existingCommittedList() != nullptr) return false;
    GAtomDatabase* target = atom.reportTarget();
    return target == nullptr || target->reportsAreQuiet();
}

/// Whether `element` closes and dies hearing nothing, wherever its last access goes: a plain
/// atom (its close walk visits no field and its destructor is the framework's), no lists or
/// extension, quiet reports, and in its ring only handles for which `isOwnHandle` answers true,
/// the container's own, which leave the ring before it could close.
template <class IsOwnHandle>
bool elementGoesQuietly(const GAtom& element, IsOwnHandle isOwnHandle) noexcept {
    if (typeid(element) != typeid(GAtom) || element.extension() != nullptr) return false;
    if (!closesUnheard(element) || !diesQuietly(element)) return false;
    const GAtomPtr* const first = element.ring();
    if (first == nullptr) return true;
    const GAtomPtr* handle = first;
    do {
        if (!isOwnHandle(*handle)) return false;
        handle = handle->next();
    } while (handle != first);
    return true;
}

}  // namespace orv::detail
