/*
 * Runs notification lists through firings whose callbacks add entries, clear or destroy the list,
 * fire again or throw, then checks which entries ran and what state remains. The recorder()
 * callbacks append to the fixture's `calls`, so one vector comparison covers order, sender and
 * argument together. Teardown requires an empty firing stack, which catches a firing that a test
 * entered and did not leave. Derived fixtures reuse this for records that hold three lists and for
 * process-wide lists, which outlive a single test and are therefore destroyed before and after it.
 */
#include "orv/core/notify_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/core/observer_record.h"
#include "orv/core/process_notifications.h"

namespace orv {
namespace {

// The defaulted equality compares `argument` by address, so an expected call must name the very
// pointer that was passed to the firing.
struct Call {
    std::string entry;
    std::int32_t sender;
    void* argument;
    bool operator==(const Call&) const = default;
};

// Records the calls of every entry it makes, so a test reads the whole firing at once.
class NotifyListTest : public ::testing::Test {
protected:
    // GoogleTest runs this even when an ASSERT has ended the test body early, so the stack check
    // still happens then.
    void TearDown() override {
        EXPECT_EQ(GNotifyList::firingTop(), nullptr) << "a firing was left on the stack";
    }

    // The closure copies the name but captures the fixture by pointer. It must not be fired once
    // the fixture is gone, which matters for lists that live longer than the test.
    GNotifyCallback recorder(std::string name) {
        return [this, name](std::int32_t sender, void* argument) {
            calls.push_back({name, sender, argument});
        };
    }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Call& call : calls) result.push_back(call.entry);
        return result;
    }

    std::vector<Call> calls;
};

// Writes its name into a log when the last copy of the closure that holds it goes.
struct DeathLogger {
    // A copy of this struct would log its name a second time. The tests therefore hold it through
    // a shared_ptr, so that copying a closure shares the one logger instead of duplicating it.
    DeathLogger(std::vector<std::string>& log, std::string name)
        : log(log), name(std::move(name)) {}
    ~DeathLogger() { log.push_back(name); }
    // The destructor writes through this reference, so the log has to outlive the logger. The
    // tests declare their log before the list or record for that reason.
    std::vector<std::string>& log;
    std::string name;
};

TEST_F(NotifyListTest, FiresEntriesInOrderWithSenderAndArgument) {
    GNotifyList list(7);
    list.add(recorder("a"));
    list.add(recorder("b"));
    list.add(recorder("c"));
    int argument = 0;
    list.fire(&argument);
    EXPECT_EQ(calls,
              (std::vector<Call>{{"a", 7, &argument}, {"b", 7, &argument}, {"c", 7, &argument}}));

    calls.clear();
    // The sender given here replaces 7 for this firing alone, as the check of sender() below
    // confirms.
    list.fireAs(-3, nullptr);
    EXPECT_EQ(calls,
              (std::vector<Call>{{"a", -3, nullptr}, {"b", -3, nullptr}, {"c", -3, nullptr}}));
    EXPECT_EQ(list.sender(), 7) << "fireAs does not change the list's own sender";
    EXPECT_TRUE(list.isIdle());
    EXPECT_FALSE(list.isFiring());
}

TEST_F(NotifyListTest, EnsureCreatesOnceAndSetsTheSender) {
    std::unique_ptr<GNotifyList> slot;
    GNotifyList& created = GNotifyList::ensure(slot, 4);
    EXPECT_EQ(&created, slot.get());
    EXPECT_EQ(created.sender(), 4);
    EXPECT_EQ(created.count(), 0u);
    EXPECT_TRUE(created.isIdle());
    created.add(recorder("kept"));
    // The second call finds the slot filled: it returns the same object and overwrites the sender,
    // 4 becoming 9, without touching the entries.
    GNotifyList& again = GNotifyList::ensure(slot, 9);
    EXPECT_EQ(&again, &created);
    EXPECT_EQ(again.sender(), 9);
    EXPECT_EQ(again.count(), 1u) << "an existing list keeps its entries";
}

