#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/comparator.h"
#include "orv/containers/iterator.h"
#include "orv/containers/keyed/pair_duplicates.h"
#include "orv/containers/keyed/pair_member.h"

namespace orv {

class GArchive;
class GHashTable;

/// How an atom has a hash table as a field: a member that creates the table on first use with
/// its mode, duplicate rules and comparator, and routes element deaths and archive passes
/// between the owning atom and the table.
///
/// A mode with `propagate` keeps the last pair when its element's death leaves the owning atom
/// closed; the table itself never gets `propagate`.
class GHashMember : public GPairMember<GHashTable, std::int32_t> {
public:
    /// A member whose table takes `mode` (without `propagate`), `duplicates` and a clone of
    /// `comparator` (address order when null).
    explicit GHashMember(std::uint8_t mode = GMode::normal,
                         GPairDuplicates duplicates = GPairDuplicates::none(),
                         const GComparator* comparator = nullptr);
    /// The positional form of the constructor above, kept for existing callers: the three
    /// flags are the fields of `GPairDuplicates`.
    GHashMember(std::uint8_t mode, bool allowDuplicateKeys, bool allowDuplicateElements = false,
                bool allowDuplicatePairs = false, const GComparator* comparator = nullptr);
    ~GHashMember() override;

    /// A structural visit sees the mode and the link; any other the pairs as a hash collection.
    void describe(GArchive& archive) override;

    std::uint8_t mode() const noexcept { return mode_; }
    /// The rules the member's table is made with.
    GPairDuplicates duplicates() const noexcept { return duplicates_; }

protected:
    bool propagatesLoss() const noexcept override { return (mode_ & GMode::propagate) != 0; }
    GHashTable* createTable() const override;

private:
    std::uint8_t mode_;
    GPairDuplicates duplicates_;
    std::unique_ptr<GComparator> comparator_;
};

}  // namespace orv
