/*
 * Checks what the hash table and the pointer map do alike: which pairs go in, the key and element
 * orders over one set of nodes, notifications, archive passes, swaps, copies and journal entries.
 * Each typed test runs once per container type, and a traits class supplies the differences,
 * chiefly whether keys are numbers or atoms. Tests write a pair as two letters, key then element,
 * with '_' for a missing one and a space between pairs, so the parsing loops step by three. The
 * fixture makes the containers and shares one log, which a test clears or attaches before the step
 * it listens to.
 */
#include "orv/containers/keyed/pair_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/core/access.h"
#include "tests/support/keyed_fixtures.h"

namespace orv::testing {
namespace {

// What the hash table and the map share, one body for both. What only one of them does is in
// its own test file.

template <class Container>
class PairContainerTest : public KeyedContainerTest<Container> {
protected:
    /// Random operations on one container and a multiset model of its pairs in key order, checked
    /// completely after every step. With ring-only handles the container keeps nothing alive, so
    /// the sequence also lets atoms die.
    void runRandomSequence(Container& container, std::uint8_t mode, GPairDuplicates rules,
                           unsigned seed, std::vector<GAtomPtr>& pool) {
        using Traits = PairTraits<Container>;
        using Key = typename Traits::Key;
        using Pair = std::pair<Key, GAtom*>;
        // Without the counted bit the container does not keep its atoms alive, so replacing a pool
        // handle in case 10 ends the old atom and the model must lose its pairs too. With the bit
        // set the container's own hold keeps the atom, and the model stays as it is.
        const bool deathsTakePairs = (mode & GMode::counted) == 0;
        // A multiset rather than a set, because rules that allow repeated pairs let the same key
        // and element go in several times, and each copy counts.
        std::multiset<Pair> model;
        std::mt19937 random(seed);
        // Reads the pool at the time of the call, so after case 10 replaces an atom a map key
        // drawn for that slot is the new atom. For a table, slot 0 gives key 1 and slot 8 of a
        // nine-atom pool gives key 9; key 0 is not drawn.
        auto keyOf = [&](std::size_t index) -> Key {
            if constexpr (Traits::kKeysAreAtoms) {
                return pool[index].get();
            } else {
                return static_cast<Key>(index + 1);
            }
        };
        for (int step = 0; step < 1500; ++step) {
            const Key key = keyOf(random() % pool.size());
            GAtom* element = pool[random() % pool.size()].get();
            // The snapshot is taken before the operation and stays fixed while the model changes.
            // The insert case tests the rules against it, and the erase cases use its size and
            // positions to pick what to remove.
            const std::vector<Pair> pairs(model.begin(), model.end());
            // Half the steps insert, so the indices grow deep enough to rotate in every way.
            switch (random() % 12) {
                case 0:
                case 1:
                case 2:
                case 3:
                case 4:
                case 5: {
                    // The rules are applied independently, and one match is enough to refuse. With
                    // only keys allowed to repeat, a second {a, b} is refused as a repeated pair,
                    // {a, c} goes in, and {d, b} is refused for its element.
                    bool allowed = true;
                    for (const Pair& p : pairs) {
                        if (!rules.pairs && p == Pair{key, element}) allowed = false;
                        if (!rules.keys && p.first == key) allowed = false;
                        if (!rules.elements && p.second == element) allowed = false;
                    }
                    ASSERT_EQ(container.insertElement(key, element).inserted, allowed);
                    if (allowed) model.insert({key, element});
                    break;
                }
                case 6:
                    container.removeKey(key);
                    std::erase_if(model, [&](const Pair& p) { return p.first == key; });
                    break;
                case 7:
                    container.removeElement(element);
                    std::erase_if(model, [&](const Pair& p) { return p.second == element; });
                    break;
                case 8: {
                    if (pairs.empty()) break;
                    GIterator position = container.begin();
                    // The skip count is at most pairs.size() - 1, so the iterator stops on a real
                    // pair and not past the last one.
                    for (auto skip = random() % pairs.size(); skip > 0; --skip) position.step();
                    // The pair is copied out before eraseAt, since the iterator's node does not
                    // outlive the erase.
                    const Pair removed{Traits::keyAt(position), position.element()};
                    container.eraseAt(position);
                    // Erasing by iterator takes out one copy. Erasing by value would drop all
                    // equal copies, which goes wrong as soon as the rules allow repeated pairs.
                    model.erase(model.find(removed));
                    break;
                }
                case 9: {
                    // A slice of the key order, by iterators.
                    if (pairs.empty()) break;
                    const std::size_t from = random() % pairs.size();
                    // The slice is half open and may be empty or reach the end. With five pairs
                    // and from = 2, the remainder is 0 to 3, so to lies between 2 and 5: 2 erases
                    // nothing and 5 erases up to the end position.
                    const std::size_t to = from + random() % (pairs.size() - from + 1);
                    GIterator first = container.begin();
                    for (std::size_t i = 0; i < from; ++i) first.step();
                    GIterator end = first;
                    for (std::size_t i = from; i < to; ++i) end.step();
                    container.eraseRange(first, end);
                    // Position i has to mean the same pair in the container's walk and in the
                    // snapshot. That holds because both run by key and, among equal keys, by
                    // element.
                    for (std::size_t i = from; i < to; ++i) model.erase(model.find(pairs[i]));
                    break;
                }
                case 10: {
                    // An atom of the pool is replaced; held only in the ring, it dies, and every
                    // pair naming it goes.
                    GAtomPtr& doomed = pool[random() % pool.size()];
                    // The raw address is kept to clean the model before the handle lets go. The
                    // replacement is created while the old atom is still alive, so it cannot get
                    // the same address and be taken for the dead one.
                    GAtom* dying = doomed.get();
                    if (deathsTakePairs)
                        std::erase_if(model,
                                      [&](const Pair& p) { return Traits::names(p, dying); });
                    doomed.assign(this->named("p"));
                    break;
                }
                case 11:
                    // Three in four of these draws do nothing, so a clear comes about once in 48
                    // steps, or some 31 times in 1500. More frequent clears would keep the indices
                    // too small to exercise the balancing.
                    if (random() % 4 != 0) break;
                    container.clear();
                    model.clear();
                    break;
            }
            // The links are checked before the contents, so a damaged index is reported by its own
            // problem text and the walk that follows does not have to run over it.
            ASSERT_TRUE(container.verify()) << container.verify().problem << " at step " << step;
            ASSERT_EQ(this->pairsByKey(container), std::vector<Pair>(model.begin(), model.end()))
                << "at step " << step;
            // The lookups are asked about the key and element drawn for this step, whatever
            // operation ran. This covers hits as well as misses, for example right after removeKey
            // took out that very key.
            ASSERT_EQ(container.countKey(key), static_cast<std::uint32_t>(std::count_if(
                                                   model.begin(), model.end(),
                                                   [&](const Pair& p) { return p.first == key; })));
            ASSERT_EQ(container.containsElement(element),
                      std::any_of(model.begin(), model.end(),
                                  [&](const Pair& p) { return p.second == element; }));
            // Only for atom keys can nullptr stand for "not found", since a pair without a key
            // atom is refused. A table's numeric key has no such check here.
            if constexpr (Traits::kKeysAreAtoms) {
                const GIterator found = container.find(key);
                const bool hasKey = std::any_of(model.begin(), model.end(),
                                                [&](const Pair& p) { return p.first == key; });
                ASSERT_EQ(Traits::keyAt(found), hasKey ? key : nullptr);
            }
        }
        // The comparison with the model covers the key order, so the element index is walked once
        // by its own links at the end. Equal neighbours pass is_sorted, as they must when an
        // element may repeat, and std::less gives a total order even for pointers to unrelated
        // objects.
        std::vector<GAtom*> byElement;
        for (GPairNode* node = container.firstByElement(); node != nullptr;
             node = node->elementSuccessor())
            byElement.push_back(static_cast<typename Traits::Node*>(node)->pairElement());
        EXPECT_TRUE(std::is_sorted(byElement.begin(), byElement.end(), std::less<GAtom*>()));
    }
};

// GoogleTest calls GetName for the suffix of each typed suite, so a failure reads
// PairContainerTest/HashTable and not a bare index. Any type other than the hash table is called
// PtrMap, so a third container in the list needs its own branch.
struct ContainerNames {
    template <class Container>
    static std::string GetName(int) {
        return std::is_same_v<Container, GHashTable> ? "HashTable" : "PtrMap";
    }
};

using KeyedContainers = ::testing::Types<GHashTable, GPtrMap>;
TYPED_TEST_SUITE(PairContainerTest, KeyedContainers, ContainerNames);

// A flag set to true permits that kind of repeat. The flags do not imply one another: kPairs alone
// still refuses a second "ab", because the repeat also shares its key and its element, and only
// kAll takes identical pairs.
constexpr GPairDuplicates kNone = GPairDuplicates::none();
constexpr GPairDuplicates kKeys{.keys = true};
constexpr GPairDuplicates kElements{.elements = true};
constexpr GPairDuplicates kKeysAndElements{.keys = true, .elements = true};
constexpr GPairDuplicates kPairs{.pairs = true};
constexpr GPairDuplicates kAll = GPairDuplicates::all();

// Gives a fixed three-character tag for traces: keys and elements allowed reads "KE-", nothing
// allowed reads "---".
std::string rulesName(GPairDuplicates rules) {
    return std::string(rules.keys ? "K" : "-") + (rules.elements ? "E" : "-") +
           (rules.pairs ? "P" : "-");
}

TYPED_TEST(PairContainerTest, DuplicateRulesDecideWhichPairsGoIn) {
    struct Case {
        GPairDuplicates rules;
        const char* inserts;
        const char* accepted;
    };
    // Each digit of the accepted text answers one insert. For kKeys and "ab ac db", ab goes in, ac
    // may repeat key a, and db is refused because element b is taken, which gives "110". For
    // kKeysAndElements and "ab ab ac cb" only the identical second pair is refused, which gives
    // "1011".
    const Case cases[] = {
        {kNone, "ab ac", "10"},
        {kNone, "ea eb", "10"},
        {kNone, "ab cb", "10"},
        {kNone, "ea fa", "10"},
        {kNone, "ab cd ef", "111"},
        {kNone, "ea fb _c", "110"},
        {kKeys, "ab ac db", "110"},
        {kKeys, "ea eb ea", "110"},
        {kElements, "ab cb ad", "110"},
        {kElements, "ea fa eb", "110"},
        {kKeysAndElements, "ab ab ac cb", "1011"},
        {kKeysAndElements, "ea ea eb", "101"},
        {kAll, "ab ab ab", "111"},
        {kAll, "ea ea fa", "111"},
        {kPairs, "ab ab", "10"},
        {kPairs, "ea ea", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rulesName(c.rules) + " " + c.inserts);
        TypeParam* container = this->make(GMode::normal, c.rules);
        // The log belongs to the fixture and still has the previous case's lines, which would
        // upset the comparison with this container's count below.
        this->log.lines.clear();
        this->log.attach(container->observers());
        std::string accepted;
        const std::string text = c.inserts;
        for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
            const GInsertResult result =
                container->insertElement(this->key(text[i]), this->at(text[i + 1]));
            accepted += result.inserted ? '1' : '0';
            if (result.inserted) continue;
            EXPECT_EQ(result.iterator.node(), nullptr);
            // A missing key is turned away before any rule is consulted, so there is no matching
            // pair and nothing is expected of the cursor.
            if (text[i] == '_') continue;
            EXPECT_NE(container->cursor(), nullptr)
                << "a refusal by the rules leaves the cursor on the match";
        }
        EXPECT_EQ(accepted, c.accepted) << this->describePairs(*container);
        EXPECT_EQ(this->log.lines.size(), static_cast<std::size_t>(container->count()))
            << "a refusal sends nothing";
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, AMissingKeyOrElementIsRefused) {
    using Traits = typename TestFixture::Traits;
    TypeParam* container = this->make();
    this->log.attach(container->observers());
    // The member is sent the same incomplete pairs as the container. It has to reject them before
    // it creates its container, or existingTable() would no longer be null at the end.
    const auto member = Traits::makeMember(GMode::normal, kNone);
    for (const char* pair : {"_a", "a_", "__", "c_"}) {
        SCOPED_TRACE(pair);
        const GInsertResult result =
            container->insertElement(this->key(pair[0]), this->at(pair[1]));
        EXPECT_FALSE(result.inserted);
        EXPECT_EQ(result.iterator.node(), nullptr);
        EXPECT_TRUE(result.iterator.sorted()) << "a refusal answers an empty key-order iterator";
        EXPECT_EQ(result.iterator.order(), GOrder::secondary);
        EXPECT_FALSE(member->insertElement(this->key(pair[0]), this->at(pair[1])).inserted);
    }
    EXPECT_EQ(container->count(), 0u);
    EXPECT_TRUE(this->log.lines.empty());
    EXPECT_EQ(member->existingTable(), nullptr) << "a refused pair creates no container";
}

TYPED_TEST(PairContainerTest, NamedAndPositionalRulesAgree) {
    using Traits = typename TestFixture::Traits;
    // Counts through the eight combinations, with bit 1 for keys, 2 for elements and 4 for pairs.
    // Flags 5, for instance, allows repeated keys and pairs but not elements. The flags are then
    // given by name and by position, and both must read back the same, which catches arguments
    // passed in the wrong order.
    for (int flags = 0; flags < 8; ++flags) {
        const bool keys = (flags & 1) != 0, elements = (flags & 2) != 0, pairs = (flags & 4) != 0;
        SCOPED_TRACE(flags);
        const GPairDuplicates named{.keys = keys, .elements = elements, .pairs = pairs};
        EXPECT_EQ(GPairDuplicates::fromFlags(keys, elements, pairs), named);
        for (TypeParam* container :
             {this->hold(Traits::makePositional(GMode::ringOnly, keys, elements, pairs)),
              this->make(GMode::ringOnly, named)}) {
            EXPECT_EQ(container->duplicates(), named);
            EXPECT_EQ(container->allowDuplicateKeys(), keys);
            EXPECT_EQ(Traits::allowsDuplicateElements(*container), elements);
            EXPECT_EQ(container->allowDuplicatePairs(), pairs);
            EXPECT_EQ(container->elementMode(), GMode::ringOnly);
        }
        const auto positionalMember =
            Traits::makePositionalMember(GMode::normal, keys, elements, pairs);
        const auto namedMember = Traits::makeMember(GMode::normal, named);
        for (auto* member : {positionalMember.get(), namedMember.get()}) {
            EXPECT_EQ(member->duplicates(), named);
            // No pair was inserted, yet table() is dereferenced: it creates the container on
            // demand, whereas existingTable() only reports one that is already there.
            EXPECT_EQ(member->table()->duplicates(), named) << "the member's container takes them";
        }
    }
    EXPECT_EQ(GPairDuplicates::none(), GPairDuplicates{});
    EXPECT_EQ(GPairDuplicates::all(), GPairDuplicates::fromFlags(true, true, true));
    GAtomPtr byDefault(new TypeParam(), GMode::normal);
    EXPECT_EQ(static_cast<TypeParam&>(*byDefault).duplicates(), GPairDuplicates::none());
}

TYPED_TEST(PairContainerTest, NotificationsNameTheKeyOrderPredecessor) {
    struct Case {
        const char* inserts;
        const char* inserted;
        char countedKey;
        std::uint32_t keyCount;
        char countedElement;
        std::uint32_t elementCount;
        char removedKey;
        const char* removedByKey;
        char removedElement;
        const char* removedByElement;
        const char* left;
    };
    // A log line ends with the pair just before in key order, or '-' if there is none. In the
    // first case ed follows ec, as equal keys are ordered by element. Removing key e takes ec
    // first, so bb is the predecessor of ec and then of ed as well, because ec has gone by the
    // time ed leaves.
    const Case cases[] = {
        {"ec ia bb ed", "inserted 2 ec -\ninserted 3 ia ec\ninserted 2 bb -\ninserted 3 ed ec", 'e',
         2, 'c', 1, 'e', "before 4 ec bb\nremoved 4 ec bb\nbefore 4 ed bb\nremoved 4 ed bb", 'b',
         "before 2 bb -\nremoved 2 bb -", "ia"},
        {"cd ab ef ce", "inserted 2 cd -\ninserted 2 ab -\ninserted 3 ef cd\ninserted 3 ce cd", 'c',
         2, 'd', 1, 'c', "before 4 cd ab\nremoved 4 cd ab\nbefore 4 ce ab\nremoved 4 ce ab", 'b',
         "before 2 ab -\nremoved 2 ab -", "ef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inserts);
        TypeParam* container = this->make(GMode::normal, kKeysAndElements);
        this->log.lines.clear();
        this->log.attach(container->observers());
        this->insertAll(*container, c.inserts);
        EXPECT_EQ(this->log.joined(), c.inserted);
        EXPECT_EQ(container->countKey(this->key(c.countedKey)), c.keyCount);
        EXPECT_EQ(container->countElement(this->at(c.countedElement)), c.elementCount);
        // Cleared between the steps so that each expected text holds only the lines of one
        // removal. The log stays attached to the same container.
        this->log.lines.clear();
        container->removeKey(this->key(c.removedKey));
        EXPECT_EQ(this->log.joined(), c.removedByKey);
        this->log.lines.clear();
        container->removeElement(this->at(c.removedElement));
        EXPECT_EQ(this->log.joined(), c.removedByElement);
        EXPECT_EQ(this->describePairs(*container), c.left);
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, RandomOperationsMatchAModelInBothIndices) {
    for (const std::uint8_t mode : {GMode::normal, GMode::ringOnly}) {
        for (const GPairDuplicates rules : {kNone, kKeys, kElements, kKeysAndElements, kAll}) {
            SCOPED_TRACE(std::to_string(mode) + " " + rulesName(rules));
            std::vector<GAtomPtr> pool;
            // Nine atoms give at most 81 different pairs, few enough for repeated keys and
            // elements to turn up often in 1500 steps. The pool is built anew for each run because
            // the sequence replaces atoms in it.
            for (int i = 0; i < 9; ++i) pool.emplace_back(this->named("p"), GMode::pin);
            TypeParam* container = this->make(mode, rules);
            // The seed is fixed for each combination, so a failing run draws the same operations
            // again. Repeated keys in ring-only mode give 7 + 2 = 9, and in normal mode 7 + 2 + 8
            // = 17. The ten combinations get ten different seeds.
            const unsigned seed =
                7 + rules.keys * 2 + rules.elements * 4 + rules.pairs + (mode == GMode::normal) * 8;
            this->runRandomSequence(*container, mode, rules, seed, pool);
            // An ASSERT in the helper returns only from the helper. Without this check the loop
            // would go on to the next combination after a failure.
            if (::testing::Test::HasFatalFailure()) return;
            // The container belongs to the fixture and outlives this scope's pool, so it is
            // emptied while the pool's atoms are still there.
            container->clear();
        }
    }
}

TYPED_TEST(PairContainerTest, IteratorsWalkEitherIndexBothWays) {
    using Node = typename TestFixture::Traits::Node;
    TypeParam* container = this->make();
    // Keys and elements run in opposite directions: by key the pairs are ac, bb, ca and by element
    // ca, bb, ac. A walk along the wrong index therefore gives a different text.
    this->insertAll(*container, "ca ac bb");
    EXPECT_EQ(this->walk(container->begin()), "acbbca");
    EXPECT_EQ(this->walk(container->beginByElement()), "cabbac");
    // With three pairs, two successor steps from the first reach the last, which is where a
    // backward walk has to start.
    GPairNode* lastByKey = container->firstByKey()->keySuccessor()->keySuccessor();
    EXPECT_EQ(
        this->walk(GIterator(container, lastByKey, GDirection::backward, TypeParam::kKeyOrder)),
        "cabbac");
    EXPECT_EQ(this->walk(GIterator(container, lastByKey, true, true)), "cabbac")
        << "the positional form walks the same way";
    // The element index by its own links, both ways.
    std::string byElement;
    GPairNode* first = container->firstByElement();
    for (GPairNode* n = first; n != nullptr; n = n->elementSuccessor())
        byElement += elementName(static_cast<Node*>(n)->pairElement());
    // Starts at the third and last node, so the forward pass adds "abc" and this one "cba".
    for (GPairNode* n = first->elementSuccessor()->elementSuccessor(); n != nullptr;
         n = n->elementPredecessor())
        byElement += elementName(static_cast<Node*>(n)->pairElement());
    EXPECT_EQ(byElement, "abccba");
    // The end iterator comes from a static function and belongs to no container, but it must still
    // report the key order, like the iterators begin() returns.
    const GIterator end = TypeParam::endIterator();
    EXPECT_TRUE(end.sorted());
    EXPECT_EQ(end.order(), TypeParam::kKeyOrder);
    EXPECT_EQ(end.container(), nullptr);
}

TYPED_TEST(PairContainerTest, BeginWalksByKeyAndAClearedSortedFlagWalksByValue) {
    // The orders of a keyed container, as `GOrder` states them: the key order is the secondary
    // one and `begin()` starts in it; the element (value) order is the primary one.
    static_assert(TypeParam::kKeyOrder == GOrder::secondary);
    static_assert(TypeParam::kElementOrder == GOrder::primary);
    TypeParam* container = this->make();
    // Keys and elements in opposite address orders.
    this->insertAll(*container, "ai bh cg");
    const GIterator begin = container->begin();
    EXPECT_EQ(begin.order(), GOrder::secondary);
    EXPECT_EQ(begin.direction(), GDirection::forward);
    EXPECT_TRUE(begin.sorted());
    EXPECT_EQ(this->walk(begin), "aibhcg");
    EXPECT_EQ(container->beginByElement().order(), GOrder::primary);
    EXPECT_EQ(this->walk(container->beginByElement()), "cgbhai");

    // Clearing the flag, or naming the primary order, walks the element order from the node the
    // iterator is on.
    GIterator cleared = container->begin();
    cleared.setSorted(false);
    // Changing the order does not move the iterator. It still stands on ai, the first pair by key
    // but the last by element, so without the new position the walk would show only that pair.
    cleared.reposition(container, container->firstByElement());
    EXPECT_EQ(this->walk(cleared), "cgbhai");
    GIterator named = container->begin();
    named.setOrder(GOrder::primary);
    named.reposition(container, container->firstByElement());
    EXPECT_EQ(this->walk(named), "cgbhai");

    // Backwards in each order from its last pair.
    GPairNode* lastByKey = GPairKeyAlgorithms::extreme(container->keyRoot(), +1);
    GPairNode* lastByElement = GPairElementAlgorithms::extreme(container->elementRoot(), +1);
    EXPECT_EQ(this->walk(GIterator(container, lastByKey, GDirection::backward, GOrder::secondary)),
              "cgbhai");
    EXPECT_EQ(
        this->walk(GIterator(container, lastByElement, GDirection::backward, GOrder::primary)),
        "aibhcg");
}

TYPED_TEST(PairContainerTest, ADyingAtomTakesEveryPairThatNamesIt) {
    using Traits = typename TestFixture::Traits;
    struct Case {
        GPairDuplicates rules;
        const char* pairs;  // "x" is the atom that dies
        const char* left;
        std::size_t notifications;
    };
    // Each pair taken sends two notifications, one before and one after its removal. In "xa bx cd"
    // the atom x is the key of one pair and the element of another, so both leave, with four lines
    // in all. In "ab cd" x is not named, so its death is silent.
    const Case cases[] = {
        {kNone, "xa bc", "bc", 2},        {kNone, "ax bc", "bc", 2},
        {kNone, "xa bx cd", "cd", 4},     {kNone, "ab cd", "ab cd", 0},
        {kElements, "ax ba cx", "ba", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        const std::string text = c.pairs;
        bool keyDies = false;
        // Looks at the key letters only, at positions 0, 3, 6 and so on; x as an element works for
        // both containers.
        for (std::size_t i = 0; i < text.size(); i += 3) keyDies = keyDies || text[i] == 'x';
        // A table's keys are numbers, which do not die.
        if (keyDies && !Traits::kKeysAreAtoms) continue;
        TypeParam* container = this->make(GMode::ringOnly, c.rules);
        GAtomPtr doomed(this->named("x"), GMode::pin);
        for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
            GAtom* element = text[i + 1] == 'x' ? doomed.get() : this->at(text[i + 1]);
            if constexpr (Traits::kKeysAreAtoms) {
                container->insertElement(text[i] == 'x' ? doomed.get() : this->at(text[i]),
                                         element);
            } else {
                container->insertElement(this->key(text[i]), element);
            }
        }
        // The log is attached once the pairs are in, so the count below covers only what the death
        // causes.
        this->log.lines.clear();
        this->log.attach(container->observers());
        // This handle is all that keeps the atom alive, since a ring-only container does not count
        // its atoms. Letting go ends the atom, and the container must drop its pairs at that
        // moment.
        doomed.assign(nullptr);
        EXPECT_EQ(this->describePairs(*container), c.left);
        EXPECT_EQ(this->log.lines.size(), c.notifications) << this->log.joined();
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, RemovingAPairLeavesAnUnopenedElementUnopened) {
    // Atoms nobody has open, held in the ring only by two containers: the pins of one
    // container's removal must not open and close them, or the other hears of a loss.
    TypeParam* first = this->make(GMode::ringOnly);
    TypeParam* second = this->make(GMode::ringOnly);
    for (TypeParam* container : {first, second}) this->insertAll(*container, "aa bb");
    first->removeKey(this->key('a'));
    first->removeElement(this->at('b'));
    // The second container was not touched, so it acts as the witness. Had the removals opened and
    // closed the shared atoms, it would have lost its pairs as well.
    EXPECT_EQ(this->describePairs(*second), "aa bb");
    EXPECT_FALSE(this->at('a')->hasFlag(GAtomFlag::opened));
}

TYPED_TEST(PairContainerTest, TwoIndexSkeletonShapes) {
    struct Case {
        const char* pairs;
        int rootBalance;
        bool leftChild;
    };
    // Balance is the right height minus the left. Three pairs put bb at the root with a child on
    // each side, so the balance is 0. Two pairs leave aa at the root with bb on its right, so the
    // balance is 1 and there is no left child.
    for (const Case& c : {Case{"aa bb cc", 0, true}, Case{"aa bb", 1, false}}) {
        SCOPED_TRACE(c.pairs);
        TypeParam* container = this->make();
        PairReader<TypeParam> reader(0, this->pairsOf(c.pairs));
        container->describe(reader);
        GPairNode* root = container->keyRoot();
        ASSERT_NE(root, nullptr);
        // Keys and elements rise together in these pairs, so both indices must come out with the
        // same root and the same children. The pairs come from a reader pass and not from single
        // inserts, so the container builds this shape itself.
        EXPECT_EQ(container->elementRoot(), root);
        EXPECT_EQ(root->keyBalance(), c.rootBalance);
        EXPECT_EQ(root->elementBalance(), c.rootBalance);
        EXPECT_EQ(root->keyLeft() != nullptr, c.leftChild);
        EXPECT_EQ(root->elementLeft(), root->keyLeft());
        EXPECT_EQ(root->elementRight(), root->keyRight());
        EXPECT_EQ(container->count(), this->pairsOf(c.pairs).size());
        EXPECT_EQ(this->describePairs(*container), c.pairs);
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, AResortDropsARefusedNodeFromBothIndices) {
    using Traits = typename TestFixture::Traits;
    TypeParam* container = this->make();
    this->insertAll(*container, "gd");
    // Pairs arrive in key order, so the key index is whole; the element index is not.
    PairReader<TypeParam> reader(GArchiveKind::unswizzle, this->pairsOf("ab ba cb d_ ec"));
    container->describe(reader);
    EXPECT_EQ(this->describePairs(*container), "ab ba ec")
        << "the second b and the incomplete pair leave";
    EXPECT_EQ(joinLines(reader.refused), std::string(Traits::kRepeatedElements) + " cb")
        << "an incomplete pair is no entry, so it is not reported";
    EXPECT_EQ(container->count(), 3u);
    EXPECT_TRUE(container->verify()) << container->verify().problem;

    // Here ba and ca share element a, which the container's rules forbid. Both staying shows that
    // the restore marker turns off the sorting and the checks. The result breaks the rules on
    // purpose, so verify() is not called.
    PairReader<TypeParam> restore(GArchiveKind::unswizzle | GArchiveKind::restoreMarker,
                                  this->pairsOf("ab ba ca"));
    container->describe(restore);
    EXPECT_EQ(this->describePairs(*container), "ab ba ca") << "a restoring pass re-sorts nothing";
}

TYPED_TEST(PairContainerTest, AResortKeepsKeysUniqueWhenTheRulesSaySo) {
    // The key index's own rule is the pairs' one; keys are kept unique on top of it, so a
    // lookup by key still finds one pair. The refused pair is reported to the archive.
    struct Case {
        bool keys;
        bool pairs;
        const char* read;
        const char* result;
        const char* refused;
    };
    // The refusal names the rule that was hit. "ab" after "aa" shares only the key, so it counts
    // as a repeated key. A second "aa" with keys allowed counts as a repeated pair, although it
    // also repeats the element, so the pair rule is applied before the element rule.
    const Case cases[] = {
        {false, false, "aa ab bc", "aa bc", "repeated keys ab"},
        {true, false, "aa ab bc", "aa ab bc", ""},
        {true, false, "aa aa", "aa", "repeated pairs aa"},
        {true, true, "aa aa", "aa aa", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        TypeParam* container = this->make(
            GMode::normal, GPairDuplicates{.keys = c.keys, .elements = c.pairs, .pairs = c.pairs});
        PairReader<TypeParam> reader(GArchiveKind::unswizzle, this->pairsOf(c.read));
        container->describe(reader);
        EXPECT_EQ(this->describePairs(*container), c.result);
        EXPECT_EQ(joinLines(reader.refused), c.refused);
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, ReaderPassesRefillEmptyOrResort) {
    using Traits = typename TestFixture::Traits;
    struct Case {
        std::uint16_t kind;
        const char* start;
        const char* read;
        const char* result;
        /// Where a table differs: it keeps a pair with key 0 that a reader brings.
        const char* tableResult = nullptr;
    };
    // A pass of kind 0 replaces the contents, and an empty one empties the container. With
    // unswizzle, "ab ac db" keeps only ab, as ac repeats key a and db repeats element b. For "a_
    // _b cd" both containers drop a_, but a table keeps _b because its key is just the number 0.
    const Case cases[] = {
        {0, "ab cd", "", ""},
        {0, "ab cd", "ef gh", "ef gh"},
        {0, "", "ab cd ef", "ab cd ef"},
        // Pairs may arrive out of order, repeated or incomplete: a re-sorting pass keeps the
        // first of each duplicate in key order and drops what is not a whole pair.
        {GArchiveKind::unswizzle, "ab", "cb ad ef", "ad cb ef"},
        {GArchiveKind::unswizzle, "ab", "ab ac db", "ab"},
        {GArchiveKind::unswizzle, "", "a_ _b cd", "cd", "_b cd"},
        {GArchiveKind::unswizzle | GArchiveKind::restoreMarker, "", "cb ad", "cb ad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.read);
        TypeParam* container = this->make();
        this->insertAll(*container, c.start);
        PairReader<TypeParam> reader(c.kind, this->pairsOf(c.read));
        container->describe(reader);
        const char* expected =
            !Traits::kKeysAreAtoms && c.tableResult != nullptr ? c.tableResult : c.result;
        EXPECT_EQ(this->describePairs(*container), expected);
        // A restoring pass hands back what it wrote, in the order it was; this one is made up.
        if ((c.kind & GArchiveKind::restoreMarker) == 0) {
            EXPECT_TRUE(container->verify()) << container->verify().problem;
        }
    }
}

TYPED_TEST(PairContainerTest, ClosingSwitchesEveryReferenceAndReopeningRestoresIt) {
    using Traits = typename TestFixture::Traits;
    for (const std::string pairs : {"ab bc cd de ef fg", "ag bh ci dj ek"}) {
        SCOPED_TRACE(pairs);
        // Atoms of their own, which nothing has opened before.
        const OrderedAtoms atoms(12);
        GAtomPtr held(Traits::make(GMode::normal, kNone), GMode::normal);
        auto* container = static_cast<TypeParam*>(held.get());
        // Every atom the container holds closes with it: the elements, and a map's keys.
        std::set<GAtom*> closing;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 3) {
            GAtom* element = atoms.pick({pairs[i + 1]})[0];
            container->insertElement(Traits::key(pairs[i], atoms), element);
            closing.insert(element);
            if constexpr (Traits::kKeysAreAtoms) closing.insert(Traits::key(pairs[i], atoms));
        }
        for (std::size_t i = 0; i < atoms.size(); ++i) EXPECT_FALSE(isClosed(*atoms[i])) << i;
        held.toReadOnly();
        // All twelve atoms are checked, not only the named ones, so an atom the container does not
        // hold must stay open.
        for (std::size_t i = 0; i < atoms.size(); ++i)
            EXPECT_EQ(isClosed(*atoms[i]), closing.count(atoms[i]) != 0) << i;
        held.toNormal();
        for (std::size_t i = 0; i < atoms.size(); ++i) EXPECT_FALSE(isClosed(*atoms[i])) << i;
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, CopiesAndSwaps) {
    struct SwapCase {
        const char* mine;
        const char* theirs;
        const char* theirsHeard;
        /// What both containers' observers hear when swapping back, in order: this one is
        /// cleared, then the other, then the other takes this one's pairs, then this one the
        /// other's.
        const char* bothHeard;
    };
    // In the first pair of containers, swapping back clears ef from this one, then ab and cd from
    // the other. The removal of cd names no predecessor because ab has already gone. Only after
    // both are empty do the pairs go in again, ef first and then ab and cd.
    const SwapCase swaps[] = {
        {"ab cd", "ef", "before 2 ef -\nremoved 2 ef -\ninserted 2 ab -\ninserted 3 cd ab",
         "before 2 ef -\nremoved 2 ef -\nbefore 2 ab -\nremoved 2 ab -\nbefore 2 cd -\n"
         "removed 2 cd -\ninserted 2 ef -\ninserted 2 ab -\ninserted 3 cd ab"},
        {"aa bb", "aa cc",
         "before 2 aa -\nremoved 2 aa -\nbefore 2 cc -\nremoved 2 cc -\ninserted 2 aa -\n"
         "inserted 3 bb aa",
         "before 2 aa -\nremoved 2 aa -\nbefore 2 cc -\nremoved 2 cc -\nbefore 2 aa -\n"
         "removed 2 aa -\nbefore 2 bb -\nremoved 2 bb -\ninserted 2 aa -\ninserted 3 cc aa\n"
         "inserted 2 aa -\ninserted 3 bb aa"},
    };
    for (const SwapCase& c : swaps) {
        SCOPED_TRACE(std::string(c.mine) + " / " + c.theirs);
        TypeParam* mine = this->make();
        TypeParam* theirs = this->make();
        this->insertAll(*mine, c.mine);
        this->insertAll(*theirs, c.theirs);
        // The self-swap has to be recognised before anything is cleared, since clearing one side
        // would empty the other too.
        mine->swapWith(mine);
        EXPECT_EQ(this->describePairs(*mine), c.mine) << "swapping with itself changes nothing";
        this->log.lines.clear();
        this->log.attach(theirs->observers());
        mine->swapWith(theirs);
        EXPECT_EQ(this->describePairs(*mine), c.theirs);
        EXPECT_EQ(this->describePairs(*theirs), c.mine);
        EXPECT_EQ(this->log.joined(), c.theirsHeard);
        // A log of its own, attached to both containers, so that one text shows how the
        // notifications of the two sides interleave. The fixture's log hears only one side.
        PairLog<TypeParam> both;
        both.attach(mine->observers());
        both.attach(theirs->observers());
        mine->swapWith(theirs);
        EXPECT_EQ(both.joined(), c.bothHeard) << "swapping back";
        EXPECT_EQ(this->describePairs(*mine), c.mine);
        EXPECT_EQ(this->describePairs(*theirs), c.theirs);
        EXPECT_TRUE(mine->verify()) << mine->verify().problem;
        EXPECT_TRUE(theirs->verify()) << theirs->verify().problem;
    }

    // A target that refuses some pairs holds what it accepted.
    struct CopyCase {
        const char* target;
        const char* source;
        const char* copied;
    };
    // The target's rules decide, not the source's. The source allows repeated keys and holds ab
    // and ac; the target drops its old ef, takes ab and refuses ac for its key, so one pair is
    // left.
    for (const CopyCase& c : {CopyCase{"ef", "ab ac", "ab"}, CopyCase{"ic", "aa ab", "aa"}}) {
        SCOPED_TRACE(c.source);
        TypeParam* target = this->make();
        this->insertAll(*target, c.target);
        TypeParam* source = this->make(GMode::normal, kKeys);
        this->insertAll(*source, c.source);
        source->copyTo(target);
        EXPECT_EQ(this->describePairs(*target), c.copied);
        EXPECT_EQ(target->count(), 1u);
        source->copyTo(source);
        EXPECT_EQ(source->count(), 2u);
        EXPECT_EQ(this->describePairs(*source), c.source) << "copying to itself changes nothing";
    }
}

TYPED_TEST(PairContainerTest, ASwapOfRingOnlyContainersOpensNothing) {
    // Atoms nobody has open, held in the ring only: the swap's holds must not open them, or
    // their release closes them again and every ring-only holder hears of a loss.
    TypeParam* mine = this->make(GMode::ringOnly);
    TypeParam* theirs = this->make(GMode::ringOnly);
    // Holds all six atoms that the swap moves, so an atom opened and closed on the way would show
    // as a pair missing here.
    TypeParam* bystander = this->make(GMode::ringOnly);
    this->insertAll(*mine, "ab cd");
    this->insertAll(*theirs, "ef");
    this->insertAll(*bystander, "ab cd ef");
    mine->swapWith(theirs);
    EXPECT_EQ(this->describePairs(*mine), "ef");
    EXPECT_EQ(this->describePairs(*theirs), "ab cd");
    EXPECT_EQ(this->describePairs(*bystander), "ab cd ef");
    for (GAtom* atom : this->atoms.pick("abcdef")) EXPECT_FALSE(atom->hasFlag(GAtomFlag::opened));
    for (TypeParam* container : {mine, theirs, bystander})
        EXPECT_TRUE(container->verify()) << container->verify().problem;
}

TYPED_TEST(PairContainerTest, ElementRelations) {
    TypeParam* mine = this->make();
    TypeParam* theirs = this->make();
    TypeParam* empty = this->make();
    this->insertAll(*mine, "aa bb");
    this->insertAll(*theirs, "aa cc");
    struct Case {
        TypeParam* other;
        bool includes, intersects;
    };
    // Compares elements and ignores keys. An empty container is included in any other and
    // intersects none. Against {a, c}, the container with {a, b} shares a but lacks c, so it
    // intersects without including.
    for (const Case& c : {Case{empty, true, false}, Case{theirs, false, true}}) {
        EXPECT_EQ(mine->includesElements(*c.other), c.includes);
        EXPECT_EQ(mine->intersectsElements(*c.other), c.intersects);
        EXPECT_EQ(mine->isDisjointElements(*c.other), !c.intersects);
    }
}

TYPED_TEST(PairContainerTest, MemberCreatesItsContainerOnFirstUse) {
    using Traits = typename TestFixture::Traits;
    // Made with an extra mode bit so the test can tell which part of the member's mode is passed
    // on to the container. Repeated keys are allowed because ab and ac both have to go in.
    const auto member = Traits::makeMember(GMode::ringOnly | GMode::propagate, kKeys);
    EXPECT_EQ(member->count(), 0u);
    // With no container yet, the member answers the read calls itself, and its end iterator must
    // still report the key order as a real container's would.
    EXPECT_EQ(member->begin().node(), nullptr);
    EXPECT_EQ(member->end().node(), nullptr);
    EXPECT_TRUE(member->end().sorted());
    RecordingArchive contents;
    member->describe(contents);
    EXPECT_EQ(member->existingTable(), nullptr) << "describing an empty member creates nothing";
    EXPECT_FALSE(member->insertElement(this->key('_'), this->at('a')).inserted);
    EXPECT_EQ(member->existingTable(), nullptr);
    for (const auto& [k, element] : this->pairsOf("ab ac"))
        EXPECT_TRUE(member->insertElement(k, element).inserted);
    TypeParam* container = member->existingTable();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->home(), member.get());
    EXPECT_EQ(container->elementMode(), GMode::ringOnly) << "the container never gets propagate";
    EXPECT_TRUE(container->allowDuplicateKeys());
    EXPECT_EQ(member->count(), 2u);
    EXPECT_EQ(Traits::keyAt(member->begin()), this->key('a'));
    EXPECT_EQ(member->begin().element(), this->at('b'));
}

TYPED_TEST(PairContainerTest, VerifyNamesTheNodeAndTheNumbersThatDisagree) {
    using Traits = typename TestFixture::Traits;
    TypeParam* container = this->make();
    // Two pairs in both address orders: the second is the right child of the first in both
    // indices.
    this->insertAll(*container, "ac bd");
    ASSERT_TRUE(container->verify()) << container->verify().problem;
    EXPECT_EQ(container->verify().count, 2u);
    GPairNode* root = container->keyRoot();
    GPairNode* child = root->keyRight();
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(container->elementRoot(), root);
    ASSERT_EQ(root->elementRight(), child);
    // Builds the text verify() uses for a node: its address and its key, the key being an atom
    // description for a map and a plain number for a table. The names are made before any link is
    // spoilt, so they describe the whole tree.
    auto name = [&](GPairNode* node, char letter) {
        std::string key;
        if constexpr (Traits::kKeysAreAtoms) {
            key = describeAtom(this->key(letter));
        } else {
            key = std::to_string(this->key(letter));
        }
        return GPairKeyAlgorithms::describeByAddress(node) + " (key " + key + ")";
    };
    const std::string rootName = name(root, 'a');
    const std::string childName = name(child, 'b');
    const std::string elementIndex = std::string(Traits::kElementIndex) + ": ";
    struct Case {
        std::function<void()> spoil;
        std::function<void()> mend;
        std::string problem;
    };
    // Each case spoils one field in one index and mends it with the value it had. Two nodes give
    // the root a right height of 1 and hence balance 1, while the child is a leaf with balance 0.
    // In the last case the child is its own parent, which the check has to report without
    // following the link in circles.
    const Case cases[] = {
        {[&] { GPairNode::KeyIndex::setBalance(root, 0); },
         [&] { GPairNode::KeyIndex::setBalance(root, 1); },
         "key index: " + rootName +
             " (balance 0, left height 0, right height 1): the balance differs from the heights"},
        {[&] { GPairNode::ElementIndex::setBalance(child, -1); },
         [&] { GPairNode::ElementIndex::setBalance(child, 0); },
         elementIndex + childName +
             " (balance -1, left height 0, right height 0): the balance differs from the "
             "heights"},
        {[&] { GPairNode::KeyIndex::setParent(child, nullptr); },
         [&] { GPairNode::KeyIndex::setParent(child, root); },
         "key index: the right child " + childName + " of " + rootName + " names another parent"},
        {[&] { GPairNode::ElementIndex::setParent(child, child); },
         [&] { GPairNode::ElementIndex::setParent(child, root); },
         elementIndex + "the right child " + childName + " of " + rootName +
             " names another parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        c.spoil();
        const GContainerCheck found = container->verify();
        // EXPECT and not ASSERT between spoiling and mending: an early return would leave the
        // container with a wrong link for its teardown.
        EXPECT_FALSE(found.ok);
        EXPECT_EQ(found.problem, c.problem);
        c.mend();
        EXPECT_TRUE(container->verify()) << container->verify().problem;
    }
}

TYPED_TEST(PairContainerTest, JournalEntriesReplayAndSettleLikeTheTreesOwn) {
    using Traits = typename TestFixture::Traits;
    using Key = typename TestFixture::Key;
    struct Case {
        const char* pairs;
        const char* replayed;
    };
    for (const Case& c : {Case{"ea gb", "before 4 gb ea\nremoved 4 gb ea\ninserted 3 gb ea"},
                          Case{"ab cd", "before 4 cd ab\nremoved 4 cd ab\ninserted 3 cd ab"}}) {
        SCOPED_TRACE(c.pairs);
        TrackingDatabase database;
        database.tracker.keepEntries = true;
        // Atoms of their own: adopted into the database with the container, they die before it.
        const OrderedAtoms atoms(8);
        // Repeated keys are allowed by the rules but not used: each case has two different keys
        // with the second above the first, so the second insertion is recorded as coming after the
        // first pair.
        GAtomPtr hold(Traits::make(GMode::normal, kKeys), GMode::normal);
        auto* container = static_cast<TypeParam*>(hold.get());
        container->setDatabase(&database);
        container->setFlag(GAtomFlag::journaled);
        const std::string pairs = c.pairs;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 3)
            container->insertElement(Traits::key(pairs[i], atoms), atoms.pick({pairs[i + 1]})[0]);
        const Key firstKey = Traits::key(pairs[0], atoms);
        const Key secondKey = Traits::key(pairs[3], atoms);
        // Takes out the pair that the second insertion was recorded after, so the position in that
        // entry now refers to a pair the container no longer has.
        container->removeKey(firstKey);
        ASSERT_EQ(database.tracker.entries.size(), 3u);
        EXPECT_NE(dynamic_cast<typename Traits::RemoveEntry*>(database.tracker.entries[2].get()),
                  nullptr);
        auto* second =
            dynamic_cast<typename Traits::InsertEntry*>(database.tracker.entries[1].get());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->record().kind, GChangeKind::after);
        EXPECT_EQ(second->record().key, secondKey);
        EXPECT_EQ(second->record().referenceKey, firstKey);
        PairLog<TypeParam> heard;
        heard.attach(container->observers());
        // The entry's hooks are called directly and in order, with nothing undone in between. The
        // lines heard still name the first pair as predecessor although it has left the container,
        // so the place comes from the entry's record and not from a fresh lookup.
        second->beforeUndo();
        second->afterUndo();
        second->afterRedo();
        EXPECT_EQ(heard.joined(), c.replayed);
        // The reference node died with the removal of its key: settling forgets the position.
        second->settle();
        EXPECT_EQ(second->record().kind, GChangeKind::unrecorded);
        EXPECT_EQ(second->record().referenceKey, Key{});
        EXPECT_EQ(second->record().referenceNode, nullptr);
        // The entries go while the container and the atoms they refer to still exist. The pointer
        // second refers to one of them and must not be used after this.
        database.tracker.entries.clear();
    }
}

}  // namespace
}  // namespace orv::testing
