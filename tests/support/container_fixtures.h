#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orv/containers/change_record.h"
#include "orv/containers/journal_entry.h"
#include "orv/containers/journal_tracker.h"
#include "orv/core/archive.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/observer_record.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv {
class GPtrList;
}  // namespace orv

namespace orv::testing {

/// Test atoms numbered in address order and named "a", "b", ... (then "a1", ...), pinned for
/// the life of the set so that containers may drop them freely.
class OrderedAtoms {
public:
    explicit OrderedAtoms(std::size_t count);

    TestAtom* operator[](std::size_t index) const { return atoms_[index]; }
    std::size_t size() const noexcept { return atoms_.size(); }
    /// The atoms named by the letters of `names`, in that order.
    std::vector<GAtom*> pick(const std::string& names) const;

private:
    std::vector<TestAtom*> atoms_;
    std::vector<GAtomPtr> pins_;
};

/// A reader-shaped archive of kind `kind`: hands out the given elements, one per collection
/// element, in place of what the container had (none once they run out).
class ElementReader : public GArchive {
public:
    explicit ElementReader(std::uint16_t kind, std::vector<GAtom*> elements = {})
        : GArchive(kind, GVisitMode::contents), elements_(elements.begin(), elements.end()) {}

    GArchive& visitCollectionElement(GAtomPtr& element) override;

private:
    std::deque<GAtom*> elements_;
};

/// Erases the nodes of `list` at the indices from `from` up to (not including) `to` with one
/// `eraseRange`: forwards, or backwards from `to - 1` when `backwards`.
void eraseListSlice(GPtrList& list, std::size_t from, std::size_t to, bool backwards);

/// "kind element reference" of a change record, with atom names.
std::string describeRecord(const GChangeRecord& record);

/// Writes down what the lists of an observer record fire, one line per firing:
/// "<prefix>inserted 3 c b", "<prefix>before 2 a -", "<prefix>removed 4 c b".
class NotificationLog {
public:
    void attach(GObserverRecord& record, const std::string& prefix = "");
    std::string joined() const;

    std::vector<std::string> lines;
    std::vector<std::int32_t> senders;
};

/// A change tracker that records every entry it is given; optionally marks them `keep`.
class RecordingTracker : public GJournalTracker {
public:
    bool isRecording() const override { return recording; }
    void takeEntry(std::unique_ptr<GJournalEntry> entry) override;
    void forget(GJournalEntry& entry) override;

    bool recording = true;
    bool keepEntries = false;
    std::vector<std::unique_ptr<GJournalEntry>> entries;
    int forgotten = 0;
};

/// A recording database whose current tracker is `tracker`.
class TrackingDatabase : public RecordingDatabase {
public:
    GJournalTracker* currentTracker() noexcept override { return &tracker; }
    RecordingTracker tracker;
};

}  // namespace orv::testing
