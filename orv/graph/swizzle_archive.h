#pragma once

#include <cstdint>

#include "orv/base/detail/stride_prefetch.h"
#include "orv/core/archive.h"

namespace orv {

class GAtomClosure;

/// Replaces every reference of an atom to an atom of a closure by that atom's store number
/// (its 1-based position in the closure). Handles and links let go of their access and ring
/// place while they hold a number; the closure keeps each of their atoms alive and open.
///
/// A link or plain pointer to an atom outside the closure is left as it is: the store does not
/// show it, and it must still be the same reference after the store is written.
class GSwizzleArchive : public GArchive {
public:
    /// `closure` gives the numbers and must outlive the archive.
    explicit GSwizzleArchive(const GAtomClosure& closure) noexcept;

    /// Swizzles the references in `atom`'s fields.
    void swizzle(GAtom& atom);
    GAtom* currentAtom() const noexcept { return current_; }
    /// How many references this archive has replaced by numbers: an atom whose walk leaves it
    /// unchanged has nothing that needs restoring.
    std::uint64_t swizzledCount() const noexcept { return swizzled_; }

    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitHandleArray(GHandleArray& array) override;
    /// The atoms are swizzled in the order they were made, as a rule: the step between
    /// consecutive atoms' blocks tells where a later atom's block lies, and it is asked for.
    void noteApartBlock(const void* block) noexcept override;

private:
    const GAtomClosure& closure_;
    GAtom* current_ = nullptr;
    // The block the current atom noted first; null when none.
    const void* apart_ = nullptr;
    detail::StridePrefetch strides_;
    std::uint64_t swizzled_ = 0;
};

}  // namespace orv
