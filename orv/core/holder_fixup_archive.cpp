#include "orv/core/holder_fixup_archive.h"

#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"

namespace orv {
namespace {

/// Makes `atom` the current one for a scope and puts the previous one back, also when a
/// describe throws, so the archive can be used again afterwards.
class CurrentAtomScope {
public:
    CurrentAtomScope(GAtom*& current, GAtom& atom) noexcept
        : current_(current), previous_(current) {
        current_ = &atom;
    }
    ~CurrentAtomScope() { current_ = previous_; }
    CurrentAtomScope(const CurrentAtomScope&) = delete;
    CurrentAtomScope& operator=(const CurrentAtomScope&) = delete;

private:
    GAtom*& current_;
    GAtom* previous_;
};

}  // namespace

void GHolderFixupArchive::fix(GAtom& atom) {
    CurrentAtomScope scope(current_, atom);
    atom.describeAll(*this);
}

void GHolderFixupArchive::fixMember(GAtom& owner, GMember& member) {
    CurrentAtomScope scope(current_, owner);
    visitStruct(member);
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
