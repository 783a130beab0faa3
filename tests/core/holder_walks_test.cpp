/*
 * Drives the walks over an atom's ring of handles that run when the atom dies, closes or changes,
 * and checks which holders are told and what becomes of their handles. A test makes one referent
 * and some holders whose `handle` fields refer to it, starts a walk by dropping a handle or
 * calling propagateChange, then reads the events the holders recorded. Holders that keep their
 * handle after an event show how the noticed mark stops them from being told twice. The fixture
 * pins the referent, so closing it and killing it can be tested apart.
 */
#include "orv/core/holder_walks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

/// A referent, and holders that each refer to it through their own `handle` field; the
/// holders are kept open by stack handles unless a test closes them.
class RingWalkTest : public testing::AtomTest {
protected:
    // The holders let go before the referent's pin does, and both are released before the base
    // class tears down.
    void TearDown() override {
        holders_.clear();
        referentHandle_.assign(nullptr);
        testing::AtomTest::TearDown();
    }

    RecordingDatabase database_;  // outlives the holders that report to it

    TestAtom* makeReferent() {
        referent_ = new TestAtom();
        referent_->name = "referent";
        referentHandle_.assign(referent_);
        return referent_;
    }

    /// A new open holder whose `handle` field refers to the referent with `mode`.
    TestAtom* addHolder(std::uint8_t mode) {
        auto* holder = new TestAtom();
        // The normal handle opens the holder first, and that opening makes it the holder of its
        // own `handle` field. The mode is set before the reference, so the referent is taken in
        // the mode under test from the start.
        holders_.emplace_back(std::make_unique<GAtomPtr>(holder, GMode::normal));
        holder->handle.setMode(mode);
        holder->handle.assign(referent_);
        EXPECT_EQ(holder->handle.holder(), holder) << "opening fixed the holder";
        return holder;
    }

    /// Closes a holder made by `addHolder`, keeping it alive with a pin.
    void closeHolder(TestAtom* holder) {
        // The pin has to come before the normal handle is dropped, or the holder would lose its
        // last access and die instead of closing. It is added ahead of the loop because growing
        // the vector during the iteration would invalidate it.
        holders_.emplace_back(std::make_unique<GAtomPtr>(holder, GMode::pin));
        for (auto& handle : holders_) {
            // The mode check spares the new pin, which refers to the same holder. The emptied
            // handle stays in the vector.
            if (handle->get() == holder && handle->mode() == GMode::normal) handle->assign(nullptr);
        }
        EXPECT_TRUE(isClosed(*holder));
    }

    TestAtom* referent_ = nullptr;
    // A pin keeps the referent alive without opening it. Dropping a test's normal handle therefore
    // closes the referent, while dropping this pin kills it if no other access is left.
    GAtomPtr referentHandle_{nullptr, GMode::pin};
    std::vector<std::unique_ptr<GAtomPtr>> holders_;
};

TEST_F(RingWalkTest, DeathTellsEachHolderOnceAndEmptiesItsHandle) {
    makeReferent();
    TestAtom* a = addHolder(GMode::ringOnly);
    TestAtom* b = addHolder(GMode::ringOnly | GMode::readOnly);
    GAtomPtr stackListener(referent_, GMode::ringOnly);

    // The other handles are ring-only and take no access, so this releases the last one and the
    // referent dies. `referent_` must not be dereferenced after this point.
    referentHandle_.assign(nullptr);

    ASSERT_EQ(a->events.size(), 1u);
    EXPECT_FALSE(a->events[0].readOnly);
    EXPECT_EQ(a->events[0].handle, &a->handle);
    ASSERT_EQ(b->events.size(), 1u);
    EXPECT_TRUE(b->events[0].readOnly) << "read-only handles hear through the read-only handler";
    EXPECT_EQ(a->handle.get(), nullptr);
    EXPECT_EQ(b->handle.get(), nullptr);
    EXPECT_EQ(stackListener.get(), nullptr) << "a handle without holder is emptied silently";
}

