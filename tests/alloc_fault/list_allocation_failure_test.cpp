// Every allocation of a pointer-list workload is made to fail in turn: each insertion, range
// removal and move between lists either completes or leaves both lists, every count and every
// ring as they were and raises the documented error, and nothing leaks.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/containers/list/list_algorithm.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/core/detail/atom_internals.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using Error = AllocationFailureOutcome::Error;

// Runs a fixed sequence of steps on two pointer lists that share six atoms, while allocations are
// made to fail. runSteps takes a snapshot before each step and advances the step index after the
// step returns, so a failure leaves behind both the index of the failed step and the state it has
// to match. The test then resumes at that step and expects the end state of an uninterrupted run.
// Snapshots hold places, counts and the number of observer notifications, which makes them
// comparable between runs.
struct Lists {
    // The observers capture this, so a Lists must stay at one address for its whole life; holding
    // it through a unique_ptr in the sweep ensures that.
    Lists() {
        for (GAtomPtr* held : {&first, &second}) {
            // Observers that allocate nothing, so a firing can be seen without adding failures.
            for (auto list : {GObserverRecord::List::inserted, GObserverRecord::List::removed,
                              GObserverRecord::List::beforeRemoval})
                GNotifyList::ensure(as(*held).observers().list(list), 0)
                    .add([this](std::int32_t, void*) { ++notifications; });
        }
    }

    static GPtrList& as(const GAtomPtr& held) { return *static_cast<GPtrList*>(held.get()); }
    GPtrList& a() const { return as(first); }
    GPtrList& b() const { return as(second); }

    // Elements are recorded by their place among the atoms, so that snapshots of two workloads
    // (with atoms at other addresses) compare.
    struct Snapshot {
        std::vector<int> a, b;
        std::vector<std::int32_t> counts;
        // Being part of the comparison, this requires that a failed step has fired no observer,
        // and that a repeated step fires as often as one that succeeds at once.
        std::int64_t notifications;
        bool operator==(const Snapshot&) const = default;
    };

    // runSteps calls this inside the swept workload. Without the pause, the vectors built here
    // could fail and the failure would be counted against the step.
    Snapshot snapshot() const {
        testing::AllocationFailurePause pause;
        Snapshot s{places(a()), places(b()), {}, notifications};
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            s.counts.push_back(atoms[i]->accessCount());
            s.counts.push_back(atoms[i]->readOnlyCount());
            s.counts.push_back(detail::AtomInternals::ringSize(*atoms[i]));
        }
        // After the 18 values of the six atoms come three for each list: its own access and
        // read-only counts and its number of elements, 24 values in all.
        for (const GAtomPtr* held : {&first, &second}) {
            s.counts.push_back(held->get()->accessCount());
            s.counts.push_back(held->get()->readOnlyCount());
            s.counts.push_back(static_cast<std::int32_t>(as(*held).count()));
        }
        return s;
    }

    std::vector<int> places(const GPtrList& list) const {
        std::vector<int> result;
        for (GAtom* element : testing::elementsInOrder(list)) {
            // -1 remains for an element that is none of the atoms.
            int place = -1;
            for (std::size_t i = 0; i < atoms.size(); ++i) {
                if (atoms[i] == element) place = static_cast<int>(i);
            }
            result.push_back(place);
        }
        return result;
    }

    ::testing::AssertionResult whole() const {
        testing::AllocationFailurePause pause;
        if (auto check = testing::checkPtrList(a()); !check) return check;
        return testing::checkPtrList(b());
    }

    testing::OrderedAtoms atoms{6};
    GAtomPtr first{new GPtrList(), GMode::normal};
    GAtomPtr second{new GPtrList(), GMode::normal};
    std::int64_t notifications = 0;
    // Index of the next step to run or, after a failure, of the step that failed.
    std::size_t step = 0;
    Snapshot before{};
};

using Step = std::function<void(Lists&)>;

void insert(GPtrList& list, GAtom* element, GInsertPosition where, std::int32_t index = 0) {
    GListIterator result;
    list.insertAt(result, element, where, index);
}

