/*
 * Tests an atom that holds an ordered set of members, keeps an index of (integer key, atom) pairs
 * that does not hold its atoms, and carries a stamp. The fixture keeps one such molecule in a
 * counted handle; tests change it and read it back as recorded description text, as names in
 * iteration order, or through the access counts and deaths of its atoms. The clone tests hang a
 * small graph with cycles under the molecule and compare the copy with it. Such cycles have to be
 * cut before the handles go, since counting alone would keep the atoms alive.
 */
#include "orv/database/molecule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/containers/iterator.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// The member names of `molecule` in iteration order.
std::string memberNames(GMolecule& molecule) {
    std::string names;
    // The end of the members shows as a null element, so an empty set gives an empty string
    // without a single step.
    for (GIterator it = molecule.members().begin(); it.element() != nullptr; it.step())
        names += atomName(it.element());
    return names;
}

class MoleculeTest : public AtomTest {
protected:
    // Releases the molecule before the base class tears down. Tests that have already let go of it
    // come through here with an empty handle, which stays empty.
    void TearDown() override {
        molecule_.assign(nullptr);
        AtomTest::TearDown();
    }

    // Dereferences the handle, so it must not be called once a test has assigned null to
    // `molecule_`.
    GMolecule& molecule() { return static_cast<GMolecule&>(*molecule_); }

    GAtomPtr molecule_{new GMolecule(), GMode::normal};
};

TEST_F(MoleculeTest, RegistersAsAFrameworkClass) {
    const GClassInfo* info = molecule().classInfo();
    EXPECT_EQ(info, &GMolecule::classDescriptor);
    EXPECT_EQ(info->className(), "GMolecule");
    EXPECT_EQ(info->tag(), "molecule");
    EXPECT_EQ(info->version(), 1);
    EXPECT_EQ(info->base(), &GAtom::classDescriptor);
    EXPECT_TRUE(info->ClassFlagB());
    EXPECT_FALSE(info->ClassFlagA());
    EXPECT_TRUE(info->isRegistered());

    // The created instance goes straight into a handle, which lets go of it at the end of the
    // test. It must start with the stamp 1 that a molecule made with `new` also describes.
    GAtomPtr made(GMolecule::classDescriptor.CreateInstance(), GMode::normal);
    ASSERT_NE(made.get(), nullptr);
    EXPECT_EQ(static_cast<GMolecule&>(*made).stamp(), 1);
    EXPECT_EQ(static_cast<GMolecule&>(*made).members().mode(), GMode::normal);
}

// The tail of a description whose index is empty. The second number after BeginHashCollection is
// the number of pairs, given again in the ULong line: 0 here, 3 and 1 in the index tests below. No
// newline follows the last entry, because `joined()` puts them between entries.
constexpr const char* kEmptyIndex =
    "Struct\nBeginHashCollection 2 0\nUChar 2\nULong 0\nEndHashCollection";

TEST_F(MoleculeTest, ANewMoleculeDescribesNoMembersStampOneAndAnEmptyIndex) {
    RecordingArchive contents;
    // Fixes the order of the parts: the member set, then the stamp, then the index.
    molecule().describeAll(contents);
    EXPECT_EQ(
        contents.joined(),
        std::string("Struct\nBeginCollection 3 0\nUChar 3\nULong 0\nEndCollection\nLong 1\n") +
            kEmptyIndex);
    EXPECT_EQ(molecule().index().mode(), GMode::ringOnly);
    EXPECT_EQ(molecule().index().existingTable(), nullptr) << "describing creates no table";
}

TEST_F(MoleculeTest, DescribesItsMembersInInsertionOrder) {
    // b goes in before a, so an order by name would fail the comparison.
    GAtomPtr b = makeAtom("b");
    GAtomPtr a = makeAtom("a");
    molecule().insertMember(b.get());
    molecule().insertMember(a.get());
    RecordingArchive contents;
    molecule().describeAll(contents);
    EXPECT_EQ(contents.joined(),
              std::string("Struct\nBeginCollection 3 2\nUChar 3\nULong 2\nHandle 3 b\nHandle 3 a\n"
                          "EndCollection\nLong 1\n") +
                  kEmptyIndex);
}

