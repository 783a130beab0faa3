#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orv/containers/keyed/hash_member.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/map_member.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/archive.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"

namespace orv::testing {

// The keyed containers seen alike by their tests. A pair is written as two letters, key then
// element: "ab" is key a with element b. An element letter names an atom of `OrderedAtoms`
// (a, b, ... in address order); a key letter names the same atom for a map and the number
// 1, 2, ... for a table, so both containers order the keys of a text alike. '_' is the
// missing key or element: key 0 of a table, a null atom.

template <class Container>
struct PairTraits;

template <>
struct PairTraits<GHashTable> {
    using Node = GHashTableNode;
    using Key = std::int32_t;
    using Record = GPairChangeRecord;
    using Member = GHashMember;
    using InsertEntry = GPairInsertEntry;
    using RemoveEntry = GPairRemoveEntry;
    static constexpr bool kKeysAreAtoms = false;
    static constexpr const char* kElementIndex = "element index";
    static constexpr const char* kRepeatedElements = "repeated elements";

    static GHashTable* make(std::uint8_t mode, GPairDuplicates rules) {
        return new GHashTable(mode, rules);
    }
    /// The bool form of the constructor, which forwards to the named one.
    static GHashTable* makePositional(std::uint8_t mode, bool keys, bool elements, bool pairs) {
        return new GHashTable(mode, keys, elements, pairs);
    }
    static std::unique_ptr<GHashMember> makeMember(std::uint8_t mode, GPairDuplicates rules) {
        return std::make_unique<GHashMember>(mode, rules);
    }
    static std::unique_ptr<GHashMember> makePositionalMember(std::uint8_t mode, bool keys,
                                                             bool elements, bool pairs) {
        return std::make_unique<GHashMember>(mode, keys, elements, pairs);
    }
    static Key key(char letter, const OrderedAtoms&) {
        return letter == '_' ? 0 : static_cast<Key>(letter - 'a' + 1);
    }
    static std::string keyName(Key key) {
        return key == 0 ? "_" : std::string(1, static_cast<char>('a' + key - 1));
    }
    static Key keyOf(const GHashTableNode& node) { return node.key(); }
    static Key keyAt(const GIterator& position) { return GHashTable::keyAt(position); }
    static bool allowsDuplicateElements(const GHashTable& table) {
        return table.allowDuplicateElements();
    }
    /// Whether the pair names `atom`, so that its death takes the pair.
    static bool names(const std::pair<Key, GAtom*>& pair, const GAtom* atom) {
        return pair.second == atom;
    }
};

template <>
struct PairTraits<GPtrMap> {
    using Node = GPtrMapNode;
    using Key = GAtom*;
    using Record = GMapChangeRecord;
    using Member = GMapMember;
    using InsertEntry = GMapInsertEntry;
    using RemoveEntry = GMapRemoveEntry;
    static constexpr bool kKeysAreAtoms = true;
    static constexpr const char* kElementIndex = "value index";
    static constexpr const char* kRepeatedElements = "repeated values";

    static GPtrMap* make(std::uint8_t mode, GPairDuplicates rules) {
        return new GPtrMap(mode, mode, GPropagation::none, rules);
    }
    /// The bool form of the constructor, which forwards to the named one.
    static GPtrMap* makePositional(std::uint8_t mode, bool keys, bool values, bool pairs) {
        return new GPtrMap(mode, mode, false, keys, values, pairs);
    }
    static std::unique_ptr<GMapMember> makeMember(std::uint8_t mode, GPairDuplicates rules) {
        return std::make_unique<GMapMember>(mode, mode, GPropagation::none, rules);
    }
    static std::unique_ptr<GMapMember> makePositionalMember(std::uint8_t mode, bool keys,
                                                            bool values, bool pairs) {
        return std::make_unique<GMapMember>(mode, mode, false, keys, values, pairs);
    }
    static Key key(char letter, const OrderedAtoms& atoms) {
        return letter == '_' ? nullptr : atoms.pick({letter})[0];
    }
    static std::string keyName(Key key) { return key == nullptr ? "_" : atomName(key); }
    static Key keyOf(const GPtrMapNode& node) { return node.key().get(); }
    static Key keyAt(const GIterator& position) { return GPtrMap::keyAt(position); }
    static bool allowsDuplicateElements(const GPtrMap& map) { return map.allowDuplicateValues(); }
    static bool names(const std::pair<Key, GAtom*>& pair, const GAtom* atom) {
        return pair.first == atom || pair.second == atom;
    }
};

/// The name of an element in a pair text: its letter, '_' for none.
inline std::string elementName(const GAtom* element) {
    return element == nullptr ? "_" : atomName(element);
}

/// Writes down what a keyed container's observers hear: "inserted 3 ef cd" (kind, key and
/// element, then the reference key and element, "-" without one).
template <class Container>
class PairLog {
public:
    using Traits = PairTraits<Container>;

    void attach(GObserverRecord& record) {
        const std::pair<GObserverRecord::List, const char*> lists[] = {
            {GObserverRecord::List::inserted, "inserted"},
            {GObserverRecord::List::beforeRemoval, "before"},
            {GObserverRecord::List::removed, "removed"}};
        for (const auto& [list, name] : lists) {
            GNotifyList::ensure(record.list(list), 0)
                .add([this, name = std::string(name)](std::int32_t, void* argument) {
                    const auto& r = *static_cast<typename Traits::Record*>(argument);
                    std::string reference = "-";
                    if (r.referenceNode != nullptr)
                        reference =
                            Traits::keyName(r.referenceKey) + elementName(r.referenceElement);
                    lines.push_back(name + " " + std::to_string(static_cast<int>(r.kind)) + " " +
                                    Traits::keyName(r.key) + elementName(r.element) + " " +
                                    reference);
                });
        }
    }
    std::string joined() const { return joinLines(lines); }

