// Every allocation of a group copy is made to fail in turn: the copy either completes or
// raises the documented error, leaving the sources and the array of copies as they were, every
// container whole, and no copy and no block behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/containers/iterator.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/hash_table_node.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/handle_array.h"
#include "orv/database/molecule.h"
#include "orv/graph/closure_archive.h"
#include "orv/journal/group_copy.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/container_invariants.h"
#include "tests/support/graph_atoms.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using testing::GraphAtom;
using Error = AllocationFailureOutcome::Error;

// Runs copyGroup, copySetInto and a molecule's clone under an allocation sweep, each run on a
// newly built Group. The Group wires four source atoms together, then records their counts and the
// number of live GraphAtoms. After the workload, sourcesWhole compares the sources with that
// record, and a failed run must also leave the live count and the destination of the copy as they
// were. Atoms and copies refer to each other in cycles, so Group's destructor breaks the
// references by hand before it lets the handles go. Checks that allocate do so under a pause,
// which keeps them out of the sweep.
GraphAtom& graph(const GAtomPtr& handle) {
    return static_cast<GraphAtom&>(*handle);
}

// Members a, b and c, referring to each other in a cycle and through every kind of field, and
// to an atom outside the group.
struct Group {
    Group() {
        for (const char* name : {"a", "b", "c", "outside"})
            atoms.emplace_back(new GraphAtom(name), GMode::normal);
        // The cycle is a to b to c and back to a, with extra references from a to c, from b to a
        // and from c to b. The three references to outside, from b's handles, c's set and c's
        // hash, show what a copy does with an atom that is not copied along: copiesRight expects
        // them to be gone.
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
        // Leaving outside out of this set is what puts it outside the group: copyGroup is given
        // the set and the array of copies, nothing more.
        for (int i : {0, 1, 2}) theSet().insertElement(atoms[static_cast<std::size_t>(i)].get());
        graph(from).set.insertElement(atoms[0].get());
        // The target starts with outside in it, so that a failed copySetInto has an element to
        // keep and a completed one has an element to let go.
        graph(into).set.insertElement(atoms[3].get());
        for (int i : {0, 1}) molecule().insertMember(atoms[static_cast<std::size_t>(i)].get());
        // The baseline comes last because the wiring above can move the atoms' counts; taken
        // earlier, it would make sourcesWhole fail on a group that no copy has touched.
        before = counts();
        liveAtoms = GraphAtom::liveCount();
    }
    ~Group() {
        // The cycles go first, in the sources and in every copy they reach, so that everything
        // dies.
        std::vector<GAtom*> made = copiedElements();
        // made holds plain pointers, so copies, into and cloned must keep their atoms until the
        // closure is collected and unwired. Releasing them earlier could leave made pointing at
        // atoms that are gone.
        for (GAtomPtr& copy : copies) made.push_back(copy.get());
        GClosureArchive reached;
        reached.collect(made);
        for (std::uint32_t i = 0; i < reached.result().size(); ++i)
            unwire(static_cast<GraphAtom&>(*reached.result().at(i)));
        reached.result().clear();
        for (GAtomPtr& copy : copies) copy.assign(nullptr);
        for (GAtomPtr& atom : atoms) unwire(graph(atom));
        // cloned is still null unless a clone completed, so it is tested before it is
        // dereferenced.
        if (cloned.get() != nullptr) static_cast<GMolecule&>(*cloned).members().clear();
        graph(into).set.clear();
        cloned.assign(nullptr);
        molecule().members().clear();
    }

    GMolecule& molecule() const { return static_cast<GMolecule&>(*source); }

    /// The copies among the elements of `into` and the members of the clone.
    std::vector<GAtom*> copiedElements() {
        std::vector<GAtom*> result;
        for (GIterator it = graph(into).set.begin(); it.element() != nullptr; it.step()) {
            // outside is a source that sat in the target from the start, so it is skipped. After a
            // failed copy, when it is the one element left, the loop adds nothing.
            if (it.element() != atoms[3].get()) result.push_back(it.element());
        }
        if (cloned.get() == nullptr) return result;
        for (GIterator it = static_cast<GMolecule&>(*cloned).members().begin();
             it.element() != nullptr; it.step())
            result.push_back(it.element());
        return result;
    }

    // Undoes every kind of reference the constructor can make. Each call here gives the same
    // result when repeated, so an atom may be reached both through the closure and through the
    // loop over the sources.
    static void unwire(GraphAtom& atom) {
        atom.handle.assign(nullptr);
        atom.handles.resize(0);
        atom.set.clear();
        // The table can be missing: the constructor puts nothing in the hashes of a and b.
        if (GHashTable* table = atom.hash.existingTable()) table->clear();
        atom.link.assign(nullptr);
        atom.pointer = nullptr;
    }

    GPtrSet& theSet() const { return *static_cast<GPtrSet*>(set.get()); }

    // Gives three values per atom, in the order of atoms: access count, read-only count and ring
    // size. Four atoms make 12 values, and sourcesWhole depends on this layout when it compares
    // just the first few atoms.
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

