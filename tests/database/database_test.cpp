/*
 * Checks a database together with its root molecule, its change tracker and the atoms it adopts.
 * Adding an atom makes it a member of the root and spreads adoption through counted handles;
 * adopted atoms report changes to the tracker in force, which is the database's own unless an
 * override record redirects it. Other tests replace or release the root, describe the header at
 * different format levels, destroy the database before its atoms and share its mutex between
 * threads. Because destruction commits, logs and override records have to be arranged around the
 * database's lifetime. The last test compares both trackers with a simple model over random steps.
 */
#include "orv/database/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orv/containers/iterator.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/database_header.h"
#include "orv/database/molecule.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// The test atoms a tracker lists, front to back; atoms of other classes (the root molecule,
/// sets and their nodes) are left out.
std::vector<GAtom*> listedTestAtoms(const GChangeTracker& tracker) {
    std::vector<GAtom*> atoms;
    for (GAtom* atom = tracker.firstChanged(); atom != nullptr; atom = tracker.nextChanged(*atom))
        if (dynamic_cast<TestAtom*>(atom) != nullptr) atoms.push_back(atom);
    return atoms;
}

// Compares addresses only, so unlike `listedTestAtoms` it also finds the root molecule and the
// member set. `wanted` itself is not dereferenced, and a null pointer is simply not found.
bool isListed(const GChangeTracker& tracker, const GAtom* wanted) {
    for (GAtom* atom = tracker.firstChanged(); atom != nullptr; atom = tracker.nextChanged(*atom))
        if (atom == wanted) return true;
    return false;
}

/// Makes `atom` write "committed <name>" to `log` when it hears of a commit.
void logCommits(TestAtom& atom, std::vector<std::string>& log) {
    // The listener sits in the atom's own list but refers to the caller's `log`, which must
    // outlive the database, because destroying the database commits and writes to it.
    GNotifyList::ensure(atom.committedList(), 0).add([&log, &atom](std::int32_t, void*) {
        log.push_back("committed " + atom.name);
    });
}

class DatabaseTest : public AtomTest {};

TEST_F(DatabaseTest, ANewDatabaseIsEmptyWithItsRootAdoptedAndTracked) {
    GDatabase db;
    EXPECT_TRUE(db.isEmpty());
    GMolecule* root = db.rootMolecule();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->stamp(), 1);
    EXPECT_TRUE(root->hasFlag(GAtomFlag::opened));
    EXPECT_EQ(root->database(), &db);
    EXPECT_EQ(GDatabase::of(*root), &db);
    ASSERT_NE(db.tracker(), nullptr);
    EXPECT_EQ(db.tracker()->database(), &db);
    EXPECT_EQ(db.currentTracker(), db.tracker());
    EXPECT_EQ(db.atomDatabase()->currentTracker(), db.tracker());
    // First and last being the same atom shows that the root is the only one listed; the member
    // set is not in the list until something is added.
    EXPECT_EQ(db.tracker()->firstChanged(), root);
    EXPECT_EQ(db.tracker()->lastChanged(), root);
    EXPECT_TRUE(root->hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList));
    EXPECT_EQ(db.trackerOverride(), nullptr);
    // The database has no member set of its own: `members` hands out the root's, so replacing or
    // releasing the root changes what earlier references to it mean.
    EXPECT_EQ(&db.members(), &root->members());
}

