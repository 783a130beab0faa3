// Every allocation of a mixed container workload is made to fail in turn: each operation either
// completes or leaves every container, count and ring as it was and raises the documented
// error, and nothing leaks.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/access.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/quiet_teardown.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using Error = AllocationFailureOutcome::Error;

// Four containers filled from the same atoms, together with the progress of the workload run on
// them. The constructor's observers capture this, so an object must stay at its address; the
// sweeps therefore hold it through a unique_ptr.
struct Containers {
    Containers() {
        for (GAtomPtr& held : {std::ref(set), std::ref(multiset), std::ref(tree)}) {
            auto* container = static_cast<GContainer*>(held.get());
            // Observers that allocate nothing, so a firing can be seen without adding failures.
            for (auto list : {GObserverRecord::List::inserted, GObserverRecord::List::removed,
                              GObserverRecord::List::beforeRemoval})
                GNotifyList::ensure(container->observers().list(list), 0)
                    .add([this](std::int32_t, void*) { ++notifications; });
        }
    }

    // These casts are unchecked and rest on the initializers of the pointers further down:
    // changing the type made there means changing the accessor too.
    GPtrSet& theSet() const { return *static_cast<GPtrSet*>(set.get()); }
    GPtrMultiset& theMultiset() const { return *static_cast<GPtrMultiset*>(multiset.get()); }
    GAvlTree& theTree() const { return *static_cast<GAvlTree*>(tree.get()); }
    GHashTable& theTable() const { return *static_cast<GHashTable*>(table.get()); }

    // Elements are recorded by their place among the atoms, so that snapshots of two
    // workloads (with atoms at other addresses) compare.
    struct Snapshot {
        std::vector<int> set, multiset, tree;
        std::vector<std::pair<std::int32_t, int>> table;
        std::vector<std::int32_t> counts;
        std::int64_t notifications;
        bool operator==(const Snapshot&) const = default;
    };

    /// Which part of two snapshots differs, for the failure message.
    static ::testing::AssertionResult same(const Snapshot& a, const Snapshot& b) {
        // Contents are compared ahead of the counts, so that a wrong element is reported as such
        // and not as the count that changed with it.
        if (a.set != b.set) return ::testing::AssertionFailure() << "the set differs";
        if (a.multiset != b.multiset)
            return ::testing::AssertionFailure() << "the multiset differs";
        if (a.tree != b.tree) return ::testing::AssertionFailure() << "the tree differs";
        if (a.table != b.table) return ::testing::AssertionFailure() << "the table differs";
        // The index in the message can be traced back. With 8 atoms, entries 0 to 23 hold access
        // count, read-only count and ring size per atom; then come access count, read-only count
        // and element count for set, multiset, tree and table. Count 16 is the read-only count of
        // atom 5 (16 = 5 * 3 + 1), and count 25 is that of the set.
        for (std::size_t i = 0; i < a.counts.size() && i < b.counts.size(); ++i) {
            if (a.counts[i] != b.counts[i])
                return ::testing::AssertionFailure()
                       << "count " << i << " is " << a.counts[i] << ", expected " << b.counts[i];
        }
        if (a.notifications != b.notifications)
            return ::testing::AssertionFailure()
                   << a.notifications << " notifications, expected " << b.notifications;
        return ::testing::AssertionSuccess();
    }

