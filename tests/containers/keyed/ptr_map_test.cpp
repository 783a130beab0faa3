/*
 * Tests a map of atom pairs and the class member that wraps such a map. Pairs are written as two
 * letters, so "ab" is key a with value b, and the expected orders and logs use the same spelling.
 * A test makes a map or a member, fills it by insertion, and then reads it back through its key
 * and value indexes, its iterators, an archive or a change log. The handles that hold the maps and
 * atoms decide what stays open or alive, so the moment a handle lets go is part of several tests.
 */
#include "orv/containers/keyed/ptr_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv/containers/keyed/map_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "tests/support/keyed_fixtures.h"

namespace orv::testing {
namespace {

// What the map shares with the table is tested once for both in pair_container_test.cpp; here
// is what only the map does: atom keys with their own comparator and death, the propagate flag,
// find, and the member's two modes and copy.

/// Orders atoms by descending address, to tell a map's own comparators from the default.
class DescendingOrder final : public GComparator {
public:
    std::unique_ptr<GComparator> clone() const override {
        return std::make_unique<DescendingOrder>();
    }

protected:
    // Swapping the arguments turns the sign round: for a at a lower address than b the result is
    // positive, so b sorts first.
    std::int32_t compareValues(const GAtom* a, const GAtom* b) const override {
        return compareAddresses(b, a);
    }
};

/// An atom with a map member, as the format classes have; counts the events it is sent.
class MapOwner : public GAtom {
public:
    // Both modes are ring-only, so the pairs do not keep their keys and values alive. The
    // propagate test relies on that when it lets a value die inside the map.
    explicit MapOwner(bool propagate)
        : pairs(GMode::ringOnly, GMode::ringOnly, propagationFromFlag(propagate),
                GPairDuplicates::none()) {}
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitStruct(pairs);
    }
    void onReferentEvent(GReferentEvent& event) override {
        ++events;
        GAtom::onReferentEvent(event);
    }