TEST_F(DatabaseTest, AddAdoptsTheAtomAndWhatItHoldsAndTracksThem) {
    GDatabase db;
    auto* atom = named("a");
    auto* child = named("c");
    auto* grandchild = named("g");
    auto* listener = named("l");
    GAtomPtr hold(atom, GMode::normal);
    // A ring-only handle does not count, so without this handle nothing would keep the listener
    // alive once `atom` refers to it.
    GAtomPtr holdListener(listener, GMode::normal);
    atom->handle.assign(child);
    child->link.assign(grandchild);
    // The mode is set before the assignment so that the listener is never counted through this
    // handle, which is what keeps adoption from spreading to it.
    atom->member.handle.setMode(GMode::ringOnly);
    atom->member.handle.assign(listener);

    db.add(nullptr);
    EXPECT_TRUE(db.isEmpty());
    db.add(atom);
    EXPECT_FALSE(db.isEmpty());
    EXPECT_TRUE(db.members().contains(atom));
    for (GAtom* adopted :
         {static_cast<GAtom*>(atom), static_cast<GAtom*>(child), static_cast<GAtom*>(grandchild)}) {
        SCOPED_TRACE(atomName(adopted));
        EXPECT_EQ(adopted->database(), &db);
        EXPECT_EQ(GDatabase::of(*adopted), &db);
        EXPECT_TRUE(adopted->hasFlag(GAtomFlag::changed));
        EXPECT_TRUE(adopted->hasFlag(GAtomFlag::inChangeList));
    }
    // Adoption goes depth first: "a" leads to "c" and "c" to "g", and each is listed on the way
    // back, giving "g", "c", "a".
    EXPECT_EQ(atomNames(listedTestAtoms(*db.tracker())), "gca")
        << "each atom is listed after what it reaches";
    EXPECT_EQ(listener->database(), nullptr) << "an uncounted reference adopts nothing";
    EXPECT_TRUE(isListed(*db.tracker(), db.members().existingContainer()))
        << "the member set joined too";
    // The root was listed when the database was built, and later arrivals are appended behind it.
    EXPECT_EQ(db.tracker()->firstChanged(), db.rootMolecule());
}

TEST_F(DatabaseTest, EndTrackingCommitsEveryListedAtomAndStopsRecording) {
    GDatabase db;
    std::vector<std::string> log;
    GAtomPtr a = makeAtom("a");
    GAtomPtr b = makeAtom("b");
    logCommits(as(a), log);
    logCommits(as(b), log);
    db.add(a.get());
    db.add(b.get());
    // The list is copied now because `endTracking` takes the tracker away and unlinks the atoms.
    // Besides "a" and "b" the copy holds the root and whatever the member set listed, so the flags
    // below are checked on all of them.
    std::vector<GAtom*> listed;
    for (GAtom* atom = db.tracker()->firstChanged(); atom != nullptr;
         atom = db.tracker()->nextChanged(*atom))
        listed.push_back(atom);

    db.endTracking();
    EXPECT_EQ(log, (std::vector<std::string>{"committed a", "committed b"}));
    EXPECT_EQ(db.tracker(), nullptr);
    EXPECT_EQ(db.currentTracker(), nullptr);
    EXPECT_EQ(db.atomDatabase()->currentTracker(), nullptr);
    for (GAtom* atom : listed) {
        EXPECT_FALSE(atom->hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList));
        EXPECT_TRUE(atom->hasFlag(GAtomFlag::journaled));
    }
    a->beforeChange();
    EXPECT_FALSE(a->hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList))
        << "without a tracker nothing records the change";
    db.endTracking();  // nothing left to end
    // The temporary handle lasts until the end of the statement, long enough for the database to
    // take its own hold. The log still has two lines, so neither the second `endTracking` nor this
    // addition told "a" or "b" again.
    db.add(makeAtom("late").get());
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(DatabaseTest, DescribeWritesMoreOfTheHeaderAtHigherLevels) {
    struct Case {
        std::uint16_t level;
        const char* expected;
    };
    const char* members =
        "Struct\nBeginCollection 3 1\nUChar 3\nULong 1\nHandle 3 a\nEndCollection";
    // The full header continues after the members with the root's stamp, 1 for a new root, and
    // then an index that is an empty hash collection here.
    const std::string full = std::string(members) +
                             "\nULong 1\nStruct\nBeginHashCollection 2 0\nUChar 2\nULong 0\n"
                             "EndHashCollection";
    // The cases sit on both sides of each threshold: nothing up to 3, the members at 4 and 5,
    // stamp and index from 6. Level 7 repeats the output of 6, so a level above the current one
    // adds nothing.
    const Case cases[] = {{0, ""},      {3, ""},           {4, members},
                          {5, members}, {6, full.c_str()}, {7, full.c_str()}};
    GDatabase db;
    GAtomPtr a = makeAtom("a");
    db.add(a.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        RecordingArchive archive;
        db.describe(archive, c.level);
        EXPECT_EQ(archive.joined(), c.expected);
        RecordingArchive direct;
        describeDatabaseHeader(*db.rootMolecule(), direct, c.level);
        EXPECT_EQ(direct.joined(), c.expected) << "the database describes the same header";
    }
}