    Snapshot snapshot() const {
        // runSteps() takes a snapshot ahead of each step, in the middle of a sweep, so the vectors
        // built here must not use up the failure meant for the containers.
        testing::AllocationFailurePause pause;
        Snapshot s{places(testing::elementsInOrder(theSet())),
                   places(testing::elementsInOrder(theMultiset())),
                   places(testing::elementsInOrder(theTree())),
                   {},
                   {},
                   notifications};
        // Pairs are recorded in the order of the walk, so two entries under one key that changed
        // places also make the snapshots differ.
        for (GPairNode* node = theTable().firstByKey(); node != nullptr;
             node = node->keySuccessor()) {
            auto* pair = static_cast<GHashTableNode*>(node);
            s.table.emplace_back(pair->key(), placeOf(pair->pairElement()));
        }
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            s.counts.push_back(atoms[i]->accessCount());
            s.counts.push_back(atoms[i]->readOnlyCount());
            s.counts.push_back(detail::AtomInternals::ringSize(*atoms[i]));
        }
        for (const GAtomPtr* held : {&set, &multiset, &tree, &table}) {
            s.counts.push_back(held->get()->accessCount());
            s.counts.push_back(held->get()->readOnlyCount());
            s.counts.push_back(
                static_cast<std::int32_t>(static_cast<GContainer*>(held->get())->count()));
        }
        return s;
    }

    // Gives the index of the atom, or -1 for a pointer that is not among this workload's atoms, so
    // a stray element shows as a difference instead of being skipped.
    int placeOf(const GAtom* atom) const {
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            if (atoms[i] == atom) return static_cast<int>(i);
        }
        return -1;
    }
    std::vector<int> places(const std::vector<GAtom*>& elements) const {
        std::vector<int> result;
        for (const GAtom* element : elements) result.push_back(placeOf(element));
        return result;
    }

    ::testing::AssertionResult whole() const {
        // Set and multiset are checked through their GAvlTree base, like the plain tree, and the
        // table by its own check. The first check that fails is returned, so its message reaches
        // the test.
        testing::AllocationFailurePause pause;
        for (const GAvlTree* tree :
             {static_cast<const GAvlTree*>(&theSet()), static_cast<const GAvlTree*>(&theMultiset()),
              static_cast<const GAvlTree*>(&theTree())}) {
            if (auto check = testing::checkContainer(*tree); !check) return check;
        }
        return testing::checkHashTable(theTable());
    }

    // Declared ahead of the containers, and so destroyed after them: the containers let go of
    // their elements while this object still exists.
    testing::OrderedAtoms atoms{8};
    GAtomPtr set{new GPtrSet(), GMode::normal};
    GAtomPtr multiset{new GPtrMultiset(), GMode::normal};
    GAtomPtr tree{new GAvlTree(), GMode::normal};
    GAtomPtr table{new GHashTable(GMode::normal, true), GMode::normal};
    std::int64_t notifications = 0;
    // Index of the step to run next. A step that throws leaves it unchanged, since the increment
    // is not reached, so it also names the step that failed.
    std::size_t step = 0;
    // The state just ahead of the step at hand, which is what a failed step must leave behind.
    Snapshot before{};
};

using Step = std::function<void(Containers&)>;

std::vector<Step> workloadSteps() {
    std::vector<Step> steps;
    // The elements go in out of order, and each round adds four steps, one per container. With
    // four rounds that makes 16 steps, a number the copy and swap test relies on.
    for (std::size_t i : {3u, 1u, 5u, 0u}) {
        steps.push_back([i](Containers& c) { c.theSet().insertElement(c.atoms[i]); });
        steps.push_back([i](Containers& c) { c.theMultiset().insertElement(c.atoms[i]); });
        steps.push_back([i](Containers& c) { c.theTree().insertElement(c.atoms[i]); });
        steps.push_back([i](Containers& c) {
            // Keys are 1 or 2 by parity: atoms 3, 1 and 5 are inserted under key 2 and atom 0
            // under key 1, so the table meets a repeated key as well as a new one.
            c.theTable().insertElement(static_cast<std::int32_t>(i % 2) + 1, c.atoms[i]);
        });
    }
    // Atom 3 has been inserted in the set by the loop, so this step offers it a second time.
    steps.push_back([](Containers& c) {
        GIterator position;
        c.theSet().insertAt(position, c.atoms[3], GInsertPosition::atEnd);
    });
    // Atom 6 is new to the set, and its place is given relative to atom 1, which the loop has
    // inserted.
    steps.push_back([](Containers& c) {
        GIterator position;
        c.theSet().insertAt(position, c.atoms[6], GInsertPosition::before, c.atoms[1]);
    });
    // The multiset is given atom 1 a second time and then asked to remove it, so insertion and
    // removal are both tried with a repeated element.
    steps.push_back([](Containers& c) { c.theMultiset().insertElement(c.atoms[1]); });
    steps.push_back([](Containers& c) { c.theMultiset().removeElement(c.atoms[1]); });
    steps.push_back([](Containers& c) { c.theSet().removeElement(c.atoms[5]); });
    steps.push_back([](Containers& c) { c.theTable().removeKey(2); });
    // Closing lets the containers pin their elements; reopening brings them back.
    steps.push_back([](Containers& c) { c.set.toReadOnly(); });
    steps.push_back([](Containers& c) { c.table.toReadOnly(); });
    steps.push_back([](Containers& c) { c.set.toNormal(); });
    steps.push_back([](Containers& c) { c.table.toNormal(); });
    steps.push_back([](Containers& c) {
        GIterator from = c.theMultiset().begin();
        c.theMultiset().eraseRange(from, GIterator());
    });
    steps.push_back([](Containers& c) { c.theTable().clear(); });
    steps.push_back([](Containers& c) { c.theSet().clear(); });
    return steps;
}

// Starts at containers.step, not at 0, so a second call after a failure retries the step that
// threw and then goes on to the end. Moving the finished snapshot into before allocates nothing,
// so no failure can fall between the snapshot and its step.
void runSteps(Containers& containers, const std::vector<Step>& steps) {
    for (; containers.step < steps.size(); ++containers.step) {
        containers.before = containers.snapshot();
        steps[containers.step](containers);
    }
}

