/*
 * Checks GMolecule, an atom that keeps other atoms as an ordered set of members and carries a
 * stamp. The tests put in atoms made by the fixture and read the outcome back through the member
 * iterator, a recording archive or a recording database. The members are counted, so an atom lives
 * as long as the molecule or a test holds it. A test that gives the fixture's molecule a local
 * database drops the molecule before returning, because the database would otherwise be destroyed
 * first.
 */
#include "core/molecule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/iterator.h"
#include "core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_archive.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// The member names of `molecule` in iteration order.
std::string memberNames(GMolecule& molecule) {
    std::string names;
    // A null element marks the end, so a molecule without members gives an empty string.
    for (GIterator it = molecule.members().begin(); it.element() != nullptr; it.step())
        names += atomName(it.element());
    return names;
}

class MoleculeTest : public AtomTest {
protected:
    void TearDown() override {
        // Lets the molecule and its hold on the members go before the base class tears down.
        molecule_.assign(nullptr);
        AtomTest::TearDown();
    }

    // Dereferences the handle, so it must not be called once a test has emptied `molecule_`.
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

    // An instance made through the class descriptor must start out like one made with `new`: stamp
    // 1 and members in normal mode.
    GAtomPtr made(GMolecule::classDescriptor.CreateInstance(), GMode::normal);
    ASSERT_NE(made.get(), nullptr);
    EXPECT_EQ(static_cast<GMolecule&>(*made).stamp(), 1);
    EXPECT_EQ(static_cast<GMolecule&>(*made).members().mode(), GMode::normal);
}

TEST_F(MoleculeTest, ANewMoleculeDescribesNoMembersAndStampOne) {
    RecordingArchive contents;
    molecule().describeAll(contents);
    // The member count appears twice, at the end of the BeginCollection line and as the ULong; it
    // is 0 here and 2 in the next test. The closing Long is the stamp.
    EXPECT_EQ(contents.joined(),
              "Struct\nBeginCollection 3 0\nUChar 3\nULong 0\nEndCollection\nLong 1");
}

TEST_F(MoleculeTest, DescribesItsMembersInInsertionOrder) {
    // "b" goes in ahead of "a", so insertion order cannot be mistaken for order by name.
    GAtomPtr b = makeAtom("b");
    GAtomPtr a = makeAtom("a");
    molecule().insertMember(b.get());
    molecule().insertMember(a.get());
    RecordingArchive contents;
    molecule().describeAll(contents);
    EXPECT_EQ(contents.joined(),
              "Struct\nBeginCollection 3 2\nUChar 3\nULong 2\nHandle 3 b\nHandle 3 a\n"
              "EndCollection\nLong 1");
}

TEST_F(MoleculeTest, InsertMemberFollowsTheSetsPositions) {
    struct Case {
        const char* name;
        GInsertPosition where;
        char atom;       // inserted into the members "abc"
        char reference;  // 0 for none
        const char* expected;
    };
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
        // Each row gets a new molecule and new atoms, so no row depends on what an earlier one
        // moved.
        GAtomPtr held(new GMolecule(), GMode::normal);
        auto& group = static_cast<GMolecule&>(*held);
        std::vector<GAtomPtr> atoms;
        for (const char* name : {"a", "b", "c", "d", "x"}) atoms.push_back(makeAtom(name));
        for (int i = 0; i < 3; ++i) group.insertMember(atoms[i].get());
        auto pick = [&](char name) -> GAtom* {
            // Maps 'a' to 'd' to indexes 0 to 3 and 'x' to 4. Only the first three are inserted
            // beforehand, which makes "x" a real atom that is not a member.
            return name == 0 ? nullptr : atoms[name == 'x' ? 4 : name - 'a'].get();
        };
        // An atom that is already a member moves instead of appearing twice: placing 'c' before
        // 'a' turns "abc" into "cab". A refused position leaves the members as they were.
        group.insertMember(pick(c.atom), c.where, pick(c.reference));
        EXPECT_EQ(memberNames(group), c.expected);
    }
}

TEST_F(MoleculeTest, ANullAtomIsIgnored) {
    molecule().insertMember(nullptr);
    EXPECT_EQ(molecule().members().count(), 0u);
    EXPECT_EQ(molecule().members().existingContainer(), nullptr) << "not even the set is made";
}

TEST_F(MoleculeTest, DyingReleasesTheMembersSoOnlyThoseHeldElsewhereSurvive) {
    std::vector<std::string> deaths;
    GAtomPtr kept = makeAtom("kept");
    as(kept).deathLog = &deaths;
    {
        // This handle ends with the block, after which the molecule's set is the only thing
        // keeping the atom alive.
        GAtomPtr dropped = makeAtom("dropped");
        as(dropped).deathLog = &deaths;
        molecule().insertMember(dropped.get());
        molecule().insertMember(kept.get());
    }
    EXPECT_TRUE(deaths.empty()) << "the molecule keeps its members alive";
    molecule_.assign(nullptr);
    EXPECT_EQ(deaths, (std::vector<std::string>{"dropped"}));
    // The set's access is gone and the test's own handle is the one left.
    EXPECT_EQ(kept->accessCount(), 1);
    EXPECT_EQ(kept->ring(), nullptr) << "no node of the dead set still refers to it";
}

TEST_F(MoleculeTest, SetStampReportsOnlyARealChange) {
    RecordingDatabase database;
    molecule().setDatabase(&database);
    // Discards whatever joining the database may have reported, so the checks below see only what
    // setStamp reports.
    database.entries.clear();
    // A new molecule already has stamp 1, so this sets the value it has and must stay silent.
    molecule().setStamp(1);
    EXPECT_TRUE(database.entries.empty());
    molecule().setStamp(-7);
    EXPECT_EQ(molecule().stamp(), -7);
    EXPECT_EQ(database.atoms(RecordingDatabase::Report::changed),
              (std::vector<GAtom*>{&molecule()}));
    // `molecule_` belongs to the fixture and would outlive the local database it reports to, so it
    // is dropped here.
    molecule_.assign(nullptr);
}

TEST_F(MoleculeTest, CloneIsAnEmptyMoleculeWithTheSameStamp) {
    RecordingDatabase database;  // outlives every atom of the test
    GAtomPtr member = makeAtom("m");
    molecule().insertMember(member.get());
    molecule().setStamp(42);
    molecule().setDatabase(&database);

    GAtomPtr copy(molecule().clone(), GMode::normal);
    ASSERT_EQ(copy->classInfo(), &GMolecule::classDescriptor);
    auto& twin = static_cast<GMolecule&>(*copy);
    EXPECT_EQ(twin.stamp(), 42);
    EXPECT_EQ(twin.members().count(), 0u) << "members are not copied";
    EXPECT_EQ(twin.members().mode(), GMode::normal);
    EXPECT_EQ(twin.database(), nullptr);
    // A clone that copied its members would take another access and make this 3.
    EXPECT_EQ(member->accessCount(), 2) << "the member's handle and the original's set";
    molecule_.assign(nullptr);
}

}  // namespace
}  // namespace orv::testing