TEST_F(RingWalkTest, DeathEmptiesHandlesThatHoldersKeep) {
    makeReferent();
    TestAtom* keeper = addHolder(GMode::ringOnly);
    // The holder's handler now leaves its handle in place, so the emptying seen below is the work
    // of the walk.
    keeper->keepHandles = true;

    referentHandle_.assign(nullptr);

    EXPECT_EQ(keeper->events.size(), 1u) << "a kept handle is met again, noticed, and emptied";
    EXPECT_EQ(keeper->handle.get(), nullptr);
    EXPECT_FALSE(keeper->handle.hasMode(GMode::noticed));
}

TEST_F(RingWalkTest, CloseTellsOpenHoldersAndReportsTheirChange) {
    makeReferent();
    TestAtom* open = addHolder(GMode::ringOnly);
    open->setDatabase(&database_);
    open->keepHandles = true;
    // This is the referent's only normal access. Dropping it leaves just the fixture's pin, so the
    // referent closes but lives on.
    GAtomPtr opener(referent_, GMode::normal);

    opener.assign(nullptr);

    ASSERT_EQ(open->events.size(), 1u);
    EXPECT_EQ(open->events[0].referent, referent_);
    EXPECT_EQ(database_.atoms(RecordingDatabase::Report::changed), std::vector<GAtom*>{open});
    EXPECT_EQ(open->handle.get(), nullptr)
        << "an open holder that kept its handle loses it when the walk comes round again";
}

TEST_F(RingWalkTest, CloseSwitchesClosedHoldersToReadOnlyAndSkipsQuietOnes) {
    makeReferent();
    TestAtom* closed = addHolder(GMode::ringOnly);
    TestAtom* quiet = addHolder(GMode::ringOnly);
    quiet->setFlag(GAtomFlag::quiet);
    GAtomPtr opener(referent_, GMode::normal);
    closeHolder(closed);
    // Undoes the switch made by closing, so a read-only mode after the walk can only come from the
    // walk itself.
    closed->handle.toNormal();  // closing switched it; a closed holder may still hold it so

    opener.assign(nullptr);

    EXPECT_TRUE(closed->events.empty());
    EXPECT_EQ(closed->handle.mode(), GMode::ringOnly | GMode::readOnly);
    EXPECT_EQ(closed->handle.get(), referent_);
    // A quiet holder is passed over altogether: it hears no event and its handle keeps its mode.
    EXPECT_TRUE(quiet->events.empty());
    EXPECT_EQ(quiet->handle.mode(), GMode::ringOnly);
}

TEST_F(RingWalkTest, CloseLeavesNoticedHandlesOfHoldersWithoutNormalAccess) {
    makeReferent();
    // A holder that was never opened has no normal access; it keeps its handle after the event.
    auto* unopened = new TestAtom();
    GAtomPtr unopenedPin(unopened, GMode::pin);
    // Set by hand because a pin does not open the atom, and it is the opening that would have
    // fixed the holder.
    unopened->handle.setHolder(unopened);
    unopened->handle.setMode(GMode::ringOnly);
    unopened->handle.assign(referent_);
    unopened->keepHandles = true;
    TestAtom* open = addHolder(GMode::ringOnly);
    GAtomPtr opener(referent_, GMode::normal);

    opener.assign(nullptr);

    EXPECT_EQ(unopened->events.size(), 1u);
    EXPECT_TRUE(unopened->handle.hasMode(GMode::noticed));
    EXPECT_EQ(unopened->handle.get(), referent_) << "left alone, and the walk still ended";
    EXPECT_EQ(open->events.size(), 1u);
    EXPECT_EQ(open->handle.get(), nullptr);
    // The walk left this reference in place, so the test empties it itself.
    unopened->handle.assign(nullptr);
}

TEST_F(RingWalkTest, ChangeTellsOpenHoldersOfNormalCountedHandlesOnly) {
    makeReferent();
    TestAtom* counted = addHolder(GMode::normal);
    TestAtom* listener = addHolder(GMode::ringOnly);
    TestAtom* quiet = addHolder(GMode::normal);
    quiet->setFlag(GAtomFlag::quiet);
    counted->keepHandles = true;

    // Of the three holders only `counted` is told: `listener` takes no access and `quiet` is
    // flagged. Both of those keep their reference untouched.
    propagateChange(referent_);

    ASSERT_EQ(counted->events.size(), 1u);
    EXPECT_EQ(counted->handle.get(), nullptr)
        << "a kept handle is emptied when the walk comes round to it again";
    EXPECT_TRUE(listener->events.empty()) << "ring-only handles hear no changes";
    EXPECT_EQ(listener->handle.get(), referent_);
    EXPECT_TRUE(quiet->events.empty());
    EXPECT_EQ(quiet->handle.get(), referent_);
}

