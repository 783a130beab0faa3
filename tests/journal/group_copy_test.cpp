/*
 * Checks two ways of copying atoms together with the references among them. `copyGroup` fills an
 * array with one copy per element of a set, in the set's order; references between elements lead
 * to the copies, and references to other atoms come out empty. `copySetInto` replaces the contents
 * of one set with copies of another's elements and also copies the atoms those elements reach.
 * Small graphs pin down single rules, random ones are compared with a model, and a long chain
 * checks that nothing recurses. Graphs may hold cycles, so references are cleared before handles
 * are released.
 */
#include "orv/journal/group_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/handle_array.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/build_scale.h"
#include "tests/support/container_invariants.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// Lets go of `copies` front to back, so no release runs down a chain of copies.
void releaseInOrder(GHandleArray& copies) {
    // If c0 holds c1 and c1 holds c2, clearing entry 0 destroys c0 but leaves c1 to entry 1, so
    // each release ends after one atom.
    for (GAtomPtr& copy : copies) copy.assign(nullptr);
}

class GroupCopyTest : public AtomTest {
protected:
    void TearDown() override {
        // Cycles among the atoms would keep them alive: every reference goes first.
        for (GAtomPtr& atom : atoms_) clearReferences(as(atom));
        // Entries may be empty, so each is tested before its atom is used.
        for (GAtomPtr& made : copies_) {
            if (made.get() != nullptr) clearReferences(as(made));
        }
        releaseInOrder(copies_);
        atoms_.clear();
        // With the references and the handles gone, the set has the last hold on its elements.
        set_.assign(nullptr);
        AtomTest::TearDown();
    }

    // Covers each kind of reference that the tests of this fixture set. A new kind has to be added
    // here as well, or a cycle through it would outlive the test.
    static void clearReferences(TestAtom& atom) {
        atom.handle.assign(nullptr);
        atom.member.handle.assign(nullptr);
        atom.handles.resize(0);
        atom.link.assign(nullptr);
        atom.pointer = nullptr;
    }

    TestAtom& atom(std::size_t i) { return as(atoms_[i]); }
    TestAtom& copy(std::uint32_t i) { return as(copies_[i]); }
    // The cast is unchecked, so whatever replaces `set_` must be a GPtrSet too.
    GPtrSet& sources() { return static_cast<GPtrSet&>(*set_); }

    void makeAtoms(std::initializer_list<const char*> names) {
        // The text is copied with the atom, so it tells the copies apart; the name is not.
        for (const char* name : names) {
            atoms_.emplace_back(named(name), GMode::normal);
            as(atoms_.back()).text = name;
        }
    }

    std::vector<GAtomPtr> atoms_;
    GAtomPtr set_{new GPtrSet(GMode::normal), GMode::normal};
    GHandleArray copies_{0, GMode::normal};
};

