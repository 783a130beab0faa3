/*
 * Exercises an atom's life from first opening through closing, reopening and destruction, together
 * with its database, flags, extension, notify lists, ownership and change events. Tests build
 * small graphs of TestAtom objects through handles, then add or drop a reference and compare the
 * callbacks that follow with an expected order. A normal handle opens its atom while a pin merely
 * keeps it alive, so the choice between them decides what a test can observe. Process-wide notify
 * lists are shared between tests, so a test whose callbacks capture locals destroys the list
 * before those locals go.
 */
#include "orv/core/atom.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orv/core/access.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/process_notifications.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_archive.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::RecordingArchive;
using testing::RecordingDatabase;
using testing::TestAtom;
using Report = RecordingDatabase::Report;

// Adds to the shared fixture a database and a lazily made anchor atom, whose array of handles
// keeps a test's atoms open until TearDown.
class AtomTest : public testing::AtomTest {
protected:
    void TearDown() override {
        // The anchor must let go here, not in the destructor: `database_` is declared after
        // `anchorHandle_` and so is destroyed before it, and atoms still held by the anchor could
        // then report to a dead database.
        anchorHandle_.assign(nullptr);
        testing::AtomTest::TearDown();
    }

    /// Keeps `atom` open through a quiet holder, which change walks pass over: a stack handle
    /// (no holder) would be dropped by the first change walk over `atom`.
    void keepOpen(TestAtom* atom) {
        // The anchor is made on the first call, so tests that never call keepOpen have no extra
        // atom. It is made quiet before anything is assigned to it.
        if (!anchorHandle_) {
            auto* anchor = named("anchor");
            anchor->setFlag(GAtomFlag::quiet);
            anchorHandle_.assign(anchor);
        }
        auto& anchor = as(anchorHandle_);
        // The array grows by one per call and the new atom takes the last place, so the third atom
        // kept open sits at index 2. PropagatingHandleTurnsALostReferentIntoAChangeOfTheHolder
        // relies on that index.
        anchor.handles.resize(anchor.handles.count() + 1);
        anchor.handles[anchor.handles.count() - 1].assign(atom);
    }

    GAtomPtr anchorHandle_{nullptr, GMode::normal};

    RecordingDatabase database_;  // outlives every atom of a test
};

/// Counts its copies and records what it was asked to describe.
class CountingExtension : public GAtomExtension {
public:
    explicit CountingExtension(int* describes) : describes_(describes) {}
    // The clone shares the counter of its source, so describes of either add up in one place, but
    // it starts with an empty `handle`. The counter must outlive both extensions.
    std::unique_ptr<GAtomExtension> clone() const override {
        return std::make_unique<CountingExtension>(describes_);
    }
    // Visiting the handle makes it known to whatever archive walks the atom.
    // ExtensionIsTakenOnceAndDescribedAfterTheFields depends on this both for the handle's holder
    // and for the last line of the log.
    void describe(GArchive& archive) override {
        ++*describes_;
        archive.visitHandle(handle);
    }

    GAtomPtr handle{nullptr, GMode::normal};

private:
    int* describes_;
};

// The source is given a database, a flag, a closed list, an open handle and an extension first, so
// each check on the copy tells "not copied" from "was never there".
TEST_F(AtomTest, CopyStartsFreshButClonesTheExtension) {
    int describes = 0;
    auto* source = named("source");
    GAtomPtr sourceHandle(source, GMode::normal);
    source->setDatabase(&database_);
    source->setFlag(GAtomFlag::quiet);
    GNotifyList::ensure(source->closedList(), 1);
    // A null result means the atom took the extension; a refused one would be handed back.
    ASSERT_EQ(source->setExtension(std::make_unique<CountingExtension>(&describes)), nullptr);

    // A pin does not open the copy, so no first-opening work runs on it and its access count is
    // exactly 1.
    GAtomPtr copyHandle(source->clone(), GMode::pin);
    const GAtom& copy = *copyHandle;
    EXPECT_EQ(copy.database(), nullptr);
    EXPECT_EQ(copy.flags(), 0);
    EXPECT_EQ(copy.accessCount(), 1) << "only the pin that holds it";
    EXPECT_EQ(copy.ring(), nullptr);
    EXPECT_EQ(copyHandle->closedList(), nullptr);
    ASSERT_NE(copy.extension(), nullptr);
    EXPECT_NE(copy.extension(), source->extension());
    EXPECT_EQ(static_cast<const TestAtom&>(copy).name, "source");
}

