#include "orv/containers/keyed/ptr_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/map_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

using Pair = std::pair<GAtom*, GAtom*>;

std::vector<Pair> pairsByKey(const GPtrMap& map) {
    std::vector<Pair> pairs;
    for (GPairNode* node = map.firstByKey(); node != nullptr; node = node->keySuccessor()) {
        auto* pair = static_cast<GPtrMapNode*>(node);
        pairs.emplace_back(pair->key().get(), pair->value().get());
    }
    return pairs;
}

/// "kv kv" in key order, with atom names.
std::string describePairs(const GPtrMap& map) {
    std::string text;
    for (const auto& [key, value] : pairsByKey(map)) {
        if (!text.empty()) text += ' ';
        text += atomName(key) + atomName(value);
    }
    return text;
}

/// The model's pairs in the map's key order: by key address, then value address.
std::vector<Pair> sortedPairs(const std::multimap<GAtom*, GAtom*>& model) {
    std::vector<Pair> pairs(model.begin(), model.end());
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

/// Orders atoms by descending address, to tell a map's own comparators from the default.
class DescendingOrder final : public GComparator {
public:
    std::unique_ptr<GComparator> clone() const override {
        return std::make_unique<DescendingOrder>();
    }

protected:
    std::int32_t compareValues(const GAtom* a, const GAtom* b) const override {
        return compareAddresses(b, a);
    }
};

/// Writes down what a map's observers hear: "inserted 3 ef cd" (kind, key and value, then the
/// reference key and value, "-" without one).
class MapLog {
public:
    void attach(GObserverRecord& record) {
        const std::pair<GObserverRecord::List, const char*> lists[] = {
            {GObserverRecord::List::inserted, "inserted"},
            {GObserverRecord::List::beforeRemoval, "before"},
            {GObserverRecord::List::removed, "removed"}};
        for (const auto& [list, name] : lists) {
            GNotifyList::ensure(record.list(list), 0)
                .add([this, name = std::string(name)](std::int32_t, void* argument) {
                    const auto& r = *static_cast<GMapChangeRecord*>(argument);
                    std::string reference = "-";
                    if (r.referenceNode != nullptr)
                        reference = atomName(r.referenceKey) + atomName(r.referenceElement);
                    lines.push_back(name + " " + std::to_string(static_cast<int>(r.kind)) + " " +
                                    atomName(r.key) + atomName(r.element) + " " + reference);
                });
        }
    }
    std::string joined() const { return joinLines(lines); }

    std::vector<std::string> lines;
};

/// A reader-shaped archive of `kind`: announces `pairs.size()` pairs in place of the map's count
/// and hands them out one per map element (none and none once they run out).
class MapReader : public GArchive {
public:
    MapReader(std::uint16_t kind, std::vector<Pair> pairs)
        : GArchive(kind, GVisitMode::contents), pairs_(pairs.begin(), pairs.end()) {}

    GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode, bool& mapFlag,
                                 std::uint32_t& count) override {
        count = static_cast<std::uint32_t>(pairs_.size());
        pushMapFrame(keyMode, valueMode, mapFlag, count);
        return *this;
    }
    GArchive& visitMapElement(GAtomPtr& key, GAtomPtr& value) override {
        Pair next{nullptr, nullptr};
        if (!pairs_.empty()) {
            next = pairs_.front();
            pairs_.pop_front();
        }
        key.assign(next.first);
        value.assign(next.second);
        countElement();
        return *this;
    }

private:
    std::deque<Pair> pairs_;
};

/// An atom with a map member, as the format classes have; counts the events it is sent.
class MapOwner : public GAtom {
public:
    explicit MapOwner(bool propagate)
        : pairs(GMode::ringOnly, GMode::ringOnly, propagate, false, false, false) {}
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

class PtrMapTest : public AtomTest {
protected:
    void TearDown() override {
        holds_.clear();
        AtomTest::TearDown();
    }