TEST(ContainerAllocationFailure, SweepOverAMixedWorkload) {
    // Nodes and containers come from the shared pool: its blocks fail in turn too.
    testing::FailingRawAllocatorPlug plug(sharedPool());
    const std::vector<Step> steps = workloadSteps();
    Containers::Snapshot reference;
    {
        // An undisturbed run sets the reference. Its containers are gone by the end of the block,
        // ahead of the sweep, and the snapshot stays usable because it holds places and numbers,
        // not pointers.
        Containers complete;
        runSteps(complete, steps);
        reference = complete.snapshot();
    }
    std::size_t failures = 0;
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<Containers>(); },
        [&](std::unique_ptr<Containers>& containers) { runSteps(*containers, steps); },
        [&](std::unique_ptr<Containers>& containers, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt) + ", step " +
                         std::to_string(containers->step));
            // The structure is checked ahead of the retry, which could otherwise cover up damage
            // done by the failed step.
            EXPECT_TRUE(containers->whole());
            if (outcome.error != Error::none) {
                ++failures;
                // The comparison includes the notification total, so a step that fails must not
                // have told the observers of a change either.
                EXPECT_TRUE(Containers::same(containers->snapshot(), containers->before))
                    << "a failed step leaves every container, count and ring as it was";
                runSteps(*containers, steps);
            }
            // Holds for undisturbed and resumed runs alike. As notifications are part of the
            // snapshot, a step that failed and was retried must have notified exactly as often as
            // one that succeeded at once.
            EXPECT_TRUE(Containers::same(containers->snapshot(), reference));
        });
    EXPECT_GT(allocations, 1u);
    EXPECT_GT(failures, 0u);
}

// Copying and swapping whole containers is a run of single insertions and removals, each of
// which completes or changes nothing: a failure may stop the run part-way, but every container
// stays whole and nothing leaks.
TEST(ContainerAllocationFailure, CopiesAndSwapsStayWholeWhenTheyStop) {
    testing::FailingRawAllocatorPlug plug(sharedPool());
    std::vector<Step> steps = workloadSteps();
    // The number is 4 elements times 4 containers from the loop in workloadSteps(). If that loop
    // changes, this must change with it, or insertions are lost or later steps slip in.
    steps.resize(16);  // the insertions
    steps.push_back([](Containers& c) { c.theTree().copyTo(&c.theMultiset()); });
    steps.push_back([](Containers& c) { c.theSet().swapWith(&c.theTree()); });
    // The multiset is source and target at once, so the walk over the source must come to an end
    // although the same container grows.
    steps.push_back([](Containers& c) { c.theMultiset().appendAllTo(&c.theMultiset()); });
    // This table lives outside Containers and is shared by all runs of the sweep. The steps below
    // capture it by reference, and it has to be emptied between runs.
    GAtomPtr otherTable(new GHashTable(), GMode::normal);
    // The other table is empty at this point, so the swap hands it the workload's pairs and the
    // next step copies them back.
    steps.push_back(
        [&](Containers& c) { c.theTable().swapWith(static_cast<GHashTable*>(otherTable.get())); });
    steps.push_back(
        [&](Containers& c) { static_cast<GHashTable*>(otherTable.get())->copyTo(&c.theTable()); });
    steps.push_back([](Containers& c) {
        // A clone that fails part-way is freed; one that completes is dropped again.
        GAtomPtr table(c.theTable().clone(), GMode::normal);
        GAtomPtr set(c.theSet().clone(), GMode::normal);
        GAtomPtr multiset(c.theMultiset().clone(), GMode::normal);
    });
    std::size_t failures = 0;
    testing::sweepAllocationFailures(
        [&] {
            // Every run must begin with the other table empty, or the swap would bring in pairs
            // from elsewhere and the runs would no longer do the same work.
            static_cast<GHashTable*>(otherTable.get())->clear();
            return std::make_unique<Containers>();
        },
        [&](std::unique_ptr<Containers>& containers) { runSteps(*containers, steps); },
        [&](std::unique_ptr<Containers>& containers, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt) + ", step " +
                         std::to_string(containers->step));
            EXPECT_TRUE(containers->whole());
            EXPECT_TRUE(testing::checkHashTable(*static_cast<GHashTable*>(otherTable.get())));
            // There is no retry and no comparison with before: a copy or swap that stopped has
            // already moved some elements, so the step would not start again from the same state.
            if (outcome.error != Error::none) ++failures;
            // The pairs refer to atoms of this run's Containers, while the table goes on to the
            // next run, so it is emptied while those atoms' owner still exists.
            static_cast<GHashTable*>(otherTable.get())->clear();
        });
    EXPECT_GT(failures, 0u);
}