// The graph has one path per kind of reference: root reaches child by handle, child reaches
// grandchild by link, root reaches inArray through its array, and grandchild points back to root
// from a member. The expected list holds four atoms, so the cycle must not report root a second
// time.
TEST_F(AtomTest, SetDatabaseAdoptsWhatCountedReferencesReachDepthFirst) {
    auto* root = named("root");
    auto* child = named("child");
    auto* grandchild = named("grandchild");
    auto* listened = named("listened");
    auto* inArray = named("inArray");
    GAtomPtr rootHandle(root, GMode::normal);
    root->handle.assign(child);
    child->link.assign(grandchild);
    grandchild->member.handle.assign(root);  // a cycle back to the root
    // A ring-only reference does not count as an access, so `listened` needs this handle of its
    // own to stay alive.
    GAtomPtr keepListened(listened, GMode::normal);
    root->member.handle.setMode(GMode::ringOnly);
    root->member.handle.assign(listened);
    root->handles.resize(1);
    root->handles[0].assign(inArray);

    root->setDatabase(&database_);

    // The order is not that of the assignments: inArray was assigned last yet is reported first.
    // What must hold is that grandchild precedes child and that root comes last.
    EXPECT_EQ(database_.atoms(Report::adopted),
              (std::vector<GAtom*>{inArray, grandchild, child, root}))
        << "each atom is reported after what it reaches";
    EXPECT_EQ(listened->database(), nullptr) << "uncounted references do not adopt";

    // Because child already has a database, this call must change nothing: no new pointer, and no
    // report to `other`, which would otherwise die before the atoms do.
    RecordingDatabase other;
    child->setDatabase(&other);
    EXPECT_EQ(child->database(), &database_) << "an atom keeps its first database";
    EXPECT_TRUE(other.entries.empty());
    // Breaks the cycle of counted references. Left in place, root, child and grandchild would keep
    // one another alive after `rootHandle` is gone.
    grandchild->member.handle.assign(nullptr);
}

TEST_F(AtomTest, AFailedAdoptionWalkLeavesTheAtomWithoutADatabase) {
    // Refuses one atom, as a tracker that runs out of memory would.
    struct Refusing : RecordingDatabase {
        GAtom* refused = nullptr;
        void adopted(GAtom& atom) override {
            // Throws before the base class records the atom, so a refused atom has no entry in the
            // database.
            if (&atom == refused) throw std::runtime_error("refused");
            RecordingDatabase::adopted(atom);
        }
    } database;
    auto* parent = named("parent");
    auto* child = named("child");
    auto* grandchild = named("grandchild");
    GAtomPtr parentHandle(parent, GMode::normal);
    parent->handle.assign(child);
    child->handle.assign(grandchild);
    // Refusing the middle atom splits the chain: grandchild is reported before the failure, child
    // fails during its own report, and parent's turn never comes.
    database.refused = child;

    EXPECT_THROW(parent->setDatabase(&database), std::runtime_error);
    EXPECT_EQ(parent->database(), nullptr) << "never reported, so it must not claim the database";
    EXPECT_EQ(child->database(), &database) << "its report was made, though it failed";
    EXPECT_EQ(database.atoms(Report::adopted), (std::vector<GAtom*>{grandchild}));

    database.refused = nullptr;
    // Child already points to this database, so the second walk does not report it again. The
    // record grows from {grandchild} to {grandchild, parent}, without child.
    parent->setDatabase(&database);
    EXPECT_EQ(database.atoms(Report::adopted), (std::vector<GAtom*>{grandchild, parent}))
        << "a second walk adopts what the first left out";
    parentHandle.assign(nullptr);
}