TEST_F(NotifyListTest, EntriesAddedDuringAFiringWaitForTheNext) {
    GNotifyList list;
    list.add([&](std::int32_t, void*) {
        calls.push_back({"adder", 0, nullptr});
        list.add(recorder("late"));
    });
    list.add(recorder("second"));
    list.fire(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"adder", "second"}));
    // Both original entries plus the "late" one are counted, although "late" has not run yet.
    EXPECT_EQ(list.count(), 3u);

    calls.clear();
    // The adder runs again and appends a second "late". The log still shows the name once, because
    // the new entry waits for yet another firing.
    list.fire(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"adder", "second", "late"}));
}

TEST_F(NotifyListTest, ClearingFromACallbackEndsTheFiringCleanly) {
    std::vector<std::string> deaths;
    GNotifyList list;
    list.add(recorder("before"));
    auto logger = std::make_shared<DeathLogger>(deaths, "clearer");
    list.add([&, logger](std::int32_t, void*) {
        // Clearing frees the entry that is being executed, so the firing itself has to keep the
        // closure alive. Without that, the use of the captured logger on the next statement would
        // read freed memory.
        list.clear();
        // The closure that runs here is still alive although its entry has been freed.
        calls.push_back({logger->name, 0, nullptr});
    });
    // Drops the test's own reference, leaving the closure as the owner. Otherwise the logger would
    // survive until the test ended and `deaths` would still be empty when it is checked.
    logger.reset();
    list.add(recorder("after"));

    list.fire(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"before", "clearer"}));
    EXPECT_EQ(list.count(), 0u);
    EXPECT_TRUE(list.isIdle());
    EXPECT_FALSE(list.isFiring());
    EXPECT_EQ(deaths, (std::vector<std::string>{"clearer"})) << "freed when the firing ended";

    // The cleared list is usable again.
    calls.clear();
    list.add(recorder("new"));
    list.fire(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"new"}));
}

TEST_F(NotifyListTest, DestroyingTheListFromItsCallbackEndsTheFiring) {
    std::vector<std::string> deaths;
    auto slot = std::make_unique<GNotifyList>(5);
    auto logger = std::make_shared<DeathLogger>(deaths, "destroyer");
    slot->add([&, logger](std::int32_t sender, void*) {
        // Destroys the list in the middle of its own firing. The rest of the callback may use its
        // captures and parameters, which is why it records `sender` and does not ask the list for
        // it.
        slot.reset();
        calls.push_back({logger->name, sender, nullptr});
    });
    logger.reset();
    slot->add(recorder("skipped"));

    // This pointer dangles once fire() returns, so the checks below look at `slot`, `calls` and
    // `deaths` and not at the list.
    GNotifyList* list = slot.get();
    list->fire(nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(calls, (std::vector<Call>{{"destroyer", 5, nullptr}}));
    EXPECT_EQ(deaths, (std::vector<std::string>{"destroyer"}));
}

TEST_F(NotifyListTest, AListFiredFromItsOwnCallbackDoesNothing) {
    GNotifyList list;
    int depth = 0;
    list.add([&](std::int32_t, void*) {
        ++depth;
        calls.push_back({"outer", 0, nullptr});
        // The list is already firing, so this call must return at once. If it ran the entries,
        // this callback would call itself without end. The outer firing then carries on to "tail".
        list.fire(nullptr);
        --depth;
    });
    list.add(recorder("tail"));
    list.fire(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"outer", "tail"}));
    EXPECT_EQ(depth, 0);
}