    GMapMember pairs;
    int events = 0;
};

class PtrMapTest : public KeyedContainerTest<GPtrMap> {};

TEST_F(PtrMapTest, NamedAndPositionalPropagationAgree) {
    for (int flags = 0; flags < 16; ++flags) {
        // The low four bits of the counter pick the rules, so 16 rounds cover every combination.
        // With flags 10, binary 1010, the bits for values and propagate are set, and keys and
        // pairs stay false.
        const bool keys = (flags & 1) != 0, values = (flags & 2) != 0, pairs = (flags & 4) != 0;
        const bool propagate = (flags & 8) != 0;
        SCOPED_TRACE(flags);
        const GPairDuplicates named{.keys = keys, .elements = values, .pairs = pairs};
        const GPropagation propagation = propagate ? GPropagation::toOwner : GPropagation::none;
        EXPECT_EQ(propagationFromFlag(propagate), propagation);
        for (GPtrMap* map :
             {hold(new GPtrMap(GMode::ringOnly, GMode::normal, propagate, keys, values, pairs)),
              hold(new GPtrMap(GMode::ringOnly, GMode::normal, propagation, named))}) {
            EXPECT_EQ(map->duplicates(), named);
            EXPECT_EQ(map->allowDuplicateValues(), values);
            EXPECT_EQ(map->propagateFlag(), propagate);
            EXPECT_EQ(map->propagation(), propagation);
            EXPECT_EQ(map->keyMode(), GMode::ringOnly);
            EXPECT_EQ(map->valueMode(), GMode::normal);
        }
        // A single pair cannot break a duplicate rule, so the copies below hold "ab" under all 16
        // combinations.
        GMapMember source;
        source.insertElement(at('a'), at('b'));
        GMapMember positionalMember(GMode::normal, GMode::normal, propagate, keys, values, pairs);
        GMapMember namedMember(GMode::normal, GMode::normal, propagation, named);
        GMapMember positionalCopy(source, GMode::normal, GMode::normal, propagate, keys, values,
                                  pairs);
        GMapMember namedCopy(source, GMode::normal, GMode::normal, propagation, named);
        for (GMapMember* member : {&positionalMember, &namedMember, &positionalCopy, &namedCopy}) {
            EXPECT_EQ(member->duplicates(), named);
            EXPECT_EQ(member->propagateFlag(), propagate);
            EXPECT_EQ(member->table()->duplicates(), named) << "the member's map takes them";
            EXPECT_EQ(member->table()->propagation(), propagation);
        }
        EXPECT_EQ(describePairs(*namedCopy.existingTable()), "ab");
        EXPECT_EQ(describePairs(*positionalCopy.existingTable()), "ab");
    }
    GAtomPtr byDefault(new GPtrMap(), GMode::normal);
    EXPECT_EQ(static_cast<GPtrMap&>(*byDefault).propagation(), GPropagation::none);
}

TEST_F(PtrMapTest, InsertAloneRefusesAMissingKeyOrValue) {
    // Unlike a table, which takes key 0 from `insert` and leaves the refusal to
    // `insertElement`.
    GPtrMap* map = make();
    // An underscore stands for no atom, so the pairs lack the key, the value and both in turn.
    for (const char* pair : {"_a", "a_", "__"}) {
        SCOPED_TRACE(pair);
        EXPECT_EQ(map->insert(key(pair[0]), at(pair[1])), nullptr);
    }
    EXPECT_EQ(map->count(), 0u);
}

TEST_F(PtrMapTest, TheValueOperationsAreTheElementOnes) {
    GPtrMap* map = make(GMode::normal, GPairDuplicates{.keys = true, .elements = true});
    insertAll(*map, "cd ab ef ce cb");
    EXPECT_EQ(map->countValue(at('b')), 2u);
    EXPECT_EQ(map->countValue(at('b')), map->countElement(at('b')));
    EXPECT_TRUE(map->containsValue(at('e')));
    EXPECT_FALSE(map->containsValue(at('a')));
    log.attach(map->observers());
    // Removal takes out both pairs with value b, one after the other in key order, and finishes
    // the two notices of ab before it starts on cb.
    map->removeValue(at('b'));
    // Once ab is gone, cb is the first pair by key.
    EXPECT_EQ(log.joined(), "before 2 ab -\nremoved 2 ab -\nbefore 2 cb -\nremoved 2 cb -");
    EXPECT_EQ(describePairs(*map), "cd ce ef");
}

TEST_F(PtrMapTest, FindLandsOnTheFirstPairOfAKeyAndNodesWalkTheValueIndex) {
    GPtrMap* map = make();
    insertAll(*map, "ca ac bb");
    std::string byValue;
    // By key the pairs run ac, bb, ca, by value ca, bb, ac, so a walk that followed the key index
    // would read "cba" instead of "abc".
    auto* first = static_cast<GPtrMapNode*>(map->firstByElement());
    for (GPtrMapNode* n = first; n != nullptr; n = n->valueSuccessor())
        byValue += atomName(n->value().get());
    for (GPtrMapNode* n = first->valueSuccessor()->valueSuccessor(); n != nullptr;
         n = n->valuePredecessor())
        byValue += atomName(n->value().get());
    EXPECT_EQ(byValue, "abccba");
    const GIterator found = map->find(at('b'));
    EXPECT_EQ(found.element(), at('b')) << "the iterator reads the value";
    EXPECT_EQ(map->cursor(), found.node().get());
    // A miss still names the map and the key order but has no node, and it clears the cursor that
    // the hit above had set.
    const GIterator absent = map->find(at('d'));
    EXPECT_EQ(absent.container(), map);
    EXPECT_EQ(absent.node(), nullptr);
    EXPECT_TRUE(absent.sorted());
    EXPECT_EQ(absent.order(), GPtrMap::kKeyOrder);
    EXPECT_EQ(map->cursor(), nullptr);
    EXPECT_EQ(GPtrMap::keyAt(absent), nullptr);

    GPtrMap* repeated = make(GMode::normal, GPairDuplicates{.keys = true});
    // The key order is ab, ac, ae, bd. Landing on ac or ae would make the walk miss the pairs
    // before it.
    insertAll(*repeated, "bd ab ac ae");
    EXPECT_EQ(walk(repeated->find(at('a'))), "abacaebd")
        << "stepping on from find visits every pair with the key";
}

TEST_F(PtrMapTest, OrdersAndProbesFollowTheMapsComparators) {
    const DescendingOrder descending;
    // A null value comparator leaves the map with its default, which is ascending, so the two
    // halves of a pair order in opposite directions.
    GAtomPtr held(
        new GPtrMap(GMode::normal, GMode::normal, false, false, false, false, &descending, nullptr),
        GMode::normal);
    auto* map = static_cast<GPtrMap*>(held.get());
    // The nodes are made by the map but never inserted, so the handles are what keeps them for the
    // comparisons, and the case tables can refer to them.
    GAtomPtr ab(map->createNode(at('a'), at('b')), GMode::normal);
    GAtomPtr ac(map->createNode(at('a'), at('c')), GMode::normal);
    GAtomPtr bb(map->createNode(at('b'), at('b')), GMode::normal);
    auto node = [](const GAtomPtr& h) -> const GPtrMapNode& {
        return static_cast<const GPtrMapNode&>(*h);
    };
    const GComparator& keys = map->keyComparator();
    const GComparator& values = map->valueComparator();
    struct Case {
        const GPtrMapNode& a;
        const GPtrMapNode& b;
        int pairOrder, valueOrder;
    };
    const GMapPairOrder pairOrder(keys, values);
    const GMapValueOrder valueOrder(values);
    const auto pairClone = pairOrder.clone();
    const auto valueClone = valueOrder.clone();
    // Keys descend, values ascend.
    for (const Case& c : {Case{node(ab), node(ac), -1, -1}, Case{node(ab), node(bb), 1, 0},
                          Case{node(bb), node(ac), -1, -1}, Case{node(ac), node(ac), 0, 0}}) {
        // Against ac, ab ties on the key and b sorts before c, which gives -1 twice. Against bb,
        // ab gives 1 because key a comes after b in descending order, while the equal values give
        // 0.
        EXPECT_EQ(pairOrder.compare(c.a, c.b), c.pairOrder);
        EXPECT_EQ(pairClone->compare(c.a, c.b), c.pairOrder);
        EXPECT_EQ(map->comparePairs(c.a, c.b), c.pairOrder);
        EXPECT_EQ(valueOrder.compare(c.a, c.b), c.valueOrder);
        EXPECT_EQ(valueClone->compare(c.a, c.b), c.valueOrder);
        EXPECT_EQ(map->compareElements(c.a, c.b), c.valueOrder);
    }
    // A probe sets bare atoms against a node, and the sign tells on which side of the node they
    // belong. Key a with value c against ab ties by key and gives 1 by value, so the pair probe
    // takes 1 from the value. Key a with value b against bb gives 1 by key, and the tied values do
    // not matter.
    struct ProbeCase {
        GAtom* key;
        GAtom* value;
        const GPtrMapNode& against;
        int byKey, byValue, byPair;
    };
    for (const ProbeCase& c : {ProbeCase{at('a'), at('c'), node(ab), 0, 1, 1},
                               ProbeCase{at('b'), at('a'), node(ac), -1, -1, -1},
                               ProbeCase{at('a'), at('b'), node(bb), 1, 0, 1}}) {
        const GMapKeyProbe byKey(keys, c.key);
        const GMapValueProbe byValue(values, c.value);
        const GMapPairProbe byPair(keys, values, c.key, c.value);
        EXPECT_EQ(byKey.apply(c.against), c.byKey);
        EXPECT_EQ(byKey.clone()->apply(c.against), c.byKey);
        EXPECT_EQ(byValue.apply(c.against), c.byValue);
        EXPECT_EQ(byValue.clone()->apply(c.against), c.byValue);
        EXPECT_EQ(byPair.apply(c.against), c.byPair);
        EXPECT_EQ(byPair.clone()->apply(c.against), c.byPair);
    }
}

TEST_F(PtrMapTest, ANodeWhoseKeyDiesLosesBothHandles) {
    GPtrMap* map = make(GMode::ringOnly);
    GAtomPtr key(named("k"), GMode::pin);
    GAtomPtr node(map->createNode(key.get(), at('a')), GMode::normal);
    auto* pair = static_cast<GPtrMapNode*>(node.get());
    // The pin was the only thing keeping the atom alive, as the node's handles are ring-only. Its
    // death empties the value handle too, although nothing happened to the value's own atom.
    key.assign(nullptr);
    EXPECT_EQ(pair->key().get(), nullptr);
    EXPECT_EQ(pair->value().get(), nullptr);
}

TEST_F(PtrMapTest, PropagateKeepsTheLastPairOfAClosedOwner) {
    struct Case {
        bool propagate;
        bool ownerKeptOpen;
        std::uint32_t countAfter;
        bool ownerClosed;
    };
    // In the first case the dying value makes the map tell the owner, the owner tells its holder,
    // and the holder lets go; the owner closes before the pair is removed, so the count stays 1.
    // In the second the extra link keeps the owner open, and in the third the holder hears
    // nothing, so the pair goes and the count is 0.
    for (const Case c :
         {Case{true, false, 1, true}, Case{true, true, 0, false}, Case{false, false, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.propagate) + std::to_string(c.ownerKeptOpen));
        GAtomPtr ownerPin(new MapOwner(c.propagate), GMode::pin);
        auto* owner = static_cast<MapOwner*>(ownerPin.get());
        // A link is in no ring, so the owner's change walk leaves it, and the owner open.
        GAtomLink keepOpen(c.ownerKeptOpen ? owner : nullptr, GMode::counted);
        // Otherwise the owner is open only through this holder, which lets go when the owner
        // changes.
        GAtomPtr holderHold(named("h"), GMode::normal);
        as(holderHold).handle.assign(owner);
        GAtomPtr value(named("v"), GMode::pin);
        owner->pairs.insertElement(at('a'), value.get());
        value.assign(nullptr);
        EXPECT_EQ(owner->pairs.count(), c.countAfter);
        EXPECT_EQ(isClosed(*owner), c.ownerClosed);
        EXPECT_EQ(as(holderHold).events.size(), c.propagate ? 1u : 0u)
            << "the owner's change reaches its holder";
        if (c.countAfter == 0) continue;
        // The pair stays, but nothing may point at the dead value.
        auto* kept = static_cast<GPtrMapNode*>(owner->pairs.existingTable()->keyRoot());
        EXPECT_EQ(kept->key().get(), at('a'));
        EXPECT_EQ(kept->value().get(), nullptr);
    }
}

TEST_F(PtrMapTest, DescribeVisitsStructureOrContents) {
    GPtrMap* map = make(GMode::ringOnly);
    map->insertElement(at('b'), at('c'));
    RecordingArchive structural(1, GVisitMode::structural);
    map->describe(structural);
    EXPECT_EQ(structural.joined(), "UChar 2\nUChar 2\nBool 0\nLong 1\nLink 1 atom\nLink 1 atom");
    RecordingArchive contents(1, GVisitMode::contents);
    map->describe(contents);
    EXPECT_EQ(contents.joined(),
              "BeginMapCollection 2 2 0 1\nUChar 2\nUChar 2\nBool 0\nULong 1\nHandle 2 b\n"
              "Handle 2 c\nEndMapCollection");
    RecordingArchive node(1, GVisitMode::contents);
    map->keyRoot()->describe(node);
    EXPECT_EQ(node.joined(),
              "Handle 2 b\nHandle 2 c\nPointer atom\nLink 1 -\nLink 1 -\nPointer -\nSChar 0\n"
              "Pointer -\nPointer -\nPointer -\nSChar 0");

    // Normal is mode 3 and propagate adds 4, hence the 7 written for the key mode. The key handle
    // made later shows 3 again.
    GMapMember member(GMode::normal | GMode::propagate, GMode::ringOnly, GPropagation::toOwner,
                      GPairDuplicates{.keys = true});
    // Behind the propagate flag come the duplicate rules, of which the one for keys is on, and
    // then the link to the map, which is empty until the first insertion.
    RecordingArchive memberStructure(1, GVisitMode::structural);
    member.describe(memberStructure);
    EXPECT_EQ(memberStructure.joined(),
              "UChar 7\nUChar 2\nBool 1\nBool 1\nBool 0\nBool 0\nLink 1 -");
    RecordingArchive empty(1, GVisitMode::contents);
    member.describe(empty);
    EXPECT_EQ(empty.joined(),
              "BeginMapCollection 7 2 1 0\nUChar 7\nUChar 2\nBool 1\nULong 0\nEndMapCollection");
    EXPECT_EQ(member.existingTable(), nullptr) << "describing an empty member creates nothing";
    member.insertElement(at('d'), at('e'));
    RecordingArchive filled(1, GVisitMode::contents);
    member.describe(filled);
    EXPECT_EQ(filled.joined(),
              "BeginMapCollection 7 2 1 1\nUChar 7\nUChar 2\nBool 1\nULong 1\nHandle 3 d\n"
              "Handle 2 e\nEndMapCollection")
        << "the map's key handles never get propagate";
}

TEST_F(PtrMapTest, ClosingReleasesEachKeyThenItsValueInKeyOrder) {
    std::vector<std::string> closed;
    GAtomPtr held(new GPtrMap(), GMode::normal);
    auto* map = static_cast<GPtrMap*>(held.get());
    // Keys come from atoms 0 to 2 and values from atoms 6 to 8, so no atom plays both parts and
    // the expected order is key 0, value 6, key 1, value 7, key 2, value 8.
    for (std::size_t i = 0; i < 3; ++i) map->insertElement(atoms[i], atoms[i + 6]);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 3; ++i) {
        atoms[i]->closeLog = &closed;
        atoms[i + 6]->closeLog = &closed;
        expected.push_back(atoms[i]->name);
        expected.push_back(atoms[i + 6]->name);
    }
    // The map's one handle stops keeping it open, so it closes here and lets go of its atoms while
    // the handle is still there.
    held.toReadOnly();
    EXPECT_EQ(joinLines(closed), joinLines(expected));
    // The atoms belong to the fixture and outlive `closed`, so the pointers must be cleared before
    // the vector goes; a later close would write to it.
    for (std::size_t i = 0; i < 3; ++i) {
        atoms[i]->closeLog = nullptr;
        atoms[i + 6]->closeLog = nullptr;
    }
}