TEST_F(AtomTest, BeforeChangeReportsOnlyWhenNotYetChanged) {
    struct Case {
        bool withDatabase;
        std::uint16_t flags;
        bool reported;
    };
    // Each of the last three rows has a database and differs in flags alone: with none set a
    // report is due, while `changed` or `inChangeList` already set suppresses it.
    const Case cases[] = {{false, 0, false},
                          {true, 0, true},
                          {true, GAtomFlag::changed, false},
                          {true, GAtomFlag::inChangeList, false}};
    for (const Case& c : cases) {
        RecordingDatabase database;
        auto* atom = new TestAtom();
        // A pin rather than a normal handle, since a first opening reports a change by itself and
        // would spoil the count.
        GAtomPtr pin(atom, GMode::pin);
        if (c.withDatabase) atom->setDatabase(&database);
        atom->setFlag(c.flags);
        // Drops the entry made by the adoption, so that what is left comes from beforeChange.
        database.entries.clear();
        atom->beforeChange();
        EXPECT_EQ(database.atoms(Report::changed).size(), c.reported ? 1u : 0u);
        pin.assign(nullptr);
    }
}

TEST_F(AtomTest, FirstOpeningFixesHoldersThenFiresThenReportsTheChange) {
    std::vector<std::string> order;
    // The 7 given here is what the callback receives as `sender`, hence "fired 7 a" below.
    auto& firstOpened = ensureProcessNotifyList(GProcessEvent::firstOpened, 7);
    firstOpened.add([&](std::int32_t sender, void* argument) {
        auto* atom = static_cast<TestAtom*>(argument);
        order.push_back("fired " + std::to_string(sender) + " " + atom->name);
        EXPECT_EQ(atom->handle.holder(), atom) << "holders are fixed before the list fires";
        EXPECT_EQ(atom->back, atom);
        EXPECT_EQ(atom->member.handle.holder(), atom);
        EXPECT_EQ(atom->link.holder(), atom);
    });
    struct Database : RecordingDatabase {
        // A local class cannot use the local variables of the function around it, so the vector is
        // reached through a pointer set after construction. It hides the outer `order` inside the
        // struct.
        std::vector<std::string>* order;
        void changed(GAtom&) override { order->push_back("changed"); }
    } database;
    database.order = &order;

    auto* atom = named("a");
    // The database is set before the first opening, because the change that opening reports needs
    // somewhere to go.
    atom->setDatabase(&database);
    {
        GAtomPtr handle(atom, GMode::normal);
        EXPECT_EQ(order, (std::vector<std::string>{"fired 7 a", "changed"}));
        // A second normal handle on an open atom is no first opening, so `firstOpens` stays at 1.
        GAtomPtr again(atom, GMode::normal);
        EXPECT_EQ(atom->firstOpens, 1);
    }
    // The list belongs to the process and its callback refers to this test's `order`. If it
    // stayed, the first opening of an atom in a later test would write to a dead vector.
    destroyProcessNotifyList(GProcessEvent::firstOpened);
}

TEST_F(AtomTest, ClosingCascadesToWhatTheAtomHoldsAndReopeningBringsItBack) {
    std::vector<std::string> fired;  // outlives the handles whose release fires into it
    auto* root = named("root");
    auto* child = named("child");
    auto* linked = named("linked");
    // The pin keeps root alive while `opener` is dropped and set again, so that root closes
    // instead of dying.
    GAtomPtr pin(root, GMode::pin);
    GAtomPtr opener(root, GMode::normal);
    root->handle.assign(child);
    root->link.assign(linked);
    root->handles.resize(2);
    // Child now has two normal accesses from root, one by `handle` and one by the array. Entry 0
    // stays empty, so the walks must also cope with an empty entry.
    root->handles[1].assign(child);

    GNotifyList::ensure(root->closedList(), 0).add([&](std::int32_t, void*) {
        fired.push_back("closedList");
    });
    ensureProcessNotifyList(GProcessEvent::closed, 0).add([&](std::int32_t, void* argument) {
        fired.push_back("closed " + static_cast<TestAtom*>(argument)->name);
    });
    ensureProcessNotifyList(GProcessEvent::reopened, 0).add([&](std::int32_t, void* argument) {
        fired.push_back("reopened " + static_cast<TestAtom*>(argument)->name);
    });

    // Closing root turns its references read-only one after another. Child goes from two normal
    // accesses to one at `handle`, linked from one to none at `link`, and child from one to none
    // at the array entry, which is when it closes.
    opener.assign(nullptr);
    EXPECT_TRUE(isClosed(*root));
    EXPECT_TRUE(isClosed(*child)) << "its only normal accesses were the root's";
    EXPECT_TRUE(isClosed(*linked));
    EXPECT_TRUE(root->handle.hasMode(GMode::readOnly));
    EXPECT_TRUE(root->handles[1].hasMode(GMode::readOnly));
    // Fields switch in declaration order: the array entry leaves `child` another normal access,
    // so `linked` closes before `child` does.
    EXPECT_EQ(fired, (std::vector<std::string>{"closedList", "closed root", "closed linked",
                                               "closed child"}));

    fired.clear();
    // The way back follows the same field order: `handle` reopens child, `link` reopens linked,
    // and the array entry finds child open already, so child counts one reopening and not two.
    opener.assign(root);
    EXPECT_FALSE(isClosed(*child));
    EXPECT_FALSE(isClosed(*linked));
    EXPECT_EQ(child->reopens, 1);
    EXPECT_EQ(fired,
              (std::vector<std::string>{"reopened child", "reopened linked", "reopened root"}))
        << "the hook reopens what the atom holds before the atom's own list fires";
    // The process lists go while `pin` and `opener` still hold root, so the closing at the end of
    // the scope no longer reaches them. Root's own closed list still fires into `fired`.
    destroyProcessNotifyList(GProcessEvent::closed);
    destroyProcessNotifyList(GProcessEvent::reopened);
}

