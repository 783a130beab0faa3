/*
 * Keeps the class versions and notes of one atom in a vector searched from the front, with each
 * entry found moved there. Reads and notes go through findEntry, which accepts an alias;
 * setVersion matches the descriptor alone. Since even plain lookups reorder the entries, a pointer
 * from find holds good only until the next call on the sequence. New values are announced by
 * beforeChange before they are written; reordering is not.
 */
#include "orv/store/type_sequence.h"

#include <new>

#include "orv/base/error.h"
#include "orv/store/detail/move_to_front.h"

namespace orv {

constinit GClassDescriptor<GTypeSequence> GTypeSequence::classDescriptor{
    "ORV",   "GTypeSequence",           "GTypeSeq", &GAtom::classDescriptor, 1,
    nullptr, GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GTypeSequence::classDescriptor);

// The alias counts one way: an entry for A with alias B answers for A and B, while an entry for B
// does not answer for A unless its own alias is A.
bool answersFor(const GTypeEntry& entry, const GClassInfo& descriptor) noexcept {
    return entry.descriptor == &descriptor || entry.descriptor->alias() == &descriptor;
}

}  // namespace

GTypeEntry* GTypeSequence::findEntry(const GClassInfo& descriptor) noexcept {
    return detail::findAndMoveToFront(
        entries_, [&](const GTypeEntry& entry) { return answersFor(entry, descriptor); });
}

void GTypeSequence::setVersion(const GClassInfo& descriptor, std::uint16_t version) {
    GTypeEntry* own = detail::findAndMoveToFront(
        entries_, [&](const GTypeEntry& entry) { return entry.descriptor == &descriptor; });
    if (own != nullptr) {
        if (own->version == version) return;
        beforeChange();
        own->version = version;
        return;
    }
    // Room first, so that a failure leaves the sequence as it was and unreported.
    try {
        entries_.reserve(entries_.size() + 1);
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    // With room reserved, the insert cannot reallocate, so the announced change does happen.
    beforeChange();
    entries_.insert(entries_.begin(), GTypeEntry{&descriptor, version, 0});
}

const GTypeEntry* GTypeSequence::find(const GClassInfo& descriptor) noexcept {
    return findEntry(descriptor);
}

std::uint16_t GTypeSequence::version(const GClassInfo& descriptor) noexcept {
    const GTypeEntry* entry = findEntry(descriptor);
    return entry == nullptr ? 0 : entry->version;
}

bool GTypeSequence::setNote(const GClassInfo& descriptor, std::int32_t value) {
    GTypeEntry* entry = findEntry(descriptor);
    if (entry == nullptr) return false;
    if (entry->note == value) return true;
    beforeChange();
    entry->note = value;
    return true;
}

std::int32_t GTypeSequence::note(const GClassInfo& descriptor) noexcept {
    const GTypeEntry* entry = findEntry(descriptor);
    return entry == nullptr ? 0 : entry->note;
}

}  // namespace orv
