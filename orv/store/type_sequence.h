#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv/core/atom.h"

namespace orv {

/// One class of a `GTypeSequence`: which version of the class an atom is written with, and a
/// note a class may leave for itself.
struct GTypeEntry {
    const GClassInfo* descriptor = nullptr;
    std::uint16_t version = 0;
    std::int32_t note = 0;
};

/// The class versions and notes of one atom. An entry answers for a descriptor D when its own
/// descriptor is D or that descriptor's alias is D; every lookup moves the entry it finds to the
/// front, so the classes of a description that asks again and again are found first.
class GTypeSequence : public GAtom {
public:
    static GClassDescriptor<GTypeSequence> classDescriptor;

    GTypeSequence() noexcept = default;
    /// Copies the entries; counts, database and ring stay behind as for every atom.
    GTypeSequence(const GTypeSequence& other) = default;

    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GTypeSequence(*this); }

    /// Gives the entry whose descriptor is `descriptor` itself (an alias does not count here)
    /// `version`, adding an entry with note 0 at the front when there is none. Throws g_error(3,
    /// "Insufficient Memory") with the sequence unchanged when it cannot grow.
    void setVersion(const GClassInfo& descriptor, std::uint16_t version);
    /// The entry that answers for `descriptor`, moved to the front; null when none does.
    const GTypeEntry* find(const GClassInfo& descriptor) noexcept;
    /// The version of the entry that answers for `descriptor`; 0 when none does.
    std::uint16_t version(const GClassInfo& descriptor) noexcept;
    /// Stores `value` as the note of the entry that answers for `descriptor`; false (nothing
    /// stored) when none does.
    bool setNote(const GClassInfo& descriptor, std::int32_t value);
    /// The note of the entry that answers for `descriptor`; 0 when none does.
    std::int32_t note(const GClassInfo& descriptor) noexcept;

    /// The entries, most recently found or added first.
    std::span<const GTypeEntry> entries() const noexcept { return entries_; }

private:
    GTypeEntry* findEntry(const GClassInfo& descriptor) noexcept;

    std::vector<GTypeEntry> entries_;
};

}  // namespace orv
