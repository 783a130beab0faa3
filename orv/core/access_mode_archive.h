#pragma once

#include <typeinfo>

#include "orv/core/archive.h"

namespace orv {

/// Switches every reference in an atom's fields to read-only access (when the atom closes) or
/// back to normal access (when it reopens); every other field is ignored. The reopen switch
/// undoes only what the close switch did: a reference read-only by choice stays read-only.
class GAccessModeArchive : public GArchive {
public:
    constexpr GAccessModeArchive(bool readOnly, GVisitMode visitMode) noexcept
        : GArchive(GArchiveKind::kernelWalk, visitMode), readOnly_(readOnly) {
        setIgnoresValues(typeid(GAccessModeArchive));
    }

    /// The process-wide instances behind `GAtom::onClose` and `GAtom::onReopen`.
    static GAccessModeArchive& closeArchive() noexcept;
    static GAccessModeArchive& reopenArchive() noexcept;

    bool readOnly() const noexcept { return readOnly_; }

    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandleArray(GHandleArray& array) override;

private:
    bool readOnly_;
};

}  // namespace orv