TEST_F(MoleculeTest, TheIndexRefusesEveryDuplicate) {
    struct Case {
        const char* name;
        std::int32_t key;
        char atom;
        bool inserted;
    };
    // Tried one after another on the index that holds (1, a).
    const Case cases[] = {
        {"a new key and atom", 2, 'b', true},
        {"the same pair", 1, 'a', false},
        {"a known key", 1, 'c', false},
        {"a known atom", 3, 'a', false},
        {"key 0", 0, 'c', false},
        {"another new pair", 3, 'c', true},
    };
    GAtomPtr a = makeAtom("a");
    GAtomPtr b = makeAtom("b");
    GAtomPtr c = makeAtom("c");
    // Letters other than a and b pick c, so a further atom in the table needs a branch of its own
    // here.
    auto pick = [&](char name) { return name == 'a' ? a.get() : name == 'b' ? b.get() : c.get(); };
    ASSERT_TRUE(molecule().index().insertElement(1, a.get()).inserted);
    // The pair (1, a) is already in. The count goes to 2 with (2, b), stays there through the four
    // refusals and ends at 3 with (3, c).
    std::uint32_t expected = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both halves of a pair must be new, and key 0 is refused. The last case also shows that a
        // refusal leaves nothing behind: key 3 was turned down with a, and c was turned down under
        // keys 1 and 0, yet (3, c) goes in.
        EXPECT_EQ(molecule().index().insertElement(k.key, pick(k.atom)).inserted, k.inserted);
        if (k.inserted) ++expected;
        EXPECT_EQ(molecule().index().count(), expected);
    }
    RecordingArchive contents;
    molecule().index().describe(contents);
    EXPECT_EQ(contents.joined(),
              "BeginHashCollection 2 3\nUChar 2\nULong 3\nLong 1\nHandle 2 a\nLong 2\nHandle 2 b\n"
              "Long 3\nHandle 2 c\nEndHashCollection");
}

TEST_F(MoleculeTest, AnIndexedAtomDiesWithoutTheIndexKeepingIt) {
    std::vector<std::string> deaths;
    GAtomPtr kept = makeAtom("kept");
    GAtomPtr indexed = makeAtom("indexed");
    as(indexed).deathLog = &deaths;
    molecule().index().insertElement(7, indexed.get());
    molecule().index().insertElement(8, kept.get());
    // The insertion added no access, so the handle released next is the last hold on the atom.
    EXPECT_EQ(indexed->accessCount(), 1) << "only the test's handle";
    indexed.assign(nullptr);
    EXPECT_EQ(deaths, (std::vector<std::string>{"indexed"}));
    EXPECT_EQ(molecule().index().count(), 1u) << "its pair went with it";
    RecordingArchive contents;
    molecule().index().describe(contents);
    EXPECT_EQ(
        contents.joined(),
        "BeginHashCollection 2 1\nUChar 2\nULong 1\nLong 8\nHandle 2 kept\nEndHashCollection");
}

