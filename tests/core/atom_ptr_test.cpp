/*
 * Tests GAtomPtr, whose mode decides separately whether it counts as an access, whether that
 * access is read-only and whether the handle is linked into the atom's ring. A table generated
 * from these rules runs through the start states of an atom and a set of modes, and single tests
 * then cover assignment, ring order, moves, mode switches, unbinding, adoption and propagation.
 * The tests compare the counters of a TestAtom before and after a step. A pin often keeps the atom
 * alive without opening it, so that closing can be told apart from destruction.
 */
#include "orv/core/atom_ptr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::RecordingDatabase;
using testing::TestAtom;

using HandleTest = testing::AtomTest;

/// The handles in an atom's ring, in the order a walk visits them.
std::vector<const GAtomPtr*> ringOf(const GAtom& atom) {
    std::vector<const GAtomPtr*> handles;
    const GAtomPtr* first = atom.ring();
    // An atom without linked handles has no ring to walk, and the loop below reads its first
    // handle without a test.
    if (first == nullptr) return handles;
    const GAtomPtr* handle = first;
    // The ring is circular, so the walk ends on meeting its first handle again and has to visit
    // that one before comparing. The limit of 10000 ends the walk if damaged links never lead
    // back.
    do {
        handles.push_back(handle);
        EXPECT_EQ(handle->next()->prev(), handle) << "ring links disagree";
        EXPECT_EQ(handle->get(), &atom) << "a handle in the ring refers elsewhere";
        handle = handle->next();
    } while (handle != first && handles.size() < 10000);
    return handles;
}

// The states follow one path: never opened, held open by a normal access, closed after losing it,
// and opened a second time. A fresh atom has no normal access either, yet it does not count as
// closed.
enum class Start { fresh, open, closed, reopened };

// The words also become part of test names, where GoogleTest accepts only letters, digits and
// underscores.
const char* startName(Start start) {
    switch (start) {
        case Start::fresh:
            return "new";
        case Start::open:
            return "open";
        case Start::closed:
            return "closed";
        case Start::reopened:
            return "reopened";
    }
    return "?";
}

// The numbers are differences from the state the atom was in before the handle was taken, so the
// work done by Subject does not count.
struct StateCase {
    std::uint8_t mode;
    Start start;
    // After a handle with `mode` is taken on the atom:
    std::int32_t accessDelta;
    std::int32_t readOnlyDelta;
    bool inRing;
    bool closedAfterAcquire;
    int firstOpens;
    int reopens;
    // After that handle is destroyed again:
    int closesOnRelease;
};

// GoogleTest finds this function by its name and uses it to print a failing case. The mode is
// widened to int because a std::uint8_t would be written as a character.
void PrintTo(const StateCase& c, std::ostream* out) {
    *out << startName(c.start) << " atom, mode " << int{c.mode};
}

// A closed atom with mode 0x11 gives "closed_mode17". The names must be unique, and they are
// because each pair of start state and mode occurs once.
std::string caseName(const ::testing::TestParamInfo<StateCase>& info) {
    return std::string(startName(info.param.start)) + "_mode" + std::to_string(info.param.mode);
}

class HandleStateMachine : public ::testing::TestWithParam<StateCase> {};

// Puts the atom into the case's start state while pins keep it alive throughout.
struct Subject {
    // Each state is reached by going one step further than the one before it, and the early
    // returns stop at the state asked for.
    explicit Subject(Start start) {
        atom = new TestAtom();
        pin = GAtomPtr(atom, GMode::pin);
        if (start == Start::fresh) return;
        opener = GAtomPtr(atom, GMode::counted);
        if (start == Start::open) return;
        // Only the read-only pin is left after this, so the atom closes but is not destroyed.
        opener.assign(nullptr);
        if (start == Start::closed) return;
        // A normal access on a closed atom reopens it, which is counted in reopens and not in
        // firstOpens.
        opener.assign(atom);
    }

    TestAtom* atom;
    // Members are destroyed in reverse order, so opener goes first and the pin is the last to let
    // go of the atom. Neither mode puts a handle into the ring, which leaves it empty for the
    // handle under test.
    GAtomPtr pin{nullptr, GMode::pin};
    GAtomPtr opener{nullptr, GMode::counted};
};

