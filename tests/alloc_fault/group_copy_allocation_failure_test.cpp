// Every allocation of a group copy is made to fail in turn: the copy either completes or
// raises the documented error, leaving the sources and the array of copies as they were, every
// container whole, and no copy and no block behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/hash_table.h"
#include "containers/hash_table_node.h"
#include "containers/ptr_set.h"
#include "core/detail/atom_internals.h"
#include "store/handle_array.h"
#include "sync/block_pool.h"
#include "sync/group_copy.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/container_invariants.h"
#include "tests/support/graph_atoms.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using testing::GraphAtom;
using Error = AllocationFailureOutcome::Error;

GraphAtom& graph(const GAtomPtr& handle) {
    return static_cast<GraphAtom&>(*handle);
}

// Members a, b and c, referring to each other in a cycle and through every kind of field, and
// to an atom outside the group.
struct Group {
    Group() {
        for (const char* name : {"a", "b", "c", "outside"})
            atoms.emplace_back(new GraphAtom(name), GMode::normal);
        graph(atoms[0]).handle.assign(atoms[1].get());
        graph(atoms[0]).link.assign(atoms[2].get());
        graph(atoms[1]).handles.resize(2);
        graph(atoms[1]).handles[0].assign(atoms[2].get());
        graph(atoms[1]).handles[1].assign(atoms[3].get());
        graph(atoms[1]).pointer = atoms[0].get();
        graph(atoms[2]).handle.assign(atoms[0].get());
        graph(atoms[2]).set.insertElement(atoms[0].get());
        graph(atoms[2]).set.insertElement(atoms[3].get());
        graph(atoms[2]).hash.insertElement(1, atoms[1].get());
        graph(atoms[2]).hash.insertElement(2, atoms[3].get());
        for (int i : {0, 1, 2}) theSet().insertElement(atoms[static_cast<std::size_t>(i)].get());
        before = counts();
        liveAtoms = GraphAtom::liveCount();
    }
    ~Group() {
        // The cycles go first, in the sources and in any copies, so that everything dies.
        for (GAtomPtr& copy : copies) {
            if (copy.get() != nullptr) unwire(graph(copy));
        }
        for (GAtomPtr& copy : copies) copy.assign(nullptr);
        for (GAtomPtr& atom : atoms) unwire(graph(atom));
    }

    static void unwire(GraphAtom& atom) {
        atom.handle.assign(nullptr);
        atom.handles.resize(0);
        atom.set.clear();
        if (GHashTable* table = atom.hash.existingTable()) table->clear();
        atom.link.assign(nullptr);
        atom.pointer = nullptr;
    }

    GPtrSet& theSet() const { return *static_cast<GPtrSet*>(set.get()); }

    std::vector<std::int32_t> counts() const {
        testing::AllocationFailurePause pause;
        std::vector<std::int32_t> result;
        for (const GAtomPtr& atom : atoms) {
            result.push_back(atom->accessCount());
            result.push_back(atom->readOnlyCount());
            result.push_back(detail::AtomInternals::ringSize(*atom));
        }
        return result;
    }

    ::testing::AssertionResult sourcesWhole() const {
        testing::AllocationFailurePause pause;
        if (counts() != before) return ::testing::AssertionFailure() << "a source's counts changed";
        if (auto check = testing::checkContainer(theSet()); !check) return check;
        if (auto check = testing::checkContainer(*graph(atoms[2]).set.existingContainer()); !check)
            return check;
        return testing::checkHashTable(*graph(atoms[2]).hash.existingTable());
    }

    ::testing::AssertionResult copiesRight() {
        testing::AllocationFailurePause pause;
        if (copies.count() != 3)
            return ::testing::AssertionFailure() << copies.count() << " copies";
        GraphAtom& a = graph(copies[0]);
        GraphAtom& b = graph(copies[1]);
        GraphAtom& c = graph(copies[2]);
        const bool right =
            a.name == "a" && b.name == "b" && c.name == "c" && a.handle.get() == &b &&
            a.link.get() == &c && b.handles.count() == 2 && b.handles[0].get() == &c &&
            b.handles[1].get() == nullptr && b.pointer == &a && c.handle.get() == &a &&
            c.set.count() == 1 && c.set.begin().element() == &a && c.hash.count() == 1 &&
            static_cast<GHashTableNode*>(c.hash.existingTable()->firstByKey())->pairElement() == &b;
        if (!right) return ::testing::AssertionFailure() << "the copies are wired wrongly";
        if (auto check = testing::checkContainer(*c.set.existingContainer()); !check) return check;
        return testing::checkHashTable(*c.hash.existingTable());
    }

    std::vector<GAtomPtr> atoms;
    GAtomPtr set{new GPtrSet(GMode::normal), GMode::normal};
    GHandleArray copies{0, GMode::normal};
    std::vector<std::int32_t> before;
    std::int64_t liveAtoms = 0;
};

TEST(GroupCopyAllocationFailure, SweepOverACopyOfAGroup) {
    // Containers, frames and value arrays come from the shared pool: its blocks fail in turn too.
    testing::FailingRawAllocatorPlug plug(sharedPool());
    std::size_t failures = 0;
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<Group>(); },
        [](std::unique_ptr<Group>& group) { copyGroup(group->theSet(), group->copies); },
        [&](std::unique_ptr<Group>& group, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt));
            EXPECT_TRUE(group->sourcesWhole());
            if (outcome.error == Error::none) {
                EXPECT_TRUE(group->copiesRight());
                return;
            }
            ++failures;
            EXPECT_EQ(group->copies.count(), 0u) << "the array of copies is left as it was";
            EXPECT_EQ(GraphAtom::liveCount(), group->liveAtoms) << "a partial copy lives on";
        });
    EXPECT_GT(allocations, 1u);
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace orv
