#include "orv/containers/keyed/hash_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orv/containers/keyed/hash_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

using Pair = std::pair<std::int32_t, GAtom*>;

std::vector<Pair> pairsByKey(const GHashTable& table) {
    std::vector<Pair> pairs;
    for (GPairNode* node = table.firstByKey(); node != nullptr; node = node->keySuccessor()) {
        auto* pair = static_cast<GHashTableNode*>(node);
        pairs.emplace_back(pair->key(), pair->pairElement());
    }
    return pairs;
}

std::vector<GAtom*> elementsByElement(const GHashTable& table) {
    std::vector<GAtom*> elements;
    for (GPairNode* node = table.firstByElement(); node != nullptr; node = node->elementSuccessor())
        elements.push_back(static_cast<GHashTableNode*>(node)->pairElement());
    return elements;
}

/// "key:name key:name" in key order.
std::string describePairs(const GHashTable& table) {
    std::string text;
    for (const auto& [key, element] : pairsByKey(table)) {
        if (!text.empty()) text += ' ';
        text += std::to_string(key) + ":" + atomName(element);
    }
    return text;
}

/// Writes down what a table's observers hear: "inserted 3 5a 4b" (kind, key and element, then
/// the reference key and element, "-" without one).
class PairLog {
public:
    void attach(GObserverRecord& record) {
        const std::pair<GObserverRecord::List, const char*> lists[] = {
            {GObserverRecord::List::inserted, "inserted"},
            {GObserverRecord::List::beforeRemoval, "before"},
            {GObserverRecord::List::removed, "removed"}};
        for (const auto& [list, name] : lists) {
            GNotifyList::ensure(record.list(list), 0)
                .add([this, name = std::string(name)](std::int32_t, void* argument) {
                    const auto& r = *static_cast<GPairChangeRecord*>(argument);
                    std::string reference = "-";
                    if (r.referenceNode != nullptr)
                        reference = std::to_string(r.referenceKey) + atomName(r.referenceElement);
                    lines.push_back(name + " " + std::to_string(static_cast<int>(r.kind)) + " " +
                                    std::to_string(r.key) + atomName(r.element) + " " + reference);
                });
        }
    }
    std::string joined() const { return joinLines(lines); }

    std::vector<std::string> lines;
};

/// A reader-shaped archive of `kind`: announces `pairs.size()` pairs in place of the table's
/// count and hands them out one per hash element (key 0 and none once they run out).
class PairReader : public GArchive {
public:
    PairReader(std::uint16_t kind, std::vector<Pair> pairs)
        : GArchive(kind, GVisitMode::contents), pairs_(pairs.begin(), pairs.end()) {}

    GArchive& beginHashCollection(std::uint8_t& mode, std::uint32_t& count) override {
        count = static_cast<std::uint32_t>(pairs_.size());
        pushCollectionFrame(mode, count);
        return *this;
    }
    GArchive& visitHashElement(std::int32_t& key, GAtomPtr& element) override {
        Pair next{0, nullptr};
        if (!pairs_.empty()) {
            next = pairs_.front();
            pairs_.pop_front();
        }
        key = next.first;
        element.assign(next.second);
        countElement();
        return *this;
    }
    void noteRefusedEntry(const GRefusedEntry& entry) noexcept override {
        refused.push_back(std::string(entry.rule) + " " + std::to_string(entry.key) + ":" +
                          atomName(entry.element));
    }

    /// "RULE KEY:ELEMENT" for every entry the re-sort left out, in the order it said so.
    std::vector<std::string> refused;

private:
    std::deque<Pair> pairs_;
};

class HashTableTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    void TearDown() override {
        holds_.clear();
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked";
    }

    GHashTable* make(std::uint8_t mode = GMode::normal, bool keys = false, bool elements = false,
                     bool pairs = false) {
        holds_.emplace_back(new GHashTable(mode, keys, elements, pairs), GMode::normal);
        return static_cast<GHashTable*>(holds_.back().get());
    }
    GAtom* at(char letter) const { return atoms.pick({letter})[0]; }

    OrderedAtoms atoms{12};
    PairLog log;

private:
    std::vector<GAtomPtr> holds_;
    std::int64_t liveAtStart_ = 0;
};

