/*
 * Gives an atom a pointer list that is built on the first insertion and counted as empty until
 * then. Insertions go straight to the list, which decides on position and duplicates, while
 * clearing and counting never create one.
 */
#include "containers/list_member.h"

#include "containers/ptr_list.h"
#include "store/archive.h"

namespace orv {

void GListMember::describe(GArchive& archive) {
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(mode_);
        archive.visitLink(containerLink());
        return;
    }
    std::uint32_t count = this->count();
    archive.beginCollection(mode_, count);
    // An empty member skips this call, so describing it does not build a list.
    if (count != 0) list()->describeElements(count, archive);
    archive.endCollection();
}

GPtrList* GListMember::list() {
    if (GPtrList* existing = existingList()) return existing;
    auto* created = new GPtrList(withoutBits(mode_, GMode::propagate));
    // Taken at once, so a failure of what follows cannot leak it.
    GAtomPtr hold(created, GMode::pin);
    attach(created);
    return created;
}

GPtrList* GListMember::existingList() const noexcept {
    return static_cast<GPtrList*>(linkedContainer());
}

void GListMember::setMode(std::uint8_t mode) {
    // The list gets the mode without propagate, as it does on creation in list(). The member keeps
    // the full mode, and a list made later takes its mode from there.
    if (GPtrList* existing = existingList())
        existing->setElementMode(withoutBits(mode, GMode::propagate));
    mode_ = mode;
}

void GListMember::clear() {
    if (GPtrList* existing = existingList()) existing->clear();
}

std::uint32_t GListMember::count() const noexcept {
    GPtrList* existing = existingList();
    return existing == nullptr ? 0 : existing->count();
}

bool GListMember::insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                           std::int32_t argument) {
    // The list is created before the arguments are looked at, so even a refused insertion can
    // leave an empty list behind.
    return list()->insertAt(result, element, where, argument);
}

bool GListMember::insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                           GListNode* reference) {
    return list()->insertAt(result, element, where, reference);
}

}  // namespace orv
