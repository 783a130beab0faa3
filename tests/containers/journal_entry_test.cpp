/*
 * Exercises the entries a tree hands to its database's tracker when elements go in or out. The
 * fixture ties the tree to the database, sets its journaled flag and attaches a log to its
 * observers. Tests then change the tree and read tracker().entries, where the index follows the
 * order of the changes. An entry normally leaves the tracker when its node is freed, so tests that
 * look at entries after a removal set keepEntries first.
 */
#include "orv/containers/journal_entry.h"

#include <gtest/gtest.h>

#include "orv/containers/tree/avl_tree.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// A tree in a database whose tracker records, with its journaled flag set.
class JournalEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree = new GAvlTree();
        hold_.assign(tree);
        tree->setDatabase(&database);
        tree->setFlag(GAtomFlag::journaled);
        log.attach(tree->observers());
    }
    void TearDown() override {
        // Entries hold the tree read-only, so they go before hold_ lets go of it.
        database.tracker.entries.clear();
        hold_.assign(nullptr);
    }

    RecordingTracker& tracker() { return database.tracker; }

    TrackingDatabase database;
    OrderedAtoms atoms{6};
    NotificationLog log;
    GAvlTree* tree = nullptr;

private:
    GAtomPtr hold_{nullptr, GMode::normal};
};

TEST_F(JournalEntryTest, InsertionHandsTheTrackerAnEntryWithTheRecord) {
    tree->insertElement(atoms[0]);
    tree->insertElement(atoms[2]);
    tree->insertElement(atoms[1]);
    ASSERT_EQ(tracker().entries.size(), 3u);
    auto* entry = dynamic_cast<GContainerInsertEntry*>(tracker().entries[2].get());
    ASSERT_NE(entry, nullptr);
    // The text ends with the element and its reference neighbour. With a and c already in the
    // tree, b lands between them and is recorded relative to a.
    EXPECT_EQ(describeRecord(entry->record()), "3 b a");
    EXPECT_EQ(entry->container(), tree);
    EXPECT_EQ(entry->node(), entry->record().node);
    EXPECT_EQ(entry->referenceNode(), entry->record().referenceNode);
    EXPECT_EQ(entry->tracker(), &tracker());
    EXPECT_EQ(tree->readOnlyCount(), 3) << "each entry holds the container read-only";
}

TEST_F(JournalEntryTest, NothingIsJournaledUnlessEverythingAsks) {
    struct Case {
        bool recording;
        bool journaled;
        std::size_t entries;
    };
    // Each pass has to leave the tree and the tracker empty for the next. Removing the element
    // does both, since freeing its node also drops the entries that name it.
    for (const Case c : {Case{true, true, 1}, Case{false, true, 0}, Case{true, false, 0}}) {
        tracker().recording = c.recording;
        if (c.journaled) {
            tree->setFlag(GAtomFlag::journaled);
        } else {
            tree->clearFlag(GAtomFlag::journaled);
        }
        tree->insertElement(atoms[0]);
        EXPECT_EQ(tracker().entries.size(), c.entries);
        tree->removeElement(atoms[0]);
        EXPECT_TRUE(tracker().entries.empty());
    }
}

TEST_F(JournalEntryTest, AnEntryWhoseNodeDiesLeavesTheTracker) {
    tree->insertElement(atoms[0]);
    tree->insertElement(atoms[1]);
    ASSERT_EQ(tracker().entries.size(), 2u);
    tree->removeElement(atoms[1]);
    // Both the insertion's and the removal's entry named the freed node.
    EXPECT_EQ(tracker().entries.size(), 1u);
    // Two entries are forgotten though the list shrinks by one, because the removal adds its own
    // entry first: 2 + 1 - 2 = 1.
    EXPECT_EQ(tracker().forgotten, 2);
}