TEST_F(HashTableTest, DuplicateRulesDecideWhichPairsGoIn) {
    struct Case {
        bool keys, elements, pairs;
        std::vector<std::pair<std::int32_t, char>> inserts;
        const char* accepted;
    };
    const Case cases[] = {
        {false, false, false, {{5, 'a'}, {5, 'b'}}, "10"},
        {false, false, false, {{5, 'a'}, {6, 'a'}}, "10"},
        {false, false, false, {{5, 'a'}, {6, 'b'}, {0, 'c'}}, "110"},
        {true, false, false, {{5, 'a'}, {5, 'b'}, {5, 'a'}}, "110"},
        {false, true, false, {{5, 'a'}, {6, 'a'}, {5, 'b'}}, "110"},
        {true, true, false, {{5, 'a'}, {5, 'a'}, {5, 'b'}}, "101"},
        {true, true, true, {{5, 'a'}, {5, 'a'}, {6, 'a'}}, "111"},
        {false, false, true, {{5, 'a'}, {5, 'a'}}, "10"},
    };
    for (const Case& c : cases) {
        GHashTable* table = make(GMode::normal, c.keys, c.elements, c.pairs);
        log.lines.clear();
        log.attach(table->observers());
        std::string accepted;
        for (const auto& [key, letter] : c.inserts)
            accepted += table->insertElement(key, at(letter)).inserted ? '1' : '0';
        EXPECT_EQ(accepted, c.accepted) << describePairs(*table);
        EXPECT_EQ(log.lines.size(), static_cast<std::size_t>(table->count()))
            << "a refusal sends nothing";
        EXPECT_TRUE(checkHashTable(*table));
    }
    GHashTable* table = make();
    const GInsertResult none = table->insertElement(3, nullptr);
    EXPECT_FALSE(none.inserted);
    EXPECT_EQ(none.iterator.node(), nullptr);
    EXPECT_TRUE(none.iterator.sorted()) << "a refusal answers an empty key-order iterator";
    EXPECT_EQ(table->count(), 0u);
}

TEST_F(HashTableTest, NamedAndPositionalRulesAgree) {
    for (int flags = 0; flags < 8; ++flags) {
        const bool keys = (flags & 1) != 0, elements = (flags & 2) != 0, pairs = (flags & 4) != 0;
        SCOPED_TRACE(flags);
        const GPairDuplicates named{.keys = keys, .elements = elements, .pairs = pairs};
        EXPECT_EQ(GPairDuplicates::fromFlags(keys, elements, pairs), named);
        GAtomPtr positional(new GHashTable(GMode::ringOnly, keys, elements, pairs), GMode::normal);
        GAtomPtr byName(new GHashTable(GMode::ringOnly, named), GMode::normal);
        for (const GAtomPtr* held : {&positional, &byName}) {
            const auto& table = static_cast<const GHashTable&>(**held);
            EXPECT_EQ(table.duplicates(), named);
            EXPECT_EQ(table.allowDuplicateKeys(), keys);
            EXPECT_EQ(table.allowDuplicateElements(), elements);
            EXPECT_EQ(table.allowDuplicatePairs(), pairs);
            EXPECT_EQ(table.elementMode(), GMode::ringOnly);
        }
        GHashMember positionalMember(GMode::normal, keys, elements, pairs);
        GHashMember namedMember(GMode::normal, named);
        for (GHashMember* member : {&positionalMember, &namedMember}) {
            EXPECT_EQ(member->duplicates(), named);
            EXPECT_EQ(member->table()->duplicates(), named) << "the member's table takes them";
        }
    }
    EXPECT_EQ(GPairDuplicates::none(), GPairDuplicates{});
    EXPECT_EQ(GPairDuplicates::all(), GPairDuplicates::fromFlags(true, true, true));
    GAtomPtr byDefault(new GHashTable(), GMode::normal);
    EXPECT_EQ(static_cast<GHashTable&>(*byDefault).duplicates(), GPairDuplicates::none());
}