TEST_F(PtrMapTest, AClonedMapKeepsItsModesRulesAndComparators) {
    const DescendingOrder descending;
    GAtomPtr ordered(
        new GPtrMap(GMode::ringOnly, GMode::normal, GPropagation::toOwner,
                    GPairDuplicates{.keys = true, .pairs = true}, &descending, &descending),
        GMode::normal);
    auto* original = static_cast<GPtrMap*>(ordered.get());
    insertAll(*original, "ab ac ca");
    GAtomPtr copy(original->clone(), GMode::normal);
    auto* clone = static_cast<GPtrMap*>(copy.get());
    EXPECT_EQ(describePairs(*clone), "ca ac ab") << "the clone keeps the comparators";
    EXPECT_EQ(clone->keyMode(), GMode::ringOnly);
    EXPECT_EQ(clone->valueMode(), GMode::normal);
    EXPECT_TRUE(clone->propagateFlag());
    EXPECT_TRUE(clone->allowDuplicateKeys());
    EXPECT_FALSE(clone->allowDuplicateValues());
    EXPECT_TRUE(clone->allowDuplicatePairs());
    // The clone owns comparators of its own, so it does not depend on those of the original. Home,
    // cursor and observers belong to the original and are not carried over.
    EXPECT_NE(&clone->keyComparator(), &original->keyComparator());
    EXPECT_EQ(clone->home(), nullptr);
    EXPECT_EQ(clone->cursor(), nullptr);
    EXPECT_EQ(clone->observerRecord(), nullptr);
    EXPECT_TRUE(checkPtrMap(*clone));
}

