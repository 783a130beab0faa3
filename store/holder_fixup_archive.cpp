/*
 * Keeps the atom being fixed in current_ while a walk over its fields calls the visit methods,
 * which hand that atom on as holder. Both entry points restore the previous atom, so a walk may
 * start another.
 */
#include "store/holder_fixup_archive.h"

#include "core/atom.h"
#include "core/atom_link.h"
#include "core/atom_ptr.h"
#include "store/handle_array.h"

namespace orv {

void GHolderFixupArchive::fix(GAtom& atom) {
    GAtom* previous = current_;
    current_ = &atom;
    atom.describeAll(*this);
    current_ = previous;
}

// The holder set in the member's fields is the owning atom, not the member.
void GHolderFixupArchive::fixMember(GAtom& owner, GMember& member) {
    GAtom* previous = current_;
    current_ = &owner;
    visitStruct(member);
    current_ = previous;
}

GArchive& GHolderFixupArchive::visitHolder(GAtom*& holder) {
    holder = current_;
    return *this;
}

GArchive& GHolderFixupArchive::visitHandle(GAtomPtr& handle) {
    handle.setHolder(current_);
    return *this;
}

GArchive& GHolderFixupArchive::visitLink(GAtomLink& link) {
    link.setHolder(current_);
    return *this;
}

GArchive& GHolderFixupArchive::visitHandleArray(GHandleArray& array) {
    array.setHolder(current_);
    return *this;
}

}  // namespace orv