TEST_F(HashTableTest, NotificationsNameTheKeyOrderPredecessor) {
    GHashTable* table = make(GMode::normal, true, true);
    log.attach(table->observers());
    table->insertElement(5, at('c'));
    table->insertElement(9, at('a'));
    table->insertElement(2, at('b'));
    table->insertElement(5, at('d'));
    EXPECT_EQ(log.joined(), "inserted 2 5c -\ninserted 3 9a 5c\ninserted 2 2b -\ninserted 3 5d 5c");
    EXPECT_EQ(table->countKey(5), 2u);
    EXPECT_EQ(table->countElement(at('c')), 1u);
    log.lines.clear();
    table->removeKey(5);
    EXPECT_EQ(log.joined(), "before 4 5c 2b\nremoved 4 5c 2b\nbefore 4 5d 2b\nremoved 4 5d 2b");
    log.lines.clear();
    table->removeElement(at('b'));
    EXPECT_EQ(log.joined(), "before 2 2b -\nremoved 2 2b -");
    EXPECT_EQ(describePairs(*table), "9:a");
    EXPECT_TRUE(checkHashTable(*table));
}

TEST_F(HashTableTest, RandomOperationsMatchAModelInBothIndices) {
    struct Rules {
        bool keys, elements, pairs;
    };
    for (const Rules rules : {Rules{false, false, false}, Rules{true, false, false},
                              Rules{false, true, false}, Rules{true, true, true}}) {
        GHashTable* table = make(GMode::normal, rules.keys, rules.elements, rules.pairs);
        std::multiset<Pair> model;
        std::mt19937 random(7 + rules.keys * 2 + rules.elements * 4 + rules.pairs);
        for (int step = 0; step < 1500; ++step) {
            const auto key = static_cast<std::int32_t>(random() % 8) + 1;
            GAtom* element = atoms[random() % atoms.size()];
            switch (random() % 6) {
                case 0:
                case 1:
                case 2: {
                    bool allowed = true;
                    for (const Pair& p : model) {
                        if (!rules.pairs && p == Pair{key, element}) allowed = false;
                        if (!rules.keys && p.first == key) allowed = false;
                        if (!rules.elements && p.second == element) allowed = false;
                    }
                    ASSERT_EQ(table->insertElement(key, element).inserted, allowed);
                    if (allowed) model.insert({key, element});
                    break;
                }
                case 3:
                    table->removeKey(key);
                    std::erase_if(model, [&](const Pair& p) { return p.first == key; });
                    break;
                case 4:
                    table->removeElement(element);
                    std::erase_if(model, [&](const Pair& p) { return p.second == element; });
                    break;
                case 5: {
                    if (model.empty()) break;
                    GIterator position = table->begin();
                    for (auto skip = random() % model.size(); skip > 0; --skip) position.step();
                    const Pair removed{GHashTable::keyAt(position), position.element()};
                    table->eraseAt(position);
                    model.erase(model.find(removed));
                    break;
                }
            }
            ASSERT_TRUE(checkHashTable(*table)) << "at step " << step;
            ASSERT_EQ(pairsByKey(*table), std::vector<Pair>(model.begin(), model.end()));
            ASSERT_EQ(table->countKey(key), static_cast<std::uint32_t>(std::count_if(
                                                model.begin(), model.end(),
                                                [&](const Pair& p) { return p.first == key; })));
            ASSERT_EQ(table->containsElement(element),
                      std::any_of(model.begin(), model.end(),
                                  [&](const Pair& p) { return p.second == element; }));
        }
        std::vector<GAtom*> sorted = elementsByElement(*table);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), std::less<GAtom*>()));
    }
}

TEST_F(HashTableTest, IteratorsWalkEitherIndexBothWays) {
    GHashTable* table = make(GMode::normal, false, false);
    table->insertElement(3, at('a'));
    table->insertElement(1, at('c'));
    table->insertElement(2, at('b'));
    auto walk = [](GIterator position) {
        std::string text;
        for (; position.node() != nullptr; position.step())
            text += std::to_string(GHashTable::keyAt(position)) + atomName(position.element());
        return text;
    };
    EXPECT_EQ(walk(table->begin()), "1c2b3a");
    EXPECT_EQ(walk(table->beginByElement()), "3a2b1c");
    GIterator lastByKey(table, table->firstByKey()->keySuccessor()->keySuccessor(), true, true);
    EXPECT_EQ(walk(lastByKey), "3a2b1c");
    GIterator end = GHashTable::endIterator();
    EXPECT_TRUE(end.sorted());
    EXPECT_EQ(end.container(), nullptr);
}