TEST_P(HandleStateMachine, AcquireAndRelease) {
    const StateCase& c = GetParam();
    const std::int64_t live = TestAtom::liveCount();
    {
        Subject subject(c.start);
        TestAtom& atom = *subject.atom;
        // Subject may already have opened and closed the atom, so the counters are noted here and
        // compared by difference.
        const std::int32_t access = atom.accessCount();
        const std::int32_t readOnly = atom.readOnlyCount();
        const int firstOpens = atom.firstOpens;
        const int reopens = atom.reopens;
        const int closes = atom.closes;
        {
            GAtomPtr handle(&atom, c.mode);
            EXPECT_EQ(atom.accessCount() - access, c.accessDelta);
            EXPECT_EQ(atom.readOnlyCount() - readOnly, c.readOnlyDelta);
            EXPECT_EQ(handle.isInRing(), c.inRing);
            // Neither handle of Subject is linked, so the ring holds the tested handle or nothing.
            EXPECT_EQ(ringOf(atom).size(), c.inRing ? 1u : 0u);
            EXPECT_EQ(isClosed(atom), c.closedAfterAcquire);
            EXPECT_EQ(atom.firstOpens - firstOpens, c.firstOpens);
            EXPECT_EQ(atom.reopens - reopens, c.reopens);
            // Taking a handle must not close the atom, whatever the mode.
            EXPECT_EQ(atom.closes, closes);
        }
        EXPECT_EQ(atom.accessCount(), access);
        EXPECT_EQ(atom.readOnlyCount(), readOnly);
        EXPECT_EQ(atom.ring(), nullptr);
        EXPECT_EQ(atom.closes - closes, c.closesOnRelease);
        EXPECT_EQ(TestAtom::liveCount(), live + 1) << "the pin keeps the atom alive";
    }
    // Subject held the last accesses, so the atom is gone once it is destroyed.
    EXPECT_EQ(TestAtom::liveCount(), live);
}

// Used both for the generated table and for the unbind test, so a mode added here is covered by
// both.
constexpr std::uint8_t kModes[] = {0x00, 0x01, 0x02, 0x03, 0x11, 0x12};

