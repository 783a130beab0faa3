// Every allocation of a pointer-map workload is made to fail in turn: each step either completes
// or leaves the maps, every count and every ring as they were and raises the documented error,
// and nothing leaks.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/containers/keyed/map_member.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/detail/atom_internals.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using Error = AllocationFailureOutcome::Error;

// Drives two pointer maps over eight shared atoms through numbered steps while allocations fail.
// In the first test a failed step must leave the snapshot that runSteps took just before it; the
// workload then resumes at that step and must reach the end state of an uninterrupted run. The
// second test covers swaps and copies, which may stop part-way, and so asks only that both maps
// are still whole. Snapshots name atoms by their index, since each run has its own atoms at other
// addresses.
struct Maps {
    // The observers capture this, so a Maps must not move after construction; the sweep keeps it
    // behind a unique_ptr.
    Maps() {
        // Observers that allocate nothing, so a firing can be seen without adding failures.
        for (auto list : {GObserverRecord::List::inserted, GObserverRecord::List::removed,
                          GObserverRecord::List::beforeRemoval})
            GNotifyList::ensure(theMap().observers().list(list), 0)
                .add([this](std::int32_t, void*) { ++notifications; });
    }

    GPtrMap& theMap() const { return *static_cast<GPtrMap*>(map.get()); }
    GPtrMap& theOther() const { return *static_cast<GPtrMap*>(other.get()); }

    // Atoms are recorded by their place, so that snapshots of two workloads compare.
    struct Snapshot {
        std::vector<std::pair<int, int>> map, other;
        std::vector<std::int32_t> counts;
        std::int64_t notifications;
        bool operator==(const Snapshot&) const = default;
    };

    // Reports the first difference it finds, where a plain comparison would only tell that there
    // is one.
    static ::testing::AssertionResult same(const Snapshot& a, const Snapshot& b) {
        if (a.map != b.map) return ::testing::AssertionFailure() << "the map differs";
        if (a.other != b.other) return ::testing::AssertionFailure() << "the other map differs";
        // The index tells which count is off: three values for each of the eight atoms, then three
        // for each map. Count 7 is the read-only count of atom 2, as 7 / 3 is 2 with remainder 1;
        // count 26 is the number of pairs in the first map.
        for (std::size_t i = 0; i < a.counts.size() && i < b.counts.size(); ++i) {
            if (a.counts[i] != b.counts[i])
                return ::testing::AssertionFailure()
                       << "count " << i << " is " << a.counts[i] << ", expected " << b.counts[i];
        }
        // A failed step that had already fired an observer would be caught here, even if it put
        // the pairs and counts back.
        if (a.notifications != b.notifications)
            return ::testing::AssertionFailure()
                   << a.notifications << " notifications, expected " << b.notifications;
        return ::testing::AssertionSuccess();
    }

    std::vector<std::pair<int, int>> places(const GPtrMap& of) const {
        std::vector<std::pair<int, int>> result;
        // Follows the key order of the nodes, so each pair is listed with its key's place first
        // and its value's place second.
        for (GPairNode* node = of.firstByKey(); node != nullptr; node = node->keySuccessor()) {
            auto* pair = static_cast<GPtrMapNode*>(node);
            result.emplace_back(placeOf(pair->key().get()), placeOf(pair->value().get()));
        }
        return result;
    }

    Snapshot snapshot() const {
        // Needed because runSteps takes snapshots inside the swept workload, where the vectors
        // built here could otherwise be made to fail.
        testing::AllocationFailurePause pause;
        Snapshot s{places(theMap()), places(theOther()), {}, notifications};
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            s.counts.push_back(atoms[i]->accessCount());
            s.counts.push_back(atoms[i]->readOnlyCount());
            s.counts.push_back(detail::AtomInternals::ringSize(*atoms[i]));
        }
        for (const GAtomPtr* held : {&map, &other}) {
            s.counts.push_back(held->get()->accessCount());
            s.counts.push_back(held->get()->readOnlyCount());
            s.counts.push_back(
                static_cast<std::int32_t>(static_cast<GContainer*>(held->get())->count()));
        }
        return s;
    }

    int placeOf(const GAtom* atom) const {
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            if (atoms[i] == atom) return static_cast<int>(i);
        }
        // Marks an atom that is not one of the eight, so that a foreign key or value shows up as a
        // difference.
        return -1;
    }

    ::testing::AssertionResult whole() const {
        testing::AllocationFailurePause pause;
        if (auto check = testing::checkPtrMap(theMap()); !check) return check;
        return testing::checkPtrMap(theOther());
    }

    testing::OrderedAtoms atoms{8};
    GAtomPtr map{new GPtrMap(GMode::normal, GMode::normal, false, true), GMode::normal};
    GAtomPtr other{new GPtrMap(), GMode::normal};
    // The observers are attached to the first map alone, so inserting into the other one does not
    // count here.
    std::int64_t notifications = 0;
    std::size_t step = 0;
    Snapshot before{};
};

using Step = std::function<void(Maps&)>;

