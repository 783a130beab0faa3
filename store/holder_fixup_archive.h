#pragma once

#include "store/archive.h"

namespace orv {

/// Points every back-pointer, handle holder and link holder in an atom's fields (members
/// included) at the atom; every other field is ignored.
class GHolderFixupArchive : public GArchive {
public:
    constexpr GHolderFixupArchive() noexcept
        : GArchive(GArchiveKind::kernelWalk, GVisitMode::structural) {}

    /// Fixes the holders of `atom`'s fields, then goes back to the atom it was fixing before.
    void fix(GAtom& atom);
    GAtom* currentAtom() const noexcept { return current_; }

    GArchive& visitHolder(GAtom*& holder) override;
    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandleArray(GHandleArray& array) override;

private:
    GAtom* current_ = nullptr;
};

}  // namespace orv