// Builds four start states times six modes, 24 cases, and works out the expected values from the
// mode bits instead of listing them by hand.
std::vector<StateCase> stateCases() {
    std::vector<StateCase> cases;
    for (Start start : {Start::fresh, Start::open, Start::closed, Start::reopened}) {
        const bool open = start == Start::open || start == Start::reopened;
        const bool closed = start == Start::closed;
        for (std::uint8_t mode : kModes) {
            const bool counted = (mode & GMode::counted) != 0;
            const bool readOnly = (mode & GMode::readOnly) != 0;
            // Only a counted access that is not read-only can open an atom, and only its release
            // can close one.
            const bool normal = counted && !readOnly;
            StateCase c{};
            c.mode = mode;
            c.start = start;
            c.accessDelta = counted ? 1 : 0;
            // The read-only bit has no effect on the counts unless the handle is counted as well.
            c.readOnlyDelta = counted && readOnly ? 1 : 0;
            // The ring bit is honoured except on a handle that is both counted and read-only. A
            // read-only handle that counts nothing may still be linked.
            c.inRing = (mode & GMode::ringLinked) != 0 && !(counted && readOnly);
            // A normal handle leaves the atom open in any case. Other handles change nothing, so
            // the atom is closed afterwards only if it started that way.
            c.closedAfterAcquire = normal ? false : closed;
            // The first opening and a reopening exclude each other: a fresh atom gives 1 and 0, a
            // closed one 0 and 1, and an atom that is open already gives 0 for both.
            c.firstOpens = normal && start == Start::fresh ? 1 : 0;
            c.reopens = normal && closed ? 1 : 0;
            // In the open and reopened states the opener still holds a normal access, so releasing
            // the handle closes nothing. From fresh or closed the handle had the only one.
            c.closesOnRelease = normal && !open ? 1 : 0;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, HandleStateMachine, ::testing::ValuesIn(stateCases()), caseName);

TEST_F(HandleTest, LastNormalHandleOpensClosesAndDestroysWithDatabaseFirst) {
    std::vector<std::string> order;
    // Writes its entry to the list that also receives the atom's death entry, so the order of the
    // two can be compared. The call is passed on to keep the normal recording working.
    struct Database : RecordingDatabase {
        std::vector<std::string>* order;
        void removed(GAtom& atom) override {
            order->push_back("removed");
            RecordingDatabase::removed(atom);
        }
    } database;
    database.order = &order;

    auto* atom = new TestAtom();
    atom->name = "destroyed";
    atom->deathLog = &order;
    // The database is set before the handle is taken, because the first opening already reports to
    // it.
    atom->setDatabase(&database);
    {
        GAtomPtr handle(atom, GMode::normal);
        EXPECT_TRUE(atom->hasFlag(GAtomFlag::opened));
        EXPECT_EQ(atom->firstOpens, 1);
        EXPECT_EQ(atom->ring(), &handle);
        // The first opening reports a change of the new atom.
        EXPECT_EQ(database.atoms(RecordingDatabase::Report::changed), std::vector<GAtom*>{atom});
    }
    // The database hears of the removal first, while the atom it is given has not yet been
    // destroyed.
    EXPECT_EQ(order, (std::vector<std::string>{"removed", "destroyed"}));
}

TEST_F(HandleTest, PinKeepsAliveWithoutOpeningAndRingOnlyKeepsNothing) {
    auto* atom = new TestAtom();
    GAtomPtr pin(atom, GMode::pin);
    // The ring bit is ignored here because the handle is counted and read-only, but its access
    // still counts.
    GAtomPtr pinFlaggedRing(atom, GMode::pin | GMode::ringLinked);
    EXPECT_FALSE(atom->hasFlag(GAtomFlag::opened));
    EXPECT_FALSE(isClosed(*atom)) << "a new atom is not closed";
    EXPECT_EQ(atom->ring(), nullptr) << "counted read-only handles stay out of the ring";

    // This handle is read-only too but not counted, so it does join the ring and the access count
    // stays at 2.
    GAtomPtr listener(atom, GMode::ringOnly | GMode::readOnly);
    EXPECT_EQ(atom->ring(), &listener);
    EXPECT_EQ(atom->accessCount(), 2);

    // Taken while the atom still lives, so one less is expected after both pins have let go.
    const std::int64_t live = TestAtom::liveCount();
    pin.assign(nullptr);
    pinFlaggedRing.assign(nullptr);
    EXPECT_EQ(TestAtom::liveCount(), live - 1) << "a ring-only handle keeps nothing alive";
    EXPECT_EQ(listener.get(), nullptr) << "the dying atom emptied its ring";
}

TEST_F(HandleTest, ReleasingReadOnlyNeverClosesButLastNormalDoes) {
    auto* atom = new TestAtom();
    GAtomPtr pin(atom, GMode::pin);
    GAtomPtr first(atom, GMode::normal);
    GAtomPtr extraPin(atom, GMode::pin);
    // This lowers the total and the read-only count together, so the normal access of first is
    // untouched and the atom stays open.
    extraPin.assign(nullptr);
    EXPECT_EQ(atom->closes, 0);
    EXPECT_FALSE(isClosed(*atom));

    first.assign(nullptr);
    EXPECT_EQ(atom->closes, 1);
    EXPECT_TRUE(isClosed(*atom));
    EXPECT_EQ(atom->accessCount(), 1) << "closed, not destroyed";
}

TEST_F(HandleTest, ForcedClosedCountsAsClosedWhateverTheCounts) {
    auto* atom = new TestAtom();
    GAtomPtr handle(atom, GMode::normal);
    EXPECT_FALSE(isClosed(*atom));
    // The flag outweighs the counts: the handle still has its normal access and the atom counts as
    // closed all the same.
    atom->setFlag(GAtomFlag::forcedClosed);
    EXPECT_TRUE(isClosed(*atom));
}

TEST_F(HandleTest, AssignmentOrderKeepsSharedReferentOpen) {
    auto* holder = new TestAtom();
    GAtomPtr holderHandle(holder, GMode::normal);
    auto* shared = new TestAtom();
    GAtomPtr first(shared, GMode::normal, holder);
    GAtomPtr second(nullptr, GMode::normal, holder);

    first.assign(shared);
    EXPECT_EQ(shared->accessCount(), 1) << "re-assigning the same atom changes nothing";

    // The second handle takes its access before the first lets go, so the count runs 1, 2, 1 and
    // the atom does not close on the way.
    second.assign(first);
    first.assign(nullptr);
    EXPECT_EQ(shared->closes, 0);
    EXPECT_FALSE(isClosed(*shared));
    EXPECT_EQ(shared->accessCount(), 1);
}

TEST_F(HandleTest, AssignTakesTheNewAtomBeforeReleasingTheOld) {
    auto* atom = new TestAtom();
    GAtomPtr handle(atom, GMode::normal);
    // Swapping an atom for itself through another handle must not let it die in between.
    GAtomPtr other(nullptr, GMode::normal);
    // From here the normal accesses run 2, 1, 2, 1. At no point are there none, which would close
    // and destroy the atom.
    other = handle;
    handle.assign(nullptr);
    handle = other;
    other.assign(nullptr);
    EXPECT_EQ(atom->closes, 0);
    EXPECT_EQ(handle.get(), atom);
}

TEST_F(HandleTest, RingIsNewestFirstAndUnlinkingMovesToTheFollower) {
    auto* atom = new TestAtom();
    // Ring-only handles keep nothing alive, so a counted handle outside the ring has to hold the
    // atom.
    GAtomPtr keep(atom, GMode::counted);
    GAtomPtr a(atom, GMode::ringOnly);
    GAtomPtr b(atom, GMode::ringOnly);
    GAtomPtr c(atom, GMode::ringOnly);
    EXPECT_EQ(ringOf(*atom), (std::vector<const GAtomPtr*>{&c, &b, &a}));

    // This was the first handle of the ring, so the atom's own pointer has to move on or it would
    // point at an unlinked handle.
    c.assign(nullptr);
    EXPECT_EQ(atom->ring(), &b) << "the ring moves to the handle that followed";
    EXPECT_EQ(ringOf(*atom), (std::vector<const GAtomPtr*>{&b, &a}));

    // In a ring of b and a the follower of a is b again, so the ring starts at b both before and
    // after.
    a.assign(nullptr);
    EXPECT_EQ(atom->ring(), &b) << "the ring pointed at the follower of the unlinked handle";
    EXPECT_EQ(ringOf(*atom), (std::vector<const GAtomPtr*>{&b}));
    // A handle alone in the ring is linked to itself, while one outside the ring has null links,
    // as checked after the last unlink.
    EXPECT_EQ(b.next(), &b);

    b.assign(nullptr);
    EXPECT_EQ(atom->ring(), nullptr);
    EXPECT_EQ(b.next(), nullptr);
    EXPECT_EQ(b.prev(), nullptr);
}

TEST_F(HandleTest, MoveTakesOverAccessAndRingPlace) {
    auto* atom = new TestAtom();
    GAtomPtr a(atom, GMode::normal);
    GAtomPtr b(atom, GMode::normal);
    GAtomPtr c(atom, GMode::normal);
    // The new handle takes the place of b between c and a. Joining anew would have put it at the
    // front, as the newest.
    GAtomPtr moved(std::move(b));
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_FALSE(b.isInRing());
    EXPECT_EQ(atom->accessCount(), 3);
    EXPECT_EQ(ringOf(*atom), (std::vector<const GAtomPtr*>{&c, &moved, &a}));

    // Moving the first handle also has to redirect the atom's ring pointer, which held the address
    // of c.
    GAtomPtr movedFirst(std::move(c));
    EXPECT_EQ(atom->ring(), &movedFirst);
}

TEST_F(HandleTest, CopyIsRingOnlyUnlessAModeIsGiven) {
    auto* atom = new TestAtom();
    GAtomPtr owner(atom, GMode::normal);
    // A plain copy listens in the ring without keeping the atom alive, unlike a copied link, which
    // keeps its mode. Copying with a mode takes an access according to that mode.
    GAtomPtr copy(owner);
    EXPECT_EQ(copy.mode(), GMode::ringOnly);
    EXPECT_EQ(atom->accessCount(), 1);
    GAtomPtr counted(owner, GMode::normal);
    EXPECT_EQ(atom->accessCount(), 2);
}

TEST_F(HandleTest, ReadOnlySwitchMovesOneAccessWithoutClosingOnTheWayBack) {
    auto* atom = new TestAtom();
    GAtomPtr pin(atom, GMode::pin);
    GAtomPtr handle(atom, GMode::normal);

    // The read-only bit turns the normal access into a read-only one, so the total stays at 2.
    // Being counted and read-only, the handle also has to leave the ring.
    handle.setMode(GMode::normal | GMode::readOnly);
    EXPECT_EQ(atom->accessCount(), 2);
    EXPECT_EQ(atom->readOnlyCount(), 2);
    EXPECT_EQ(atom->closes, 1) << "its only normal access became read-only";
    EXPECT_FALSE(handle.isInRing());

    handle.setMode(GMode::normal);
    EXPECT_EQ(atom->accessCount(), 2);
    EXPECT_EQ(atom->readOnlyCount(), 1);
    EXPECT_EQ(atom->reopens, 1);
    EXPECT_EQ(atom->closes, 1);
    EXPECT_TRUE(handle.isInRing());

    // With another normal access around, the round trip neither closes nor reopens.
    GAtomPtr other(atom, GMode::counted);
    // Three accesses are held now. With two of them read-only, the one of other still keeps the
    // atom open, so both counters stay at 1.
    handle.toReadOnly();
    handle.toNormal();
    EXPECT_EQ(atom->closes, 1);
    EXPECT_EQ(atom->reopens, 1);
}

TEST_F(HandleTest, SetModeChangesAccessAndRingMembership) {
    struct Case {
        std::uint8_t from;
        std::uint8_t to;
        std::int32_t access;
        std::int32_t readOnly;
        bool inRing;
    };
    // The expected counts include the pin's own 1 and 1. Going from pin to ringOnly drops the
    // handle's share, from 2 and 2 to 1 and 1, and puts it into the ring. Adding propagate changes
    // neither the counts nor the ring.
    const Case cases[] = {
        {GMode::counted, GMode::normal, 2, 1, true},
        {GMode::normal, GMode::plain, 1, 1, false},
        {GMode::plain, GMode::pin, 2, 2, false},
        {GMode::ringOnly, GMode::counted, 2, 1, false},
        {GMode::pin, GMode::ringOnly, 1, 1, true},
        {GMode::normal, GMode::normal | GMode::propagate, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << int{c.from} << " to " << int{c.to});
        auto* atom = new TestAtom();
        GAtomPtr pin(atom, GMode::pin);
        GAtomPtr handle(atom, c.from);
        handle.setMode(c.to);
        EXPECT_EQ(handle.mode(), c.to);
        EXPECT_EQ(handle.get(), atom);
        EXPECT_EQ(atom->accessCount(), c.access);
        EXPECT_EQ(atom->readOnlyCount(), c.readOnly);
        EXPECT_EQ(handle.isInRing(), c.inRing);
    }
}

TEST_F(HandleTest, SetModeOnAnEmptyHandleOnlyStoresTheMode) {
    GAtomPtr handle(nullptr, GMode::normal);
    // Without an atom there is no access to move, so only the stored value changes.
    handle.setMode(GMode::pin | GMode::noticed);
    EXPECT_EQ(handle.mode(), GMode::pin) << "noticed is never stored by a mode change";
}

TEST_F(HandleTest, UnbindReleasesAndRebindRestores) {
    for (std::uint8_t mode : kModes) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{mode});
        auto* atom = new TestAtom();
        GAtomPtr pin(atom, GMode::pin);
        // Holds a normal access outside the ring, so that unbinding the handle leaves the atom
        // open and its ring empty.
        GAtomPtr keepOpen(atom, GMode::counted);
        GAtomPtr handle(atom, mode);
        const std::int32_t access = atom->accessCount();
        const std::int32_t readOnly = atom->readOnlyCount();

        handle.unbind(42);
        EXPECT_TRUE(handle.isUnbound());
        EXPECT_EQ(handle.placeholder(), 42u);
        EXPECT_EQ(handle.get(), nullptr);
        EXPECT_EQ(atom->ring(), nullptr);
        // Unbinding gives back exactly what the mode had taken: nothing for an uncounted handle,
        // one access for a counted one, and one read-only access as well if both bits are set.
        const bool counted = (mode & GMode::counted) != 0;
        EXPECT_EQ(atom->accessCount(), access - (counted ? 1 : 0));
        EXPECT_EQ(atom->readOnlyCount(), readOnly - ((mode & GMode::readOnly) && counted ? 1 : 0));

        handle.rebind(atom);
        EXPECT_FALSE(handle.isUnbound());
        EXPECT_EQ(handle.get(), atom);
        EXPECT_EQ(atom->accessCount(), access);
        EXPECT_EQ(atom->readOnlyCount(), readOnly);
        // The stored mode survives the unbinding, so rebinding restores the ring membership along
        // with the access.
        EXPECT_EQ(handle.isInRing(), belongsInRing(mode));
    }
}