std::vector<Step> workloadSteps() {
    std::vector<Step> steps;
    // Atom 3 comes twice, so each list is also offered an element it was given before. The loop
    // makes steps 0 to 9, even ones for the first list and odd ones for the second; the step
    // number in a failure trace is this index.
    for (std::size_t i : {3u, 1u, 5u, 0u, 3u}) {
        steps.push_back([i](Lists& l) { insert(l.a(), l.atoms[i], GInsertPosition::atEnd); });
        steps.push_back([i](Lists& l) { insert(l.b(), l.atoms[i], GInsertPosition::atFront); });
    }
    steps.push_back([](Lists& l) { insert(l.a(), l.atoms[2], GInsertPosition::atIndex, 2); });
    steps.push_back([](Lists& l) {
        GListIterator result;
        l.a().insertAt(result, l.atoms[4], GInsertPosition::after, l.a().head());
    });
    steps.push_back([](Lists& l) {
        GListIterator result;
        l.b().insertAt(result, l.atoms[4], GInsertPosition::before, l.b().tail());
    });
    steps.push_back([](Lists& l) {
        // Positions 1 and 4 exist because seven insertions into this list come before. The nodes
        // are looked up inside the step, so a repeat after a failure finds them afresh.
        GListIterator from(&l.a(), GListAlgorithm::nodeAt(l.a(), 1));
        l.a().eraseRange(from, GListIterator(&l.a(), GListAlgorithm::nodeAt(l.a(), 4)));
    });
    steps.push_back([](Lists& l) { GListAlgorithm::instance().appendList(l.a(), l.b()); });
    // Makes sure the second list has an element for the append that runs while the first list is
    // closed.
    steps.push_back([](Lists& l) { insert(l.b(), l.atoms[1], GInsertPosition::atEnd); });
    // Closing lets the list pin its elements; reopening brings them back.
    steps.push_back([](Lists& l) { l.first.toReadOnly(); });
    steps.push_back([](Lists& l) { GListAlgorithm::instance().appendList(l.a(), l.b()); });
    steps.push_back([](Lists& l) { l.first.toNormal(); });
    steps.push_back([](Lists& l) {
        // Goes from the tail to the head, the opposite way to the range erased above.
        GListIterator from(&l.a(), l.a().tail(), true);
        l.a().eraseRange(from, GListIterator(&l.a(), l.a().head()));
    });
    steps.push_back([](Lists& l) { l.a().clear(); });
    return steps;
}

void runSteps(Lists& lists, const std::vector<Step>& steps) {
    // The loop starts at the stored index, not at 0. If step 13 throws, step stays 13 and before
    // holds the state after step 12, so another call repeats step 13 without redoing the earlier
    // ones.
    for (; lists.step < steps.size(); ++lists.step) {
        lists.before = lists.snapshot();
        steps[lists.step](lists);
    }
}

TEST(ListAllocationFailure, SweepOverInsertionsRangeRemovalsAndMoves) {
    // Nodes and lists come from the shared pool: its blocks fail in turn too.
    testing::FailingRawAllocatorPlug plug(sharedPool());
    // Built once, ahead of the sweep, so that allocating the steps is not part of what fails.
    const std::vector<Step> steps = workloadSteps();
    Lists::Snapshot reference;
    {
        // Supplies the expected end state. The inner block destroys these lists before the sweep
        // begins.
        Lists complete;
        runSteps(complete, steps);
        reference = complete.snapshot();
    }
    std::size_t failures = 0;
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<Lists>(); },
        [&](std::unique_ptr<Lists>& lists) { runSteps(*lists, steps); },
        [&](std::unique_ptr<Lists>& lists, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt) + ", step " +
                         std::to_string(lists->step));
            EXPECT_TRUE(lists->whole());
            if (outcome.error != Error::none) {
                ++failures;
                EXPECT_TRUE(lists->snapshot() == lists->before)
                    << "a failed step leaves both lists, every count and ring as they were";
                // Finishing the workload shows that the lists still work after the failure. The
                // comparison below then covers resumed and uninterrupted runs alike.
                runSteps(*lists, steps);
            }
            EXPECT_TRUE(lists->snapshot() == reference);
        });
    // Without these two checks, a sweep in which nothing failed would pass with the failure branch
    // never entered.
    EXPECT_GT(allocations, 1u);
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace orv
