/*
 * Tests GAtomLink by watching the counters, flags and events of a TestAtom while a link is
 * created, switched, unbound, moved and destroyed. A link holds one counted access on its target
 * and stays out of the atom's ring, so its effect shows in the access and read-only counts. Where
 * an atom must be inspected after the link lets go, a separate handle keeps it alive and adds its
 * own share to the expected counts. The later tests put GAtomPtr and GAtomLink through the same
 * steps and expect equal answers.
 */
#include "orv/core/atom_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::RecordingDatabase;
using testing::TestAtom;

using LinkTest = testing::AtomTest;

// Even GMode::plain and the ring-only mode, which count nothing on a handle, give a link a counted
// access. Only the read-only bit decides the kind. A normal access sets the opened flag, and its
// release closes the atom because the pin that remains is read-only.
TEST_F(LinkTest, EveryModeHoldsACountedAccessOfItsKindAndNeverJoinsTheRing) {
    struct Case {
        std::uint8_t mode;
        bool readOnly;
    };
    const Case cases[] = {{GMode::plain, false},
                          {GMode::counted, false},
                          {GMode::normal, false},
                          {GMode::pin, true},
                          {GMode::ringOnly | GMode::readOnly, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode});
        auto* atom = new TestAtom();
        // The pin contributes one access and one read-only access, so the counts inside the block
        // are 2 and either 2 or 1. It also keeps the atom alive for the checks after the link is
        // gone.
        GAtomPtr pin(atom, GMode::pin);
        {
            GAtomLink link(atom, c.mode);
            EXPECT_EQ(atom->accessCount(), 2);
            EXPECT_EQ(atom->readOnlyCount(), c.readOnly ? 2 : 1);
            EXPECT_EQ(atom->ring(), nullptr);
            EXPECT_EQ(atom->hasFlag(GAtomFlag::opened), !c.readOnly);
        }
        EXPECT_EQ(atom->accessCount(), 1);
        EXPECT_EQ(atom->readOnlyCount(), 1);
        EXPECT_EQ(atom->closes, c.readOnly ? 0 : 1);
    }
}

TEST_F(LinkTest, LastLinkDestroysItsTarget) {
    // Measured against a starting value, so atoms that already exist do not disturb the check.
    const std::int64_t live = TestAtom::liveCount();
    {
        GAtomLink link(new TestAtom(), GMode::counted);
        EXPECT_EQ(TestAtom::liveCount(), live + 1);
    }
    EXPECT_EQ(TestAtom::liveCount(), live);
}

TEST_F(LinkTest, AssignTakesTheNewTargetFirstAndAdoptsIt) {
    // Declared before the handle, so it is destroyed after it and is still there when the holder
    // dies.
    RecordingDatabase database;
    auto* holder = new TestAtom();
    GAtomPtr holderHandle(holder, GMode::normal);
    // The holder needs its database before the assignment below, because the target takes over the
    // database its holder has at that moment.
    holder->setDatabase(&database);
    ASSERT_EQ(holder->link.holder(), holder);

    auto* target = new TestAtom();
    holder->link.assign(target);
    EXPECT_EQ(target->database(), &database);

    // The copy takes an access of its own, which makes two. Assigning it back to the holder's link
    // meets the same target and leaves the count alone, and clearing the copy brings it down to
    // one.
    GAtomLink other(holder->link);
    EXPECT_EQ(other.mode(), holder->link.mode()) << "a copy keeps the mode";
    holder->link.assign(other);
    other.assign(nullptr);
    EXPECT_EQ(target->closes, 0) << "re-assigning the same target changes nothing";
    EXPECT_EQ(target->accessCount(), 1);
    // This gives up the last access and destroys the target, so the pointer must not be used after
    // it.
    holder->link.assign(nullptr);
}

