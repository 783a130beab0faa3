/*
 * Puts a pointer list behind an atom's field. `list` and the insertions create it on demand, while
 * `clear`, `setMode` and `count` touch only a list that already exists.
 */
#include "orv/containers/list/list_member.h"

#include "orv/containers/list/ptr_list.h"
#include "orv/core/archive.h"

namespace orv {

void GListMember::describe(GArchive& archive) {
    describeCollection(archive, mode_);
}

GPtrList* GListMember::list() {
    return static_cast<GPtrList*>(ensureContainer());
}

GContainer* GListMember::newContainer() const {
    return new GPtrList(withoutBits(mode_, GMode::propagate));
}

GPtrList* GListMember::existingList() const noexcept {
    return static_cast<GPtrList*>(linkedContainer());
}

void GListMember::setMode(std::uint8_t mode) {
    if (GPtrList* existing = existingList())
        existing->setElementMode(withoutBits(mode, GMode::propagate));
    // Stored last: should the list throw, the member keeps its old mode.
    mode_ = mode;
}

void GListMember::clear() {
    if (GPtrList* existing = existingList()) existing->clear();
}

std::uint32_t GListMember::count() const noexcept {
    GPtrList* existing = existingList();
    return existing == nullptr ? 0 : existing->count();
}

// The list is created before the insertion is tried, so even one that fails can leave a new, empty
// list behind.
bool GListMember::insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                           std::int32_t argument) {
    return list()->insertAt(result, element, where, argument);
}

bool GListMember::insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                           GListNode* reference) {
    return list()->insertAt(result, element, where, reference);
}

}  // namespace orv