std::vector<Step> workloadSteps() {
    std::vector<Step> steps;
    // The keys are i % 3, so the pairs offered are (0, 3), (1, 1), (2, 5), (0, 0) and (0, 6): key
    // 0 comes three times with different values, and atoms 0 and 1 are each paired with themselves
    // once.
    for (std::size_t i : {3u, 1u, 5u, 0u, 6u})
        steps.push_back([i](Maps& c) { c.theMap().insertElement(c.atoms[i % 3], c.atoms[i]); });
    steps.push_back([](Maps& c) { c.theOther().insertElement(c.atoms[7], c.atoms[2]); });
    // Closing pins every key and value; reopening brings them back.
    steps.push_back([](Maps& c) { c.map.toReadOnly(); });
    steps.push_back([](Maps& c) { c.map.toNormal(); });
    steps.push_back([](Maps& c) {
        // The range starts at the second element and its end lies two steps further on. Both
        // iterators are made inside the step, so a repeat after a failure starts from the map as
        // it then is.
        GIterator from = c.theMap().begin();
        from.step();
        GIterator to = from;
        to.step();
        to.step();
        c.theMap().eraseRange(from, to);
    });
    steps.push_back([](Maps& c) { c.theMap().removeKey(c.atoms[0]); });
    // Atom 4 is key and value of the same pair, and the next step looks that pair up by its value.
    steps.push_back([](Maps& c) { c.theMap().insertElement(c.atoms[4], c.atoms[4]); });
    steps.push_back([](Maps& c) { c.theMap().removeValue(c.atoms[4]); });
    steps.push_back([](Maps& c) {
        // A clone that fails part-way is freed; one that completes is dropped again.
        GAtomPtr copy(c.theMap().clone(), GMode::normal);
    });
    steps.push_back([](Maps& c) { c.theMap().clear(); });
    return steps;
}

void runSteps(Maps& maps, const std::vector<Step>& steps) {
    // step moves on only when a step returns. If step 8 throws, before holds the state after step
    // 7, and the next call takes up step 8 again.
    for (; maps.step < steps.size(); ++maps.step) {
        maps.before = maps.snapshot();
        steps[maps.step](maps);
    }
}

TEST(MapAllocationFailure, SweepOverAMapWorkload) {
    // Nodes and maps come from the shared pool: its blocks fail in turn too.
    testing::FailingRawAllocatorPlug plug(sharedPool());
    // Made before the sweep, so that building the steps adds no failures of its own.
    const std::vector<Step> steps = workloadSteps();
    Maps::Snapshot reference;
    {
        // An uninterrupted run gives the state that each swept run must end in; its maps are gone
        // before the sweep starts.
        Maps complete;
        runSteps(complete, steps);
        reference = complete.snapshot();
    }
    std::size_t failures = 0;
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<Maps>(); },
        [&](std::unique_ptr<Maps>& maps) { runSteps(*maps, steps); },
        [&](std::unique_ptr<Maps>& maps, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt) + ", step " +
                         std::to_string(maps->step));
            EXPECT_TRUE(maps->whole());
            if (outcome.error != Error::none) {
                ++failures;
                EXPECT_TRUE(Maps::same(maps->snapshot(), maps->before))
                    << "a failed step leaves the maps, every count and ring as they were";
                // Resuming at the failed step proves the maps usable as well as unchanged, and the
                // comparison below holds the finished run to the same reference.
                runSteps(*maps, steps);
            }
            EXPECT_TRUE(Maps::same(maps->snapshot(), reference));
        });
    // These fail the test if the sweep never reached a failing allocation, in which case the
    // checks on a failed step would not have run.
    EXPECT_GT(allocations, 1u);
    EXPECT_GT(failures, 0u);
}

// Copies, swaps and members' copies are runs of single insertions and removals, each of which
// completes or changes nothing: a failure may stop the run part-way, but both maps stay whole
// and nothing leaks.
TEST(MapAllocationFailure, CopiesAndSwapsStayWholeWhenTheyStop) {
    testing::FailingRawAllocatorPlug plug(sharedPool());
    std::vector<Step> steps = workloadSteps();
    // Keeps steps 0 to 5, five insertions into the first map and one into the other. If the
    // insertions in workloadSteps change in number or order, this count has to change too.
    steps.resize(6);  // the insertions
    steps.push_back([](Maps& c) { c.theMap().swapWith(&c.theOther()); });
    steps.push_back([](Maps& c) { c.theOther().copyTo(&c.theMap()); });
    steps.push_back([](Maps& c) {
        // Both members are local to the step: they are destroyed when it ends, and source is also
        // destroyed if constructing copy throws.
        GMapMember source;
        source.insertElement(c.atoms[1], c.atoms[2]);
        GMapMember copy(source, GMode::normal, GMode::normal, false, false, false, false);
    });
    std::size_t failures = 0;
    testing::sweepAllocationFailures(
        [] { return std::make_unique<Maps>(); },
        [&](std::unique_ptr<Maps>& maps) { runSteps(*maps, steps); },
        [&](std::unique_ptr<Maps>& maps, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt) + ", step " +
                         std::to_string(maps->step));
            // There is no comparison with before and no resumption, because a step that stopped
            // may have done part of its work already. Wholeness is what must hold for completed
            // and stopped runs alike.
            EXPECT_TRUE(maps->whole());
            if (outcome.error != Error::none) ++failures;
        });
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace orv
