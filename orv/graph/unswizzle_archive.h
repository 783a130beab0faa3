#pragma once

#include <cstdint>

#include "orv/core/archive.h"

namespace orv {

class GAtomClosure;

/// Puts atoms back where store numbers stand: number v (1 <= v <= n) becomes the v-th atom of
/// the record list, a number past the list becomes null and counts as unresolved. References
/// that hold no number (never swizzled, or already restored) are left alone, so a pass over
/// partly swizzled atoms is safe.
///
/// With the restore flag set (`setRestoreFlag(true)`) the pass undoes a writer's swizzling and
/// sorted containers keep their order; without it they re-sort afterwards.
class GUnswizzleArchive : public GArchive {
public:
    /// `records` is the record list and must outlive the archive.
    explicit GUnswizzleArchive(const GAtomClosure& records) noexcept;

    /// Restores the references in `atom`'s fields.
    void restore(GAtom& atom);
    GAtom* currentAtom() const noexcept { return current_; }
    /// Numbers met that named no record.
    std::uint32_t unresolvedCount() const noexcept { return unresolved_; }

    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLink(GAtomLink& link) override;
    /// A pointer whose value is a valid store number is taken for one: no atom lies in the
    /// first pages of the address space, where such values point.
    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitHandleArray(GHandleArray& array) override;

private:
    /// The atom of store number `number`, null (counted as unresolved) past the list.
    GAtom* resolve(std::uintptr_t number) noexcept;

    const GAtomClosure& records_;
    GAtom* current_ = nullptr;
    std::uint32_t unresolved_ = 0;
};

}  // namespace orv
