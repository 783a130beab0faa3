#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/comparator.h"
#include "orv/containers/iterator.h"
#include "orv/containers/keyed/pair_duplicates.h"
#include "orv/containers/keyed/pair_member.h"
#include "orv/containers/keyed/propagation.h"

namespace orv {

class GArchive;
class GPtrMap;

/// How an atom has a pointer map as a field: a member that creates the map on first use with
/// its modes, duplicate rules and comparators, and routes key and value deaths and archive
/// passes between the owning atom and the map.
///
/// With `propagateFlag` set, the death of the last pair's key or value is a change of the owning
/// atom first, and a closed owner keeps that pair.
class GMapMember : public GPairMember<GPtrMap, GAtom*> {
public:
    /// A member whose map takes the two modes (without `propagate`), `duplicates` (`elements`
    /// are the values) and clones of the comparators (address order when null).
    explicit GMapMember(std::uint8_t keyMode = GMode::normal,
                        std::uint8_t valueMode = GMode::normal,
                        GPropagation propagation = GPropagation::none,
                        GPairDuplicates duplicates = GPairDuplicates::none(),
                        const GComparator* keyComparator = nullptr,
                        const GComparator* valueComparator = nullptr);
    /// As the constructor above; then, when `other` has a map, creates this member's map at
    /// once and fills it with `other`'s pairs (with notifications).
    GMapMember(const GMapMember& other, std::uint8_t keyMode, std::uint8_t valueMode,
               GPropagation propagation, GPairDuplicates duplicates,
               const GComparator* keyComparator = nullptr,
               const GComparator* valueComparator = nullptr);
    /// The positional forms of the two constructors above, kept for existing callers:
    /// `propagateFlag` is `GPropagation::toOwner`, the three flags the fields of
    /// `GPairDuplicates`.
    GMapMember(std::uint8_t keyMode, std::uint8_t valueMode, bool propagateFlag,
               bool allowDuplicateKeys = false, bool allowDuplicateValues = false,
               bool allowDuplicatePairs = false, const GComparator* keyComparator = nullptr,
               const GComparator* valueComparator = nullptr);
    GMapMember(const GMapMember& other, std::uint8_t keyMode, std::uint8_t valueMode,
               bool propagateFlag, bool allowDuplicateKeys, bool allowDuplicateValues,
               bool allowDuplicatePairs, const GComparator* keyComparator = nullptr,
               const GComparator* valueComparator = nullptr);
    ~GMapMember() override;

    /// A structural visit sees the modes, the flags and the link; any other the pairs as a map
    /// collection.
    void describe(GArchive& archive) override;

    /// A forward key-order iterator on the first pair with `key` (read its value with
    /// `GPtrMap::valueAt` or `element()`); an empty iterator without a map.
    GIterator find(const GAtom* key);

    std::uint8_t keyMode() const noexcept { return keyMode_; }
    std::uint8_t valueMode() const noexcept { return valueMode_; }
    bool propagateFlag() const noexcept { return propagateFlag_; }
    /// The rules the member's map is made with.
    GPairDuplicates duplicates() const noexcept { return duplicates_; }

protected:
    bool propagatesLoss() const noexcept override { return propagateFlag_; }
    GPtrMap* createTable() const override;

private:
    std::uint8_t keyMode_;
    std::uint8_t valueMode_;
    bool propagateFlag_;
    GPairDuplicates duplicates_;
    std::unique_ptr<GComparator> keyComparator_;
    std::unique_ptr<GComparator> valueComparator_;
};

}  // namespace orv
