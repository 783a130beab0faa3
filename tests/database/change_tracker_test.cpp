/*
 * Checks the change tracker, the list of atoms waiting for a commit, by driving it directly and
 * through hooks that run while it commits. Atoms enter through `changed` or `adopted`, leave
 * through `removed`, and `commit` walks the list from the front, tells the listeners and then
 * leaves the atoms flagged as journaled. The list is read back through `listed`, which compares
 * both directions of the links. Since destroying a tracker also commits, the order in which
 * trackers, atoms and captured locals go away matters throughout. The last test covers the journal
 * side, where this tracker records nothing.
 */
#include "orv/database/change_tracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/containers/journal_entry.h"
#include "orv/core/atom_database.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// The names of the atoms a tracker lists, front to back, checked against the walk back to front.
std::string listed(const GChangeTracker& tracker) {
    std::string forward;
    for (GAtom* atom = tracker.firstChanged(); atom != nullptr; atom = tracker.nextChanged(*atom))
        forward += static_cast<TestAtom*>(atom)->name;
    // Each name is inserted at the front, so a walk from the back yields the forward order; a
    // broken back link then shows up as a difference between the two strings.
    std::string backward;
    for (GAtom* atom = tracker.lastChanged(); atom != nullptr; atom = tracker.prevChanged(*atom))
        backward.insert(0, static_cast<TestAtom*>(atom)->name);
    EXPECT_EQ(forward, backward) << "the list reads the same both ways";
    return forward;
}

class ChangeTrackerTest : public AtomTest {
protected:
    /// Test atoms "a", "b", ... held by `handles`; the tracker goes before them.
    std::vector<TestAtom*> make(const std::string& names) {
        std::vector<TestAtom*> made;
        for (const char c : names) {
            TestAtom* atom = named(std::string(1, c).c_str());
            // The handle counts the atom, so it outlives the raw pointer's use in the test body.
            // Handles from several calls pile up here until TearDown, which lets a loop over cases
            // call `make` repeatedly.
            handles_.emplace_back(atom, GMode::normal);
            made.push_back(atom);
        }
        return made;
    }

    /// Makes every atom of `atoms` log its name to `log` when it hears of a commit.
    static void logCommits(const std::vector<TestAtom*>& atoms, std::string& log) {
        for (TestAtom* atom : atoms) {
            // The listener keeps a reference to the caller's `log`, and a tracker commits when
            // destroyed. A test must therefore empty or destroy the tracker before its `log` goes
            // out of scope, as the fixture's own tracker lives until TearDown.
            GNotifyList::ensure(atom->committedList(), 0).add([&log, atom](std::int32_t, void*) {
                log += atom->name;
            });
        }
    }

    std::vector<GAtomPtr> handles_;
    std::unique_ptr<GChangeTracker> tracker_ = std::make_unique<GChangeTracker>();

    void TearDown() override {
        // The tracker's destructor commits what is still listed and touches those atoms, so it has
        // to run while `handles_` keeps them alive.
        tracker_.reset();
        handles_.clear();
        AtomTest::TearDown();
    }
};

TEST_F(ChangeTrackerTest, ReportsAppendOnlyWhenTheFlagsAllowIt) {
    enum class Report { changed, adopted };
    struct Case {
        Report report;
        std::uint16_t flags;  // set before the report; inChangeList means "listed already"
        bool appended;
    };
    // The two reports differ in what stops them. `changed` is ignored for an atom that is already
    // changed, listed or dying, while `adopted` is stopped only by being listed, so an atom
    // carrying the changed flag from elsewhere still gets a place.
    const Case cases[] = {
        {Report::changed, 0, true},
        {Report::changed, GAtomFlag::changed, false},
        {Report::changed, GAtomFlag::inChangeList, false},
        {Report::changed, GAtomFlag::dying, false},
        {Report::adopted, 0, true},
        {Report::adopted, GAtomFlag::changed, true},
        {Report::adopted, GAtomFlag::inChangeList, false},
        {Report::adopted, GAtomFlag::dying, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "report " << static_cast<int>(c.report) << " flags " << c.flags);
        GChangeTracker tracker;
        TestAtom* first = make("f")[0];
        TestAtom* atom = make("x")[0];
        tracker.adopted(*first);
        if ((c.flags & GAtomFlag::inChangeList) != 0) tracker.adopted(*atom);
        // The membership flag is masked out because the flag alone, without links, would describe
        // a list that does not exist. Where a case wants it, the `adopted` call above has put the
        // atom in the list for real.
        atom->setFlag(c.flags & ~GAtomFlag::inChangeList);
        const std::string before = listed(tracker);
        if (c.report == Report::changed) tracker.changed(*atom);
        if (c.report == Report::adopted) tracker.adopted(*atom);
        EXPECT_EQ(listed(tracker), c.appended ? before + "x" : before);
        // "x" is last either because this report appended it or because it was listed beforehand.
        // For example, `changed` with only the dying flag leaves "f", so the last atom is "f" and
        // both sides are false.
        EXPECT_EQ(tracker.lastChanged() == atom, c.appended || before == "fx");
        if (tracker.lastChanged() == atom) {
            EXPECT_TRUE(atom->hasFlag(GAtomFlag::changed));
            EXPECT_TRUE(atom->hasFlag(GAtomFlag::inChangeList));
        }
        // The atom is not really dying; the flag was set by hand and comes off before the ordinary
        // removal. Both atoms then leave the list, so the local tracker's destructor has nothing
        // to commit.
        atom->clearFlag(GAtomFlag::dying);
        tracker.removed(*atom);
        tracker.removed(*first);
    }
}