TEST_F(HashTableTest, ADyingElementLeavesEveryPairThatHoldsIt) {
    GHashTable* table = make(GMode::ringOnly, false, true);
    GAtomPtr doomed(new TestAtom(), GMode::normal);
    table->insertElement(1, doomed.get());
    table->insertElement(2, at('a'));
    table->insertElement(3, doomed.get());
    log.attach(table->observers());
    doomed.assign(nullptr);
    EXPECT_EQ(describePairs(*table), "2:a");
    EXPECT_EQ(log.lines.size(), 4u) << log.joined();
    EXPECT_TRUE(checkHashTable(*table));
}

TEST_F(HashTableTest, RemovingAPairLeavesAnUnopenedElementUnopened) {
    // Elements nobody has open, held in the ring only by two tables: the pins of one table's
    // removal must not open and close them, or the other table hears of a loss.
    GHashTable* first = make(GMode::ringOnly);
    GHashTable* second = make(GMode::ringOnly);
    for (GHashTable* table : {first, second}) {
        table->insertElement(1, at('a'));
        table->insertElement(2, at('b'));
    }
    first->removeKey(1);
    first->removeElement(at('b'));
    EXPECT_EQ(describePairs(*second), "1:a 2:b");
    EXPECT_FALSE(at('a')->hasFlag(GAtomFlag::opened));
}

TEST_F(HashTableTest, TwoIndexSkeletonShapes) {
    struct Case {
        std::vector<Pair> pairs;
        int rootKeyBalance;
        bool leftChild;
    };
    for (const Case& c : {Case{{{1, nullptr}, {2, nullptr}, {3, nullptr}}, 0, true},
                          Case{{{1, nullptr}, {2, nullptr}}, 1, false}}) {
        GHashTable* table = make();
        std::vector<Pair> pairs;
        for (std::size_t i = 0; i < c.pairs.size(); ++i)
            pairs.emplace_back(c.pairs[i].first, atoms[i]);
        PairReader reader(0, pairs);
        table->describe(reader);
        GPairNode* root = table->keyRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(table->elementRoot(), root);
        EXPECT_EQ(root->keyBalance(), c.rootKeyBalance);
        EXPECT_EQ(root->elementBalance(), c.rootKeyBalance);
        EXPECT_EQ(root->keyLeft() != nullptr, c.leftChild);
        EXPECT_EQ(root->elementLeft(), root->keyLeft());
        EXPECT_EQ(root->elementRight(), root->keyRight());
        EXPECT_EQ(table->count(), c.pairs.size());
        EXPECT_TRUE(checkHashTable(*table));
    }
}

TEST_F(HashTableTest, AResortDropsARefusedNodeFromBothIndices) {
    GHashTable* table = make();
    table->insertElement(7, at('d'));
    // Pairs arrive in key order, so the key index is whole; the element index is not.
    PairReader reader(GArchiveKind::unswizzle,
                      {{1, at('b')}, {2, at('a')}, {3, at('b')}, {4, nullptr}, {5, at('c')}});
    table->describe(reader);
    EXPECT_EQ(describePairs(*table), "1:b 2:a 5:c") << "the second b and the empty pair leave";
    EXPECT_EQ(joinLines(reader.refused), "repeated elements 3:b")
        << "an empty pair is no entry, so it is not reported";
    EXPECT_EQ(table->count(), 3u);
    EXPECT_TRUE(checkHashTable(*table));

    PairReader restore(GArchiveKind::unswizzle | GArchiveKind::restoreMarker,
                       {{1, at('b')}, {2, at('a')}, {3, at('a')}});
    table->describe(restore);
    EXPECT_EQ(describePairs(*table), "1:b 2:a 3:a") << "a restoring pass re-sorts nothing";
}