// A dying container nothing hears gathers its nodes into an array and sorts it before it frees
// them; without room for either it takes the walks it had before. Every way must leave the
// elements as the full protocol does, and nothing may escape the teardown or leak.
TEST(ContainerAllocationFailure, ADirectTeardownWithoutRoomTakesItsOtherWalks) {
    // Pairs a name for messages with a factory. The lambdas spell out GContainer* as their return
    // type because a function pointer returning a derived pointer would not convert to this one.
    struct Kind {
        const char* name;
        GContainer* (*make)();
    };
    const Kind kinds[] = {
        {"tree", []() -> GContainer* { return new GAvlTree(); }},
        {"table", []() -> GContainer* { return new GHashTable(); }},
        {"map", []() -> GContainer* { return new GPtrMap(); }},
    };
    constexpr std::size_t kElements = 300;
    for (const Kind& kind : kinds) {
        // What the elements are left with: counts, flags and whether a ring is left.
        const auto run = [&](std::size_t failAt, bool forceFull) {
            std::vector<GAtomPtr> pins;
            pins.reserve(kElements);
            std::vector<GAtom*> atoms;
            for (std::size_t i = 0; i < kElements; ++i) {
                atoms.push_back(new GAtom());
                // Every third element is held by the container alone and dies with it.
                if (i % 3 != 0) pins.emplace_back(atoms.back(), GMode::pin);
            }
            GAtomPtr held(kind.make(), GMode::normal);
            auto& container = static_cast<GContainer&>(*held);
            for (std::size_t i = 0; i < kElements; ++i) {
                // As 7 and 300 have no common factor, this visits each index once in scattered
                // order: 0, 7, 14 and so on, with i = 43 giving 301 % 300 = 1. Changing kElements
                // to a multiple of 7 would leave some atoms out.
                const std::size_t at = (i * 7) % kElements;
                if (auto* table = dynamic_cast<GHashTable*>(&container)) {
                    table->insertElement(static_cast<std::int32_t>(at + 1), atoms[at]);
                } else if (auto* map = dynamic_cast<GPtrMap*>(&container)) {
                    // Each atom is paired with the next one and the last with atom 0, so every
                    // atom serves once as key and once as value.
                    map->insertElement(atoms[at], atoms[(at + 1) % kElements]);
                } else {
                    // The last branch casts without a check, so a kind that is neither table nor
                    // map has to be a GAvlTree; another sort of container needs its own branch.
                    static_cast<GAvlTree&>(container).insertElement(atoms[at]);
                }
            }
            detail::forceFullTeardown(forceFull);
            const std::uint64_t before = detail::directTeardownCount();
            // Armed only now, after the filling, so that failAt counts from the first allocation
            // of the teardown.
            if (failAt != 0) testing::armAllocationFailure(failAt);
            // Drops the reference that keeps the container alive, so the teardown happens here,
            // between arming and disarming, and not at the end of the lambda.
            held.assign(nullptr);
            const bool hit = testing::allocationFailureHit();
            testing::disarmAllocationFailure();
            detail::forceFullTeardown(false);
            // The counter shows which way was taken: it must rise by one even when an allocation
            // fails, so a run that slipped back to the full protocol would not pass as a direct
            // teardown.
            EXPECT_EQ(detail::directTeardownCount() - before, forceFull ? 0u : 1u) << kind.name;
            if (failAt != 0) {
                // Shows that the teardown really got as far as this allocation; without it, a
                // container too small to need the second array would pass untested.
                EXPECT_TRUE(hit) << kind.name << " failing allocation " << failAt;
            }
            std::vector<std::string> states;
            // Just the pinned elements are looked at. The pointers in atoms to every third element
            // no longer refer to a living atom once the container is gone.
            for (const GAtomPtr& pin : pins) {
                states.push_back(std::to_string(pin->accessCount()) + "/" +
                                 std::to_string(pin->readOnlyCount()) + "/" +
                                 std::to_string(pin->flags()) + (pin->ring() ? " ring" : "") +
                                 (isClosed(*pin) ? " closed" : " open"));
            }
            return states;
        };
        // The block that follows frees the state strings of the full run before the live count is
        // taken again, or they would be counted as a leak.
        const std::int64_t liveBefore = testing::liveAllocationCount();
        {
            const std::vector<std::string> full = run(0, true);
            // The array, then the sort's second array.
            for (std::size_t failAt : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
                EXPECT_EQ(run(failAt, false), full)
                    << kind.name << " failing allocation " << failAt;
            }
        }
        EXPECT_EQ(testing::liveAllocationCount(), liveBefore) << kind.name;
    }
}

}  // namespace
}  // namespace orv
