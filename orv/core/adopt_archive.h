#pragma once

#include <typeinfo>

#include "orv/core/archive.h"

namespace orv {

class GAtomDatabase;

/// Spreads a database to every atom reached through counted references (see
/// `GAtom::setDatabase`); every other field is ignored.
class GAdoptArchive : public GArchive {
public:
    explicit GAdoptArchive(GAtomDatabase& database) noexcept
        : GArchive(GArchiveKind::kernelWalk, GVisitMode::structural), database_(database) {
        setIgnoresValues(typeid(GAdoptArchive));
    }

    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandleArray(GHandleArray& array) override;

private:
    GAtomDatabase& database_;
};

}  // namespace orv