TEST_F(JournalEntryTest, KeptEntriesSettleIntoUnrecordedPositions) {
    tracker().keepEntries = true;
    tree->insertElement(atoms[0]);
    tree->insertElement(atoms[1]);
    tree->insertElement(atoms[3]);
    tree->insertElement(atoms[2]);  // after b
    tree->removeElement(atoms[1]);
    // Four insertions and one removal, all kept even though b's node is gone.
    ASSERT_EQ(tracker().entries.size(), 5u);
    auto* inserted = static_cast<GContainerEntry*>(tracker().entries[3].get());
    EXPECT_EQ(describeRecord(inserted->record()), "3 c b");
    EXPECT_EQ(inserted->referenceNode(), nullptr) << "b's node was freed";
    // Settling gives up the position that depended on b: "3 c b" becomes "6 c -", and the entry no
    // longer names a node.
    inserted->settle();
    EXPECT_EQ(describeRecord(inserted->record()), "6 c -");
    EXPECT_EQ(inserted->node(), nullptr);

    auto* first = static_cast<GContainerEntry*>(tracker().entries[0].get());
    first->settle();
    EXPECT_EQ(describeRecord(first->record()), "2 a -");
    // A settled entry can be given a new node; atoms[5] was never in the tree.
    first->retarget(atoms[5]);
    EXPECT_EQ(first->node(), atoms[5]);
}

TEST_F(JournalEntryTest, ReplayFiresTheNotificationsAgain) {
    tracker().keepEntries = true;
    tree->insertElement(atoms[0]);
    tree->insertElement(atoms[2]);
    tree->insertElement(atoms[1]);
    tree->removeNode(tree->find(atoms[2]).node());
    ASSERT_EQ(tracker().entries.size(), 4u);
    log.lines.clear();
    GJournalEntry& insertion = *tracker().entries[2];
    GJournalEntry& removal = *tracker().entries[3];
    for (GJournalEntry* entry : {&insertion, &removal}) {
        entry->beforeUndo();
        entry->undo(0);
        entry->afterUndo();
        entry->beforeRedo();
        entry->redo(0);
        entry->afterRedo();
    }
    // Undoing an insertion is reported as a removal and redoing it as an insertion; for the
    // removal entry it is the other way round. Only removals have a "before" line, so each entry
    // yields three lines.
    EXPECT_EQ(log.joined(),
              "before 4 b a\nremoved 4 b a\ninserted 3 b a\n"
              "inserted 3 c b\nbefore 4 c b\nremoved 4 c b");
    EXPECT_EQ(tracker().entries.size(), 4u) << "replays journal nothing new";
}

TEST_F(JournalEntryTest, EntriesUnlinkFromTheirChainWhenDestroyed) {
    tracker().keepEntries = true;
    tree->insertElement(atoms[0]);
    tree->insertElement(atoms[1]);
    tree->insertElement(atoms[2]);
    GJournalEntry* a = tracker().entries[0].get();
    GJournalEntry* b = tracker().entries[1].get();
    GJournalEntry* c = tracker().entries[2].get();
    a->setNext(b);
    b->setPrevious(a);
    b->setNext(c);
    c->setPrevious(b);
    // Erasing destroys b, which must join its neighbours on the way out. The pointers a and c stay
    // valid because the vector holds entries by pointer, but b must not be used from here on.
    tracker().entries.erase(tracker().entries.begin() + 1);
    EXPECT_EQ(a->next(), c);
    EXPECT_EQ(c->previous(), a);
}

TEST_F(JournalEntryTest, ABareEntryWithoutTrackerOnlyDropsItsNode) {
    GAtomPtr node(new TestAtom(), GMode::pin);
    auto entry = std::make_unique<GJournalEntry>(node.get());
    EXPECT_EQ(entry->tracker(), nullptr);
    // The entry does not keep the atom alive: clearing the one holder frees it, and the entry's
    // node turns null.
    node.assign(nullptr);
    EXPECT_EQ(entry->node(), nullptr);
}

}  // namespace
}  // namespace orv::testing
