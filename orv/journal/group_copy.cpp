#include "orv/journal/group_copy.h"

#include <cstdint>

#include "orv/base/error.h"
#include "orv/containers/iterator.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_array.h"
#include "orv/graph/atom_closure.h"
#include "orv/graph/closure_archive.h"
#include "orv/graph/swizzle_archive.h"
#include "orv/graph/unswizzle_archive.h"
#include "orv/journal/value_journal.h"

namespace orv {

namespace {

// Numbers the copies' references to sources, and empties those that leave the group: a copy
// must not share an atom outside its group with its source.
class GroupSwizzle final : public GSwizzleArchive {
public:
    explicit GroupSwizzle(const GAtomClosure& group) noexcept
        : GSwizzleArchive(group), group_(group) {}

    GArchive& visitHandle(GAtomPtr& handle) override {
        if (handle.holdsAtom() && !group_.contains(handle.get())) {
            handle.assign(nullptr);
            return *this;
        }
        return GSwizzleArchive::visitHandle(handle);
    }
    GArchive& visitLink(GAtomLink& link) override {
        if (link.holdsAtom() && !group_.contains(link.get())) {
            link.assign(nullptr);
            return *this;
        }
        return GSwizzleArchive::visitLink(link);
    }
    GArchive& visitPointer(GAtom*& pointer) override {
        if (pointer != nullptr && !group_.contains(pointer)) {
            pointer = nullptr;
            return *this;
        }
        return GSwizzleArchive::visitPointer(pointer);
    }

private:
    const GAtomClosure& group_;
};

// Lets go of the copies front to back: a copy that only its predecessor holds then dies while
// the array still holds the next one, so no death runs down a chain of copies.
class ReleaseInOrder {
public:
    explicit ReleaseInOrder(GHandleArray& array) noexcept : array_(array) {}
    ~ReleaseInOrder() {
        for (GAtomPtr& entry : array_) entry.assign(nullptr);
    }

private:
    GHandleArray& array_;
};

GAtom* newInstanceLike(const GAtom& source) {
    GAtom* made = source.classInfo()->CreateInstance();
    if (made == nullptr) throwInsufficientMemory();
    return made;
}

// A new instance of each source, in `made`, given the source's values and numbered in
// `records` at the source's place.
void copyEach(const GAtomClosure& sources, GHandleArray& made, GAtomClosure& records) {
    GValueJournal journal;
    for (std::uint32_t i = 0; i < sources.size(); ++i) {
        GAtom* source = sources.at(i);
        GAtom* instance = newInstanceLike(*source);
        // Held at once, so that a failure while it opens cannot leak it.
        GAtomPtr hold(instance, GMode::pin);
        made[i].assign(instance);
        journal.copyState(*source, *instance);
        records.insert(instance);
    }
}

// Empties every reference of the copies: copies that refer to each other in cycles would
// otherwise never die. Whatever fails here leaves a copy alive, never a reference broken.
void dropReferences(GHandleArray& made) noexcept {
    try {
        const GAtomClosure none;
        GroupSwizzle drop(none);
        for (GAtomPtr& copy : made) {
            if (copy.get() != nullptr) drop.swizzle(*copy);
        }
    } catch (...) {
    }
}

// Copies of a failed group copy may hold numbers: they become copies again before every
// reference goes.
void discard(GHandleArray& made, GUnswizzleArchive& restore) noexcept {
    try {
        for (GAtomPtr& copy : made) {
            if (copy.get() != nullptr) restore.restore(*copy);
        }
    } catch (...) {
    }
    dropReferences(made);
}

}  // namespace

void copyGroup(GPtrSet& sources, GHandleArray& copies) {
    GAtomClosure group;
    for (GAvlTreeNode* node = sources.first(); node != nullptr; node = node->next())
        group.insert(node->element().get());
    copyGroup(group, copies);
}

void copyGroup(const GAtomClosure& sources, GHandleArray& copies) {
    const std::uint32_t count = sources.size();
    GHandleArray made(count, GMode::normal);
    ReleaseInOrder release(made);
    // The copies, numbered as their sources, so that the numbers become copies again.
    GAtomClosure records;
    GUnswizzleArchive restore(records);
    try {
        copyEach(sources, made, records);
        GroupSwizzle swizzle(sources);
        for (GAtomPtr& copy : made) swizzle.swizzle(*copy);
        for (GAtomPtr& copy : made) restore.restore(*copy);
        copies.assignFrom(made);
    } catch (...) {
        discard(made, restore);
        throw;
    }
}

namespace {

GPtrSet* setOf(GSetMember& member) {
    return member.set();
}
GPtrSet* setOf(GPtrSet& set) noexcept {
    return &set;
}

template <class Set>
void copyElementsInto(Set& source, Set& target) {
    const std::uint32_t count = source.count();
    GHandleArray copies(0, GMode::normal);
    ReleaseInOrder release(copies);
    if (count != 0) {
        GClosureArchive closure;
        closure.collect(source.begin(), GIterator());
        copyGroup(closure.result(), copies);
    }
    // The copies go in behind the old elements, which leave only once every copy is in: a
    // failed insertion takes the copies out again and leaves the old elements where they were.
    const std::uint32_t kept = target.count();
    std::uint32_t inserted = 0;
    try {
        for (; inserted < count; ++inserted) {
            GIterator position;
            target.insertAt(position, copies[inserted].get(), GInsertPosition::appendIfAbsent);
        }
    } catch (...) {
        try {
            for (std::uint32_t i = 0; i < inserted; ++i)
                setOf(target)->removeElement(copies[i].get());
        } catch (...) {
        }
        dropReferences(copies);
        throw;
    }
    for (std::uint32_t i = 0; i < kept; ++i) setOf(target)->removeElement(target.begin().element());
}

}  // namespace

void copySetInto(GSetMember& source, GSetMember& target) {
    copyElementsInto(source, target);
}

void copySetInto(GPtrSet& source, GPtrSet& target) {
    copyElementsInto(source, target);
}

}  // namespace orv
