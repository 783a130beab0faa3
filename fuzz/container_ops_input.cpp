/*
 * Plays a byte string as operations on a pair of containers of one kind and keeps a
 * standard-library model beside each of them. runContainerOps takes the kind and the duplicate
 * rules from the first byte and passes the rest to runTreeOps, runPairOps or runListOps. Each of
 * these decodes an operation, applies it to container and model alike, and then checks the
 * invariants, the elements and the atoms' access counts of both containers. The models must
 * therefore change in the same step as the containers, and a clone must be gone before the counts
 * are taken.
 */
#include "fuzz/container_ops_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/list/list_algorithm.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"

namespace orv {
namespace {

using testing::OrderedAtoms;

// Enough atoms for repeats to be common, few enough that every lookup finds something often.
constexpr std::size_t kAtomCount = 12;
// Keeps one input's run short, so that the fuzzer tries many inputs.
constexpr std::size_t kMaxOperations = 512;

/// The input bytes, one at a time; zeros once they run out.
class OpBytes {
public:
    // Keeps a view, not a copy, so the caller's bytes must outlive the run.
    explicit OpBytes(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t next() noexcept {
        // The position stops at the end, so reading on is harmless. An operation whose arguments
        // run out is finished with zeros, since the loops ask atEnd() only between operations.
        return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0;
    }
    bool atEnd() const noexcept { return at_ >= bytes_.size(); }
    /// A number below `bound`, which must not be 0.
    std::size_t below(std::size_t bound) noexcept { return next() % bound; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

/// A failed property: where, and what.
[[noreturn]] void fail(std::size_t step, const std::string& what) {
    // The step is the operation's index in the run, from 0, so a finding can be replayed up to the
    // operation that broke the property.
    throw std::logic_error("operation " + std::to_string(step) + ": " + what);
}

void check(bool holds, std::size_t step, const char* what) {
    if (!holds) fail(step, what);
}

// Takes the answer of the shared invariant checkers, whose message says which invariant failed;
// the message is built only on failure.
void check(const ::testing::AssertionResult& result, std::size_t step) {
    if (!result) fail(step, result.message());
}

/// Every atom is pinned once by the pool and held once more per model entry naming it.
template <class CountIn>
void checkAccessCounts(const OrderedAtoms& atoms, std::size_t step, CountIn countIn) {
    // `countIn` gives the entries for one atom over both models. An atom twice in one list and
    // once in the other must show 1 + 3 = 4; a higher count means an access was not given back, a
    // lower one that an entry does not hold its atom.
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i]->accessCount() != 1 + static_cast<std::int32_t>(countIn(atoms[i])))
            fail(step, "access count of element " + std::to_string(i));
    }
}

/// Hands the new `container` to `hold`, which keeps it for the run.
template <class Container>
Container& made(GAtomPtr& hold, Container* container) {
    // The container comes in without an access, and the handle's counted one is what keeps it
    // alive. The reference is good only while `hold` still names this container.
    hold.assign(container);
    return *container;
}

/// The elements an iterator from `begin()` visits, stepping forwards.
std::vector<GAtom*> iterated(GContainer& container) {
    // Goes through the public iterator, where the check after each operation uses the test
    // support's own walk, so the two ways to read the order are compared with the model
    // separately.
    std::vector<GAtom*> elements;
    for (GIterator it = container.begin(); it.node() != nullptr; it.step())
        elements.push_back(it.element());
    return elements;
}

// --- Sets, multisets and the plain tree: the model is the iteration order. -------------------

enum class TreeKind { set, multiset, tree };

// The caller must put the result into a counted handle at once, as `made` does. The three kinds
// cover the enum, so the return after the switch serves only a value outside it.
GAvlTree* newTree(TreeKind kind) {
    switch (kind) {
        case TreeKind::set:
            return new GPtrSet();
        case TreeKind::multiset:
            return new GPtrMultiset();
        case TreeKind::tree:
            return new GAvlTree();
    }
    return nullptr;
}

/// The node at `index` of the iteration order.
GAvlTreeNode* treeNodeAt(const GAvlTree& tree, std::size_t index) {
    // Linear in `index`; an index at or past the end gives null. Callers reduce the index modulo
    // the model's size, which equals the tree's, so they get a node.
    GAvlTreeNode* node = tree.first();
    for (; index > 0 && node != nullptr; --index) node = node->next();
    return node;
}

/// Puts `element` into `model` at `where`, next to the entry at `referenceAt` for the relative
/// positions.
void placeIn(std::vector<GAtom*>& model, GInsertPosition where, std::size_t referenceAt,
             GAtom* element) {
    // Positions that are not tested for below fall through to the end. With {a, b, c} and
    // referenceAt 1, `after` gives {a, b, x, c} and `before` gives {a, x, b, c}.
    auto at = model.end();
    if (where == GInsertPosition::atFront) at = model.begin();
    if (where == GInsertPosition::after)
        at = model.begin() + static_cast<std::ptrdiff_t>(referenceAt) + 1;
    if (where == GInsertPosition::before)
        at = model.begin() + static_cast<std::ptrdiff_t>(referenceAt);
    model.insert(at, element);
}

/// Inserts at a position as the kind does it (a set moves an element it has, a multiset adds
/// another node); mirrors the effect on `model`.
void insertPositioned(TreeKind kind, GAvlTree& tree, std::vector<GAtom*>& model, GAtom* element,
                      GInsertPosition where, std::size_t referenceIndex, std::size_t step) {
    // Only the relative positions need a neighbour, and an empty container has none to offer, so
    // such an operation is passed over. For the others the index is 0 and placeIn does not look at
    // it.
    const bool relative = where == GInsertPosition::after || where == GInsertPosition::before;
    if (relative && model.empty()) return;
    const std::size_t index = relative ? referenceIndex % model.size() : 0;
    if (kind == TreeKind::set) {
        GAtom* reference = relative ? model[index] : nullptr;
        // An element cannot be placed next to itself, so the operation is dropped. For a position
        // that is not relative the reference is null, which no atom of the pool equals.
        if (reference == element) return;
        const auto present = std::find(model.begin(), model.end(), element);
        GIterator position;
        const bool inserted =
            static_cast<GPtrSet&>(tree).insertAt(position, element, where, reference);
        // A set refuses only an element it already has, and only for appendIfAbsent; at the other
        // positions the element is moved and the answer is true.
        const bool expected = present == model.end() || where != GInsertPosition::appendIfAbsent;
        check(inserted == expected, step, "set insertion answer");
        if (!inserted) return;
        // The old entry goes before the reference is looked up, because its removal can shift the
        // reference. Moving a after c in {a, b, c} leaves {b, c} with c at 1, so a lands at 2: {b,
        // c, a}. Looking first would have given 2 for c and an insertion point past the end.
        if (present != model.end()) model.erase(present);
        const auto referenceAt = std::find(model.begin(), model.end(), reference) - model.begin();
        placeIn(model, where, static_cast<std::size_t>(referenceAt), element);
        return;
    }
    GIterator reference;
    // A multiset's reference is a node, not an element: with equal entries the element alone would
    // not say beside which of them to insert. Nothing is removed here, so `index` still fits the
    // model afterwards.
    if (relative) reference = GIterator(&tree, treeNodeAt(tree, index));
    GIterator position;
    check(static_cast<GPtrMultiset&>(tree).insertAt(position, element, where, reference), step,
          "multiset insertion refused");
    check(position.element() == element, step, "multiset insertion position");
    placeIn(model, where, index, element);
}

// Drives two trees of the same kind, so that copying and swapping have a partner. An operation
// takes its code and an element byte, whether it uses the element or not, and then whatever its
// case reads.
void runTreeOps(TreeKind kind, OpBytes& in, const OrderedAtoms& atoms) {
    GAtomPtr holds[2] = {GAtomPtr(nullptr, GMode::normal), GAtomPtr(nullptr, GMode::normal)};
    GAvlTree* trees[2] = {&made(holds[0], newTree(kind)), &made(holds[1], newTree(kind))};
    std::vector<GAtom*> models[2];
    const bool ordered = kind != TreeKind::tree;
    // A plain tree keeps its atoms by address instead of by insertion, so its model is sorted the
    // same way. std::less gives a total order even for pointers into unrelated objects.
    auto sortIfPlain = [&](std::vector<GAtom*>& model) {
        if (!ordered) std::sort(model.begin(), model.end(), std::less<GAtom*>());
    };
    for (std::size_t step = 0; step < kMaxOperations && !in.atEnd(); ++step) {
        const std::uint8_t op = in.next();
        // The top bit picks the container and the whole byte modulo 11 the operation: 0x83 is 131,
        // so it works on the second tree, and 131 % 11 = 10 clones it.
        const std::size_t which = op >> 7;
        GAvlTree& tree = *trees[which];
        std::vector<GAtom*>& model = models[which];
        GAtom* element = atoms[in.below(atoms.size())];
        const auto count = [&](GAtom* atom) {
            return static_cast<std::size_t>(std::count(model.begin(), model.end(), atom));
        };
        switch (op % 11) {
            case 0:
            case 1:
            case 2: {
                // A plain tree has no positions and holds an atom once, so a repeat must be
                // refused. The push to the back is put in order by sortIfPlain after the switch.
                if (!ordered) {
                    const bool absent = count(element) == 0;
                    check(tree.insertElement(element).inserted == absent, step,
                          "tree insertion answer");
                    if (absent) model.push_back(element);
                    break;
                }
                const auto where = static_cast<GInsertPosition>(in.below(5));
                insertPositioned(kind, tree, model, element, where, in.next(), step);
                break;
            }
            case 3:
                tree.removeElement(element);
                // Erases every equal entry, so a multiset must drop all its nodes for the element,
                // while the next case removes a single node.
                std::erase(model, element);
                break;
            case 4: {
                if (model.empty()) break;
                const std::size_t index = in.below(model.size());
                GIterator it(&tree, treeNodeAt(tree, index));
                tree.eraseAt(it);
                check(it.node() == nullptr, step, "erased iterator not emptied");
                // Erasing by index matters for a multiset: of several equal entries the one at
                // this place must go, or the order of the rest would differ.
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
                break;
            }
            case 5: {
                const bool present = count(element) != 0;
                check(tree.contains(element) == present, step, "contains");
                check(tree.countEqual(element) == count(element), step, "countEqual");
                const GIterator found = tree.find(element);
                check((found.node() != nullptr) == present, step, "find");
                if (present) check(found.element() == element, step, "find's element");
                break;
            }
            case 6:
                check(iterated(tree) == model, step, "iteration order");
                break;
            case 7:
                // Clears for one byte in four only, so that the trees have time to grow.
                if (in.below(4) == 0) {
                    tree.clear();
                    model.clear();
                }
                break;
            case 8:
                tree.copyTo(trees[1 - which]);
                // The target's former entries are replaced, so their accesses must be given back;
                // the count check below would show any that were kept.
                models[1 - which] = model;
                break;
            case 9:
                tree.swapWith(trees[1 - which]);
                std::swap(models[0], models[1]);
                break;
            case 10: {
                // The handle ends with this case and the clone with it. The count check after the
                // switch knows only the two trees, so the accesses a clone took must be returned
                // by then.
                GAtomPtr copy(tree.clone(), GMode::normal);
                auto& cloned = static_cast<GAvlTree&>(*copy);
                // A plain tree's clone is a snapshot that shares the nodes, which name the
                // original; a set's or multiset's is a tree of its own.
                if (ordered) check(testing::checkContainer(cloned), step);
                check(testing::elementsInOrder(cloned) == model, step, "clone's elements");
                break;
            }
        }
        // Runs after every operation and before the comparisons. The other model needs no sorting:
        // a copy or a swap hands it entries that were sorted already.
        sortIfPlain(model);
        // Both trees are checked, not just the chosen one, because copies and swaps change the
        // partner too.
        for (std::size_t i = 0; i < 2; ++i) {
            check(testing::checkContainer(*trees[i]), step);
            check(testing::elementsInOrder(*trees[i]) == models[i], step, "elements");
        }
        checkAccessCounts(atoms, step, [&](GAtom* atom) {
            return std::count(models[0].begin(), models[0].end(), atom) +
                   std::count(models[1].begin(), models[1].end(), atom);
        });
    }
}

// --- The hash table and the map: the model is the multiset of pairs in key order. ------------

/// The duplicate rules a run's table or map is made with.
using PairRules = GPairDuplicates;

/// Whether the rules let `pair` join `model`.
template <class Pair>
bool admits(const std::multiset<Pair>& model, const PairRules& rules, const Pair& pair) {
    // A rule that is true allows that kind of repeat, and each false one can refuse alone. With
    // only `pairs` false, (1, a) and (1, b) live together but a second (1, a) is refused; with
    // `keys` false, (1, b) is refused as well.
    for (const Pair& p : model) {
        if (!rules.pairs && p == pair) return false;
        if (!rules.keys && p.first == pair.first) return false;
        if (!rules.elements && p.second == pair.second) return false;
    }
    return true;
}

/// The model of `source` copied into a container with `rules`, pair by pair in key order.
template <class Pair>
std::multiset<Pair> copiedUnder(const std::multiset<Pair>& source, const PairRules& rules) {
    // The order decides who stays: without repeated elements, (1, a) and (2, a) copy to (1, a)
    // alone, as the lower key comes first. Under the rules the source already obeys, every pair
    // passes.
    std::multiset<Pair> copy;
    for (const Pair& p : source)
        if (admits(copy, rules, p)) copy.insert(p);
    return copy;
}

using TablePair = std::pair<std::int32_t, GAtom*>;
using MapPair = std::pair<GAtom*, GAtom*>;

/// The pairs of a table or map in key order, read off its nodes.
template <class Pair, class Container>
std::vector<Pair> pairsByKey(const Container& container) {
    using Node = std::remove_pointer_t<decltype(std::declval<Container&>().createEmptyNode())>;
    std::vector<Pair> pairs;
    for (GPairNode* node = container.firstByKey(); node != nullptr; node = node->keySuccessor()) {
        // The walk gives the base node, which has no key or element to read. The node type is
        // taken from the return type of createEmptyNode inside decltype, so no node is made for
        // it.
        const auto* pair = static_cast<const Node*>(node);
        pairs.emplace_back(pair->recordKey(), pair->pairElement());
    }
    return pairs;
}

/// What the table and the map share in the driver; `Traits` says how keys are made and
/// looked up.
template <class Container, class Pair, class Traits>
void runPairOps(OpBytes& in, const OrderedAtoms& atoms, const PairRules& rules) {
    // Both containers get the same rules, so a copy or a swap between them never brings in a pair
    // the other would refuse.
    GAtomPtr holds[2] = {GAtomPtr(nullptr, GMode::normal), GAtomPtr(nullptr, GMode::normal)};
    Container* containers[2] = {&made(holds[0], Traits::make(rules)),
                                &made(holds[1], Traits::make(rules))};
    // Pairs sort by key and then by element address, so the comparisons below also demand that
    // order among pairs with equal keys.
    std::multiset<Pair> models[2];
    for (std::size_t step = 0; step < kMaxOperations && !in.atEnd(); ++step) {
        const std::uint8_t op = in.next();
        const std::size_t which = op >> 7;
        Container& container = *containers[which];
        std::multiset<Pair>& model = models[which];
        const auto key = Traits::key(in.next(), atoms);
        GAtom* element = atoms[in.below(atoms.size())];
        const auto withKey = [&] {
            return static_cast<std::uint32_t>(std::count_if(
                model.begin(), model.end(), [&](const Pair& p) { return p.first == key; }));
        };
        const auto withElement = [&] {
            return static_cast<std::uint32_t>(std::count_if(
                model.begin(), model.end(), [&](const Pair& p) { return p.second == element; }));
        };
        switch (op % 10) {
            case 0:
            case 1:
            case 2: {
                const Pair pair{key, element};
                // The value-initialised key, 0 for the table and null for the map, must be refused
                // whatever the rules say.
                const bool allowed = key != decltype(key){} && admits(model, rules, pair);
                check(container.insertElement(key, element).inserted == allowed, step,
                      "insertion answer");
                if (allowed) model.insert(pair);
                break;
            }
            case 3:
                container.removeKey(key);
                // Takes out every pair with the key. A refused key such as 0 never entered the
                // model, so removing it must change nothing.
                std::erase_if(model, [&](const Pair& p) { return p.first == key; });
                break;
            case 4:
                container.removeElement(element);
                std::erase_if(model, [&](const Pair& p) { return p.second == element; });
                break;
            case 5: {
                // A slice of the key order, by iterators.
                if (model.empty()) break;
                const std::size_t from = in.below(model.size());
                // The slice is [from, to) and may be empty or reach the end. With 5 pairs and from
                // 3, below(3) gives 0 to 2, so `to` is 3, 4 or 5; at 5 the end iterator has
                // stepped past the last pair.
                const std::size_t to = from + in.below(model.size() - from + 1);
                // A snapshot, since erasing from the model would shift the positions that from and
                // to refer to.
                const std::vector<Pair> before(model.begin(), model.end());
                GIterator first = container.begin();
                for (std::size_t i = 0; i < from; ++i) first.step();
                GIterator end = first;
                for (std::size_t i = from; i < to; ++i) end.step();
                // A slice of one pair can go either way, so one more byte chooses; for other
                // lengths that byte is not read.
                if (to - from == 1 && in.below(2) == 0) {
                    container.eraseAt(first);
                } else {
                    container.eraseRange(first, end);
                }
                // Erases through an iterator to remove one pair at a time. Erasing by value would
                // take all equal pairs, also those outside the slice.
                for (std::size_t i = from; i < to; ++i) model.erase(model.find(before[i]));
                break;
            }
            case 6:
                // Contains and count are asked separately, for key and for element, so the two
                // lookups cannot disagree with each other unnoticed.
                check(Traits::containsKey(container, key) == (withKey() != 0), step,
                      "contains key");
                check(Traits::countKey(container, key) == withKey(), step, "count key");
                check(container.containsElement(element) == (withElement() != 0), step,
                      "contains element");
                check(container.countElement(element) == withElement(), step, "count element");
                break;
            case 7: {
                std::vector<Pair> walked;
                for (GIterator it = container.begin(); it.node() != nullptr; it.step())
                    walked.push_back(Traits::pairAt(it));
                check(walked == std::vector<Pair>(model.begin(), model.end()), step,
                      "iteration in key order");
                if (in.below(4) == 0) {
                    container.clear();
                    model.clear();
                }
                break;
            }
            case 8:
                if (in.below(2) == 0) {
                    container.copyTo(containers[1 - which]);
                    // Both sides have the same rules, so this keeps the whole model; the target's
                    // former pairs are gone.
                    models[1 - which] = copiedUnder(model, rules);
                } else {
                    container.swapWith(containers[1 - which]);
                    std::swap(models[0], models[1]);
                }
                break;
            case 9: {
                GAtomPtr copy(container.clone(), GMode::normal);
                auto& cloned = static_cast<Container&>(*copy);
                check(Traits::checkAll(cloned), step);
                // Table and map differ here: the traits say which pairs a clone is to have, and
                // the clone is measured against that, not against the model itself.
                const std::multiset<Pair> expected = Traits::cloneModel(model);
                check(
                    pairsByKey<Pair>(cloned) == std::vector<Pair>(expected.begin(), expected.end()),
                    step, "clone's pairs");
                break;
            }
        }
        for (std::size_t i = 0; i < 2; ++i) {
            check(Traits::checkAll(*containers[i]), step);
            check(pairsByKey<Pair>(*containers[i]) ==
                      std::vector<Pair>(models[i].begin(), models[i].end()),
                  step, "pairs in key order");
        }
        // The traits count the accesses per pair, because a table holds only its elements while a
        // map holds its keys too.
        checkAccessCounts(atoms, step, [&](GAtom* atom) {
            std::size_t held = 0;
            for (const auto& model : models)
                for (const Pair& p : model) held += Traits::holds(p, atom);
            return held;
        });
    }
}

// What runPairOps needs to drive GHashTable, with integer keys and atoms as elements.
struct TableTraits {
    static GHashTable* make(const PairRules& rules) { return new GHashTable(GMode::normal, rules); }
    // Key 0 is refused, so it comes up now and then.
    static std::int32_t key(std::uint8_t byte, const OrderedAtoms&) {
        // Bytes below 128 give 0 to 8 and the others -9 to -1: 128 % 9 is 2, and 2 - 9 = -7. So
        // few keys make repeats common, and negative ones test the order across zero.
        return static_cast<std::int32_t>(byte % 9) - (byte & 0x80 ? 9 : 0);
    }
    static bool containsKey(GHashTable& table, std::int32_t key) { return table.containsKey(key); }
    static std::uint32_t countKey(GHashTable& table, std::int32_t key) {
        return table.countKey(key);
    }
    static TablePair pairAt(const GIterator& it) { return {GHashTable::keyAt(it), it.element()}; }
    static ::testing::AssertionResult checkAll(const GHashTable& table) {
        return testing::checkHashTable(table);
    }
    // A clone keeps no duplicates.
    static std::multiset<TablePair> cloneModel(const std::multiset<TablePair>& model) {
        return copiedUnder(model, PairRules{});
    }
    // The key is a plain number, so a pair holds one access at most.
    static std::size_t holds(const TablePair& pair, GAtom* atom) { return pair.second == atom; }
};

// What runPairOps needs to drive GPtrMap, where the key is an atom as well.
struct MapTraits {
    static GPtrMap* make(const PairRules& rules) {
        // Both modes are counted ones, for keys and for values, which is what `holds` relies on.
        return new GPtrMap(GMode::normal, GMode::normal, GPropagation::none, rules);
    }
    // Null keys are refused, so one byte value in a few gives none.
    static GAtom* key(std::uint8_t byte, const OrderedAtoms& atoms) {
        // One more value than there are atoms: with 12 atoms the byte is taken modulo 13, and a
        // remainder of 12 stands for null.
        const std::size_t index = byte % (atoms.size() + 1);
        return index == atoms.size() ? nullptr : atoms[index];
    }
    static bool containsKey(GPtrMap& map, GAtom* key) { return map.containsKey(key); }
    static std::uint32_t countKey(GPtrMap& map, GAtom* key) { return map.countKey(key); }
    static MapPair pairAt(const GIterator& it) {
        return {GPtrMap::keyAt(it), GPtrMap::valueAt(it)};
    }
    static ::testing::AssertionResult checkAll(const GPtrMap& map) {
        return testing::checkPtrMap(map);
    }
    // Unlike the table's, a map's clone is expected to keep every pair, repeats included.
    static std::multiset<MapPair> cloneModel(const std::multiset<MapPair>& model) { return model; }
    static std::size_t holds(const MapPair& pair, GAtom* atom) {
        // Adds two truth values, so a pair with the same atom as key and value counts 2, one
        // access for each side.
        return (pair.first == atom) + (pair.second == atom);
    }
};

// --- The list: the model is a standard list. -----------------------------------------------

void runListOps(OpBytes& in, const OrderedAtoms& atoms) {
    // Two lists, so that copying and appending have a partner; these handles keep them alive to
    // the end of the run.
    GAtomPtr holds[2] = {GAtomPtr(nullptr, GMode::normal), GAtomPtr(nullptr, GMode::normal)};
    GPtrList* lists[2] = {&made(holds[0], new GPtrList()), &made(holds[1], new GPtrList())};
    std::list<GAtom*> models[2];
    auto modelAt = [](std::list<GAtom*>& model, std::size_t index) {
        // An index equal to the size gives end(), which insertion at the last index and slices up
        // to the end need.
        return std::next(model.begin(), static_cast<std::ptrdiff_t>(index));
    };
    auto nodeAt = [](GPtrList& list, std::size_t index) {
        return GListAlgorithm::nodeAt(list, static_cast<std::uint32_t>(index));
    };
    for (std::size_t step = 0; step < kMaxOperations && !in.atEnd(); ++step) {
        const std::uint8_t op = in.next();
        const std::size_t which = op >> 7;
        GPtrList& list = *lists[which];
        std::list<GAtom*>& model = models[which];
        GAtom* element = atoms[in.below(atoms.size())];
        const std::size_t size = model.size();
        switch (op % 9) {
            case 0:
            case 1:
            case 2: {
                const auto where = static_cast<GInsertPosition>(in.below(6));
                const std::size_t index = in.next();
                GListIterator result;
                if (where == GInsertPosition::after || where == GInsertPosition::before) {
                    // Without an entry there is no node to insert beside, so the operation is
                    // passed over.
                    if (size == 0) break;
                    const std::size_t at = index % size;
                    check(list.insertAt(result, element, where, nodeAt(list, at)), step,
                          "relative insertion refused");
                    model.insert(where == GInsertPosition::after ? std::next(modelAt(model, at))
                                                                 : modelAt(model, at),
                                 element);
                } else {
                    // Runs from 0 to size + 1, one more than the list accepts. With 3 entries,
                    // indexes 0 to 3 must be taken, 3 meaning the end, and 4 must be refused.
                    const std::size_t at = index % (size + 2);
                    const bool fits = where != GInsertPosition::atIndex || at <= size;
                    check(list.insertAt(result, element, where, static_cast<std::int32_t>(at)) ==
                              fits,
                          step, "insertion answer");
                    // After a refusal nothing was placed, so the model stays as it is and there is
                    // no position to compare.
                    if (!fits) break;
                    if (where == GInsertPosition::atFront) {
                        model.push_front(element);
                    } else if (where == GInsertPosition::atIndex) {
                        model.insert(modelAt(model, at), element);
                    } else {
                        // All remaining positions append, even when the list has the element
                        // already: unlike a set, a list keeps repeats.
                        model.push_back(element);
                    }
                }
                check(result.element() == element, step, "insertion position");
                break;
            }
            case 3: {
                if (size == 0) break;
                const std::size_t index = in.below(size);
                // Removed by place, not by element, because the same atom may stand in the list
                // several times.
                list.removeNode(nodeAt(list, index));
                model.erase(modelAt(model, index));
                break;
            }
            case 4: {
                if (size == 0) break;
                const std::size_t from = in.below(size);
                // As in the pair driver, the slice may be empty or reach the end: with 4 entries
                // and from 2, `to` is 2, 3 or 4.
                const std::size_t to = from + in.below(size - from + 1);
                testing::eraseListSlice(list, from, to, in.below(2) == 1);
                model.erase(modelAt(model, from), modelAt(model, to));
                break;
            }
            case 5: {
                std::vector<GAtom*> walked;
                for (GListIterator it(&list); it.listNode() != nullptr; it.step())
                    walked.push_back(it.element());
                check(walked == std::vector<GAtom*>(model.begin(), model.end()), step,
                      "iteration order");
                if (in.below(4) == 0) {
                    list.clear();
                    model.clear();
                }
                break;
            }
            case 6:
                list.copyTo(lists[1 - which]);
                models[1 - which] = model;
                break;
            case 7:
                GListAlgorithm::instance().appendList(list, *lists[1 - which]);
                // The splice empties the other model, so appendList must move the entries and
                // leave the other list empty, with the sum of accesses unchanged.
                model.splice(model.end(), models[1 - which]);
                break;
            case 8: {
                // Dropped at the end of the case, so the clone's accesses are returned before the
                // counts are checked.
                GAtomPtr copy(list.clone(), GMode::normal);
                auto& cloned = static_cast<GPtrList&>(*copy);
                check(testing::checkPtrList(cloned), step);
                check(testing::elementsInOrder(cloned) ==
                          std::vector<GAtom*>(model.begin(), model.end()),
                      step, "clone's elements");
                break;
            }
        }
        for (std::size_t i = 0; i < 2; ++i) {
            check(testing::checkPtrList(*lists[i]), step);
            check(testing::elementsInOrder(*lists[i]) ==
                      std::vector<GAtom*>(models[i].begin(), models[i].end()),
                  step, "elements");
        }
        checkAccessCounts(atoms, step, [&](GAtom* atom) {
            return std::count(models[0].begin(), models[0].end(), atom) +
                   std::count(models[1].begin(), models[1].end(), atom);
        });
    }
}

}  // namespace

// An empty input picks the set and performs no operation, as the bytes are at their end before the
// first step.
void runContainerOps(std::string_view bytes) {
    OpBytes in(bytes);
    const std::uint8_t selector = in.next();
    // Three bits fill the rules in the order of their members, and the same byte modulo 6 picks
    // the container: 0x15 is 21, so it makes a hash table with the first rule set. The low four
    // bits reach all six cases under any rules. Trees and lists do not use the rules.
    const PairRules rules{(selector & 0x10) != 0, (selector & 0x20) != 0, (selector & 0x40) != 0};
    // Declared outside the drivers, so the pool outlives the containers and its pins still hold
    // the atoms while the containers let go of them.
    const OrderedAtoms atoms(kAtomCount);
    switch (selector % 6) {
        case 0:
            runTreeOps(TreeKind::set, in, atoms);
            break;
        case 1:
            runTreeOps(TreeKind::multiset, in, atoms);
            break;
        case 2:
            runTreeOps(TreeKind::tree, in, atoms);
            break;
        case 3:
            runPairOps<GHashTable, TablePair, TableTraits>(in, atoms, rules);
            break;
        case 4:
            runListOps(in, atoms);
            break;
        case 5:
            runPairOps<GPtrMap, MapPair, MapTraits>(in, atoms, rules);
            break;
    }
}

}  // namespace orv
