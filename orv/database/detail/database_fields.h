#pragma once

#include "orv/core/atom.h"

namespace orv::detail {

/// The fields of an atom that only its database and the change trackers touch: the links of the
/// change list and, for an atom that is dying, the database pointer.
struct DatabaseFields {
    static GAtom*& changeNext(GAtom& atom) noexcept { return atom.changeNext_; }
    static GAtom*& changePrev(GAtom& atom) noexcept { return atom.changePrev_; }
    static GAtom* changeNext(const GAtom& atom) noexcept { return atom.changeNext_; }
    static GAtom* changePrev(const GAtom& atom) noexcept { return atom.changePrev_; }
    static void clearDatabase(GAtom& atom) noexcept { atom.database_ = nullptr; }
};

}  // namespace orv::detail