// The access count stays at 2 through these switches, one for the pin and one for the link. What
// moves is the read-only share, which goes 1, 2, 1, 2, 1.
TEST_F(LinkTest, ModeSwitchesMoveTheAccess) {
    auto* atom = new TestAtom();
    GAtomPtr pin(atom, GMode::pin);
    GAtomLink link(atom, GMode::counted);

    // The link held the sole normal access, so turning it read-only closes the atom although
    // nothing was released.
    link.toReadOnly();
    EXPECT_EQ(atom->readOnlyCount(), 2);
    EXPECT_TRUE(isClosed(*atom));
    link.toNormal();
    EXPECT_EQ(atom->readOnlyCount(), 1);
    EXPECT_EQ(atom->reopens, 1);
    // Going back restores the mode the link was built with, counted without a place in the ring,
    // and not GMode::normal.
    EXPECT_EQ(link.mode(), GMode::counted);

    link.setMode(GMode::pin);
    EXPECT_EQ(atom->readOnlyCount(), 2);
    link.setMode(GMode::counted | GMode::notifyOnRelease);
    EXPECT_EQ(atom->accessCount(), 2);
    EXPECT_EQ(atom->readOnlyCount(), 1);
    EXPECT_EQ(link.mode(), GMode::counted | GMode::notifyOnRelease);
}

TEST_F(LinkTest, NotifyOnReleasePropagatesWhenTheNormalAccessGoes) {
    auto* watcher = new TestAtom();
    GAtomPtr watcherHandle(watcher, GMode::normal);
    auto* atom = new TestAtom();
    // Propagation reaches the watcher through this handle, which names the watcher as its holder.
    GAtomPtr field(atom, GMode::normal, watcher);
    {
        GAtomLink link(atom, GMode::counted | GMode::notifyOnRelease);
        link.toReadOnly();
        EXPECT_EQ(watcher->events.size(), 1u) << "the switch to read-only propagates";
        // The link must be normal again before the block ends, since it is the loss of a normal
        // access that propagates.
        link.toNormal();
        // Drops what was recorded so far, so that the single event expected after the block is not
        // mixed with the one from the switch.
        watcher->events.clear();
        field.assign(atom);
    }
    EXPECT_EQ(watcher->events.size(), 1u) << "and so does the destruction";
}

TEST_F(LinkTest, UnbindAndRebindSwapTheTargetForAPlaceholder) {
    auto* atom = new TestAtom();
    GAtomPtr keep(atom, GMode::normal);
    GAtomLink link(atom, GMode::counted);
    // Unbinding gives up the link's access and leaves the number in place of the atom, so the
    // count falls from 2 to the one held by keep.
    link.unbind(17);
    EXPECT_TRUE(link.isUnbound());
    EXPECT_EQ(link.placeholder(), 17u);
    EXPECT_EQ(link.get(), nullptr);
    EXPECT_EQ(atom->accessCount(), 1);

    link.rebind(atom);
    EXPECT_EQ(link.get(), atom);
    EXPECT_EQ(atom->accessCount(), 2);

    link.unbind(0);
    link.rebind(atom);
    EXPECT_EQ(link.get(), nullptr) << "number 0 stands for no atom";

    GAtomLink empty(nullptr, GMode::counted);
    // With no target there is nothing to replace, so the number 3 is not stored and the link stays
    // plainly empty.
    empty.unbind(3);
    EXPECT_FALSE(empty.isUnbound());
}