TEST_F(MoleculeTest, InsertMemberFollowsTheSetsPositions) {
    struct Case {
        const char* name;
        GInsertPosition where;
        char atom;       // inserted into the members "abc"
        char reference;  // 0 for none
        const char* expected;
    };
    // An atom that is already a member is moved, not added twice: c placed before a turns "abc"
    // into "cab", and a sent to the end gives "bca". With `appendIfAbsent` it stays where it is. A
    // refused call leaves the set unchanged and does not fall back to appending d.
    const Case cases[] = {
        {"appending a member keeps its first position", GInsertPosition::appendIfAbsent, 'a', 0,
         "abc"},
        {"appending a new atom", GInsertPosition::appendIfAbsent, 'd', 0, "abcd"},
        {"moving to the end", GInsertPosition::atEnd, 'a', 0, "bca"},
        {"at the front", GInsertPosition::atFront, 'd', 0, "dabc"},
        {"after a reference", GInsertPosition::after, 'd', 'a', "adbc"},
        {"before a reference", GInsertPosition::before, 'c', 'a', "cab"},
        {"a reference outside the members is refused", GInsertPosition::after, 'd', 'x', "abc"},
        {"after nothing is refused", GInsertPosition::after, 'd', 0, "abc"},
        {"an index position is refused", GInsertPosition::atIndex, 'd', 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new molecule for each case, since a changed order would carry over into the next one.
        GAtomPtr held(new GMolecule(), GMode::normal);
        auto& group = static_cast<GMolecule&>(*held);
        std::vector<GAtomPtr> atoms;
        for (const char* name : {"a", "b", "c", "d", "x"}) atoms.push_back(makeAtom(name));
        for (int i = 0; i < 3; ++i) group.insertMember(atoms[i].get());
        // Letters a to d map to entries 0 to 3, for example 'd' - 'a' = 3, while x sits at entry
        // 4. The value 0 gives a null reference.
        auto pick = [&](char name) -> GAtom* {
            return name == 0 ? nullptr : atoms[name == 'x' ? 4 : name - 'a'].get();
        };
        group.insertMember(pick(c.atom), c.where, pick(c.reference));
        EXPECT_EQ(memberNames(group), c.expected);
    }
}

TEST_F(MoleculeTest, ANullAtomIsIgnored) {
    molecule().insertMember(nullptr);
    // `count()` is asked first, so the next check also covers that counting makes no set.
    EXPECT_EQ(molecule().members().count(), 0u);
    EXPECT_EQ(molecule().members().existingContainer(), nullptr) << "not even the set is made";
}

TEST_F(MoleculeTest, DyingReleasesTheMembersSoOnlyThoseHeldElsewhereSurvive) {
    // Declared before `kept`, whose atom still writes its name here when it dies at the end of the
    // test.
    std::vector<std::string> deaths;
    GAtomPtr kept = makeAtom("kept");
    as(kept).deathLog = &deaths;
    {
        // This handle ends with the block, which leaves the molecule as the last holder of
        // `dropped`, while `kept` still has its handle outside.
        GAtomPtr dropped = makeAtom("dropped");
        as(dropped).deathLog = &deaths;
        molecule().insertMember(dropped.get());
        molecule().insertMember(kept.get());
    }
    EXPECT_TRUE(deaths.empty()) << "the molecule keeps its members alive";
    molecule_.assign(nullptr);
    EXPECT_EQ(deaths, (std::vector<std::string>{"dropped"}));
    EXPECT_EQ(kept->accessCount(), 1);
    EXPECT_EQ(kept->ring(), nullptr) << "no node of the dead set still refers to it";
}

TEST_F(MoleculeTest, SetStampReportsOnlyARealChange) {
    RecordingDatabase database;
    molecule().setDatabase(&database);
    // Attaching the database may record entries of its own; the checks are about those that
    // `setStamp` causes.
    database.entries.clear();
    // A new molecule has stamp 1, so this sets the value it already has.
    molecule().setStamp(1);
    EXPECT_TRUE(database.entries.empty());
    molecule().setStamp(-7);
    EXPECT_EQ(molecule().stamp(), -7);
    EXPECT_EQ(database.atoms(RecordingDatabase::Report::changed),
              (std::vector<GAtom*>{&molecule()}));
    // The database is a local of this test and is gone by the time TearDown runs, so the molecule
    // that refers to it has to go first.
    molecule_.assign(nullptr);
}

/// The texts of `molecule`'s members in iteration order.
std::string memberTexts(GMolecule& molecule) {
    std::string texts;
    // The cast below is unchecked: the members must be TestAtoms.
    for (GIterator it = molecule.members().begin(); it.element() != nullptr; it.step())
        texts += static_cast<TestAtom*>(it.element())->text;
    return texts;
}

// Members m1, m2, m3 and an atom s that only members reach: m1 and m2 share s, s refers back
// to m1, m3 holds itself, m2 reaches m3, and m1's link leads to an atom no handle reaches.
class MoleculeCloneTest : public MoleculeTest {
protected:
    void SetUp() override {
        MoleculeTest::SetUp();
        // The text is copied with the atom, so it tells the copies apart; the name is not.
        for (const char* name : {"m1", "m2", "m3", "s", "linked"}) {
            atoms_.emplace_back(named(name), GMode::normal);
            as(atoms_.back()).text = name;
        }
        // The positions follow the list of names above: 0 to 2 are m1 to m3, 3 is s and 4 is
        // linked.
        m(0).handle.assign(atoms_[3].get());
        m(1).handle.assign(atoms_[3].get());
        m(3).handle.assign(atoms_[0].get());
        m(2).handles.resize(1);
        m(2).handles[0].assign(atoms_[2].get());
        m(1).member.handle.assign(atoms_[2].get());
        m(0).link.assign(atoms_[4].get());
        // s and linked stay out of the member set, so a copy of s can come about only through the
        // references of the members.
        for (std::size_t i : {0, 1, 2}) molecule().insertMember(atoms_[i].get());
        // The pair here and the stamp 42 differ from what a new molecule has, so a copied value
        // can be told from a default.
        molecule().index().insertElement(5, atoms_[0].get());
        molecule().setStamp(42);
    }
    void TearDown() override {
        // Break the cycles, in the copy and the original, so that everything can die.
        for (TestAtom* atom : {&m(3), &m(2)}) {
            // Clearing the handle of s cuts the loop from m1 to s and back, and emptying the array
            // of m3 ends its hold on itself. m2 lies on no cycle and needs no treatment.
            atom->handle.assign(nullptr);
            atom->handles.resize(0);
        }
        // `copy_` stays empty in a test that does not fill it, and `member(0)` and `member(2)`
        // need the three members to exist.
        if (copy_.get() != nullptr && twin().members().count() == 3) {
            // The copy of s is not a member, so it is reached through the copy of m1. That has to
            // happen while `copy_` still holds the molecule.
            if (member(0).handle.get() != nullptr) as(member(0).handle).handle.assign(nullptr);
            member(2).handles.resize(0);
        }
        copy_.assign(nullptr);
        atoms_.clear();
        MoleculeTest::TearDown();
    }

    TestAtom& m(std::size_t i) { return as(atoms_[i]); }
    GMolecule& twin() { return static_cast<GMolecule&>(*copy_); }
    /// The copy's i-th member.
    TestAtom& member(int i) {
        // Walks from the front. `i` must be below the member count, because the null element past
        // the end would be dereferenced.
        GIterator it = twin().members().begin();
        for (int k = 0; k < i; ++k) it.step();
        return static_cast<TestAtom&>(*it.element());
    }

    std::vector<GAtomPtr> atoms_;
    GAtomPtr copy_{nullptr, GMode::normal};
};

TEST_F(MoleculeCloneTest, CopiesTheMembersDeeplyInTheirOrder) {
    copy_.assign(molecule().clone());
    ASSERT_EQ(copy_->classInfo(), &GMolecule::classDescriptor);
    EXPECT_EQ(memberTexts(twin()), "m1m2m3");
    for (int i = 0; i < 3; ++i) EXPECT_NE(&member(i), &m(static_cast<std::size_t>(i)));
    // The copy of s can be found only by following a reference, here the one from the copy of m1.
    TestAtom& shared = static_cast<TestAtom&>(*member(0).handle);
    EXPECT_NE(&shared, &m(3));
    EXPECT_EQ(shared.text, "s");
    EXPECT_EQ(member(1).handle.get(), &shared) << "a shared target is copied once";
    EXPECT_EQ(shared.handle.get(), &member(0)) << "the cycle leads back to the copy";
    EXPECT_EQ(member(2).handles[0].get(), &member(2));
    EXPECT_EQ(member(1).member.handle.get(), &member(2));
    EXPECT_EQ(member(0).link.get(), nullptr) << "a link leaves the group: contents walks skip it";
    // A higher count would mean that cloning left a hold of its own behind.
    EXPECT_EQ(shared.accessCount(), 2) << "held by the copies of m1 and m2 only";
    EXPECT_TRUE(checkContainer(*twin().members().existingContainer()));
    EXPECT_EQ(twin().members().mode(), GMode::normal);
    EXPECT_EQ(twin().index().count(), 0u) << "the index is not copied";
    EXPECT_EQ(twin().index().mode(), GMode::ringOnly);
    EXPECT_EQ(twin().database(), nullptr);

    EXPECT_EQ(memberNames(molecule()), "m1m2m3") << "the original keeps its members";
    EXPECT_EQ(m(0).handle.get(), atoms_[3].get());
    EXPECT_EQ(m(3).handle.get(), atoms_[0].get());
    EXPECT_EQ(molecule().index().count(), 1u);
}

TEST_F(MoleculeCloneTest, TheCopyKeepsTheStampOfItsSource) {
    // SetUp stamped the source 42; a copy left at the default would report 1.
    copy_.assign(molecule().clone());
    EXPECT_EQ(twin().stamp(), 42);
}

TEST_F(MoleculeCloneTest, CopiesOfAnEmptyMoleculeAreEmpty) {
    // The fixture's molecule has members, so this test needs one of its own.
    GAtomPtr empty(new GMolecule(), GMode::normal);
    GAtomPtr copy(empty->clone(), GMode::normal);
    EXPECT_EQ(static_cast<GMolecule&>(*copy).members().count(), 0u);
    EXPECT_EQ(static_cast<GMolecule&>(*copy).stamp(), 1);
}

}  // namespace
}  // namespace orv::testing