TEST_F(AtomTest, DyingAtomClosesWithTheFlagSetThenIsRemovedThenDestroyed) {
    std::vector<std::string> order;
    struct Database : RecordingDatabase {
        std::vector<std::string>* order;
        void removed(GAtom&) override { order->push_back("removed"); }
    } database;
    database.order = &order;
    auto* atom = named("atom");
    atom->deathLog = &order;
    atom->setDatabase(&database);
    GNotifyList::ensure(atom->closedList(), 0).add([&](std::int32_t, void* argument) {
        order.push_back(static_cast<GAtom*>(argument)->hasFlag(GAtomFlag::dying) ? "closing, dying"
                                                                                 : "closing");
    });
    { GAtomPtr handle(atom, GMode::normal); }
    EXPECT_EQ(order, (std::vector<std::string>{"closing, dying", "removed", "atom"}));
}

// An atom that loses its last pin while it closes dies at the end of the close sequence; an
// access taken and dropped while its holders are detached or its database is told must not
// start a second destruction.
TEST_F(AtomTest, AtomThatLosesItsLastPinWhileClosingDiesOnce) {
    enum class Dropper { closedList, holderEvent };
    enum class Reentry { detach, removed };
    struct Case {
        const char* name;
        Dropper dropper;
        Reentry reentry;
        std::uint8_t accessMode;
    };
    const Case cases[] = {
        {"closed list drops the pin, detached holder pins it", Dropper::closedList, Reentry::detach,
         GMode::pin},
        {"closed list drops the pin, database opens it", Dropper::closedList, Reentry::removed,
         GMode::normal},
        {"holder drops the pin, detached holder opens it", Dropper::holderEvent, Reentry::detach,
         GMode::normal},
        {"holder drops the pin, database pins it", Dropper::holderEvent, Reentry::removed,
         GMode::pin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> deaths;
        struct Database : RecordingDatabase {
            std::uint8_t accessMode = GMode::pin;
            bool reenter = false;
            void removed(GAtom& atom) override {
                RecordingDatabase::removed(atom);
                // `again` lives for this one statement: it takes an access and gives it back at
                // once, which brings the count down to zero a second time during the destruction.
                if (reenter) GAtomPtr again(&atom, accessMode);
            }
        } database;
        database.accessMode = c.accessMode;
        database.reenter = c.reentry == Reentry::removed;

        auto* atom = named("atom");
        atom->deathLog = &deaths;
        atom->setDatabase(&database);
        GAtomPtr opener(atom, GMode::normal);
        GAtomPtr pin(atom, GMode::pin);

        // Told when the atom closes; drops the pin when it is the one to.
        GAtomPtr dropperHandle(named("dropper"), GMode::normal);
        auto& dropper = as(dropperHandle);
        // Ring-only, so the dropper hears of events without keeping the atom open or alive; the
        // pin stays the last access that counts.
        dropper.handle.setMode(GMode::ringOnly);
        dropper.handle.assign(atom);
        dropper.eventHook = [&](TestAtom&, GReferentEvent& event) {
            if (c.dropper == Dropper::holderEvent) pin.assign(nullptr);
            // Lets go of the atom so that no handle is left pointing to it.
            event.handle->assign(nullptr);
        };
        if (c.dropper == Dropper::closedList) {
            GNotifyList::ensure(atom->closedList(), 0).add([&](std::int32_t, void*) {
                pin.assign(nullptr);
            });
        }
        // Quiet, so the close walk passes over it and only the detachment reaches it.
        GAtomPtr watcherHandle(named("watcher"), GMode::normal);
        // The watcher uses `c.accessMode` directly, while the database has its own copy; a row
        // uses one of the two, depending on `reentry`.
        auto& watcher = as(watcherHandle);
        watcher.setFlag(GAtomFlag::quiet);
        watcher.handle.setMode(GMode::ringOnly);
        watcher.handle.assign(atom);
        watcher.eventHook = [&](TestAtom&, GReferentEvent& event) {
            if (c.reentry == Reentry::detach) GAtomPtr again(event.referent, c.accessMode);
            event.handle->assign(nullptr);
        };

        // Everything above is set up for this step: the last normal access goes, and the whole
        // sequence of closing, losing the pin, detaching and destroying runs inside this call.
        opener.assign(nullptr);
        EXPECT_EQ(deaths, (std::vector<std::string>{"atom"}));
        EXPECT_EQ(database.atoms(Report::removed), (std::vector<GAtom*>{atom}));
        EXPECT_FALSE(watcher.handle);
        // One event shows that the detachment told the watcher once, and that the access taken in
        // its hook did not cause another round.
        EXPECT_EQ(watcher.events.size(), 1u);
    }
}

// The close walk makes every reference read-only; the reopen walk undoes exactly that, so a
// reference read-only by choice comes back read-only and its referent stays closed.
TEST_F(AtomTest, EveryReferenceComesBackFromCloseAndReopenAsItWas) {
    enum class Field { handle, link, arrayEntry, memberHandle };
    struct Case {
        const char* name;
        Field field;
        std::uint8_t mode;
        bool referentOpen;  // while the holder is open
    };
    const Case cases[] = {
        {"normal handle", Field::handle, GMode::normal, true},
        {"counted handle", Field::handle, GMode::counted, true},
        {"pin handle", Field::handle, GMode::pin, false},
        {"pin handle in the ring", Field::handle, GMode::pin | GMode::ringLinked, false},
        {"ring-only handle", Field::handle, GMode::ringOnly, false},
        {"read-only ring-only handle", Field::handle, GMode::ringOnly | GMode::readOnly, false},
        {"normal link", Field::link, GMode::counted, true},
        {"read-only link", Field::link, GMode::pin, false},
        {"normal array entry", Field::arrayEntry, GMode::normal, true},
        {"pin array entry", Field::arrayEntry, GMode::pin, false},
        {"pin in a member", Field::memberHandle, GMode::pin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* referent = named("referent");
        // Keeps the referent alive through the whole row without opening it, so its being open
        // depends on the tested reference alone.
        GAtomPtr keep(referent, GMode::pin);
        { GAtomPtr openOnce(referent, GMode::normal); }  // opened, closed again at once

        auto* holder = named("holder");
        GAtomPtr holderPin(holder, GMode::pin);
        GAtomPtr opener(holder, GMode::normal);
        // Reads the mode afresh from the field under test at each call. The closing `return 0` is
        // for the compiler; the four cases cover every enumerator.
        auto mode = [&]() -> std::uint8_t {
            switch (c.field) {
                case Field::handle:
                    return holder->handle.mode();
                case Field::link:
                    return holder->link.mode();
                case Field::arrayEntry:
                    return holder->handles[0].mode();
                case Field::memberHandle:
                    return holder->member.handle.mode();
            }
            return 0;
        };
        switch (c.field) {
            case Field::handle:
                holder->handle.setMode(c.mode);
                holder->handle.assign(referent);
                break;
            case Field::link:
                holder->link.setMode(c.mode);
                holder->link.assign(referent);
                break;
            case Field::arrayEntry:
                // The mode is set on the array before it grows, so that the new entry is made with
                // it.
                holder->handles.setMode(c.mode);
                holder->handles.resize(1);
                holder->handles[0].assign(referent);
                break;
            case Field::memberHandle:
                holder->member.handle.setMode(c.mode);
                holder->member.handle.assign(referent);
                break;
        }
        ASSERT_EQ(mode(), c.mode);
        ASSERT_EQ(!isClosed(*referent), c.referentOpen);
        // Taken after the assignment, since a normal reference has just reopened the referent and
        // that must not count as part of the round trip.
        const int reopens = as(keep).reopens;

        opener.assign(nullptr);
        ASSERT_TRUE(isClosed(*holder));
        EXPECT_TRUE(isClosed(*referent));
        // While the holder is closed, just the low four bits must match. After reopening, the
        // whole mode must.
        EXPECT_EQ(mode() & 0x0F, c.mode & 0x0F) << "the bits a store shows stay as they were";

        opener.assign(holder);
        EXPECT_EQ(mode(), c.mode);
        EXPECT_EQ(!isClosed(*referent), c.referentOpen);
        // For a normal handle the referent closed with the holder and reopens once, so the count
        // grows by 1. For a pin handle the referent was closed throughout, so the count must not
        // move.
        EXPECT_EQ(as(keep).reopens, reopens + (c.referentOpen ? 1 : 0))
            << "a referent meant to stay closed is not opened";
        opener.assign(nullptr);
    }
}

TEST_F(AtomTest, OwnershipFollowsCountedHandlesThroughHolders) {
    auto* top = named("top");
    auto* middle = named("middle");
    auto* bottom = named("bottom");
    auto* stranger = named("stranger");
    GAtomPtr topHandle(top, GMode::normal);
    GAtomPtr strangerHandle(stranger, GMode::normal);
    top->handle.assign(middle);
    middle->handle.assign(bottom);
    // Gives bottom a second holder that does not count, to show that being pointed at is not
    // enough to be owned.
    stranger->member.handle.setMode(GMode::ringOnly);
    stranger->member.handle.assign(bottom);

    EXPECT_TRUE(middle->isOwnedBy(top));
    EXPECT_TRUE(bottom->isOwnedBy(top)) << "through middle";
    EXPECT_FALSE(bottom->isOwnedBy(stranger)) << "ring-only handles do not own";
    EXPECT_FALSE(top->isOwnedBy(bottom));
    EXPECT_FALSE(top->isOwnedBy(top)) << "not owned by itself unless it holds itself";
    // The search must leave no describing bit behind on the atom it was asked about.
    EXPECT_FALSE(bottom->hasFlag(GAtomFlag::describing));

    top->member.handle.assign(top);
    EXPECT_TRUE(top->isOwnedBy(top));
    // The counted reference of top to itself has to go, or top would stay alive after `topHandle`
    // is released.
    top->member.handle.assign(nullptr);
    stranger->member.handle.assign(nullptr);
}

TEST_F(AtomTest, PropagatingHandleTurnsALostReferentIntoAChangeOfTheHolder) {
    auto* watcher = named("watcher");
    auto* holder = named("holder");
    auto* referent = named("referent");
    keepOpen(watcher);
    keepOpen(holder);
    keepOpen(referent);
    watcher->handle.assign(holder);
    holder->handle.setMode(GMode::ringOnly | GMode::propagate);
    holder->handle.assign(referent);

    // The handles were filled in the order watcher, holder, referent, so index 2 is referent's. It
    // is referent's one counted access, as the holder's handle is ring-only. The loss empties that
    // handle and, because of `propagate`, passes on as a change of holder, which watcher then
    // hears of.
    static_cast<TestAtom&>(*anchorHandle_).handles[2].assign(nullptr);

    EXPECT_EQ(holder->handle.get(), nullptr);
    ASSERT_EQ(holder->events.size(), 1u);
    ASSERT_EQ(watcher->events.size(), 1u) << "the holder's own holders heard of its change";
    EXPECT_EQ(watcher->events[0].referent, holder);
    // Watcher's handle has no propagate bit, so the event empties it and goes no further.
    EXPECT_EQ(watcher->handle.get(), nullptr);
}

TEST_F(AtomTest, EventsNamingAMemberGoToTheMember) {
    struct Member : GMember {
        int normal = 0;
        int readOnly = 0;
        void onReferentEvent(GReferentEvent&) override { ++normal; }
        void onReadOnlyReferentEvent(GReferentEvent&) override { ++readOnly; }
    } member;
    GAtom atom;
    GAtomPtr handle(nullptr, GMode::normal);
    // The referent is null and the handle empty, which is enough here: the member's overrides just
    // count, and what matters is that the event names a member.
    GReferentEvent event{nullptr, &member, &handle};
    // The qualified names select GAtom's own versions without virtual dispatch; those must forward
    // to the member, each to its matching method.
    atom.GAtom::onReferentEvent(event);
    atom.GAtom::onReadOnlyReferentEvent(event);
    EXPECT_EQ(member.normal, 1);
    EXPECT_EQ(member.readOnly, 1);
}

TEST_F(AtomTest, MemberDefaultKeepsPropagatingHandlesAndEmptiesOthers) {
    auto* watcher = named("watcher");
    auto* holder = named("holder");
    auto* referent = named("referent");
    keepOpen(watcher);
    keepOpen(holder);
    keepOpen(referent);
    watcher->handle.assign(holder);
    holder->handle.assign(referent);

    GMember& member = holder->member;
    holder->handle.setMode(GMode::normal | GMode::propagate);
    // The event names `member` but points to a handle outside it, so the default must act on the
    // handle the event gives. The same event serves all three calls below.
    GReferentEvent event{referent, &member, &holder->handle};
    member.onReferentEvent(event);
    EXPECT_EQ(holder->handle.get(), referent) << "kept";
    EXPECT_EQ(watcher->events.size(), 1u) << "and the holder's change propagated";

    holder->handle.setMode(GMode::normal);
    member.onReferentEvent(event);
    EXPECT_EQ(holder->handle.get(), nullptr);

    holder->handle.assign(referent);
    // The read-only variant empties a handle without the propagate bit as well, so the handle had
    // to be filled again first.
    member.onReadOnlyReferentEvent(event);
    EXPECT_EQ(holder->handle.get(), nullptr);
}

// The count follows the two conditions for deferring: asked to defer without a database, the list
// fires (1); with a database it does not (still 1); not asked, it fires although there is a
// database (2).
TEST_F(AtomTest, CommittedListFiresUnlessDeferredToADatabase) {
    int fired = 0;
    auto* atom = named("atom");
    GAtomPtr pin(atom, GMode::pin);
    atom->onCommitted(nullptr, false);  // no list yet: nothing to fire
    GNotifyList::ensure(atom->committedList(), 0).add([&](std::int32_t, void*) { ++fired; });
    atom->onCommitted(nullptr, true);
    EXPECT_EQ(fired, 1) << "deferring needs a database";
    atom->setDatabase(&database_);
    atom->onCommitted(nullptr, true);
    EXPECT_EQ(fired, 1);
    atom->onCommitted(nullptr, false);
    EXPECT_EQ(fired, 2);
}

TEST_F(AtomTest, ExtensionIsTakenOnceAndDescribedAfterTheFields) {
    int describes = 0;
    auto* atom = named("atom");
    GAtomPtr pin(atom, GMode::pin);
    auto extension = std::make_unique<CountingExtension>(&describes);
    // The atom takes ownership below, so a plain pointer is kept for looking inside the extension.
    // It is valid as long as `pin` holds the atom.
    CountingExtension* raw = extension.get();
    EXPECT_EQ(atom->setExtension(std::move(extension)), nullptr);
    EXPECT_EQ(raw->handle.holder(), atom) << "an atom never opened fixes holders at once";

    auto refused = atom->setExtension(std::make_unique<CountingExtension>(&describes));
    EXPECT_NE(refused, nullptr) << "an atom keeps its first extension";

    // Forgets any describes made while the extension was being set, so that the 1 below stands for
    // describeAll alone.
    describes = 0;
    RecordingArchive archive;
    atom->describeAll(archive);
    EXPECT_EQ(describes, 1);
    EXPECT_EQ(archive.log.back(), "Handle 3 -") << "the extension's field comes last";
    EXPECT_FALSE(atom->hasFlag(GAtomFlag::describing));
}

TEST_F(AtomTest, SideBlocksOfAtomsOnManyThreadsStayWithTheirAtoms) {
    // Each thread gives some of its atoms an extension and lists and drops them in a shuffled
    // order while the others do the same: every atom must find its own block, and only it.
    constexpr int kThreads = 4;
    constexpr int kAtoms = 500;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Every thread writes to its own element of `mismatches`, so no lock is needed.
        // `describes` is local and declared before `pins`, so it outlives the extensions that
        // point to it.
        threads.emplace_back([t, &mismatches] {
            int describes = 0;
            std::vector<GAtomPtr> pins;
            std::vector<const GAtomExtension*> extensions;
            std::vector<GNotifyList*> lists;
            for (int i = 0; i < kAtoms; ++i) {
                pins.emplace_back(new GAtom(), GMode::pin);
                GAtom& atom = *pins.back();
                // Leaves out one atom in three, shifted by thread: thread 0 skips 0, 3, 6, thread
                // 1 skips 2, 5, 8. Atoms without a block must not find one that belongs to a
                // neighbour.
                const bool withBlock = (i + t) % 3 != 0;
                auto extension = std::make_unique<CountingExtension>(&describes);
                extensions.push_back(withBlock ? extension.get() : nullptr);
                lists.push_back(nullptr);
                if (!withBlock) continue;
                atom.setExtension(std::move(extension));
                if (i % 2 == 0) lists.back() = &GNotifyList::ensure(atom.closedList(), 1);
            }
            for (int round = 0; round < kAtoms; ++round) {
                // 7 and 500 have no common factor, so the 500 rounds reach every index once in a
                // scattered order: thread 1 visits 1, 8, 15 and so on. A value of `kAtoms`
                // divisible by 7 would leave atoms unchecked.
                const int i = (round * 7 + t) % kAtoms;
                if (!pins[i]) continue;
                // Atoms without an extension or list expect null here. No atom was given a
                // committed list, so that must be null throughout.
                if (pins[i]->extension() != extensions[i] ||
                    pins[i]->existingClosedList() != lists[i] ||
                    pins[i]->existingCommittedList() != nullptr)
                    ++mismatches[t];
                // Dropping the pin destroys the atom in the midst of the checks, so blocks vanish
                // while other threads look up theirs.
                pins[i].assign(nullptr);
            }
        });
    }
    // The results are read after all threads have been joined, which makes their writes visible
    // here.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST_F(AtomTest, DescribeAllRestoresTheDescribingBit) {
    auto* atom = named("atom");
    GAtomPtr pin(atom, GMode::pin);
    RecordingArchive archive;
    // A bit that was already set must survive the walk, so describeAll has to put back the earlier
    // value instead of just clearing it. The second half checks the clear case.
    atom->setFlag(GAtomFlag::describing);
    atom->describeAll(archive);
    EXPECT_TRUE(atom->hasFlag(GAtomFlag::describing));
    atom->clearFlag(GAtomFlag::describing);
    atom->describeAll(archive);
    EXPECT_FALSE(atom->hasFlag(GAtomFlag::describing));
}

TEST_F(AtomTest, ClassInfoAndCloneKeepTheClass) {
    GAtomPtr plain(new GAtom(), GMode::pin);
    EXPECT_EQ(plain->classInfo(), &GAtom::classDescriptor);
    EXPECT_EQ(plain->classInfo()->className(), "GAtom");
    EXPECT_EQ(plain->classInfo()->tag(), "Bs");
    GAtomPtr copy(plain->clone(), GMode::pin);
    EXPECT_EQ(copy->classInfo(), &GAtom::classDescriptor);

    GAtomPtr test(named("t"), GMode::pin);
    // The clone is made through a base class pointer, so getting TestAtom's descriptor back shows
    // that clone keeps the dynamic class.
    GAtomPtr testCopy(test->clone(), GMode::pin);
    EXPECT_EQ(testCopy->classInfo(), &TestAtom::classDescriptor);
    EXPECT_TRUE(testCopy->classInfo()->IsKindOf(&GAtom::classDescriptor));
}

}  // namespace
}  // namespace orv