TEST_F(DatabaseTest, TheNamedFormatLevelsAreTheStoredNumbers) {
    // Literals are compared on purpose: the thresholds in `describe` depend on these values, so
    // renumbering a constant would change which parts of a header are read or written for a given
    // level.
    EXPECT_EQ(GFormatLevel::members, 4);
    EXPECT_EQ(GFormatLevel::stampAndIndex, 6);
    EXPECT_EQ(GFormatLevel::current, 6);
}

TEST_F(DatabaseTest, DescribeRecreatesAMissingRoot) {
    GDatabase db;
    db.releaseRoot();
    RecordingArchive archive;
    // At level 3 nothing is written, so the log stays empty, but a root must still be in place and
    // adopted afterwards.
    db.describe(archive, 3);
    EXPECT_TRUE(archive.log.empty());
    ASSERT_NE(db.rootMolecule(), nullptr);
    EXPECT_EQ(db.rootMolecule()->database(), &db);
}

TEST_F(DatabaseTest, ADescribedStampThatChangesIsReportedBeforeItIsStored) {
    struct Case {
        std::uint32_t read;
        std::int32_t stamp;
        bool reported;
    };
    // A new root has stamp 1, so reading 1 changes nothing and reports nothing. The stamp travels
    // as an unsigned 32-bit number and is stored signed: 0xFFFFFFFF comes back as -1.
    const Case cases[] = {{1, 1, false}, {9, 9, true}, {0xFFFFFFFFu, -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        GDatabase db;
        // A new root is already listed. Committing first takes it off, so finding it in the list
        // later can only come from this `describe`.
        db.tracker()->commit();
        RecordingArchive archive;
        archive.replaceCounts = {0, c.read};  // the member count, then the stamp
        db.describe(archive, 6);
        EXPECT_EQ(db.rootMolecule()->stamp(), c.stamp);
        EXPECT_EQ(isListed(*db.tracker(), db.rootMolecule()), c.reported);
    }
}

TEST_F(DatabaseTest, DestructionCommitsFirstThenKillsWhatOnlyTheDatabaseHeld) {
    std::vector<std::string> log;
    {
        GDatabase db;
        for (const char* name : {"a", "b"}) {
            // This handle ends with each pass of the loop, leaving the database as the sole
            // holder. Both atoms therefore die with it at the end of the enclosing block.
            GAtomPtr atom = makeAtom(name);
            as(atom).deathLog = &log;
            logCommits(as(atom), log);
            db.add(atom.get());
        }
        EXPECT_TRUE(log.empty());
    }
    ASSERT_EQ(log.size(), 4u);
    // The first two lines must be the commits, in list order. The deaths follow as bare names and
    // are compared as a set, since the order in which the members die is not part of the promise.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
              (std::vector<std::string>{"committed a", "committed b"}));
    EXPECT_EQ(std::set<std::string>(log.begin() + 2, log.end()), (std::set<std::string>{"a", "b"}));
}