TEST_F(HandleTest, RebindLeavesZeroPlaceholdersAndBoundHandlesAlone) {
    auto* atom = new TestAtom();
    GAtomPtr keep(atom, GMode::normal);
    GAtomPtr outside(atom, GMode::normal);
    outside.unbind(0);
    outside.rebind(atom);
    EXPECT_EQ(outside.get(), nullptr) << "number 0 stands for no atom";

    // A handle that already has an atom ignores rebind, even with null. The count of 2 comes from
    // keep and bound, as outside gave up its access and did not get it back.
    GAtomPtr bound(atom, GMode::normal);
    bound.rebind(nullptr);
    EXPECT_EQ(bound.get(), atom);
    EXPECT_EQ(atom->accessCount(), 2);

    GAtomPtr empty(nullptr, GMode::normal);
    empty.unbind(7);
    EXPECT_FALSE(empty.isUnbound()) << "an empty handle has nothing to unbind";
}

TEST_F(HandleTest, UnboundHandleIsSafeToDestroyAndReassign) {
    auto* atom = new TestAtom();
    GAtomPtr keep(atom, GMode::normal);
    {
        GAtomPtr handle(atom, GMode::normal);
        // The access is given back here, so the destructor must neither release it a second time
        // nor treat the number 5 as an atom.
        handle.unbind(5);
    }
    EXPECT_EQ(atom->accessCount(), 1);
    GAtomPtr handle(atom, GMode::normal);
    handle.unbind(5);
    // Assigning replaces the number directly, without a rebind, and takes a new access.
    handle.assign(atom);
    EXPECT_EQ(handle.get(), atom);
    EXPECT_EQ(atom->accessCount(), 2);
}