    GPtrMap* make(std::uint8_t mode = GMode::normal, bool keys = false, bool values = false,
                  bool pairs = false) {
        holds_.emplace_back(new GPtrMap(mode, mode, false, keys, values, pairs), GMode::normal);
        return static_cast<GPtrMap*>(holds_.back().get());
    }
    GAtom* at(char letter) const { return atoms.pick({letter})[0]; }
    /// The pairs named by two letters each: "ab cd" is a→b, c→d.
    std::vector<Pair> pairsOf(const std::string& text) const {
        std::vector<Pair> pairs;
        for (std::size_t i = 0; i + 1 < text.size(); i += 3)
            pairs.emplace_back(at(text[i]), at(text[i + 1]));
        return pairs;
    }

    OrderedAtoms atoms{12};
    MapLog log;

private:
    std::vector<GAtomPtr> holds_;
};

TEST_F(PtrMapTest, DuplicateRulesDecideWhichPairsGoIn) {
    struct Case {
        bool keys, values, pairs;
        const char* inserts;
        const char* accepted;
    };
    const Case cases[] = {
        {false, false, false, "ab ac", "10"},     {false, false, false, "ab cb", "10"},
        {false, false, false, "ab cd ef", "111"}, {true, false, false, "ab ac db", "110"},
        {false, true, false, "ab cb ad", "110"},  {true, true, false, "ab ab ac cb", "1011"},
        {true, true, true, "ab ab ab", "111"},    {false, false, true, "ab ab", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inserts);
        GPtrMap* map = make(GMode::normal, c.keys, c.values, c.pairs);
        log.lines.clear();
        log.attach(map->observers());
        std::string accepted;
        for (const auto& [key, value] : pairsOf(c.inserts)) {
            const GInsertResult result = map->insertElement(key, value);
            accepted += result.inserted ? '1' : '0';
            if (!result.inserted) {
                EXPECT_EQ(result.iterator.node(), nullptr);
                EXPECT_NE(map->cursor(), nullptr) << "a refusal leaves the cursor on the match";
            }
        }
        EXPECT_EQ(accepted, c.accepted) << describePairs(*map);
        EXPECT_EQ(log.lines.size(), static_cast<std::size_t>(map->count()))
            << "a refusal sends nothing";
        EXPECT_TRUE(checkPtrMap(*map));
    }
}

TEST_F(PtrMapTest, NamedAndPositionalRulesAgree) {
    for (int flags = 0; flags < 16; ++flags) {
        const bool keys = (flags & 1) != 0, values = (flags & 2) != 0, pairs = (flags & 4) != 0;
        const bool propagate = (flags & 8) != 0;
        SCOPED_TRACE(flags);
        const GPairDuplicates named{.keys = keys, .elements = values, .pairs = pairs};
        const GPropagation propagation = propagate ? GPropagation::toOwner : GPropagation::none;
        EXPECT_EQ(propagationFromFlag(propagate), propagation);
        GAtomPtr positional(
            new GPtrMap(GMode::ringOnly, GMode::normal, propagate, keys, values, pairs),
            GMode::normal);
        GAtomPtr byName(new GPtrMap(GMode::ringOnly, GMode::normal, propagation, named),
                        GMode::normal);
        for (const GAtomPtr* held : {&positional, &byName}) {
            const auto& map = static_cast<const GPtrMap&>(**held);
            EXPECT_EQ(map.duplicates(), named);
            EXPECT_EQ(map.allowDuplicateKeys(), keys);
            EXPECT_EQ(map.allowDuplicateValues(), values);
            EXPECT_EQ(map.allowDuplicatePairs(), pairs);
            EXPECT_EQ(map.propagateFlag(), propagate);
            EXPECT_EQ(map.propagation(), propagation);
            EXPECT_EQ(map.keyMode(), GMode::ringOnly);
            EXPECT_EQ(map.valueMode(), GMode::normal);
        }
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
    EXPECT_EQ(static_cast<GPtrMap&>(*byDefault).duplicates(), GPairDuplicates::none());
    EXPECT_EQ(static_cast<GPtrMap&>(*byDefault).propagation(), GPropagation::none);
}

TEST_F(PtrMapTest, AMissingKeyOrValueIsRefused) {
    struct Case {
        GAtom* key;
        GAtom* value;
    };
    GPtrMap* map = make();
    log.attach(map->observers());
    GMapMember member;
    for (const Case c : {Case{nullptr, at('a')}, Case{at('a'), nullptr}, Case{nullptr, nullptr}}) {
        const GInsertResult result = map->insertElement(c.key, c.value);
        EXPECT_FALSE(result.inserted);
        EXPECT_EQ(result.iterator.node(), nullptr);
        EXPECT_TRUE(result.iterator.sorted()) << "a refusal answers an empty key-order iterator";
        EXPECT_EQ(map->insert(c.key, c.value), nullptr);
        EXPECT_FALSE(member.insertElement(c.key, c.value).inserted);
    }
    EXPECT_EQ(map->count(), 0u);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(member.existingTable(), nullptr) << "a refused pair creates no map";
}

TEST_F(PtrMapTest, NotificationsNameTheKeyOrderPredecessor) {
    GPtrMap* map = make(GMode::normal, true, true);
    log.attach(map->observers());
    for (const auto& [key, value] : pairsOf("cd ab ef ce")) map->insertElement(key, value);
    EXPECT_EQ(log.joined(), "inserted 2 cd -\ninserted 2 ab -\ninserted 3 ef cd\ninserted 3 ce cd");
    EXPECT_EQ(map->countKey(at('c')), 2u);
    EXPECT_EQ(map->countValue(at('d')), 1u);
    log.lines.clear();
    map->removeKey(at('c'));
    EXPECT_EQ(log.joined(), "before 4 cd ab\nremoved 4 cd ab\nbefore 4 ce ab\nremoved 4 ce ab");
    log.lines.clear();
    map->removeValue(at('b'));
    EXPECT_EQ(log.joined(), "before 2 ab -\nremoved 2 ab -");
    EXPECT_EQ(describePairs(*map), "ef");
    EXPECT_TRUE(checkPtrMap(*map));
}

TEST_F(PtrMapTest, RandomOperationsMatchAMultimapModel) {
    struct Rules {
        bool keys, values, pairs;
    };
    for (const Rules rules :
         {Rules{false, false, false}, Rules{true, false, false}, Rules{false, true, false},
          Rules{true, true, false}, Rules{true, true, true}}) {
        SCOPED_TRACE(std::to_string(rules.keys) + std::to_string(rules.values) +
                     std::to_string(rules.pairs));
        // The map holds its atoms in the ring only, so the test can let them die.
        std::vector<GAtomPtr> pool;
        for (int i = 0; i < 9; ++i) pool.emplace_back(named("p"), GMode::pin);
        GPtrMap* map = make(GMode::ringOnly, rules.keys, rules.values, rules.pairs);
        std::multimap<GAtom*, GAtom*> model;
        std::mt19937 random(11 + rules.keys * 2 + rules.values * 4 + rules.pairs);
        for (int step = 0; step < 1200; ++step) {
            GAtom* key = pool[random() % pool.size()].get();
            GAtom* value = pool[random() % pool.size()].get();
            const auto pairs = sortedPairs(model);
            switch (random() % 8) {
                case 0:
                case 1:
                case 2: {
                    bool allowed = true;
                    for (const Pair& p : pairs) {
                        if (!rules.pairs && p == Pair{key, value}) allowed = false;
                        if (!rules.keys && p.first == key) allowed = false;
                        if (!rules.values && p.second == value) allowed = false;
                    }
                    ASSERT_EQ(map->insertElement(key, value).inserted, allowed);
                    if (allowed) model.emplace(key, value);
                    break;
                }
                case 3:
                    map->removeKey(key);
                    model.erase(key);
                    break;
                case 4:
                    map->removeValue(value);
                    std::erase_if(model, [&](const auto& p) { return p.second == value; });
                    break;
                case 5: {
                    // A slice of the key order, by iterators.
                    if (pairs.empty()) break;
                    const std::size_t from = random() % pairs.size();
                    const std::size_t to = from + random() % (pairs.size() - from + 1);
                    GIterator first = map->begin();
                    for (std::size_t i = 0; i < from; ++i) first.step();
                    GIterator end = first;
                    for (std::size_t i = from; i < to; ++i) end.step();
                    map->eraseRange(first, end);
                    for (std::size_t i = from; i < to; ++i) {
                        auto [lo, hi] = model.equal_range(pairs[i].first);
                        model.erase(std::find_if(
                            lo, hi, [&](const auto& p) { return p.second == pairs[i].second; }));
                    }
                    break;
                }
                case 6: {
                    // An atom dies: every pair naming it as key or value goes.
                    GAtomPtr& doomed = pool[random() % pool.size()];
                    GAtom* dying = doomed.get();
                    std::erase_if(model, [&](const auto& p) {
                        return p.first == dying || p.second == dying;
                    });
                    doomed.assign(named("p"));
                    break;
                }
                case 7:
                    map->clear();
                    model.clear();
                    break;
            }
            ASSERT_TRUE(checkPtrMap(*map)) << "at step " << step;
            ASSERT_EQ(pairsByKey(*map), sortedPairs(model)) << "at step " << step;
            ASSERT_EQ(map->countKey(key), model.count(key));
            const bool hasValue = std::any_of(model.begin(), model.end(),
                                              [&](const auto& p) { return p.second == value; });
            ASSERT_EQ(map->containsValue(value), hasValue);
            const GIterator found = map->find(key);
            ASSERT_EQ(GPtrMap::keyAt(found), model.count(key) != 0 ? key : nullptr);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST_F(PtrMapTest, IteratorsWalkEitherIndexBothWaysAndFindByKey) {
    GPtrMap* map = make();
    for (const auto& [key, value] : pairsOf("ca ac bb")) map->insertElement(key, value);
    auto walk = [](GIterator position) {
        std::string text;
        for (; position.node() != nullptr; position.step())
            text += atomName(GPtrMap::keyAt(position)) + atomName(GPtrMap::valueAt(position));
        return text;
    };
    EXPECT_EQ(walk(map->begin()), "acbbca");
    EXPECT_EQ(walk(map->beginByElement()), "cabbac");
    GIterator lastByKey(map, map->firstByKey()->keySuccessor()->keySuccessor(), true, true);
    EXPECT_EQ(walk(lastByKey), "cabbac");
    std::string byValue;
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
    const GIterator absent = map->find(at('d'));
    EXPECT_EQ(absent.container(), map);
    EXPECT_EQ(absent.node(), nullptr);
    EXPECT_TRUE(absent.sorted());
    EXPECT_EQ(map->cursor(), nullptr);
    EXPECT_EQ(GPtrMap::keyAt(absent), nullptr);
}

TEST_F(PtrMapTest, OrdersAndProbesFollowTheMapsComparators) {
    const DescendingOrder descending;
    GAtomPtr held(
        new GPtrMap(GMode::normal, GMode::normal, false, false, false, false, &descending, nullptr),
        GMode::normal);
    auto* map = static_cast<GPtrMap*>(held.get());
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
        EXPECT_EQ(pairOrder.compare(c.a, c.b), c.pairOrder);
        EXPECT_EQ(pairClone->compare(c.a, c.b), c.pairOrder);
        EXPECT_EQ(map->comparePairs(c.a, c.b), c.pairOrder);
        EXPECT_EQ(valueOrder.compare(c.a, c.b), c.valueOrder);
        EXPECT_EQ(valueClone->compare(c.a, c.b), c.valueOrder);
        EXPECT_EQ(map->compareElements(c.a, c.b), c.valueOrder);
    }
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

TEST_F(PtrMapTest, ADyingAtomTakesEveryPairThatNamesIt) {
    struct Case {
        const char* pairs;  // "x" is the atom that dies
        const char* left;
        std::size_t notifications;
    };
    const Case cases[] = {
        {"xa bc", "bc", 2},
        {"ax bc", "bc", 2},
        {"xa bx cd", "cd", 4},
        {"ab cd", "ab cd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        GPtrMap* map = make(GMode::ringOnly);
        GAtomPtr doomed(named("x"), GMode::pin);
        const std::string text = c.pairs;
        for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
            auto pick = [&](char letter) { return letter == 'x' ? doomed.get() : at(letter); };
            map->insertElement(pick(text[i]), pick(text[i + 1]));
        }
        log.lines.clear();
        log.attach(map->observers());
        doomed.assign(nullptr);
        EXPECT_EQ(describePairs(*map), c.left);
        EXPECT_EQ(log.lines.size(), c.notifications) << log.joined();
        EXPECT_TRUE(checkPtrMap(*map));
    }
}

TEST_F(PtrMapTest, ANodeWhoseKeyDiesLosesBothHandles) {
    GPtrMap* map = make(GMode::ringOnly);
    GAtomPtr key(named("k"), GMode::pin);
    GAtomPtr node(map->createNode(key.get(), at('a')), GMode::normal);
    auto* pair = static_cast<GPtrMapNode*>(node.get());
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

    GMapMember member(GMode::normal | GMode::propagate, GMode::ringOnly, true, true);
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

TEST_F(PtrMapTest, ReaderPassesRefillEmptyOrResortTheMap) {
    struct Case {
        std::uint16_t kind;
        const char* start;
        std::vector<Pair> read;
        const char* result;
    };
    const Case cases[] = {
        {0, "ab cd", {}, ""},
        {0, "ab cd", pairsOf("ef gh"), "ef gh"},
        {0, "", pairsOf("ab cd ef"), "ab cd ef"},
        // Pairs may arrive out of order, repeated or incomplete: a re-sorting pass keeps the
        // first of each duplicate in key order and drops what is not a whole pair.
        {GArchiveKind::unswizzle, "ab", pairsOf("cb ad ef"), "ad cb ef"},
        {GArchiveKind::unswizzle, "ab", pairsOf("ab ac db"), "ab"},
        {GArchiveKind::unswizzle,
         "",
         {{at('a'), nullptr}, {nullptr, at('b')}, {at('c'), at('d')}},
         "cd"},
        {GArchiveKind::unswizzle | GArchiveKind::restoreMarker, "", pairsOf("cb ad"), "cb ad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.read.size()));
        GPtrMap* map = make();
        for (const auto& [key, value] : pairsOf(c.start)) map->insertElement(key, value);
        MapReader reader(c.kind, c.read);
        map->describe(reader);
        EXPECT_EQ(describePairs(*map), c.result);
        // A restoring pass hands back what it wrote, in the order it was; this one is made up.
        if ((c.kind & GArchiveKind::restoreMarker) == 0) {
            EXPECT_TRUE(checkPtrMap(*map));
        }
    }
}

TEST_F(PtrMapTest, ClosingSwitchesEveryReferenceAndReopeningRestoresIt) {
    GAtomPtr held(new GPtrMap(), GMode::normal);
    auto* map = static_cast<GPtrMap*>(held.get());
    for (std::size_t i = 0; i < 5; ++i) map->insertElement(atoms[i], atoms[i + 6]);
    held.toReadOnly();
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(isClosed(*atoms[i]), i != 5) << i;
    held.toNormal();
    for (std::size_t i = 0; i < 11; ++i) EXPECT_FALSE(isClosed(*atoms[i])) << i;
    EXPECT_TRUE(checkPtrMap(*map));
}

TEST_F(PtrMapTest, ClosingReleasesEachKeyThenItsValueInKeyOrder) {
    std::vector<std::string> closed;
    GAtomPtr held(new GPtrMap(), GMode::normal);
    auto* map = static_cast<GPtrMap*>(held.get());
    for (std::size_t i = 0; i < 3; ++i) map->insertElement(atoms[i], atoms[i + 6]);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 3; ++i) {
        atoms[i]->closeLog = &closed;
        atoms[i + 6]->closeLog = &closed;
        expected.push_back(atoms[i]->name);
        expected.push_back(atoms[i + 6]->name);
    }
    held.toReadOnly();
    EXPECT_EQ(joinLines(closed), joinLines(expected));
    for (std::size_t i = 0; i < 3; ++i) {
        atoms[i]->closeLog = nullptr;
        atoms[i + 6]->closeLog = nullptr;
    }
}

TEST_F(PtrMapTest, BeginWalksByKeyAndAClearedSortedFlagWalksByValue) {
    // The orders of a keyed container, as `GOrder` states them: the key order is the secondary
    // one and `begin()` starts in it; the element (value) order is the primary one.
    static_assert(GPtrMap::kKeyOrder == GOrder::secondary);
    static_assert(GPtrMap::kElementOrder == GOrder::primary);
    GPtrMap* map = make();
    GAtomPtr heldTable(new GHashTable(), GMode::normal);
    auto* table = static_cast<GHashTable*>(heldTable.get());
    // Keys and elements in opposite address orders.
    for (std::size_t i = 0; i < 3; ++i) {
        map->insertElement(atoms[i], atoms[8 - i]);
        table->insertElement(static_cast<std::int32_t>(i + 1), atoms[8 - i]);
    }
    auto walk = [](GIterator it) {
        std::vector<GAtom*> elements;
        for (; it.node() != nullptr; it.step()) elements.push_back(it.element());
        return elements;
    };
    const std::vector<GAtom*> byKey{atoms[8], atoms[7], atoms[6]};
    const std::vector<GAtom*> byElement{atoms[6], atoms[7], atoms[8]};
    auto check = [&](auto* container) {
        const GIterator begin = container->begin();
        EXPECT_EQ(begin.order(), GOrder::secondary);
        EXPECT_EQ(begin.direction(), GDirection::forward);
        EXPECT_TRUE(begin.sorted());
        EXPECT_EQ(walk(begin), byKey);
        EXPECT_EQ(container->beginByElement().order(), GOrder::primary);
        EXPECT_EQ(walk(container->beginByElement()), byElement);

        // Clearing the flag, or naming the primary order, walks the element order from the
        // node the iterator is on.
        GIterator cleared = container->begin();
        cleared.setSorted(false);
        cleared.reposition(container, container->firstByElement());
        EXPECT_EQ(walk(cleared), byElement);
        GIterator named = container->begin();
        named.setOrder(GOrder::primary);
        named.reposition(container, container->firstByElement());
        EXPECT_EQ(walk(named), byElement);

        // Backwards in each order from its last pair.
        GPairNode* lastByKey = GPairKeyAlgorithms::extreme(container->keyRoot(), +1);
        GPairNode* lastByElement = GPairElementAlgorithms::extreme(container->elementRoot(), +1);
        EXPECT_EQ(walk(GIterator(container, lastByKey, GDirection::backward, GOrder::secondary)),
                  (std::vector<GAtom*>(byKey.rbegin(), byKey.rend())));
        EXPECT_EQ(walk(GIterator(container, lastByElement, GDirection::backward, GOrder::primary)),
                  (std::vector<GAtom*>(byElement.rbegin(), byElement.rend())));
    };
    {
        SCOPED_TRACE("map");
        check(map);
    }
    {
        SCOPED_TRACE("table");
        check(table);
    }
}

TEST_F(PtrMapTest, VerifyNamesTheNodeAndTheNumbersThatDisagree) {
    GPtrMap* map = make();
    GAtomPtr heldTable(new GHashTable(), GMode::normal);
    auto* table = static_cast<GHashTable*>(heldTable.get());
    // Two pairs in both address orders: the second is the right child of the first in both
    // indices.
    map->insertElement(atoms[0], atoms[2]);
    map->insertElement(atoms[1], atoms[3]);
    table->insertElement(1, atoms[2]);
    table->insertElement(2, atoms[3]);
    auto name = [](GPairNode* node, const std::string& key) {
        return GPairKeyAlgorithms::describeByAddress(node) + " (key " + key + ")";
    };
    auto check = [](auto* container, const std::string& rootName, const std::string& childName,
                    const char* elementIndex) {
        ASSERT_TRUE(container->verify()) << container->verify().problem;
        EXPECT_EQ(container->verify().count, 2u);
        GPairNode* root = container->keyRoot();
        GPairNode* child = root->keyRight();
        ASSERT_EQ(container->elementRoot(), root);
        ASSERT_EQ(root->elementRight(), child);
        struct Case {
            std::function<void()> spoil;
            std::function<void()> mend;
            std::string problem;
        };
        const Case cases[] = {
            {[&] { GPairNode::KeyIndex::setBalance(root, 0); },
             [&] { GPairNode::KeyIndex::setBalance(root, 1); },
             "key index: " + rootName +
                 " (balance 0, left height 0, right height 1): the balance differs from the "
                 "heights"},
            {[&] { GPairNode::ElementIndex::setBalance(child, -1); },
             [&] { GPairNode::ElementIndex::setBalance(child, 0); },
             std::string(elementIndex) + childName +
                 " (balance -1, left height 0, right height 0): the balance differs from the "
                 "heights"},
            {[&] { GPairNode::KeyIndex::setParent(child, nullptr); },
             [&] { GPairNode::KeyIndex::setParent(child, root); },
             "key index: the right child " + childName + " of " + rootName +
                 " names another parent"},
            {[&] { GPairNode::ElementIndex::setParent(child, child); },
             [&] { GPairNode::ElementIndex::setParent(child, root); },
             std::string(elementIndex) + "the right child " + childName + " of " + rootName +
                 " names another parent"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.problem);
            c.spoil();
            const GContainerCheck found = container->verify();
            EXPECT_FALSE(found.ok);
            EXPECT_EQ(found.problem, c.problem);
            c.mend();
            EXPECT_TRUE(container->verify()) << container->verify().problem;
        }
    };
    {
        SCOPED_TRACE("map");
        check(map, name(map->keyRoot(), describeAtom(atoms[0])),
              name(map->keyRoot()->keyRight(), describeAtom(atoms[1])), "value index: ");
    }
    {
        SCOPED_TRACE("table");
        check(table, name(table->keyRoot(), "1"), name(table->keyRoot()->keyRight(), "2"),
              "element index: ");
    }
    // A handle out of the container's mode; one that keeps its access, so the pair stays.
    auto* second = static_cast<GHashTableNode*>(table->keyRoot()->keyRight());
    second->setElementMode(GMode::normal | GMode::notifyOnRelease);
    EXPECT_EQ(table->verify().problem,
              name(second, "2") + " holds its element in mode 11, the table's is mode 3");
    EXPECT_FALSE(checkHashTable(*table)) << "the test helper reports the same";
    second->setElementMode(GMode::normal);
    EXPECT_TRUE(checkHashTable(*table));
}

TEST_F(PtrMapTest, CopiesSwapsAndClones) {
    GPtrMap* mine = make();
    GPtrMap* theirs = make();
    for (const auto& [key, value] : pairsOf("ab cd")) mine->insertElement(key, value);
    theirs->insertElement(at('e'), at('f'));
    mine->swapWith(mine);
    EXPECT_EQ(describePairs(*mine), "ab cd") << "swapping with itself changes nothing";
    log.attach(theirs->observers());
    mine->swapWith(theirs);
    EXPECT_EQ(describePairs(*mine), "ef");
    EXPECT_EQ(describePairs(*theirs), "ab cd");
    EXPECT_EQ(log.joined(), "before 2 ef -\nremoved 2 ef -\ninserted 2 ab -\ninserted 3 cd ab");
    EXPECT_TRUE(checkPtrMap(*mine));
    EXPECT_TRUE(checkPtrMap(*theirs));

    // A target that refuses some pairs holds what it accepted.
    GPtrMap* source = make(GMode::normal, true);
    for (const auto& [key, value] : pairsOf("ab ac")) source->insertElement(key, value);
    source->copyTo(mine);
    EXPECT_EQ(describePairs(*mine), "ab");
    EXPECT_EQ(mine->count(), 1u);
    source->copyTo(source);
    EXPECT_EQ(source->count(), 2u);

    const DescendingOrder descending;
    GAtomPtr ordered(new GPtrMap(GMode::ringOnly, GMode::normal, true, true, false, true,
                                 &descending, &descending),
                     GMode::normal);
    auto* original = static_cast<GPtrMap*>(ordered.get());
    for (const auto& [key, value] : pairsOf("ab ac ca")) original->insertElement(key, value);
    GAtomPtr copy(original->clone(), GMode::normal);
    auto* clone = static_cast<GPtrMap*>(copy.get());
    EXPECT_EQ(describePairs(*clone), "ca ac ab") << "the clone keeps the comparators";
    EXPECT_EQ(clone->keyMode(), GMode::ringOnly);
    EXPECT_EQ(clone->valueMode(), GMode::normal);
    EXPECT_TRUE(clone->propagateFlag());
    EXPECT_TRUE(clone->allowDuplicateKeys());
    EXPECT_FALSE(clone->allowDuplicateValues());
    EXPECT_TRUE(clone->allowDuplicatePairs());
    EXPECT_NE(&clone->keyComparator(), &original->keyComparator());
    EXPECT_EQ(clone->home(), nullptr);
    EXPECT_EQ(clone->cursor(), nullptr);
    EXPECT_EQ(clone->observerRecord(), nullptr);
    EXPECT_TRUE(checkPtrMap(*clone));
}

TEST_F(PtrMapTest, MemberCreatesItsMapOnFirstUseAndCopiesAnother) {
    GMapMember member(GMode::ringOnly | GMode::propagate, GMode::normal, true, true);
    EXPECT_EQ(member.count(), 0u);
    EXPECT_EQ(member.begin().node(), nullptr);
    EXPECT_EQ(member.find(at('a')).container(), nullptr);
    EXPECT_EQ(member.existingTable(), nullptr);
    GMapMember emptyCopy(member, GMode::normal, GMode::normal, false, false, false, false);
    EXPECT_EQ(emptyCopy.existingTable(), nullptr) << "copying no map creates none";

    EXPECT_TRUE(member.insertElement(at('a'), at('b')).inserted);
    EXPECT_TRUE(member.insertElement(at('a'), at('c')).inserted);
    GPtrMap* map = member.existingTable();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->home(), &member);
    EXPECT_EQ(member.keyMode(), GMode::ringOnly | GMode::propagate);
    EXPECT_EQ(member.valueMode(), GMode::normal);
    EXPECT_TRUE(member.propagateFlag());
    EXPECT_EQ(map->keyMode(), GMode::ringOnly) << "the map never gets propagate";
    EXPECT_TRUE(map->propagateFlag());
    EXPECT_TRUE(map->allowDuplicateKeys());
    const GIterator found = member.find(at('a'));
    EXPECT_EQ(GPtrMap::valueAt(found), at('b')) << "find lands on the first pair of the key";

    GMapMember copy(member, GMode::normal, GMode::normal, false, false, false, false);
    ASSERT_NE(copy.existingTable(), nullptr);
    EXPECT_NE(copy.existingTable(), map);
    EXPECT_EQ(describePairs(*copy.existingTable()), "ab") << "the copy keeps its own rules";
    EXPECT_EQ(copy.existingTable()->home(), &copy);
}

}  // namespace
}  // namespace orv::testing

namespace orv::testing {
namespace {

TEST(PtrMapJournalTest, MapEntriesReplayAndSettleLikeTheTablesOwn) {
    TrackingDatabase database;
    database.tracker.keepEntries = true;
    OrderedAtoms atoms{4};
    GAtomPtr hold(new GPtrMap(GMode::normal, GMode::normal, false, true), GMode::normal);
    auto* map = static_cast<GPtrMap*>(hold.get());
    map->setDatabase(&database);
    map->setFlag(GAtomFlag::journaled);
    map->insertElement(atoms[0], atoms[1]);
    map->insertElement(atoms[2], atoms[3]);
    map->removeKey(atoms[0]);
    ASSERT_EQ(database.tracker.entries.size(), 3u);
    EXPECT_NE(dynamic_cast<GMapRemoveEntry*>(database.tracker.entries[2].get()), nullptr);
    auto* second = dynamic_cast<GMapInsertEntry*>(database.tracker.entries[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->record().kind, GChangeKind::after);
    EXPECT_EQ(second->record().key, atoms[2]);
    EXPECT_EQ(second->record().referenceKey, atoms[0]);
    MapLog log;
    log.attach(map->observers());
    second->beforeUndo();
    second->afterUndo();
    second->afterRedo();
    EXPECT_EQ(log.joined(), "before 4 cd ab\nremoved 4 cd ab\ninserted 3 cd ab");
    // The reference node died with the removal of its key: settling forgets the position.
    second->settle();
    EXPECT_EQ(second->record().kind, GChangeKind::unrecorded);
    EXPECT_EQ(second->record().referenceKey, nullptr);
    EXPECT_EQ(second->record().referenceNode, nullptr);
    database.tracker.entries.clear();
}

}  // namespace
}  // namespace orv::testing
