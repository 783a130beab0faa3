#pragma once

#include <typeinfo>

#include "orv/core/archive.h"

namespace orv {

/// Points every back-pointer, handle holder and link holder in an atom's fields (members
/// included) at the atom; every other field is ignored.
class GHolderFixupArchive : public GArchive {
public:
    constexpr GHolderFixupArchive() noexcept
        : GArchive(GArchiveKind::kernelWalk, GVisitMode::structural) {
        setIgnoresValues(typeid(GHolderFixupArchive));
    }

    /// Fixes the holders of `atom`'s fields, then goes back to the atom it was fixing before.
    void fix(GAtom& atom);
    /// Points the holders inside `member` at `owner`: for a member that `owner`'s description
    /// does not visit, which `fix` therefore never reaches.
    void fixMember(GAtom& owner, GMember& member);
    GAtom* currentAtom() const noexcept { return current_; }

    GArchive& visitHolder(GAtom*& holder) override;
    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandleArray(GHandleArray& array) override;

private:
    GAtom* current_ = nullptr;
};

}  // namespace orv