TEST_F(HandleTest, AssignAdoptsIntoTheHoldersDatabase) {
    RecordingDatabase database;
    auto* holder = new TestAtom();
    GAtomPtr holderHandle(holder, GMode::normal);
    holder->setDatabase(&database);
    auto* referent = new TestAtom();
    // The holder passed here supplies the database. The field is declared after the holder's
    // handle and so is destroyed before the holder can go.
    GAtomPtr field(nullptr, GMode::normal, holder);
    field.assign(referent);
    EXPECT_EQ(referent->database(), &database);

    auto* notCounted = new TestAtom();
    GAtomPtr keep(notCounted, GMode::normal);
    // It has the same holder but counts nothing, so the atom it refers to keeps its null database.
    GAtomPtr listener(nullptr, GMode::ringOnly, holder);
    listener.assign(notCounted);
    EXPECT_EQ(notCounted->database(), nullptr) << "only counted references adopt";
}

TEST_F(HandleTest, NotifyOnReleasePropagatesOnDestructionButNotOnAssign) {
    auto* watcher = new TestAtom();
    GAtomPtr watcherHandle(watcher, GMode::normal);
    auto* atom = new TestAtom();
    // Links the atom to the watcher: a change that propagates from the atom arrives there with
    // this handle as its source.
    GAtomPtr field(atom, GMode::normal, watcher);
    {
        GAtomPtr notifying(atom, GMode::normal | GMode::notifyOnRelease);
        notifying.assign(atom);
        EXPECT_TRUE(watcher->events.empty());
        GAtomPtr other(nullptr, GMode::normal | GMode::notifyOnRelease);
        other.assign(atom);
        // This releases a normal access whose mode asks for notification, yet no event follows,
        // because assign leaves that to the destructor.
        other.assign(nullptr);
        EXPECT_TRUE(watcher->events.empty()) << "assign never propagates";
    }
    // Only the destruction of notifying reports, since other is empty by then. The size is
    // asserted because the next lines read the first element.
    ASSERT_EQ(watcher->events.size(), 1u);
    EXPECT_EQ(watcher->events[0].referent, atom);
    EXPECT_EQ(watcher->events[0].handle, &field);
}

}  // namespace
}  // namespace orv