TEST_F(RingWalkTest, ChangeMakesHandlesOfClosedHoldersReadOnly) {
    makeReferent();
    TestAtom* holder = addHolder(GMode::normal);
    closeHolder(holder);
    ASSERT_TRUE(holder->handle.hasMode(GMode::readOnly)) << "closing switched its references";
    // Takes back the read-only switch that closing made, so that the walk has something to change.
    holder->handle.toNormal();
    holder->setFlag(GAtomFlag::forcedClosed);

    propagateChange(referent_);

    EXPECT_TRUE(holder->events.empty());
    EXPECT_TRUE(holder->handle.hasMode(GMode::readOnly));
    EXPECT_EQ(holder->handle.get(), referent_);
}

TEST_F(RingWalkTest, ChangeKeepsTheReferentAliveForTheWholeWalk) {
    // Made without makeReferent because there must be no pin: the ring-only listener takes no
    // access, so the only hold on this atom is the one the walk takes for itself.
    referent_ = new TestAtom();
    GAtomPtr listener(referent_, GMode::ringOnly);
    const std::int64_t live = TestAtom::liveCount();
    propagateChange(referent_);
    EXPECT_EQ(TestAtom::liveCount(), live - 1)
        << "an atom nothing else held dies when the walk's own hold goes";
    EXPECT_EQ(listener.get(), nullptr);
    // The atom is dead by now, so the fixture must not keep its address. A change walk for null is
    // then expected to do nothing.
    referent_ = nullptr;
    propagateChange(nullptr);
}

TEST_F(RingWalkTest, NestedChangeWalkStopsAtANoticedHandle) {
    makeReferent();
    TestAtom* early = addHolder(GMode::normal);
    TestAtom* nesting = addHolder(GMode::normal);
    early->keepHandles = true;
    bool flagSeen = false;
    bool keptThroughNestedWalk = false;
    // Rings are newest first: `nesting` hears first and starts a walk over the same atom, which
    // notifies `early` and then, meeting `nesting`'s own noticed handle, stops at once instead
    // of emptying it under the outer walk's feet.
    nesting->eventHook = [&](TestAtom& self, GReferentEvent&) {
        flagSeen = referent_->hasFlag(GAtomFlag::notifyingChange);
        propagateChange(referent_);
        // Recorded inside the hook because the handle is empty by the time the outer walk ends,
        // which would hide whether the nested walk had emptied it.
        keptThroughNestedWalk = self.handle.get() == referent_;
    };

    propagateChange(referent_);

    EXPECT_TRUE(flagSeen);
    EXPECT_TRUE(keptThroughNestedWalk);
    EXPECT_EQ(nesting->events.size(), 1u);
    // The nested walk already told `early` and marked its handle, so the outer walk must empty
    // that handle without a second event.
    EXPECT_EQ(early->events.size(), 1u);
    EXPECT_EQ(nesting->handle.get(), nullptr);
    EXPECT_EQ(early->handle.get(), nullptr);
    EXPECT_FALSE(referent_->hasFlag(GAtomFlag::notifyingChange));
}

TEST_F(RingWalkTest, ManyHoldersPassTheStepLimitAndAllHearOnce) {
    makeReferent();
    std::vector<TestAtom*> holders;
    for (int i = 0; i < 1500; ++i) {
        holders.push_back(addHolder(GMode::normal));
        holders.back()->keepHandles = true;
    }
    // Every holder keeps its handle, so the walk passes its step limit before it comes round
    // to empty them.
    propagateChange(referent_);
    for (TestAtom* holder : holders) {
        ASSERT_EQ(holder->events.size(), 1u);
        ASSERT_EQ(holder->handle.get(), nullptr);
    }
    // The fixture's pin still refers to the atom but is not in the ring, so emptying all 1500
    // handles leaves the ring with nothing in it.
    EXPECT_EQ(referent_->ring(), nullptr);
}

}  // namespace
}  // namespace orv
