/*
 * Supplies the hash table behind a member and describes its pairs to an archive. The mode,
 * duplicate rules and cloned comparator are kept here from construction, since the table is made
 * from them only when first needed.
 */
#include "orv/containers/keyed/hash_member.h"

#include "orv/containers/keyed/detail/pair_member_impl.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/core/archive.h"

namespace orv {

// The comparator is cloned, so the caller's own may go away before the table is made.
GHashMember::GHashMember(std::uint8_t mode, GPairDuplicates duplicates,
                         const GComparator* comparator)
    : mode_(mode),
      duplicates_(duplicates),
      comparator_(comparator == nullptr ? nullptr : comparator->clone()) {}

GHashMember::GHashMember(std::uint8_t mode, bool allowDuplicateKeys, bool allowDuplicateElements,
                         bool allowDuplicatePairs, const GComparator* comparator)
    : GHashMember(mode,
                  GPairDuplicates::fromFlags(allowDuplicateKeys, allowDuplicateElements,
                                             allowDuplicatePairs),
                  comparator) {}

GHashMember::~GHashMember() = default;

void GHashMember::describe(GArchive& archive) {
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(mode_);
        archive.visitLink(containerLink());
        return;
    }
    std::uint32_t count = this->count();
    archive.beginHashCollection(mode_, count);
    // `table()` would create a missing table, so a count of 0 passes it by and the collection is
    // still opened and closed.
    if (count != 0) table()->describeElements(count, archive);
    archive.endHashCollection();
}

GHashTable* GHashMember::createTable() const {
    // `propagate` is masked out for the table only; `mode_` keeps it for `propagatesLoss`.
    return new GHashTable(withoutBits(mode_, GMode::propagate), duplicates_, comparator_.get());
}

template class GPairMember<GHashTable, std::int32_t>;

}  // namespace orv
