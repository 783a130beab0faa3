/*
 * Makes a hash table from stored settings when the first element arrives, and answers for an empty
 * table until then. The duplicate rules and the comparator wait in the member and are handed over
 * when table() builds the container. Counting and iterating use existingTable() and create
 * nothing.
 */
#include "containers/hash_member.h"

#include "containers/hash_table.h"
#include "store/archive.h"

namespace orv {

// The comparator is cloned, so the caller may destroy its own afterwards; null stays null and is
// passed on as such.
GHashMember::GHashMember(std::uint8_t mode, bool allowDuplicateKeys, bool allowDuplicateElements,
                         bool allowDuplicatePairs, const GComparator* comparator)
    : mode_(mode),
      allowDuplicateKeys_(allowDuplicateKeys),
      allowDuplicateElements_(allowDuplicateElements),
      allowDuplicatePairs_(allowDuplicatePairs),
      comparator_(comparator == nullptr ? nullptr : comparator->clone()) {}

GHashMember::~GHashMember() = default;

void GHashMember::describe(GArchive& archive) {
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(mode_);
        archive.visitLink(containerLink());
        return;
    }
    std::uint32_t count = this->count();
    archive.beginHashCollection(mode_, count);
    if (count != 0) table()->describeElements(count, archive);
    archive.endHashCollection();
}

GHashTable* GHashMember::table() {
    if (GHashTable* existing = existingTable()) return existing;
    auto* created =
        new GHashTable(withoutBits(mode_, GMode::propagate), allowDuplicateKeys_,
                       allowDuplicateElements_, allowDuplicatePairs_, comparator_.get());
    // Taken at once, so a failure of what follows cannot leak it.
    GAtomPtr hold(created, GMode::pin);
    attach(created);
    return created;
}

GHashTable* GHashMember::existingTable() const noexcept {
    return static_cast<GHashTable*>(linkedContainer());
}

GInsertResult GHashMember::insertElement(std::int32_t key, GAtom* element) {
    // Key 0 and a null element are refused before table() runs, so neither creates a table. The
    // answer carries the end iterator.
    if (key == 0 || element == nullptr) {
        GInsertResult refused;
        refused.iterator = end();
        return refused;
    }
    return table()->insertElement(key, element);
}

// Without a table this equals end(), so a loop from begin to end runs zero times.
GIterator GHashMember::begin() {
    GHashTable* existing = existingTable();
    if (existing == nullptr) return end();
    return existing->begin();
}

GIterator GHashMember::end() const {
    return GHashTable::endIterator();
}

std::uint32_t GHashMember::count() const noexcept {
    GHashTable* existing = existingTable();
    return existing == nullptr ? 0 : existing->count();
}

}  // namespace orv
