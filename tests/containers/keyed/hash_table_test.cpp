/*
 * Tests how a hash table describes itself to an archive, compares itself with other tables,
 * clones, closes and verifies its pairs. Archives record each visited value as a line of text, so
 * an expected string fixes both the values and their order. Most tables come from the fixture's
 * make(); the closing test holds its own, because it has to change that holder's mode.
 */
#include "orv/containers/keyed/hash_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/containers/keyed/hash_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "tests/support/keyed_fixtures.h"

namespace orv::testing {
namespace {

// What the table shares with the map is tested once for both in pair_container_test.cpp; here
// is what only the table does. Pairs are written as letters there and here: key a is 1.

class HashTableTest : public KeyedContainerTest<GHashTable> {};

TEST_F(HashTableTest, DescribeVisitsStructureOrContents) {
    GHashTable* table = make(GMode::ringOnly);
    table->insertElement(4, at('b'));
    RecordingArchive structural(1, GVisitMode::structural);
    table->describe(structural);
    // The structural visit shows neither key 4 nor element b, only links; the contents visit below
    // writes the pair itself between its begin and end lines.
    EXPECT_EQ(structural.joined(), "UChar 2\nLong 1\nLink 1 atom\nLink 1 atom");
    RecordingArchive contents(1, GVisitMode::contents);
    table->describe(contents);
    EXPECT_EQ(contents.joined(),
              "BeginHashCollection 2 1\nUChar 2\nULong 1\nLong 4\nHandle 2 b\nEndHashCollection");
    RecordingArchive node(1, GVisitMode::contents);
    table->keyRoot()->describe(node);
    EXPECT_EQ(node.joined(),
              "Long 4\nHandle 2 b\nPointer atom\nLink 1 -\nLink 1 -\nPointer -\nSChar 0\n"
              "Pointer -\nPointer -\nPointer -\nSChar 0");
}

TEST_F(HashTableTest, PairAndKeyRelations) {
    GHashTable* mine = make();
    GHashTable* theirs = make();
    GHashTable* empty = make();
    insertAll(*mine, "aa bb");
    insertAll(*theirs, "aa cc");
    struct Case {
        GHashTable* other;
        bool includes, intersects, includesKeys, intersectsKeys;
    };
    // An empty table is included in any other but intersects none. The second table shares only
    // the pair aa, so it intersects mine, yet its cc keeps it from being included. Key results
    // equal pair results here because the shared key a has the same element in both.
    for (const Case& c :
         {Case{empty, true, false, true, false}, Case{theirs, false, true, false, true}}) {
        EXPECT_EQ(mine->includes(*c.other), c.includes);
        EXPECT_EQ(mine->intersects(*c.other), c.intersects);
        EXPECT_EQ(mine->isDisjoint(*c.other), !c.intersects);
        EXPECT_EQ(mine->includesKeys(*c.other), c.includesKeys);
        EXPECT_EQ(mine->intersectsKeys(*c.other), c.intersectsKeys);
        EXPECT_EQ(mine->isDisjointKeys(*c.other), !c.intersectsKeys);
    }
}

TEST_F(HashTableTest, ACloneTakesTheDefaultRules) {
    // The source allows repeated keys, so key a holds both a and b. The clone does not take that
    // rule over and keeps only the first pair.
    GHashTable* source = make(GMode::normal, GPairDuplicates{.keys = true});
    insertAll(*source, "aa ab");
    GAtomPtr copy(source->clone(), GMode::normal);
    EXPECT_EQ(describePairs(*static_cast<GHashTable*>(copy.get())), "aa")
        << "a clone takes the default rules";
}

TEST_F(HashTableTest, ClosingReleasesTheElementsInElementOrder) {
    // Keys and elements in different orders: the pins go in element order, first pinned first.
    std::vector<std::string> closed;
    GAtomPtr table(new GHashTable(), GMode::normal);
    auto* hash = static_cast<GHashTable*>(table.get());
    // Keys 1, 2, 3 hold atoms 3, 1, 2, so a release in key order would log 3, 1, 2 and fail the
    // check.
    hash->insertElement(1, atoms[3]);
    hash->insertElement(2, atoms[1]);
    hash->insertElement(3, atoms[2]);
    for (std::size_t i = 1; i <= 3; ++i) atoms[i]->closeLog = &closed;
    // Giving up the normal hold closes the table while the holder still refers to it, and the
    // atoms log their own closing.
    table.toReadOnly();
    EXPECT_EQ(joinLines(closed), joinLines({atoms[1]->name, atoms[2]->name, atoms[3]->name}));
    // The atoms outlive this test's local vector, so their pointers to it must be cleared.
    for (std::size_t i = 1; i <= 3; ++i) atoms[i]->closeLog = nullptr;
}

TEST_F(HashTableTest, AMemberWithoutATableDescribesAnEmptyCollection) {
    GHashMember member(GMode::ringOnly | GMode::propagate, GPairDuplicates{.keys = true});
    RecordingArchive contents;
    member.describe(contents);
    EXPECT_EQ(contents.joined(), "BeginHashCollection 6 0\nUChar 6\nULong 0\nEndHashCollection");
    // Describing must not create the table as a side effect.
    EXPECT_EQ(member.existingTable(), nullptr);
}

TEST_F(HashTableTest, VerifyReportsAnElementHeldOutOfTheTablesMode) {
    GHashTable* table = make();
    insertAll(*table, "ac bd");
    // Key 1 is the root, so its right child is key 2, the node named in the report.
    auto* second = static_cast<GHashTableNode*>(table->keyRoot()->keyRight());
    // A mode that keeps the access, so the pair stays where it is.
    second->setElementMode(GMode::normal | GMode::notifyOnRelease);
    // The added flag accounts for the difference: 3 + 8 = 11.
    EXPECT_EQ(table->verify().problem, GPairKeyAlgorithms::describeByAddress(second) +
                                           " (key 2) holds its element in mode 11, the table's "
                                           "is mode 3");
    EXPECT_FALSE(checkHashTable(*table)) << "the test helper reports the same";
    second->setElementMode(GMode::normal);
    EXPECT_TRUE(checkHashTable(*table));
}

}  // namespace
}  // namespace orv::testing