TEST_F(ChangeTrackerTest, RemovedUnlinksAtEveryPlaceAndFixesTheEnds) {
    struct Case {
        const char* list;
        char removed;
        const char* expected;
    };
    const Case cases[] = {{"a", 'a', ""},     {"abc", 'a', "bc"}, {"abc", 'b', "ac"},
                          {"abc", 'c', "ab"}, {"ab", 'b', "a"},   {"abc", 'x', "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.list << " without " << c.removed);
        GChangeTracker tracker;
        TestAtom* outsider = make("x")[0];
        std::vector<TestAtom*> atoms = make(c.list);
        for (TestAtom* atom : atoms) tracker.changed(*atom);
        // Starting from the outsider covers the case that removes 'x': no listed atom matches, so
        // `removed` gets an atom that was never listed and must leave "abc" untouched.
        TestAtom* gone = outsider;
        for (TestAtom* atom : atoms)
            if (atom->name[0] == c.removed) gone = atom;
        tracker.removed(*gone);
        EXPECT_EQ(listed(tracker), c.expected);
        EXPECT_FALSE(gone->hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList));
        EXPECT_EQ(tracker.isEmpty(), std::string(c.expected).empty());
        tracker.removed(*gone);  // a second report finds it gone
        EXPECT_EQ(listed(tracker), c.expected);
    }
}

TEST_F(ChangeTrackerTest, CommitTellsEveryAtomThenEmptiesTheListAndMarksItJournaled) {
    std::vector<TestAtom*> atoms = make("abc");
    std::string log;
    logCommits(atoms, log);
    for (TestAtom* atom : atoms) tracker_->adopted(*atom);
    tracker_->commit();
    EXPECT_EQ(log, "abc");
    EXPECT_TRUE(tracker_->isEmpty());
    for (TestAtom* atom : atoms) {
        EXPECT_FALSE(atom->hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList));
        EXPECT_TRUE(atom->hasFlag(GAtomFlag::journaled));
    }
    // Commit cleared the changed flag, which would otherwise make this report a no-op. The
    // journaled flag does not stop an atom from being listed again.
    tracker_->changed(*atoms[1]);
    EXPECT_EQ(listed(*tracker_), "b") << "a committed atom is listed again by its next change";
    tracker_->removed(*atoms[1]);  // its hook logs to this test's `log`
}