TEST_F(LinkTest, MoveTakesOverTheAccess) {
    auto* atom = new TestAtom();
    // This is the atom's sole access. A move that released it before handing it on would destroy
    // the atom.
    GAtomLink source(atom, GMode::counted);
    GAtomLink moved(std::move(source));
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(moved.get(), atom);
    EXPECT_EQ(atom->accessCount(), 1);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Handles and links give one answer to "refers to an atom", "stands for a placeholder" and
// "is not empty". A reference that stands for a store number is not empty: a container that
// counts its filled nodes while the store is written would otherwise drop every numbered one.
TEST(ReferenceStateTest, HandlesAndLinksAnswerAlike) {
    // The first three values after the name say how to prepare both references, the last three
    // what both must then answer.
    struct Case {
        const char* name;
        bool withAtom;
        bool unbind;
        std::uintptr_t placeholder;
        bool holdsAtom;
        bool holdsPlaceholder;
        bool notEmpty;
    };
    // With 17 the atom is gone but the reference still counts as not empty. With 0 it answers like
    // an empty one. In the last row the 5 is ignored, because the references had no atom to
    // unbind.
    const Case cases[] = {
        {"empty", false, false, 0, false, false, false},
        {"an atom", true, false, 0, true, false, true},
        {"a store number", true, true, 17, false, true, true},
        {"number 0", true, true, 0, false, false, false},
        {"empty, unbound", false, true, 5, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the atom alive while both references are unbound, so that it can be handed to
        // rebind at the end.
        GAtomPtr keep(new TestAtom(), GMode::normal);
        GAtom* atom = c.withAtom ? keep.get() : nullptr;
        GAtomPtr handle(atom, GMode::normal);
        GAtomLink link(atom, GMode::counted);
        if (c.unbind) {
            handle.unbind(c.placeholder);
            link.unbind(c.placeholder);
        }
        EXPECT_EQ(handle.holdsAtom(), c.holdsAtom);
        EXPECT_EQ(link.holdsAtom(), c.holdsAtom);
        EXPECT_EQ(handle.holdsPlaceholder(), c.holdsPlaceholder);
        EXPECT_EQ(link.holdsPlaceholder(), c.holdsPlaceholder);
        EXPECT_EQ(handle.get() != nullptr, c.holdsAtom);
        EXPECT_EQ(link.get() != nullptr, c.holdsAtom);
        EXPECT_EQ(static_cast<bool>(handle), c.notEmpty);
        EXPECT_EQ(static_cast<bool>(link), c.notEmpty);
        // Dereferencing is limited to the rows with an atom, since debug builds stop on a
        // reference that stands for a number.
        if (c.holdsAtom) {
            EXPECT_EQ(handle.operator->(), atom);
            EXPECT_EQ(link.operator->(), atom);
            EXPECT_EQ(&*handle, atom);
        }
        // In the store number row this gives both references their atom back before they are
        // destroyed.
        handle.rebind(atom);
        link.rebind(atom);
    }
}

// The close walk's suspension and the reopen walk's resumption, shared by handles and links:
// a reopening undoes what the close did, and no switch made by choice.
template <class Reference>
class SuspensionTest : public testing::AtomTest {};
using ReferenceTypes = ::testing::Types<GAtomPtr, GAtomLink>;
// Each test of the suite runs once per type with TypeParam standing for it, so the tests may use
// only what handles and links both offer.
TYPED_TEST_SUITE(SuspensionTest, ReferenceTypes);

TYPED_TEST(SuspensionTest, AReopeningUndoesTheCloseAndNothingElse) {
    enum class Choice { none, readOnlyBefore, readOnlyWhileSuspended, normalWhileSuspended };
    struct Case {
        const char* name;
        Choice choice;
        bool suspended;
        bool readOnlyAfterReopen;
        int closes;
        int reopens;
    };
    // Suspending turns the normal reference read-only, which closes the atom once, and resuming
    // reverses it. A reference that was read-only beforehand is not marked as suspended, so
    // resuming leaves it alone. Choosing a mode while suspended clears the mark: toReadOnly then
    // survives the reopening, and toNormal reopens at once, leaving resumeAfterReopen nothing to
    // do.
    const Case cases[] = {
        {"suspended and resumed", Choice::none, true, false, 1, 1},
        {"read-only by choice first", Choice::readOnlyBefore, false, true, 1, 0},
        {"read-only by choice while suspended", Choice::readOnlyWhileSuspended, false, true, 1, 0},
        {"normal by choice while suspended", Choice::normalWhileSuspended, false, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* atom = new TestAtom();
        // Being read-only, the pin leaves the reference as the one normal access, so suspending it
        // really closes the atom.
        GAtomPtr pin(atom, GMode::pin);
        TypeParam reference(atom, GMode::normal);
        if (c.choice == Choice::readOnlyBefore) reference.toReadOnly();
        reference.suspendForClose();
        if (c.choice == Choice::readOnlyWhileSuspended) reference.toReadOnly();
        if (c.choice == Choice::normalWhileSuspended) reference.toNormal();
        EXPECT_EQ(reference.isSuspendedByClose(), c.suspended);
        // After toNormal the reference is already normal and the atom open, so these two checks
        // would not hold.
        if (c.choice != Choice::normalWhileSuspended) {
            EXPECT_TRUE(reference.hasMode(GMode::readOnly));
            EXPECT_TRUE(isClosed(*atom));
        }

        reference.resumeAfterReopen();
        EXPECT_FALSE(reference.isSuspendedByClose());
        EXPECT_EQ(reference.hasMode(GMode::readOnly), c.readOnlyAfterReopen);
        EXPECT_EQ(isClosed(*atom), c.readOnlyAfterReopen);
        EXPECT_EQ(atom->accessCount(), 2) << "one access moved, none gained or lost";
        EXPECT_EQ(atom->readOnlyCount(), c.readOnlyAfterReopen ? 2 : 1);
        EXPECT_EQ(atom->closes, c.closes);
        EXPECT_EQ(atom->reopens, c.reopens);
    }
}

TYPED_TEST(SuspensionTest, AMoveCarriesTheSuspension) {
    auto* atom = new TestAtom();
    GAtomPtr pin(atom, GMode::pin);
    TypeParam reference(atom, GMode::normal);
    // The mark has to travel with the access. If the move lost it, resumeAfterReopen would take
    // the read-only mode for a choice and the atom would stay closed.
    reference.suspendForClose();
    TypeParam moved(std::move(reference));
    EXPECT_TRUE(moved.isSuspendedByClose());
    moved.resumeAfterReopen();
    EXPECT_FALSE(moved.hasMode(GMode::readOnly));
    EXPECT_EQ(atom->readOnlyCount(), 1);
    EXPECT_FALSE(isClosed(*atom));
}

#ifndef NDEBUG
// A store number is no address: reaching through a reference that stands for one is caught.
TEST(ReferenceStateDeathTest, ReachingThroughAStoreNumberIsCaught) {
    GAtomPtr keep(new TestAtom(), GMode::normal);
    GAtomPtr handle(keep.get(), GMode::normal);
    GAtomLink link(keep.get(), GMode::counted);
    handle.unbind(17);
    link.unbind(17);
    // EXPECT_DEATH runs its statement in a child process, so the references here are unchanged and
    // can be used for the next check.
    EXPECT_DEATH(static_cast<void>(handle.operator->()), "stands for a store number");
    EXPECT_DEATH(static_cast<void>(*handle), "stands for a store number");
    EXPECT_DEATH(static_cast<void>(link.operator->()), "stands for a store number");
    handle.rebind(keep.get());
    link.rebind(keep.get());
}

TEST(ReferenceStateDeathTest, ReleasingAnAccessTheAtomDoesNotHaveIsCaught) {
    // A pin is one access and one read-only access, which leaves no normal access to release. The
    // second atom is the reverse case, with one normal access and a read-only count of zero.
    GAtomPtr keep(new TestAtom(), GMode::pin);
    EXPECT_DEATH(releaseNormal(*keep.get()), "releasing a normal access the atom does not have");
    GAtomPtr open(new TestAtom(), GMode::normal);
    EXPECT_DEATH(releaseReadOnly(*open.get()),
                 "releasing a read-only access the atom does not have");
}
#endif

}  // namespace
}  // namespace orv