TEST_F(GroupCopyTest, ReferencesInsideLeadToTheCopiesAndThoseOutsideAreEmpty) {
    makeAtoms({"a", "b", "c", "outside"});
    GAtom* outside = atoms_[3].get();
    // The graph: a holds b, and its array has c, the outside atom and an empty entry. b holds a
    // through its member and refers to the outside atom twice. c refers to a by link, to b by
    // plain pointer and to the outside atom by handle. Between them the three cover inner and
    // outer targets for handle, array entry, link and pointer.
    atom(0).handle.assign(atoms_[1].get());
    atom(0).handles.resize(3);
    atom(0).handles[0].assign(atoms_[2].get());
    atom(0).handles[1].assign(outside);
    atom(1).member.handle.assign(atoms_[0].get());
    atom(1).pointer = outside;
    atom(1).link.assign(outside);
    atom(2).link.assign(atoms_[0].get());
    atom(2).pointer = atoms_[1].get();
    atom(2).handle.assign(outside);
    atom(2).text = "kept";
    atom(2).intValue = 12;
    for (std::size_t i : {0, 1, 2}) sources().insertElement(atoms_[i].get());
    // Taken after the graph is wired, so it already includes the sources' own holds on the outside
    // atom.
    const std::int32_t outsideAccesses = outside->accessCount();

    copyGroup(sources(), copies_);

    ASSERT_EQ(copies_.count(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_NE(copies_[i].get(), atoms_[i].get());
        EXPECT_EQ(copy(i).text, atom(i).text) << "the copies come in the sources' order";
    }
    EXPECT_EQ(copy(0).handle.get(), copies_[1].get());
    // The array keeps its length of 3. The outside entry is emptied in place and not removed, so
    // the index of an entry means the same in source and copy.
    ASSERT_EQ(copy(0).handles.count(), 3u);
    EXPECT_EQ(copy(0).handles[0].get(), copies_[2].get());
    EXPECT_EQ(copy(0).handles[1].get(), nullptr);
    EXPECT_EQ(copy(0).handles[2].get(), nullptr);
    EXPECT_EQ(copy(1).member.handle.get(), copies_[0].get());
    EXPECT_EQ(copy(1).pointer, nullptr);
    EXPECT_EQ(copy(1).link.get(), nullptr);
    EXPECT_EQ(copy(2).link.get(), copies_[0].get());
    // A plain pointer is rewired like the handles, although it adds no access to its target.
    EXPECT_EQ(copy(2).pointer, copies_[1].get());
    EXPECT_EQ(copy(2).handle.get(), nullptr);
    EXPECT_EQ(copy(2).text, "kept");
    EXPECT_EQ(copy(2).intValue, 12);

    EXPECT_EQ(outside->accessCount(), outsideAccesses) << "no copy holds the outside atom";
    EXPECT_EQ(atom(0).handle.get(), atoms_[1].get()) << "the sources are left as they were";
    EXPECT_EQ(atom(0).handles[1].get(), outside);
    EXPECT_EQ(atom(2).pointer, atoms_[1].get());
}

TEST_F(GroupCopyTest, ACopiedReferenceKeepsTheCopysOwnReadOnlyBit) {
    makeAtoms({"a", "b"});
    // The source holds b in pin mode, which raises the read-only count of b. The copy must refer
    // to b's copy without taking over that effect.
    atom(0).handle.setMode(GMode::pin);
    atom(0).handle.assign(atoms_[1].get());
    atom(0).member.handle.setMode(GMode::normal | GMode::propagate);
    atom(0).member.handle.assign(atoms_[1].get());
    for (std::size_t i : {0, 1}) sources().insertElement(atoms_[i].get());

    copyGroup(sources(), copies_);
    EXPECT_EQ(copy(0).handle.get(), copies_[1].get());
    EXPECT_EQ(copy(0).handle.mode(), GMode::counted) << "not read-only, as the copy's own field";
    EXPECT_EQ(copy(0).member.handle.mode(), GMode::normal | GMode::propagate);
    // The copy of b is held by the array and by two fields of a's copy, none of them pinning, so
    // its read-only count stays at 0.
    EXPECT_EQ(copies_[1]->readOnlyCount(), 0);
}

TEST_F(GroupCopyTest, AnEmptyGroupGivesNoCopies) {
    makeAtoms({"a"});
    // The array starts with a leftover entry, to show that the call empties it even when there is
    // nothing to copy.
    copies_.resize(1);
    copies_[0].assign(atoms_[0].get());
    copyGroup(sources(), copies_);
    EXPECT_EQ(copies_.count(), 0u);
}

TEST_F(GroupCopyTest, CopiesOutKeepsItsOwnMode) {
    makeAtoms({"a"});
    sources().insertElement(atoms_[0].get());
    // The mode is set before the call makes the entries. The single entry then pins its copy,
    // hence the read-only count of 1 below.
    copies_.setMode(GMode::pin);
    copyGroup(sources(), copies_);
    ASSERT_EQ(copies_.count(), 1u);
    EXPECT_EQ(copies_[0].mode(), GMode::pin);
    EXPECT_EQ(copies_[0]->readOnlyCount(), 1);
}

// Random graphs over members and outsiders, every kind of reference: each copy refers to the
// copy of each member its source referred to and to nothing else, the sources keep their counts
// and rings, and the copies' counts and rings agree with the references among them.
TEST_F(GroupCopyTest, RandomGraphsAreCopiedAsTheModelSays) {
    constexpr int kAtoms = 12;
    for (std::uint32_t seed : {5u, 17u, 123u, 4096u}) {
        // Atoms of the previous seed may hold each other in cycles, so their references go before
        // the handles. In the first round there is nothing to clear.
        for (GAtomPtr& held : atoms_) clearReferences(as(held));
        atoms_.clear();
        set_.assign(new GPtrSet(GMode::normal));
        releaseInOrder(copies_);
        // All atoms exist before any is wired, so a reference can lead to a later atom as well as
        // to an earlier one or to the atom itself. The shared name is replaced below.
        for (int i = 0; i < kAtoms; ++i) atoms_.emplace_back(named("n"), GMode::normal);
        // A fixed seed repeats the same graph with the same standard library; the distributions
        // and the shuffle may give other results with another one.
        std::mt19937 random(seed);
        // Draws from -1 to 11, where -1 stands for an empty reference, so about one in thirteen is
        // empty.
        std::uniform_int_distribution<int> pick(-1, kAtoms - 1);
        auto referent = [&]() -> GAtom* {
            const int i = pick(random);
            return i < 0 ? nullptr : atoms_[static_cast<std::size_t>(i)].get();
        };
        for (int i = 0; i < kAtoms; ++i) {
            TestAtom& a = atom(static_cast<std::size_t>(i));
            a.name = "n" + std::to_string(i);
            a.text = a.name;
            a.handle.assign(referent());
            a.member.handle.assign(referent());
            a.handles.resize(std::uniform_int_distribution<std::uint32_t>(0, 3)(random));
            for (GAtomPtr& entry : a.handles) entry.assign(referent());
            a.link.assign(referent());
            a.pointer = referent();
        }
        // The members: a shuffled choice of eight.
        std::vector<int> order(kAtoms);
        for (int i = 0; i < kAtoms; ++i) order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        // Cutting the shuffled list to 8 of 12 leaves four outsiders, to which the sources may
        // still refer.
        order.resize(8);
        // Maps a member to its place in the set, which must also be the place of its copy: if
        // `order` starts with 7, 2, then atom 7 has its copy in `copies_[0]` and atom 2 in
        // `copies_[1]`.
        std::map<const GAtom*, std::uint32_t> place;
        for (std::uint32_t k = 0; k < order.size(); ++k) {
            GAtom* member = atoms_[static_cast<std::size_t>(order[k])].get();
            sources().insertElement(member);
            place[member] = k;
        }
        struct Counts {
            std::int32_t access, readOnly, ring;
            bool operator==(const Counts&) const = default;
        };
        // Looks at all twelve atoms, since a copy that still referred to an outsider would show in
        // that atom's counts.
        auto countsOf = [&] {
            std::vector<Counts> counts;
            for (GAtomPtr& held : atoms_)
                counts.push_back({held->accessCount(), held->readOnlyCount(),
                                  detail::AtomInternals::ringSize(*held)});
            return counts;
        };
        // Taken after the members went into the set, so the holds of the set are part of the
        // baseline.
        const std::vector<Counts> before = countsOf();

        copyGroup(sources(), copies_);

        ASSERT_EQ(copies_.count(), order.size());
        // Null and the outsiders are not in `place`, so both come out as an empty reference.
        auto expected = [&](const GAtom* original) -> GAtom* {
            const auto found = place.find(original);
            return found == place.end() ? nullptr : copies_[found->second].get();
        };
        // The model's own tally of the copies. Each one starts with one access and one ring entry
        // for its place in `copies_`, and the loop below adds what the copies hold among
        // themselves.
        std::map<const GAtom*, std::int32_t> accesses, rings;
        for (std::uint32_t k = 0; k < copies_.count(); ++k) {
            ++accesses[copies_[k].get()];
            ++rings[copies_[k].get()];
        }
        for (std::uint32_t k = 0; k < order.size(); ++k) {
            TestAtom& source = atom(static_cast<std::size_t>(order[k]));
            TestAtom& made = copy(k);
            const std::string where = "seed " + std::to_string(seed) + " copy of " + source.name;
            ASSERT_EQ(made.text, source.text) << where;
            EXPECT_EQ(made.handle.get(), expected(source.handle.get())) << where;
            EXPECT_EQ(made.member.handle.get(), expected(source.member.handle.get())) << where;
            ASSERT_EQ(made.handles.count(), source.handles.count()) << where;
            for (std::uint32_t e = 0; e < made.handles.count(); ++e)
                EXPECT_EQ(made.handles[e].get(), expected(source.handles[e].get())) << where;
            EXPECT_EQ(made.link.get(), expected(source.link.get())) << where;
            EXPECT_EQ(made.pointer, expected(source.pointer)) << where;
            for (const GAtomPtr* h : {&made.handle, &made.member.handle}) {
                // Empty fields are counted under the null key, which the comparison below does not
                // look up.
                ++accesses[h->get()];
                ++rings[h->get()];
            }
            for (GAtomPtr& entry : made.handles) {
                ++accesses[entry.get()];
                ++rings[entry.get()];
            }
            // A link adds an access but no ring entry, and the plain pointer adds neither.
            ++accesses[made.link.get()];
        }
        // Compared in a loop of its own, because a later copy can still add to the tally of an
        // earlier one.
        for (std::uint32_t k = 0; k < copies_.count(); ++k) {
            GAtom* made = copies_[k].get();
            EXPECT_EQ(made->accessCount(), accesses[made]) << "seed " << seed << " copy " << k;
            EXPECT_EQ(detail::AtomInternals::ringSize(*made), rings[made])
                << "seed " << seed << " copy " << k;
        }
        EXPECT_TRUE(countsOf() == before) << "seed " << seed << ": a source's counts changed";
        // The copies can form cycles just as the sources do. Cutting them here lets the next
        // round, or TearDown, release them through the array.
        for (std::uint32_t k = 0; k < copies_.count(); ++k) clearReferences(copy(k));
    }
}

// Compares the number of live GraphAtoms before and after each test. The locals of a test are gone
// when TearDown runs, so an atom kept alive by a leftover hold or a cycle makes the numbers
// differ.
class CopySetIntoTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = GraphAtom::liveCount(); }
    void TearDown() override { EXPECT_EQ(GraphAtom::liveCount(), liveAtStart_); }

    static GraphAtom& graph(const GAtomPtr& handle) { return static_cast<GraphAtom&>(*handle); }
    // The name of a GraphAtom is copied with it, so names show the order here and addresses tell a
    // copy from its source.
    static std::vector<std::string> namesOf(GSetMember& set) {
        std::vector<std::string> names;
        for (GIterator it = set.begin(); it.element() != nullptr; it.step())
            names.push_back(static_cast<GraphAtom*>(it.element())->name);
        return names;
    }

    std::int64_t liveAtStart_ = 0;
};

