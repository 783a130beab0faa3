/*
 * Keeps, per namespace, the version to write each class descriptor with, and picks from the
 * descriptors registered for one class the one to write. Setters and lookups share one table
 * searched from the front, and each hit moves to the front, so even a read reorders it. Setters
 * finish what may run out of memory before they call `beforeChange`, and skip that call when the
 * value stays the same.
 */
#include "orv/store/stream_format.h"

#include <new>
#include <utility>

#include "orv/base/error.h"
#include "orv/store/detail/move_to_front.h"

namespace orv {

constinit GClassDescriptor<GStreamFormat> GStreamFormat::classDescriptor{
    "ORV",   "GStreamFormat",           "GStrFormat", &GAtom::classDescriptor, 1,
    nullptr, GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GStreamFormat::classDescriptor);
}  // namespace

// The pointer refers into `classTable_`, so use it before the next lookup or insertion, which may
// put another namespace in its place.
GNamespaceEntry* GStreamFormat::findNamespace(const GClassInfo& descriptor) noexcept {
    return detail::findAndMoveToFront(classTable_, [&](const GNamespaceEntry& entry) {
        return equalsIgnoringAsciiCase(entry.nameSpace, descriptor.namespaceName());
    });
}

void GStreamFormat::setClassVersion(const GClassInfo& descriptor, std::uint16_t version) {
    GNamespaceEntry* nameSpace = findNamespace(descriptor);
    if (nameSpace == nullptr) {
        // Built whole before the table takes it, so a failure leaves the table as it was.
        GNamespaceEntry added;
        try {
            added.nameSpace = descriptor.spelledNamespaceName();
            added.classes.push_back(GClassVersionEntry{&descriptor, version});
            // With the room reserved here, the insertion below only moves entries and cannot run
            // out of memory after `beforeChange`.
            classTable_.reserve(classTable_.size() + 1);
        } catch (const std::bad_alloc&) {
            throwInsufficientMemory();
        }
        beforeChange();
        classTable_.insert(classTable_.begin(), std::move(added));
        return;
    }
    std::vector<GClassVersionEntry>& classes = nameSpace->classes;
    // Entries match by descriptor address, so two descriptors of the same class keep separate
    // versions.
    if (GClassVersionEntry* entry = detail::findAndMoveToFront(
            classes, [&](const GClassVersionEntry& e) { return e.descriptor == &descriptor; })) {
        if (entry->version == version) return;
        beforeChange();
        // Version 0 does not remove the entry; it stays in the list and reads as not listed.
        entry->version = version;
        return;
    }
    try {
        classes.reserve(classes.size() + 1);
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    beforeChange();
    classes.insert(classes.begin(), GClassVersionEntry{&descriptor, version});
}

std::uint16_t GStreamFormat::classVersion(const GClassInfo& descriptor) noexcept {
    GNamespaceEntry* nameSpace = findNamespace(descriptor);
    if (nameSpace == nullptr) return 0;
    const GClassVersionEntry* entry = detail::findAndMoveToFront(
        nameSpace->classes,
        [&](const GClassVersionEntry& e) { return e.descriptor == &descriptor; });
    return entry == nullptr ? 0 : entry->version;
}

const GClassInfo* GStreamFormat::map(const GClassInfo* descriptor) noexcept {
    if (descriptor == nullptr) return nullptr;
    const GClassInfo* best = descriptor;
    std::uint16_t bestVersion = classVersion(*descriptor);
    if (const GClassInfoList* list = descriptor->RegistrationList()) {
        // With `descriptor` at 2 and two others both at 3, the newer replaces it (3 > 2) and the
        // older does not (3 > 3 fails).
        for (const GClassInfo* other = list->newest(); other != nullptr; other = other->next()) {
            if (other == descriptor) continue;
            const std::uint16_t version = classVersion(*other);
            // Strictly greater: the descriptor asked about, then the newer one, keeps a tie.
            if (version > bestVersion) {
                best = other;
                bestVersion = version;
            }
        }
    }
    // Zero here means no candidate had a version, and `best` is still `descriptor`.
    return bestVersion == 0 ? nullptr : best;
}

void GStreamFormat::setName(std::string_view name) {
    if (name == name_) return;
    std::string copy;
    try {
        copy.assign(name);
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    beforeChange();
    // Swapping cannot fail, so the name is either the old one or the whole new one.
    name_.swap(copy);
}

void GStreamFormat::setFormatVersion(std::uint16_t version) {
    if (version == formatVersion_) return;
    beforeChange();
    formatVersion_ = version;
}

}  // namespace orv