TEST_F(DatabaseTest, ReleaseRootKillsTheMembersAndANewRootStartsEmpty) {
    GDatabase db;
    std::vector<std::string> deaths;
    {
        GAtomPtr a = makeAtom("a");
        as(a).deathLog = &deaths;
        db.add(a.get());
    }
    // An uncounted handle observes the root without keeping it alive, and it reads null once the
    // root has died.
    GAtomPtr probe(db.rootMolecule(), GMode::ringOnly);
    db.releaseRoot();
    EXPECT_EQ(probe.get(), nullptr) << "the root died";
    EXPECT_EQ(deaths, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(db.isEmpty()) << "no root, no members";

    GAtomPtr b = makeAtom("b");
    // Adding with no root in place creates one, adopts it and lists it before or along with the
    // new member. The tracker is the same one throughout, as releasing the root does not end
    // tracking.
    db.add(b.get());
    EXPECT_FALSE(db.isEmpty());
    GMolecule* root = db.rootMolecule();
    EXPECT_EQ(root->database(), &db);
    EXPECT_TRUE(isListed(*db.tracker(), root));
    EXPECT_TRUE(isListed(*db.tracker(), b.get()));
}

/// The texts of the test atoms among the root molecule's members, in order: the text is
/// copied with an atom, the name is not.
std::vector<std::string> memberTexts(GDatabase& db) {
    std::vector<std::string> texts;
    // The end is recognised by a null element. The cast is unchecked, so this may be used only
    // where all members are test atoms.
    for (GIterator it = db.members().begin(); it.element() != nullptr; it.step())
        texts.push_back(static_cast<TestAtom*>(it.element())->text);
    return texts;
}

TEST_F(DatabaseTest, ReplaceRootMakesACopyTheRootAndTheOldRootDies) {
    GDatabase db;
    std::vector<std::string> deaths;
    {
        GAtomPtr old = makeAtom("old");
        as(old).deathLog = &deaths;
        db.add(old.get());
    }
    // Uncounted, so that it shows the death of the old root instead of preventing it.
    GAtomPtr oldRoot(db.rootMolecule(), GMode::ringOnly);
    GAtomPtr source(new GMolecule(), GMode::normal);
    auto& molecule = static_cast<GMolecule&>(*source);
    GAtomPtr a = makeAtom("a");
    GAtomPtr b = makeAtom("b");
    as(a).text = "a";
    as(b).text = "b";
    // One member refers to another so that the copy has a link to carry over. The copied handle
    // must lead to the copy of "b", not back to the original outside the database.
    as(a).handle.assign(b.get());
    molecule.insertMember(a.get());
    molecule.insertMember(b.get());
    // Differs from the 1 of a new root, so the check below can tell a copied stamp from a default
    // one.
    molecule.setStamp(9);

    db.replaceRoot(molecule);

    EXPECT_EQ(oldRoot.get(), nullptr) << "nothing else held the old root";
    EXPECT_EQ(deaths, (std::vector<std::string>{"old"}));
    GMolecule* root = db.rootMolecule();
    EXPECT_NE(root, &molecule);
    EXPECT_EQ(root->stamp(), 9) << "the copy keeps its source's stamp";
    EXPECT_EQ(memberTexts(db), (std::vector<std::string>{"a", "b"}));
    GIterator first = db.members().begin();
    auto* aCopy = static_cast<TestAtom*>(first.element());
    first.step();
    GAtom* bCopy = first.element();
    EXPECT_NE(aCopy, a.get());
    EXPECT_EQ(aCopy->handle.get(), bCopy);
    // "b" is reachable both as a member and through the handle of "a"; it must be copied once, and
    // root and members alike must be adopted and listed.
    for (GAtom* atom : {static_cast<GAtom*>(root), static_cast<GAtom*>(aCopy), bCopy}) {
        EXPECT_EQ(GDatabase::of(*atom), &db);
        EXPECT_TRUE(isListed(*db.tracker(), atom));
    }
    EXPECT_EQ(a->database(), nullptr) << "the source's atoms stay outside";
    EXPECT_EQ(molecule.database(), nullptr);
}

TEST_F(DatabaseTest, ReplaceRootKeepsAnOldRootThatIsHeldElsewhere) {
    GDatabase db;
    GAtomPtr a = makeAtom("a");
    db.add(a.get());
    // A counted handle this time: the old root survives the replacement together with its member
    // set, which is why "a" still has a second holder at the end.
    GAtomPtr oldRoot(db.rootMolecule(), GMode::normal);
    GAtomPtr source(new GMolecule(), GMode::normal);

    db.replaceRoot(static_cast<GMolecule&>(*source));
    EXPECT_NE(db.rootMolecule(), oldRoot.get());
    EXPECT_TRUE(db.isEmpty());
    EXPECT_EQ(static_cast<GMolecule&>(*oldRoot).members().count(), 1u);
    EXPECT_EQ(a->accessCount(), 2) << "the test's handle and the old root's set";
}

TEST_F(DatabaseTest, ReplaceRootWithTheRootItselfCopiesItBeforeLettingGo) {
    GDatabase db;
    std::vector<std::string> deaths;
    {
        GAtomPtr a = makeAtom("a");
        as(a).deathLog = &deaths;
        as(a).text = "a";
        db.add(a.get());
    }
    db.rootMolecule()->setStamp(3);
    // The argument is the very root that is about to be let go, so the copy must be complete
    // before the old root dies. The reference is dead after the call, and the checks fetch the
    // root from the database again.
    db.replaceRoot(*db.rootMolecule());
    EXPECT_EQ(deaths, (std::vector<std::string>{"a"})) << "the original member died with its root";
    EXPECT_EQ(memberTexts(db), (std::vector<std::string>{"a"})) << "its copy is the member now";
    EXPECT_EQ(db.rootMolecule()->stamp(), 3);
    EXPECT_EQ(GDatabase::of(*db.members().begin().element()), &db);
}

TEST_F(DatabaseTest, AnAtomCanBeAdoptedByNamingTheDatabaseItself) {
    GDatabase db;
    GAtomPtr atom = makeAtom("direct");
    // Adoption without `add`: the atom accepts the database object itself just as it accepts the
    // result of `atomDatabase()` in other tests.
    atom->setDatabase(&db);
    EXPECT_EQ(atom->database(), &db);
    EXPECT_EQ(GDatabase::of(*atom), &db);
    EXPECT_TRUE(isListed(*db.tracker(), atom.get()));
}

TEST_F(DatabaseTest, AtomsThatOutliveTheDatabaseReportToNobody) {
    GChangeTracker outside;  // outlives the database, as an override's tracker may
    GTrackerOverride record{&outside};
    GAtomPtr kept = makeAtom("kept");
    GAtomPtr listed = makeAtom("listed");
    // What survivors go on reporting to after the database is gone. The plain pointer stays usable
    // only while such a survivor exists, so it is not touched once `kept` has been let go.
    GAtomDatabase* anchor = nullptr;
    {
        GDatabase db;
        anchor = db.atomDatabase();
        db.add(kept.get());
        // Assigning to a handle of an atom that already belongs to the database adopts the new
        // child at once, without a call to `add`.
        as(kept).handle.assign(named("child"));
        EXPECT_EQ(as(kept).handle->database(), &db);
        EXPECT_EQ(as(kept).handle->reportTarget(), anchor);
        // The commit takes `kept` off the database's list, so later checks on its flags start from
        // an unlisted atom. The override set next sends only `listed` to the outside tracker.
        db.tracker()->commit();
        db.setTrackerOverride(&record);
        db.add(listed.get());
        EXPECT_TRUE(isListed(outside, listed.get()));
        db.setTrackerOverride(nullptr);
    }
    EXPECT_EQ(kept->database(), nullptr) << "a survivor belongs to no database";
    EXPECT_EQ(kept->reportTarget(), anchor) << "it reports to what stayed behind";
    EXPECT_EQ(GDatabase::of(*kept), nullptr);
    EXPECT_EQ(anchor->currentTracker(), nullptr);
    // A changed atom is not listed again, so with this flag set the report below would stop early
    // and prove nothing.
    kept->clearFlag(GAtomFlag::changed);
    kept->beforeChange();  // would reach the dead database
    EXPECT_FALSE(kept->hasFlag(GAtomFlag::inChangeList));

    // A child taken on after the database died joins no database.
    as(kept).link.assign(named("late"));
    GAtom* late = as(kept).link.get();
    EXPECT_EQ(late->database(), nullptr);
    EXPECT_EQ(GDatabase::of(*late), nullptr);

    // The atom sits in a list whose tracker is still alive while its database is not. Its death
    // must unlink it all the same, or `outside` would keep a pointer to freed memory.
    listed.assign(nullptr);
    EXPECT_TRUE(outside.isEmpty()) << "a dying survivor leaves the list it was in";
    kept.assign(nullptr);  // the last survivors die; what stayed behind goes with them
}

TEST_F(DatabaseTest, TheOverrideRecordRedirectsReports) {
    GDatabase db;
    db.tracker()->commit();
    GChangeTracker other;
    GTrackerOverride record{&other};
    GAtomPtr early = makeAtom("early");
    GAtomPtr late = makeAtom("late");
    early->setDatabase(db.atomDatabase());
    late->setDatabase(db.atomDatabase());
    // Joining the database listed both atoms. After this commit each list can contain only what
    // the following reports put there.
    db.tracker()->commit();

    early->beforeChange();
    db.setTrackerOverride(&record);
    EXPECT_EQ(db.trackerOverride(), &record);
    EXPECT_EQ(db.currentTracker(), &other);
    EXPECT_EQ(db.atomDatabase()->currentTracker(), &other);
    late->beforeChange();
    EXPECT_EQ(atomNames(listedTestAtoms(*db.tracker())), "early");
    EXPECT_EQ(atomNames(listedTestAtoms(other)), "late");

    // Lists are not tied to the tracker in force: "early" was listed by the database's own
    // tracker, and its removal is heard by `other`, which unlinks it from the list it is really
    // in.
    early.assign(nullptr);  // dies while the override's tracker hears the removal
    EXPECT_TRUE(db.tracker()->isEmpty()) << "its own list let go of it all the same";

    // The database keeps a pointer to the record and reads the tracker through it, so editing the
    // record takes effect at once. A null tracker inside a record means no reports at all, while a
    // null record means the database's own tracker.
    record.tracker = nullptr;
    EXPECT_EQ(db.currentTracker(), nullptr) << "a record naming no tracker silences reports";
    GAtomPtr quiet = makeAtom("quiet");
    quiet->setDatabase(db.atomDatabase());
    EXPECT_FALSE(quiet->hasFlag(GAtomFlag::inChangeList));

    // `record` is declared after `db` and is destroyed before it, so the database must be made to
    // drop the pointer first.
    db.setTrackerOverride(nullptr);
    EXPECT_EQ(db.currentTracker(), db.tracker());
    late.assign(nullptr);
    EXPECT_TRUE(other.isEmpty());
}

TEST_F(DatabaseTest, SharedMutexFromManyThreadsIsOneMutexWithAnExactCount) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    GDatabase db;
    // Sized in advance, with one inner vector per thread, so the threads append without a lock and
    // the outer vector never moves under them.
    std::vector<std::vector<GMutexRef>> kept(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All threads wait here until the last one arrives, which makes the first calls
            // coincide and puts the creation of the mutex itself under contention.
            start.arrive_and_wait();
            for (int i = 0; i < kCalls; ++i) kept[t].push_back(db.sharedMutex());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<GMutex*> seen;
    for (const auto& refs : kept)
        for (const GMutexRef& ref : refs) seen.insert(ref.get());
    ASSERT_EQ(seen.size(), 1u);
    GMutexRef mine = db.sharedMutex();
    EXPECT_EQ(mine.get(), *seen.begin());
    // With 8 threads of 200 calls this is 1 + 1600 + 1 = 1602. A lost or doubled increment would
    // show as a different total; `seen` holds plain pointers and does not count.
    EXPECT_EQ(mine->referenceCount(), 1 + kThreads * kCalls + 1) << "the database's own and ours";
    kept.clear();
    EXPECT_EQ(mine->referenceCount(), 2);
}

TEST_F(DatabaseTest, SharedMutexFollowsAMergeAndOutlivesTheDatabase) {
    GMutexRef first(nullptr);
    GMutexRef target;
    {
        GDatabase db;
        first = db.sharedMutex();
        // After forwarding, `first` stands for `target`. The next call to `sharedMutex` notices
        // this and moves the database's own reference over, which leaves only the test's reference
        // on `first`.
        ASSERT_TRUE(first->forwardTo(*target));
        GMutexRef now = db.sharedMutex();
        EXPECT_EQ(now.get(), target.get());
        EXPECT_EQ(first->referenceCount(), 1) << "the database let go of the old one";
        EXPECT_EQ(target->referenceCount(), 4) << "ours, the forward link, the database's, now";
    }
    // From the 4 counted above, the database's reference and `now` went with the block. The test's
    // own reference and the forward link from `first` remain.
    EXPECT_EQ(target->referenceCount(), 2) << "the database dropped its reference";
}

/// Adds, changes, kills and commits at random, with and without an override, and checks after
/// every step that both trackers list exactly what a model of the two lists says.
TEST_F(DatabaseTest, RandomReportsKeepBothListsAsTheModelSays) {
    for (const unsigned seed : {1u, 5u, 77u, 2024u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        GDatabase db;
        db.tracker()->commit();
        GChangeTracker other;
        GTrackerOverride record{&other};
        bool overridden = false;
        std::vector<GAtomPtr> live;
        // Runs parallel to `live`, so both vectors are extended and erased at the same index.
        std::vector<bool> isMember;
        std::list<GAtom*> ownModel;
        std::list<GAtom*> otherModel;
        // Holds the living atoms that were committed at least once. A later change lists an atom
        // again but does not take it out of here, because the journaled flag stays set.
        std::set<GAtom*> journaled;
        int made = 0;

        auto currentModel = [&]() -> std::list<GAtom*>& {
            return overridden ? otherModel : ownModel;
        };
        auto listedAnywhere = [&](GAtom* atom) {
            return std::find(ownModel.begin(), ownModel.end(), atom) != ownModel.end() ||
                   std::find(otherModel.begin(), otherModel.end(), atom) != otherModel.end();
        };
        auto commit = [&](GChangeTracker& tracker, std::list<GAtom*>& model) {
            tracker.commit();
            journaled.insert(model.begin(), model.end());
            model.clear();
        };

        // Out of ten draws, 0 to 2 make an atom, 3 to 5 change one, 6 and 7 kill one, 8 commits
        // one of the trackers and 9 switches the override. With no atom alive, any draw makes one.
        for (int step = 0; step < 400; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 9)(random);
            // The empty case is handled apart because `live.size() - 1` would wrap around to a
            // huge upper bound.
            const std::size_t pick = live.empty() ? 0
                                                  : std::uniform_int_distribution<std::size_t>(
                                                        0, live.size() - 1)(random);
            if (op <= 2 || live.empty()) {
                GAtomPtr atom(named(std::to_string(made++).c_str()), GMode::normal);
                const bool member = op == 0;
                if (member) {
                    db.add(atom.get());
                } else {
                    atom->setDatabase(db.atomDatabase());
                }
                currentModel().push_back(atom.get());
                live.push_back(std::move(atom));
                isMember.push_back(member);
            } else if (op <= 5) {
                GAtom* atom = live[pick].get();
                atom->beforeChange();
                // An atom listed by either tracker keeps its place, even if the override was
                // switched since. Only an unlisted one goes to the end of the list now in force.
                if (!listedAnywhere(atom)) currentModel().push_back(atom);
            } else if (op <= 7) {
                GAtom* atom = live[pick].get();
                // The member set holds a reference of its own, so erasing the handle alone would
                // leave a member alive and listed.
                if (isMember[pick]) db.members().set()->removeElement(atom);
                ownModel.remove(atom);
                otherModel.remove(atom);
                // The address must be forgotten here, as a new atom may be allocated at the same
                // place and would wrongly count as journaled.
                journaled.erase(atom);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
                isMember.erase(isMember.begin() + static_cast<std::ptrdiff_t>(pick));
            } else if (op == 8) {
                // The tracker is chosen regardless of the override, so the one not in force is
                // committed as well while it still has atoms listed.
                if (random() % 2 == 0) {
                    commit(*db.tracker(), ownModel);
                } else {
                    commit(other, otherModel);
                }
            } else {
                overridden = !overridden;
                db.setTrackerOverride(overridden ? &record : nullptr);
            }

            // Vectors are compared, so order counts as well as membership. The root, sets and
            // nodes that `add` and `removeElement` may list are filtered out, since the model does
            // not follow them.
            ASSERT_EQ(listedTestAtoms(*db.tracker()),
                      std::vector<GAtom*>(ownModel.begin(), ownModel.end()))
                << "step " << step;
            ASSERT_EQ(listedTestAtoms(other),
                      std::vector<GAtom*>(otherModel.begin(), otherModel.end()))
                << "step " << step;
            for (const GAtomPtr& handle : live) {
                const bool inList = listedAnywhere(handle.get());
                ASSERT_EQ(handle->hasFlag(GAtomFlag::inChangeList), inList) << "step " << step;
                ASSERT_EQ(handle->hasFlag(GAtomFlag::changed), inList) << "step " << step;
                ASSERT_EQ(handle->hasFlag(GAtomFlag::journaled), journaled.count(handle.get()) != 0)
                    << "step " << step;
            }
        }
        // The record and the other tracker are destroyed before `db`, so the override is withdrawn
        // while both still exist.
        db.setTrackerOverride(nullptr);
    }
}

}  // namespace
}  // namespace orv::testing