TEST_F(CopySetIntoTest, TheTargetHoldsCopiesOfTheElementsInOrderAndWhatTheyReachLivesOn) {
    GAtomPtr from(new GraphAtom("from"), GMode::normal);
    GAtomPtr into(new GraphAtom("into"), GMode::normal);
    GAtomPtr a(new GraphAtom("a"), GMode::normal);
    GAtomPtr b(new GraphAtom("b"), GMode::normal);
    GAtomPtr old(new GraphAtom("old"), GMode::normal);
    // This atom is in neither set and has no handle in the test; b alone keeps it alive.
    graph(b).handle.assign(new GraphAtom("reached"));
    graph(b).handles.resize(1);
    // b comes before a in the set, so this reference leads to an element that is later in the
    // order.
    graph(b).handles[0].assign(a.get());
    graph(from).set.insertElement(b.get());
    graph(from).set.insertElement(a.get());
    graph(into).set.insertElement(old.get());
    // Kept as a bare address for the count check. The copying below replaces the target's
    // contents, so it must not be read after that.
    GAtom* oldAtom = old.get();
    old.assign(nullptr);
    ASSERT_EQ(oldAtom->accessCount(), 1) << "only the target set holds it";

    copySetInto(graph(from).set, graph(into).set);

    EXPECT_EQ(namesOf(graph(into).set), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(namesOf(graph(from).set), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(checkContainer(*graph(into).set.existingContainer()));
    GIterator first = graph(into).set.begin();
    auto* bCopy = static_cast<GraphAtom*>(first.element());
    first.step();
    GAtom* aCopy = first.element();
    EXPECT_NE(bCopy, b.get());
    EXPECT_NE(aCopy, a.get());
    ASSERT_NE(bCopy->handle.get(), nullptr);
    EXPECT_NE(bCopy->handle.get(), graph(b).handle.get());
    EXPECT_EQ(static_cast<GraphAtom*>(bCopy->handle.get())->name, "reached");
    EXPECT_EQ(bCopy->handle->accessCount(), 1) << "the reached copy lives through b's copy";
    EXPECT_EQ(bCopy->handles[0].get(), aCopy);
    EXPECT_EQ(aCopy->accessCount(), 2) << "the target set and b's copy";

    // Source and target are the same set here, so the elements must be copied before they are
    // replaced. `bCopy` and `aCopy` point to the replaced elements and must not be read after this
    // call.
    copySetInto(graph(into).set, graph(into).set);
    EXPECT_EQ(namesOf(graph(into).set), (std::vector<std::string>{"b", "a"}))
        << "a set copied into itself holds copies of its copies";
}

TEST_F(CopySetIntoTest, BareSetsTakeCopiesAsMembersDo) {
    GAtomPtr source(new GPtrSet(GMode::normal), GMode::normal);
    GAtomPtr target(new GPtrSet(GMode::normal), GMode::normal);
    auto& from = static_cast<GPtrSet&>(*source);
    auto& into = static_cast<GPtrSet&>(*target);
    GAtomPtr a(new GraphAtom("a"), GMode::normal);
    GAtomPtr b(new GraphAtom("b"), GMode::normal);
    graph(a).handle.assign(b.get());
    from.insertElement(a.get());
    from.insertElement(b.get());
    // No handle is kept, so the set alone holds this atom. If it outlived the call, the count of 2
    // or the live count in TearDown would be wrong.
    into.insertElement(new GraphAtom("old"));

    copySetInto(from, into);

    ASSERT_EQ(into.count(), 2u);
    EXPECT_TRUE(checkContainer(into));
    GIterator first = into.begin();
    auto* aCopy = static_cast<GraphAtom*>(first.element());
    first.step();
    GAtom* bCopy = first.element();
    EXPECT_EQ(aCopy->name, "a");
    EXPECT_NE(aCopy, a.get());
    EXPECT_NE(bCopy, b.get());
    EXPECT_EQ(aCopy->handle.get(), bCopy) << "a's copy refers to b's copy";
}

// A million atoms (a tenth under the sanitizers), each holding the next, copied through a set
// that holds the first: the closure, the copies and the rewiring all run without recursion on
// the default stack.
TEST(GroupCopyScaleTest, AMillionChainedAtomsAreCopiedWithoutRecursion) {
    constexpr auto kCount = static_cast<std::uint32_t>(testing::scaledToBuild(1'000'000));
    // There is no fixture here, so the live count is taken by hand. The inner block ends the lives
    // of all handles before it is compared.
    const std::int64_t liveAtStart = GraphAtom::liveCount();
    {
        std::vector<GAtomPtr> atoms;
        atoms.reserve(kCount);
        for (std::uint32_t i = 0; i < kCount; ++i) atoms.emplace_back(new GraphAtom());
        // The bound `i + 1 < kCount` leaves the last atom without a successor, which ends the
        // chain.
        for (std::uint32_t i = 0; i + 1 < kCount; ++i)
            static_cast<GraphAtom&>(*atoms[i]).handle = atoms[i + 1].get();
        GAtomPtr from(new GraphAtom("from"), GMode::normal);
        GAtomPtr into(new GraphAtom("into"), GMode::normal);
        // The set holds the first atom alone, so the others can be copied only by following the
        // handles from one to the next.
        static_cast<GraphAtom&>(*from).set.insertElement(atoms.front().get());

        copySetInto(static_cast<GraphAtom&>(*from).set, static_cast<GraphAtom&>(*into).set);

        GAtomPtr walk(static_cast<GraphAtom&>(*into).set.begin().element());
        std::uint32_t length = 0;
        // Dismantled from the front, so no release runs down the chain.
        while (walk.get() != nullptr) {
            // Stops a chain that is too long, or runs in a circle, before `atoms[length]` is read
            // past the end.
            ASSERT_LT(length, kCount);
            ASSERT_NE(walk.get(), atoms[length].get());
            ASSERT_EQ(walk->accessCount(), length == 0 ? 2 : 1) << "the set, or the walk alone";
            // `next` takes its hold before the link is cut, so the successor survives. Moving it
            // into `walk` then drops the current copy, which no longer holds anything. The first
            // copy lives on in the set, which is why its count is 2 and that of the later ones 1.
            GAtomPtr next(static_cast<GraphAtom&>(*walk).handle.get());
            static_cast<GraphAtom&>(*walk).handle.assign(nullptr);
            walk = std::move(next);
            ++length;
        }
        EXPECT_EQ(length, kCount);
        // The walk has already emptied the first copy's handle, so its release ends there.
        static_cast<GraphAtom&>(*into).set.clear();
        // Cut while the vector still holds all the originals, so no atom dies in this loop. Later
        // each one goes without a successor to release.
        for (GAtomPtr& atom : atoms) static_cast<GraphAtom&>(*atom).handle = nullptr;
    }
    EXPECT_EQ(GraphAtom::liveCount(), liveAtStart);
}

}  // namespace
}  // namespace orv::testing