    std::vector<std::string> lines;
};

/// A reader-shaped archive of `kind`: announces `pairs.size()` pairs in place of the
/// container's count and hands them out one per pair element (the missing key and element
/// once they run out). Notes what a re-sort leaves out as "RULE KE" in pair letters.
template <class Container>
class PairReader : public GArchive {
public:
    using Traits = PairTraits<Container>;
    using Key = typename Traits::Key;
    using Pair = std::pair<Key, GAtom*>;

    PairReader(std::uint16_t kind, std::vector<Pair> pairs)
        : GArchive(kind, GVisitMode::contents), pairs_(pairs.begin(), pairs.end()) {}

    GArchive& beginHashCollection(std::uint8_t& mode, std::uint32_t& count) override {
        count = static_cast<std::uint32_t>(pairs_.size());
        pushCollectionFrame(mode, count);
        return *this;
    }
    GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode, bool& mapFlag,
                                 std::uint32_t& count) override {
        count = static_cast<std::uint32_t>(pairs_.size());
        pushMapFrame(keyMode, valueMode, mapFlag, count);
        return *this;
    }
    GArchive& visitHashElement(std::int32_t& key, GAtomPtr& element) override {
        if constexpr (!Traits::kKeysAreAtoms) {
            const Pair next = take();
            key = next.first;
            element.assign(next.second);
            countElement();
        }
        return *this;
    }
    GArchive& visitMapElement(GAtomPtr& key, GAtomPtr& value) override {
        if constexpr (Traits::kKeysAreAtoms) {
            const Pair next = take();
            key.assign(next.first);
            value.assign(next.second);
            countElement();
        }
        return *this;
    }
    void noteRefusedEntry(const GRefusedEntry& entry) noexcept override {
        std::string key;
        if constexpr (Traits::kKeysAreAtoms) {
            key = Traits::keyName(entry.keyAtom);
        } else {
            key = entry.hasKey ? Traits::keyName(entry.key) : "?";
        }
        refused.push_back(std::string(entry.rule) + " " + key + elementName(entry.element));
    }

    /// "RULE KE" for every entry the re-sort left out, in the order it said so.
    std::vector<std::string> refused;

private:
    Pair take() {
        Pair next{Key{}, nullptr};
        if (!pairs_.empty()) {
            next = pairs_.front();
            pairs_.pop_front();
        }
        return next;
    }

    std::deque<Pair> pairs_;
};

/// What every keyed container test has: the atoms, a way to make containers held until the
/// leak check, and pairs written as letters.
template <class Container>
class KeyedContainerTest : public AtomTest {
protected:
    using Traits = PairTraits<Container>;
    using Key = typename Traits::Key;
    using Pair = std::pair<Key, GAtom*>;

    void TearDown() override {
        holds_.clear();
        AtomTest::TearDown();
    }

    /// A new container with `mode` for its handles and `rules`, held until the leak check.
    Container* make(std::uint8_t mode = GMode::normal,
                    GPairDuplicates rules = GPairDuplicates::none()) {
        return hold(Traits::make(mode, rules));
    }
    /// Holds `container`, made by the caller, until the leak check.
    Container* hold(Container* container) {
        holds_.emplace_back(container, GMode::normal);
        return container;
    }
    GAtom* at(char letter) const { return letter == '_' ? nullptr : atoms.pick({letter})[0]; }
    Key key(char letter) const { return Traits::key(letter, atoms); }
    /// The pairs of a text such as "ab cd".
    std::vector<Pair> pairsOf(const std::string& text) const {
        std::vector<Pair> pairs;
        for (std::size_t i = 0; i + 1 < text.size(); i += 3)
            pairs.emplace_back(key(text[i]), at(text[i + 1]));
        return pairs;
    }
    void insertAll(Container& container, const std::string& text) {
        for (const auto& [k, element] : pairsOf(text)) container.insertElement(k, element);
    }

    /// The pairs in key order.
    static std::vector<Pair> pairsByKey(const Container& container) {
        std::vector<Pair> pairs;
        for (GPairNode* node = container.firstByKey(); node != nullptr;
             node = node->keySuccessor()) {
            const auto& pair = *static_cast<const typename Traits::Node*>(node);
            pairs.emplace_back(Traits::keyOf(pair), pair.pairElement());
        }
        return pairs;
    }
    /// "ab cd": the pairs in key order, as letters.
    static std::string describePairs(const Container& container) {
        std::string text;
        for (const auto& [k, element] : pairsByKey(container)) {
            if (!text.empty()) text += ' ';
            text += Traits::keyName(k) + elementName(element);
        }
        return text;
    }
    /// "abcd": the pairs an iterator walks, as letters.
    static std::string walk(GIterator position) {
        std::string text;
        for (; position.node() != nullptr; position.step())
            text += Traits::keyName(Traits::keyAt(position)) + elementName(position.element());
        return text;
    }

    OrderedAtoms atoms{12};
    PairLog<Container> log;

private:
    std::vector<GAtomPtr> holds_;
};

}  // namespace orv::testing