TEST_F(HashTableTest, AResortKeepsKeysUniqueWhenTheRulesSaySo) {
    // The key index's own rule is the pairs' one; keys are kept unique on top of it, so a
    // lookup by key still finds one pair. The refused pair is reported to the archive.
    struct Case {
        bool keys;
        bool pairs;
        std::vector<Pair> read;
        const char* result;
        const char* refused;
    };
    const Case cases[] = {
        {false, false, {{1, at('a')}, {1, at('b')}, {2, at('c')}}, "1:a 2:c", "repeated keys 1:b"},
        {true, false, {{1, at('a')}, {1, at('b')}, {2, at('c')}}, "1:a 1:b 2:c", ""},
        {true, false, {{1, at('a')}, {1, at('a')}}, "1:a", "repeated pairs 1:a"},
        {true, true, {{1, at('a')}, {1, at('a')}}, "1:a 1:a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        GHashTable* table = make(GMode::normal, c.keys, c.pairs, c.pairs);
        PairReader reader(GArchiveKind::unswizzle, c.read);
        table->describe(reader);
        EXPECT_EQ(describePairs(*table), c.result);
        EXPECT_EQ(joinLines(reader.refused), c.refused);
        EXPECT_TRUE(checkHashTable(*table));
    }
}

TEST_F(HashTableTest, DescribeVisitsStructureOrContents) {
    GHashTable* table = make(GMode::ringOnly);
    table->insertElement(4, at('b'));
    RecordingArchive structural(1, GVisitMode::structural);
    table->describe(structural);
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

TEST_F(HashTableTest, RelationsCopiesAndSwaps) {
    GHashTable* mine = make();
    GHashTable* theirs = make();
    GHashTable* empty = make();
    mine->insertElement(1, at('a'));
    mine->insertElement(2, at('b'));
    theirs->insertElement(1, at('a'));
    theirs->insertElement(3, at('c'));
    struct Case {
        GHashTable* other;
        bool includes, intersects, includesKeys, intersectsKeys, includesElements,
            intersectsElements;
    };
    for (const Case& c : {Case{empty, true, false, true, false, true, false},
                          Case{theirs, false, true, false, true, false, true}}) {
        EXPECT_EQ(mine->includes(*c.other), c.includes);
        EXPECT_EQ(mine->intersects(*c.other), c.intersects);
        EXPECT_EQ(mine->isDisjoint(*c.other), !c.intersects);
        EXPECT_EQ(mine->includesKeys(*c.other), c.includesKeys);
        EXPECT_EQ(mine->intersectsKeys(*c.other), c.intersectsKeys);
        EXPECT_EQ(mine->isDisjointKeys(*c.other), !c.intersectsKeys);
        EXPECT_EQ(mine->includesElements(*c.other), c.includesElements);
        EXPECT_EQ(mine->intersectsElements(*c.other), c.intersectsElements);
        EXPECT_EQ(mine->isDisjointElements(*c.other), !c.intersectsElements);
    }
    mine->swapWith(mine);
    EXPECT_EQ(describePairs(*mine), "1:a 2:b") << "swapping with itself changes nothing";
    mine->swapWith(theirs);
    EXPECT_EQ(describePairs(*mine), "1:a 3:c");
    EXPECT_EQ(describePairs(*theirs), "1:a 2:b");
    // A target that refuses some pairs holds what it accepted.
    GHashTable* strict = make();
    strict->insertElement(9, at('z' - 'z' + 'c'));
    GHashTable* source = make(GMode::normal, true);
    source->insertElement(1, at('a'));
    source->insertElement(1, at('b'));
    source->copyTo(strict);
    EXPECT_EQ(describePairs(*strict), "1:a");
    EXPECT_EQ(strict->count(), 1u);
    source->copyTo(source);
    EXPECT_EQ(source->count(), 2u);
    GAtomPtr copy(source->clone(), GMode::normal);
    EXPECT_EQ(describePairs(*static_cast<GHashTable*>(copy.get())), "1:a")
        << "a clone takes the default rules";
}

TEST_F(HashTableTest, ClosingSwitchesEveryReferenceAndReopeningRestoresIt) {
    GAtomPtr table(new GHashTable(), GMode::normal);
    auto* hash = static_cast<GHashTable*>(table.get());
    for (std::int32_t key = 1; key <= 6; ++key) hash->insertElement(key, atoms[key]);
    EXPECT_FALSE(isClosed(*atoms[3]));
    table.toReadOnly();
    for (std::int32_t key = 1; key <= 6; ++key) EXPECT_TRUE(isClosed(*atoms[key]));
    table.toNormal();
    for (std::int32_t key = 1; key <= 6; ++key) EXPECT_FALSE(isClosed(*atoms[key]));
    EXPECT_TRUE(checkHashTable(*hash));
}

TEST_F(HashTableTest, ClosingReleasesTheElementsInElementOrder) {
    // Keys and elements in different orders: the pins go in element order, first pinned first.
    std::vector<std::string> closed;
    GAtomPtr table(new GHashTable(), GMode::normal);
    auto* hash = static_cast<GHashTable*>(table.get());
    hash->insertElement(1, atoms[3]);
    hash->insertElement(2, atoms[1]);
    hash->insertElement(3, atoms[2]);
    for (std::size_t i = 1; i <= 3; ++i) atoms[i]->closeLog = &closed;
    table.toReadOnly();
    EXPECT_EQ(joinLines(closed), joinLines({atoms[1]->name, atoms[2]->name, atoms[3]->name}));
    for (std::size_t i = 1; i <= 3; ++i) atoms[i]->closeLog = nullptr;
}

TEST_F(HashTableTest, MemberCreatesItsTableOnFirstUse) {
    GHashMember member(GMode::ringOnly | GMode::propagate, true);
    EXPECT_EQ(member.count(), 0u);
    EXPECT_EQ(member.begin().node(), nullptr);
    RecordingArchive contents;
    member.describe(contents);
    EXPECT_EQ(contents.joined(), "BeginHashCollection 6 0\nUChar 6\nULong 0\nEndHashCollection");
    EXPECT_EQ(member.existingTable(), nullptr);
    EXPECT_FALSE(member.insertElement(0, at('a')).inserted);
    EXPECT_EQ(member.existingTable(), nullptr);
    EXPECT_TRUE(member.insertElement(1, at('a')).inserted);
    EXPECT_TRUE(member.insertElement(1, at('b')).inserted);
    GHashTable* table = member.existingTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->home(), &member);
    EXPECT_EQ(table->elementMode(), GMode::ringOnly);
    EXPECT_TRUE(table->allowDuplicateKeys());
    EXPECT_EQ(GHashTable::keyAt(member.begin()), 1);
}

}  // namespace
}  // namespace orv::testing

