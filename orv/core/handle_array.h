#pragma once

#include <cstdint>
#include <memory>

#include "orv/core/atom_ptr.h"
#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

/// An array of handles that share one mode and one holder, as an atom field.
class GHandleArray {
public:
    /// `count` empty handles with `mode`.
    explicit GHandleArray(std::uint32_t count = 0, std::uint8_t mode = GMode::normal);
    /// Releases every entry, first to last.
    ~GHandleArray();

    GHandleArray(const GHandleArray&) = delete;
    GHandleArray& operator=(const GHandleArray&) = delete;

    /// Reallocates to exactly `count` entries with the array's mode and holder, keeping the
    /// first references when `keepReferences` is set and releasing the rest. Throws
    /// g_error(3, "Insufficient Memory") when the entries cannot be had.
    void resize(std::uint32_t count, bool keepReferences = true);
    /// Stores `mode` and switches every entry to it.
    void setMode(std::uint8_t mode);
    /// Stores `holder` and sets it on every entry.
    void setHolder(GAtom* holder) noexcept;
    /// Resizes to `other`'s count and refers to its atoms.
    void assignFrom(const GHandleArray& other);

    std::uint32_t count() const noexcept { return count_; }
    std::uint32_t capacity() const noexcept { return count_; }
    std::uint8_t mode() const noexcept { return mode_; }
    GAtom* holder() const noexcept { return holder_; }
    GAtomPtr& operator[](std::uint32_t index) noexcept { return entries_[index]; }
    const GAtomPtr& operator[](std::uint32_t index) const noexcept { return entries_[index]; }
    GAtomPtr* begin() noexcept { return entries_.get(); }
    GAtomPtr* end() noexcept { return entries_.get() + count_; }

private:
    std::unique_ptr<GAtomPtr[]> makeEntries(std::uint32_t count) const;

    GAtom* holder_ = nullptr;
    std::unique_ptr<GAtomPtr[]> entries_;
    std::uint32_t count_ = 0;
    std::uint8_t mode_;
};

}  // namespace orv