    /// Whether the sources' containers are whole and the first `compared` sources' counts are
    /// as they were.
    ::testing::AssertionResult sourcesWhole(std::size_t compared = 4) const {
        testing::AllocationFailurePause pause;
        const std::vector<std::int32_t> now = counts();
        // With compared = 3 the first 9 of the 12 values are checked and those of outside are left
        // out. compared must not exceed 4, or the range would run past the end of now.
        if (!std::equal(now.begin(), now.begin() + 3 * compared, before.begin()))
            return ::testing::AssertionFailure() << "a source's counts changed";
        if (auto check = testing::checkContainer(theSet()); !check) return check;
        // Of the four sources, c is the one whose set and hash the constructor fills, so both
        // containers exist and can be dereferenced.
        if (auto check = testing::checkContainer(*graph(atoms[2]).set.existingContainer()); !check)
            return check;
        return testing::checkHashTable(*graph(atoms[2]).hash.existingTable());
    }

    ::testing::AssertionResult copiesRight() {
        testing::AllocationFailurePause pause;
        // This has to come first, since the lines below index copies 0 to 2.
        if (copies.count() != 3)
            return ::testing::AssertionFailure() << copies.count() << " copies";
        GraphAtom& a = graph(copies[0]);
        GraphAtom& b = graph(copies[1]);
        GraphAtom& c = graph(copies[2]);
        // The copies are expected in the order a, b, c. b keeps both handle slots, the second one
        // null because it led to outside; c's set goes from two elements to one, and its hash from
        // two pairs to the one that leads to b. The counts stand before the element accesses in
        // the chain, so an empty hash ends the test before firstByKey is dereferenced.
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

    // Declared first and so destroyed last, after the sets, the molecule and the copies that refer
    // to these atoms.
    std::vector<GAtomPtr> atoms;
    GAtomPtr set{new GPtrSet(GMode::normal), GMode::normal};
    GAtomPtr from{new GraphAtom("from"), GMode::normal};
    GAtomPtr into{new GraphAtom("into"), GMode::normal};
    GAtomPtr source{new GMolecule(), GMode::normal};
    GAtomPtr cloned{nullptr, GMode::normal};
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
            // Checked for both outcomes, as a completed copy must leave the sources alone too.
            EXPECT_TRUE(group->sourcesWhole());
            if (outcome.error == Error::none) {
                EXPECT_TRUE(group->copiesRight());
                return;
            }
            ++failures;
            EXPECT_EQ(group->copies.count(), 0u) << "the array of copies is left as it was";
            // The baseline dates from before the workload, so a GraphAtom beyond it is a copy that
            // the failed call did not free.
            EXPECT_EQ(GraphAtom::liveCount(), group->liveAtoms) << "a partial copy lives on";
        });
    // If nothing had been made to fail, the failure branch would never have run and the test would
    // pass without proving anything.
    EXPECT_GT(allocations, 1u);
    EXPECT_GT(failures, 0u);
}

// Copying into a set that holds an atom: on failure the set holds just that atom again.
TEST(GroupCopyAllocationFailure, SweepOverACopyIntoASet) {
    testing::FailingRawAllocatorPlug plug(sharedPool());
    std::size_t failures = 0;
    testing::sweepAllocationFailures(
        [] { return std::make_unique<Group>(); },
        [](std::unique_ptr<Group>& group) {
            copySetInto(graph(group->from).set, graph(group->into).set);
        },
        [&](std::unique_ptr<Group>& group, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt));
            // A complete copy lets go of the element the target had.
            EXPECT_TRUE(group->sourcesWhole(outcome.error == Error::none ? 3 : 4));
            testing::AllocationFailurePause pause;
            GAvlTree* target = graph(group->into).set.existingContainer();
            EXPECT_TRUE(testing::checkContainer(*target));
            const std::vector<GAtom*> elements = testing::elementsInOrder(*target);
            if (outcome.error == Error::none) {
                // An assertion that returns on a wrong size, so that elements[0] is not read from
                // an empty vector.
                ASSERT_EQ(elements.size(), 1u);
                EXPECT_EQ(static_cast<GraphAtom*>(elements[0])->name, "a");
                // The copy has the same name as its source, so the address is what shows that the
                // source itself was not entered into the target.
                EXPECT_NE(elements[0], group->atoms[0].get());
                return;
            }
            ++failures;
            EXPECT_EQ(elements, std::vector<GAtom*>{group->atoms[3].get()})
                << "the target keeps the element it had";
            EXPECT_EQ(GraphAtom::liveCount(), group->liveAtoms) << "a partial copy lives on";
        });
    EXPECT_GT(failures, 0u);
}

// assign runs only after clone() has returned, so a clone that throws leaves cloned null. The
// failure branch checks this, and Group's destructor relies on it.
TEST(GroupCopyAllocationFailure, SweepOverAMoleculeClone) {
    testing::FailingRawAllocatorPlug plug(sharedPool());
    std::size_t failures = 0;
    testing::sweepAllocationFailures(
        [] { return std::make_unique<Group>(); },
        [](std::unique_ptr<Group>& group) { group->cloned.assign(group->molecule().clone()); },
        [&](std::unique_ptr<Group>& group, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt));
            EXPECT_TRUE(group->sourcesWhole());
            testing::AllocationFailurePause pause;
            if (outcome.error == Error::none) {
                auto& copy = static_cast<GMolecule&>(*group->cloned);
                // The two members stand for a and b, which the constructor put in the source
                // molecule.
                EXPECT_EQ(copy.members().count(), 2u);
                EXPECT_TRUE(testing::checkContainer(*copy.members().existingContainer()));
                return;
            }
            ++failures;
            EXPECT_EQ(group->cloned.get(), nullptr);
            EXPECT_EQ(GraphAtom::liveCount(), group->liveAtoms) << "a partial copy lives on";
        });
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace orv