TEST_F(PtrMapTest, MemberKeepsItsTwoModesFindsAndCopiesAnother) {
    GMapMember member(GMode::ringOnly | GMode::propagate, GMode::normal, GPropagation::toOwner,
                      GPairDuplicates{.keys = true});
    EXPECT_EQ(member.find(at('a')).container(), nullptr);
    GMapMember emptyCopy(member, GMode::normal, GMode::normal, GPropagation::none,
                         GPairDuplicates::none());
    EXPECT_EQ(emptyCopy.existingTable(), nullptr) << "copying no map creates none";

    insertAll(*member.table(), "ab ac");
    GPtrMap* map = member.existingTable();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(member.keyMode(), GMode::ringOnly | GMode::propagate);
    EXPECT_EQ(member.valueMode(), GMode::normal);
    EXPECT_TRUE(member.propagateFlag());
    EXPECT_EQ(map->keyMode(), GMode::ringOnly) << "the map never gets propagate";
    EXPECT_EQ(map->valueMode(), GMode::normal);
    EXPECT_TRUE(map->propagateFlag());
    const GIterator found = member.find(at('a'));
    EXPECT_EQ(GPtrMap::valueAt(found), at('b')) << "find lands on the first pair of the key";

    // The copy allows no repeated keys, so of ab and ac it takes the first and refuses the second.
    // Its map is a new one whose home is the copy.
    GMapMember copy(member, GMode::normal, GMode::normal, GPropagation::none,
                    GPairDuplicates::none());
    ASSERT_NE(copy.existingTable(), nullptr);
    EXPECT_NE(copy.existingTable(), map);
    EXPECT_EQ(describePairs(*copy.existingTable()), "ab") << "the copy keeps its own rules";
    EXPECT_EQ(copy.existingTable()->home(), &copy);
}

}  // namespace
}  // namespace orv::testing
