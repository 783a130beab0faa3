/*
 * Supplies the container tests with predictable atoms, range erasure on lists, and recorders for
 * what containers report. The atoms are sorted by address and then named, so expected orders can
 * be written as letters. NotificationLog turns fired change records into text lines,
 * RecordingTracker owns the journal entries handed to it, and ElementReader feeds prepared
 * elements to a container that visits its collection through an archive.
 */
#include "tests/support/container_fixtures.h"

#include <algorithm>
#include <functional>

#include "orv/containers/list/list_algorithm.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/ptr_list.h"
#include "tests/support/recording_archive.h"

namespace orv::testing {

OrderedAtoms::OrderedAtoms(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        auto* atom = new TestAtom();
        pins_.emplace_back(atom, GMode::pin);
        atoms_.push_back(atom);
    }
    // Names are given only after sorting, so that alphabetical order is address order for the
    // first 26 atoms. std::less gives a total order even for pointers to unrelated objects.
    std::sort(atoms_.begin(), atoms_.end(), std::less<TestAtom*>());
    for (std::size_t i = 0; i < count; ++i) {
        // Index 0 becomes "a", 26 becomes "a1", and 53 becomes "b2" (53 % 26 = 1, 53 / 26 = 2).
        std::string name(1, static_cast<char>('a' + i % 26));
        if (i >= 26) name += std::to_string(i / 26);
        atoms_[i]->name = name;
    }
}

// Each letter is used directly as an index, without a check: it must lie in 'a' to 'z' and below
// the number of atoms made.
std::vector<GAtom*> OrderedAtoms::pick(const std::string& names) const {
    std::vector<GAtom*> result;
    for (const char letter : names)
        result.push_back(atoms_[static_cast<std::size_t>(letter - 'a')]);
    return result;
}

void eraseListSlice(GPtrList& list, std::size_t from, std::size_t to, bool backwards) {
    auto nodeAt = [&list](std::size_t index) {
        return GListAlgorithm::nodeAt(list, static_cast<std::uint32_t>(index));
    };
    // Left as default-constructed, this stands for running to the end of the list in the direction
    // of the walk.
    GListIterator end;
    if (backwards) {
        // An empty slice has no last node to start from, and with to at 0 the index to - 1 would
        // wrap around.
        if (to == from) return;
        // For from 1 and to 4 the walk starts at node 3 and stops before node 0, erasing 3, 2 and
        // 1.
        GListIterator first(&list, nodeAt(to - 1), true);
        if (from > 0) end = GListIterator(&list, nodeAt(from - 1));
        list.eraseRange(first, end);
        return;
    }
    GListIterator first(&list, nodeAt(from));
    if (to < list.count()) end = GListIterator(&list, nodeAt(to));
    list.eraseRange(first, end);
}

std::string describeRecord(const GChangeRecord& record) {
    return std::to_string(static_cast<int>(record.kind)) + " " + atomName(record.element) + " " +
           atomName(record.referenceElement);
}

void NotificationLog::attach(GObserverRecord& record, const std::string& prefix) {
    struct Named {
        GObserverRecord::List list;
        const char* name;
    };
    for (const Named named : {Named{GObserverRecord::List::inserted, "inserted"},
                              Named{GObserverRecord::List::beforeRemoval, "before"},
                              Named{GObserverRecord::List::removed, "removed"}}) {
        GNotifyList& list = GNotifyList::ensure(record.list(named.list), 0);
        const std::string label = prefix + named.name + " ";
        // The callback captures this log by address, so the log must stay in place for as long as
        // the record can fire.
        list.add([this, label](std::int32_t sender, void* argument) {
            lines.push_back(label + describeRecord(*static_cast<GChangeRecord*>(argument)));
            senders.push_back(sender);
        });
    }
}

std::string NotificationLog::joined() const {
    return joinLines(lines);
}

void RecordingTracker::takeEntry(std::unique_ptr<GJournalEntry> entry) {
    if (keepEntries) entry->setKeep(true);
    entries.push_back(std::move(entry));
}

void RecordingTracker::forget(GJournalEntry& entry) {
    // Counts every call, even when the entry is not among those held.
    ++forgotten;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->get() != &entry) continue;
        // The entry destroys itself once this returns.
        static_cast<void>(it->release());
        entries.erase(it);
        return;
    }
}

// Once the elements run out, null is assigned, so the container's old element is replaced in
// either case.
GArchive& ElementReader::visitCollectionElement(GAtomPtr& element) {
    GAtom* next = nullptr;
    if (!elements_.empty()) {
        next = elements_.front();
        elements_.pop_front();
    }
    element.assign(next);
    return *this;
}

}  // namespace orv::testing
