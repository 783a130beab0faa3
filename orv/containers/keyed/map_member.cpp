/*
 * Gives an owning atom a pointer map that is made only when needed, and keeps the modes, rules and
 * comparator clones it is made from. Lookups go through existingTable, which may answer null,
 * while filling goes through table(), which creates the map by way of createTable. The settings
 * therefore have to be complete before the first call of table().
 */
#include "orv/containers/keyed/map_member.h"

#include "orv/containers/keyed/detail/pair_member_impl.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/archive.h"

namespace orv {

namespace {

// Null stays null, so the map itself falls back to address order.
std::unique_ptr<GComparator> cloneOrNone(const GComparator* comparator) {
    return comparator == nullptr ? nullptr : comparator->clone();
}

}  // namespace

GMapMember::GMapMember(std::uint8_t keyMode, std::uint8_t valueMode, GPropagation propagation,
                       GPairDuplicates duplicates, const GComparator* keyComparator,
                       const GComparator* valueComparator)
    : keyMode_(keyMode),
      valueMode_(valueMode),
      propagateFlag_(propagation == GPropagation::toOwner),
      duplicates_(duplicates),
      keyComparator_(cloneOrNone(keyComparator)),
      valueComparator_(cloneOrNone(valueComparator)) {}

GMapMember::GMapMember(const GMapMember& other, std::uint8_t keyMode, std::uint8_t valueMode,
                       GPropagation propagation, GPairDuplicates duplicates,
                       const GComparator* keyComparator, const GComparator* valueComparator)
    : GMapMember(keyMode, valueMode, propagation, duplicates, keyComparator, valueComparator) {
    // Asking for the existing map keeps a copy from creating one in the source; without a source
    // map this member stays without one too. The delegated constructor has already set all fields
    // that createTable reads.
    GPtrMap* source = other.existingTable();
    if (source == nullptr) return;
    source->copyTo(table());
}

GMapMember::GMapMember(std::uint8_t keyMode, std::uint8_t valueMode, bool propagateFlag,
                       bool allowDuplicateKeys, bool allowDuplicateValues, bool allowDuplicatePairs,
                       const GComparator* keyComparator, const GComparator* valueComparator)
    : GMapMember(
          keyMode, valueMode, propagationFromFlag(propagateFlag),
          GPairDuplicates::fromFlags(allowDuplicateKeys, allowDuplicateValues, allowDuplicatePairs),
          keyComparator, valueComparator) {}

GMapMember::GMapMember(const GMapMember& other, std::uint8_t keyMode, std::uint8_t valueMode,
                       bool propagateFlag, bool allowDuplicateKeys, bool allowDuplicateValues,
                       bool allowDuplicatePairs, const GComparator* keyComparator,
                       const GComparator* valueComparator)
    : GMapMember(
          other, keyMode, valueMode, propagationFromFlag(propagateFlag),
          GPairDuplicates::fromFlags(allowDuplicateKeys, allowDuplicateValues, allowDuplicatePairs),
          keyComparator, valueComparator) {}

GMapMember::~GMapMember() = default;

void GMapMember::describe(GArchive& archive) {
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(keyMode_);
        archive.visitUChar(valueMode_);
        archive.visitBool(propagateFlag_);
        archive.visitBool(duplicates_.keys);
        archive.visitBool(duplicates_.elements);
        archive.visitBool(duplicates_.pairs);
        archive.visitLink(containerLink());
        return;
    }
    // A reader may replace this local count. If it brings 3 to a member without a map, table()
    // creates an empty one and describeElements, seeing 3 against 0, builds three empty nodes to
    // fill. A count of 0 skips table(), so visiting an empty member creates no map.
    std::uint32_t count = this->count();
    archive.beginMapCollection(keyMode_, valueMode_, propagateFlag_, count);
    if (count != 0) table()->describeElements(count, archive);
    archive.endMapCollection();
}

GIterator GMapMember::find(const GAtom* key) {
    GPtrMap* existing = existingTable();
    if (existing == nullptr) return end();
    return existing->find(key);
}

// The stored modes may carry propagate, which is masked out here because propagation reaches the
// map as its own argument. The comparators are only lent: the member keeps its clones.
GPtrMap* GMapMember::createTable() const {
    return new GPtrMap(withoutBits(keyMode_, GMode::propagate),
                       withoutBits(valueMode_, GMode::propagate),
                       propagationFromFlag(propagateFlag_), duplicates_, keyComparator_.get(),
                       valueComparator_.get());
}

// The member templates are defined in pair_member_impl.h and instantiated here, where GPtrMap is a
// complete type; users of the header need only its forward declaration.
template class GPairMember<GPtrMap, GAtom*>;

}  // namespace orv