TEST_F(NotifyListTest, NestedFiringsStackUp) {
    GNotifyList outer(1);
    GNotifyList inner(2);
    // A snapshot taken inside a callback, since the stack's state during a firing can't be seen
    // from outside once fire() has returned.
    struct Seen {
        GNotifyList* top;
        bool outerFiring;
        bool innerFiring;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        seen.push_back({GNotifyList::firingTop(), outer.isFiring(), inner.isFiring()});
    };
    // The snapshots come in this order: outer before the nested firing, inner during it, outer
    // after it. The refused outer.fire() adds none, so there are three in total.
    outer.add([&](std::int32_t, void*) {
        look();
        inner.fire(nullptr);
        look();
    });
    inner.add([&](std::int32_t, void*) {
        look();
        outer.fire(nullptr);  // outer is firing further down: nothing happens
    });

    EXPECT_EQ(GNotifyList::firingTop(), nullptr);
    outer.fire(nullptr);
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // vector.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].top, &outer);
    EXPECT_TRUE(seen[0].outerFiring);
    EXPECT_FALSE(seen[0].innerFiring);
    EXPECT_EQ(seen[1].top, &inner);
    EXPECT_TRUE(seen[1].outerFiring);
    EXPECT_TRUE(seen[1].innerFiring);
    EXPECT_EQ(seen[2].top, &outer);
    EXPECT_FALSE(seen[2].innerFiring);
    EXPECT_TRUE(inner.isIdle());
    EXPECT_TRUE(outer.isIdle());
}

TEST_F(NotifyListTest, ClearingAListFurtherDownTheStackLeavesTheUpperFiring) {
    GNotifyList outer;
    GNotifyList inner;
    outer.add([&](std::int32_t, void*) { inner.fire(nullptr); });
    outer.add(recorder("outer skipped"));
    inner.add([&](std::int32_t, void*) {
        // Ends outer's firing at once, although its callback is still waiting below for inner to
        // return. Only outer leaves the stack: inner stays on top and runs its second entry, while
        // "outer skipped" does not run when control comes back.
        outer.clear();
        EXPECT_EQ(GNotifyList::firingTop(), &inner);
        EXPECT_FALSE(outer.isFiring());
    });
    inner.add(recorder("inner goes on"));
    outer.fire(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"inner goes on"}));
    EXPECT_TRUE(outer.isIdle());
    EXPECT_EQ(outer.count(), 0u);
    EXPECT_EQ(inner.count(), 2u);
}

TEST_F(NotifyListTest, AnExceptionLeavesTheListIdleAndOffTheStack) {
    GNotifyList outer;
    GNotifyList thrower;
    thrower.add(recorder("first"));
    thrower.add([](std::int32_t, void*) { throw std::runtime_error("callback failed"); });
    thrower.add(recorder("never"));
    outer.add([&](std::int32_t, void*) { thrower.fire(nullptr); });

    // The exception leaves thrower's firing first and then outer's, so both have to unwind their
    // state. "first" ran before the throw and stays in the log; "never" comes after it and does
    // not run.
    EXPECT_THROW(outer.fire(nullptr), std::runtime_error);
    EXPECT_TRUE(outer.isIdle());
    EXPECT_TRUE(thrower.isIdle());
    EXPECT_FALSE(outer.isFiring());
    EXPECT_FALSE(thrower.isFiring());
    EXPECT_EQ(GNotifyList::firingTop(), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"first"}));

    // Both lists fire again afterwards.
    calls.clear();
    EXPECT_THROW(thrower.fire(nullptr), std::runtime_error);
    EXPECT_EQ(names(), (std::vector<std::string>{"first"}));
}

// Deriving without additions gives these tests a suite name of their own while they keep
// recorder() and the teardown check.
class ObserverRecordTest : public NotifyListTest {};

TEST_F(ObserverRecordTest, FiresOnlyTheChosenListWithTheGivenSender) {
    using List = GObserverRecord::List;
    GObserverRecord record;
    // The lists get senders 1 to 3, so seeing 42 in the log proves that the sender passed to
    // fire() is used and not the list's own.
    GNotifyList::ensure(record.list(List::inserted), 1).add(recorder("inserted"));
    GNotifyList::ensure(record.list(List::beforeRemoval), 2).add(recorder("beforeRemoval"));
    GNotifyList::ensure(record.list(List::removed), 3).add(recorder("removed"));

    int argument = 0;
    const struct {
        List which;
        const char* entry;
    } cases[] = {{List::inserted, "inserted"},
                 {List::beforeRemoval, "beforeRemoval"},
                 {List::removed, "removed"}};
    for (const auto& c : cases) {
        calls.clear();
        GObserverRecord::fire(&record, c.which, 42, &argument);
        EXPECT_EQ(calls, (std::vector<Call>{{c.entry, 42, &argument}}));
    }
}