namespace orv::testing {
namespace {

TEST(HashTableJournalTest, PairEntriesReplayAndSettleLikeTheTreesOwn) {
    TrackingDatabase database;
    database.tracker.keepEntries = true;
    OrderedAtoms atoms{4};
    GAtomPtr hold(new GHashTable(GMode::normal, true), GMode::normal);
    auto* table = static_cast<GHashTable*>(hold.get());
    table->setDatabase(&database);
    table->setFlag(GAtomFlag::journaled);
    table->insertElement(5, atoms[0]);
    table->insertElement(7, atoms[1]);
    table->removeKey(5);
    ASSERT_EQ(database.tracker.entries.size(), 3u);
    EXPECT_NE(dynamic_cast<GPairRemoveEntry*>(database.tracker.entries[2].get()), nullptr);
    auto* second = dynamic_cast<GPairInsertEntry*>(database.tracker.entries[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->record().kind, GChangeKind::after);
    EXPECT_EQ(second->record().key, 7);
    EXPECT_EQ(second->record().referenceKey, 5);
    PairLog log;
    log.attach(table->observers());
    second->beforeUndo();
    second->afterUndo();
    second->afterRedo();
    EXPECT_EQ(log.joined(), "before 4 7b 5a\nremoved 4 7b 5a\ninserted 3 7b 5a");
    // The reference node died with the removal of key 5: settling forgets the position.
    second->settle();
    EXPECT_EQ(second->record().kind, GChangeKind::unrecorded);
    EXPECT_EQ(second->record().referenceKey, 0);
    EXPECT_EQ(second->record().referenceNode, nullptr);
    database.tracker.entries.clear();
}

}  // namespace
}  // namespace orv::testing