TEST_F(ChangeTrackerTest, CommitHooksMayListKillOrCommit) {
    struct Case {
        const char* name;
        // What the hook of "a" does, given the atoms "a", "b", "c", "d" and the tracker.
        void (*hook)(std::vector<TestAtom*>& atoms, std::vector<GAtomPtr>& handles,
                     GChangeTracker& tracker);
        const char* heard;
        const char* journaled;
    };
    // The hooks act while the walk stands on "a". With "d" appended, the walk goes on past "c" to
    // reach it; with "b" dead, it must go from "a" to "c"; with a nested commit, "a" is still
    // heard just once. In the third case "a" is heard but dies afterwards, so it is missing from
    // the journaled names.
    const Case cases[] = {
        {"a change joins the end and is heard in the same commit",
         [](std::vector<TestAtom*>& atoms, std::vector<GAtomPtr>&, GChangeTracker& tracker) {
             tracker.changed(*atoms[3]);
         },
         "abcd", "abcd"},
        {"the next atom dies and is passed over",
         [](std::vector<TestAtom*>& atoms, std::vector<GAtomPtr>& handles, GChangeTracker&) {
             EXPECT_TRUE(atoms[1]->hasFlag(GAtomFlag::inChangeList));
             handles[1].assign(nullptr);
         },
         "ac", "ac"},
        {"the hook's own atom loses its last handle and lives until its hook is over",
         [](std::vector<TestAtom*>& atoms, std::vector<GAtomPtr>& handles, GChangeTracker&) {
             handles[0].assign(nullptr);
             EXPECT_EQ(atoms[0]->accessCount(), 1) << "only the commit's pin";
         },
         "abc", "bc"},
        {"a nested commit ends the outer walk",
         [](std::vector<TestAtom*>&, std::vector<GAtomPtr>&, GChangeTracker& tracker) {
             tracker.commit();
         },
         "abc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GChangeTracker tracker;
        std::vector<GAtomPtr> handles;
        std::vector<TestAtom*> atoms;
        for (const char* name : {"a", "b", "c", "d"}) {
            atoms.push_back(named(name));
            handles.emplace_back(atoms.back(), GMode::normal);
        }
        // The dying atom must leave the list as a database would make it.
        struct Leave : GAtomDatabase {
            GChangeTracker* tracker;
            void adopted(GAtom&) override {}
            void changed(GAtom&) override {}
            void removed(GAtom& atom) override { tracker->removed(atom); }
        } leave;
        leave.tracker = &tracker;
        // This database ignores adoption and change reports, so joining it lists nothing. The
        // tracker holds exactly the three atoms reported below, and "d" stays out unless a hook
        // reports it.
        for (TestAtom* atom : atoms) atom->setDatabase(&leave);
        std::string heard;
        for (std::size_t i = 0; i < 3; ++i) tracker.changed(*atoms[i]);
        // Keeps the action of "a" to one run, so that a hook which commits again cannot recurse
        // without end if "a" is told a second time.
        bool once = false;
        for (TestAtom* atom : atoms) {
            GNotifyList::ensure(atom->committedList(), 0).add([&, atom](std::int32_t, void*) {
                heard += atom->name;
                if (atom == atoms[0] && !once) {
                    once = true;
                    c.hook(atoms, handles, tracker);
                }
            });
        }
        tracker.commit();
        EXPECT_EQ(heard, c.heard);
        EXPECT_TRUE(tracker.isEmpty());
        std::string journaled;
        // The handle is tested before the raw pointer is used, because an atom killed by a hook
        // leaves a dangling pointer in `atoms` while its handle is null.
        for (std::size_t i = 0; i < atoms.size(); ++i)
            if (handles[i] && atoms[i]->hasFlag(GAtomFlag::journaled)) journaled += atoms[i]->name;
        EXPECT_EQ(journaled, c.journaled);
        // `leave` was declared after `handles` and would be destroyed first. Dropping the atoms
        // here lets them report their removal while it still exists.
        handles.clear();
    }
}

TEST_F(ChangeTrackerTest, AThrowingHookLeavesTheListAsItWas) {
    std::vector<TestAtom*> atoms = make("abc");
    std::string log;
    logCommits(atoms, log);
    // Added after the logging listener of "b", so "b" is logged before the exception and the
    // expected log is "ab", with "c" not reached.
    GNotifyList::ensure(atoms[1]->committedList(), 0).add([](std::int32_t, void*) {
        throw std::runtime_error("hook");
    });
    for (TestAtom* atom : atoms) tracker_->changed(*atom);
    EXPECT_THROW(tracker_->commit(), std::runtime_error);
    EXPECT_EQ(log, "ab");
    EXPECT_EQ(listed(*tracker_), "abc");
    // "a" had already been told when "b" threw, yet it is not journaled and is still listed. Flags
    // and links change only once the walk has succeeded, so a later commit tells "a" again.
    EXPECT_FALSE(atoms[0]->hasFlag(GAtomFlag::journaled));

    log.clear();
    tracker_.reset();  // destruction commits and passes over the throwing hook
    EXPECT_EQ(log, "abc");
    for (TestAtom* atom : atoms) {
        EXPECT_TRUE(atom->hasFlag(GAtomFlag::journaled));
        EXPECT_FALSE(atom->hasFlag(GAtomFlag::inChangeList));
    }
}

TEST_F(ChangeTrackerTest, AnyTrackerUnlinksAnAtomAnotherOneListed) {
    GChangeTracker other;
    std::vector<TestAtom*> atoms = make("abc");
    for (TestAtom* atom : atoms) tracker_->changed(*atom);
    // Taking the front and then the back through a tracker that does not own the list forces both
    // end pointers of the owner to move. Afterwards "b" must be its first and its last atom, and
    // `unlistDying` then empties the list without being given any tracker.
    other.removed(*atoms[0]);
    other.removed(*atoms[2]);
    EXPECT_EQ(listed(*tracker_), "b") << "the owner's ends follow";
    EXPECT_TRUE(other.isEmpty());
    GChangeTracker::unlistDying(*atoms[1]);
    EXPECT_TRUE(tracker_->isEmpty());
    EXPECT_FALSE(atoms[1]->hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList));
}

/// Records its own destruction.
class SpyEntry : public GJournalEntry {
public:
    explicit SpyEntry(bool* destroyed) : GJournalEntry(nullptr), destroyed_(destroyed) {}
    ~SpyEntry() override { *destroyed_ = true; }

private:
    // Not owned: the bool must outlive the entry, since the destructor writes through this
    // pointer.
    bool* destroyed_;
};

TEST_F(ChangeTrackerTest, AsAJournalTrackerItNeverRecordsAndKeepsNoEntry) {
    EXPECT_FALSE(tracker_->isRecording());
    bool taken = false;
    tracker_->takeEntry(std::make_unique<SpyEntry>(&taken));
    EXPECT_TRUE(taken) << "an entry handed over anyway is destroyed at once";
    bool forgotten = false;
    // The entry stays owned here, so `forget` may only take a reference to it; deleting it there
    // would lead to a second deletion when `entry` goes out of scope.
    auto entry = std::make_unique<SpyEntry>(&forgotten);
    tracker_->forget(*entry);
    EXPECT_FALSE(forgotten) << "forgetting leaves the entry to destroy itself";
    EXPECT_EQ(tracker_->database(), nullptr);
}

}  // namespace
}  // namespace orv::testing