TEST_F(ObserverRecordTest, FiresNothingWhenRecordListOrEntriesAreMissing) {
    using List = GObserverRecord::List;
    GObserverRecord::fire(nullptr, List::inserted, 1, nullptr);

    GObserverRecord record;
    GObserverRecord::fire(&record, List::removed, 1, nullptr);  // no list
    GNotifyList::ensure(record.list(List::removed), 0);
    GObserverRecord::fire(&record, List::removed, 1, nullptr);  // no entries
    GNotifyList::ensure(record.list(List::inserted), 0).add(recorder("inserted"));
    // The record has an entry under `inserted`, but the chosen list does not exist, so the firing
    // must not fall over to another list.
    GObserverRecord::fire(&record, List::beforeRemoval, 1, nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ObserverRecordTest, DestroysListsInTheOrderRemovedBeforeRemovalInserted) {
    using List = GObserverRecord::List;
    std::vector<std::string> deaths;
    {
        GObserverRecord record;
        for (auto [which, name] : {std::pair{List::inserted, "inserted"},
                                   std::pair{List::beforeRemoval, "beforeRemoval"},
                                   std::pair{List::removed, "removed"}}) {
            // The local handle goes at the end of each pass, so the closure in the list is the
            // logger's last owner and its death marks the death of that list.
            auto logger = std::make_shared<DeathLogger>(deaths, name);
            GNotifyList::ensure(record.list(which), 0).add([logger](std::int32_t, void*) {});
        }
        EXPECT_TRUE(deaths.empty());
    }
    EXPECT_EQ(deaths, (std::vector<std::string>{"removed", "beforeRemoval", "inserted"}));
}

class ProcessNotifyListTest : public NotifyListTest {
protected:
    void SetUp() override {
        // Process-wide lists may be left over from code that ran earlier, and the tests expect to
        // start with none.
        for (GProcessEvent event : kEvents) destroyProcessNotifyList(event);
    }
    void TearDown() override {
        // The entries hold recorders that point at this fixture, so they must be gone before the
        // fixture is destroyed.
        for (GProcessEvent event : kEvents) destroyProcessNotifyList(event);
        NotifyListTest::TearDown();
    }

    // Setup and teardown clean up just the events named here, so an event used by a test has to be
    // in this array.
    static constexpr GProcessEvent kEvents[] = {GProcessEvent::firstOpened, GProcessEvent::closed,
                                                GProcessEvent::reopened};
};

TEST_F(ProcessNotifyListTest, EnsureAndDestroyEachListApart) {
    for (GProcessEvent event : kEvents) EXPECT_EQ(processNotifyList(event), nullptr);

    GNotifyList& closed = ensureProcessNotifyList(GProcessEvent::closed, 8);
    EXPECT_EQ(processNotifyList(GProcessEvent::closed), &closed);
    EXPECT_EQ(closed.sender(), 8);
    EXPECT_EQ(processNotifyList(GProcessEvent::firstOpened), nullptr);
    EXPECT_EQ(processNotifyList(GProcessEvent::reopened), nullptr);

    closed.add(recorder("closed"));
    GNotifyList& again = ensureProcessNotifyList(GProcessEvent::closed, 9);
    EXPECT_EQ(&again, &closed);
    EXPECT_EQ(again.sender(), 9);
    EXPECT_EQ(again.count(), 1u);
    again.fire(nullptr);
    EXPECT_EQ(calls, (std::vector<Call>{{"closed", 9, nullptr}}));

    GNotifyList& reopened = ensureProcessNotifyList(GProcessEvent::reopened, 0);
    EXPECT_NE(&reopened, &closed);
    // From here on `closed` and `again` dangle, since both refer to the destroyed list. `reopened`
    // is a separate object and must keep its address.
    destroyProcessNotifyList(GProcessEvent::closed);
    EXPECT_EQ(processNotifyList(GProcessEvent::closed), nullptr);
    EXPECT_EQ(processNotifyList(GProcessEvent::reopened), &reopened);
    destroyProcessNotifyList(GProcessEvent::closed);  // already gone: nothing happens
}

}  // namespace
}  // namespace orv
