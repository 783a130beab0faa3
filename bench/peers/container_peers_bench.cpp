/*
 * Compares pointer sets and keyed containers with standard and Boost.Intrusive peers in insertion,
 * lookup, erasure, destruction and heap use. Each adapter wraps one container behind the same
 * calls on element indices, and the workload templates take the adapter as a type and build a
 * fresh one per iteration. Inputs and filling stay outside the timed part unless filling is what
 * is measured. Since an adapter keeps only a reference to the atoms, these must outlive it, as the
 * cached vectors from elements() do.
 */
#include <boost/intrusive/avl_set.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/peers/peer_support.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace orv::peers {
namespace {

namespace bi = boost::intrusive;

// Every adapter is given the pinned elements and works by element index, so the sets, the
// keyed containers and their peers run the same loops over the same addresses.
using Atoms = std::vector<GAtomPtr>;

// Pairs key `index` with the next element, wrapping at the end: of 100000 atoms, index 99999 gets
// atom 0. Distinct indices therefore get distinct values. The vector must not be empty, since its
// size is the divisor.
GAtom* valueFor(const Atoms& atoms, std::uint32_t index) {
    return atoms[(index + 1) % atoms.size()].get();
}

template <class Set>
class StdSetAdapter {
public:
    explicit StdSetAdapter(const Atoms& atoms) : atoms_(atoms) {}
    void insert(std::uint32_t i) { set_.insert(atoms_[i].get()); }
    bool find(std::uint32_t i) { return set_.find(atoms_[i].get()) != set_.end(); }
    // Erases by key, which in a multiset removes every equal entry. The workloads insert each
    // index once, so exactly one node goes here for either kind of set.
    void erase(std::uint32_t i) { set_.erase(atoms_[i].get()); }
    // The temporary takes over the nodes and frees them at the end of the statement, so the whole
    // cost falls inside this call and the adapter's destructor finds an empty set.
    void destroy() { Set().swap(set_); }

private:
    const Atoms& atoms_;
    Set set_;
};

// The size option lets Boost store the balance state in spare bits of a link pointer where
// alignment allows, which keeps the entry small in the bytes row.
struct AvlEntry : bi::avl_set_base_hook<bi::optimize_size<true>> {
    explicit AvlEntry(GAtom* element) : key(element) {}
    GAtom* key;
};

// Tells the intrusive set to order entries by the stored pointer, so find and erase take a GAtom*
// directly and need no temporary AvlEntry.
struct AvlKey {
    using type = GAtom*;
    GAtom* operator()(const AvlEntry& entry) const { return entry.key; }
};

// Boost calls the disposer after unlinking an entry, so the entry can be deleted here without
// breaking the tree.
struct DeleteEntry {
    void operator()(AvlEntry* entry) const { delete entry; }
};

// The intrusive set holds nothing, so the adapter allocates each entry as a container that
// owns its nodes must.
class AvlSetAdapter {
public:
    explicit AvlSetAdapter(const Atoms& atoms) : atoms_(atoms) {}
    // The intrusive set does not free its entries, so leftovers would leak without this. A second
    // call after an explicit destroy() finds an empty set and does nothing.
    ~AvlSetAdapter() { destroy(); }
    AvlSetAdapter(const AvlSetAdapter&) = delete;
    AvlSetAdapter& operator=(const AvlSetAdapter&) = delete;

    void insert(std::uint32_t i) {
        auto* entry = new AvlEntry(atoms_[i].get());
        // An equal key leaves the new entry unlinked and still owned here, so it must be deleted
        // at once.
        if (!set_.insert(*entry).second) delete entry;
    }
    bool find(std::uint32_t i) { return set_.find(atoms_[i].get()) != set_.end(); }
    void erase(std::uint32_t i) { set_.erase_and_dispose(atoms_[i].get(), DeleteEntry()); }
    void destroy() { set_.clear_and_dispose(DeleteEntry()); }

private:
    const Atoms& atoms_;
    bi::avl_set<AvlEntry, bi::key_of_value<AvlKey>> set_;
};

template <class Tree>
class TreeAdapter {
public:
    explicit TreeAdapter(const Atoms& atoms)
        : atoms_(atoms), held_(new Tree(), GMode::normal), tree_(static_cast<Tree&>(*held_)) {}
    void insert(std::uint32_t i) { tree_.insertElement(atoms_[i].get()); }
    bool find(std::uint32_t i) { return tree_.contains(atoms_[i].get()); }
    void erase(std::uint32_t i) { tree_.removeElement(atoms_[i].get()); }
    // Gives up the adapter's handle to the tree. The reference tree_ must not be used after this
    // call.
    void destroy() { held_ = GAtomPtr(); }

private:
    const Atoms& atoms_;
    // Declared before tree_, because members are initialized in declaration order and tree_ binds
    // to the object held here.
    GAtomPtr held_;
    Tree& tree_;
};

// The peer of the keyed containers: a map by key and a second index by value, kept in step.
template <class Key>
class TwoMapsAdapter {
public:
    explicit TwoMapsAdapter(const Atoms& atoms) : atoms_(atoms) {}
    void insert(std::uint32_t i) {
        const Key key = keyOf(i);
        GAtom* value = valueFor(atoms_, i);
        // The value index is written only when the key was new. A repeated key would otherwise add
        // a pair there that byKey_ does not have.
        if (byKey_.emplace(key, value).second) byValue_.emplace(value, key);
    }
    bool find(std::uint32_t i) { return byKey_.find(keyOf(i)) != byKey_.end(); }
    void erase(std::uint32_t i) {
        const Key key = keyOf(i);
        const auto found = byKey_.find(key);
        if (found == byKey_.end()) return;
        // Several keys may share one value, so the matching pair is searched for within that
        // value's range. If keys 3 and 8 both map to v, erasing 3 must leave the pair (v, 8) in
        // place.
        auto [first, end] = byValue_.equal_range(found->second);
        for (; first != end; ++first) {
            if (first->second != key) continue;
            // Erasing invalidates `first`, so the loop has to end before its increment.
            byValue_.erase(first);
            break;
        }
        // Comes last because found->second supplied the value for the search above.
        byKey_.erase(found);
    }
    void destroy() {
        std::map<Key, GAtom*>().swap(byKey_);
        std::multimap<GAtom*, Key>().swap(byValue_);
    }

private:
    // The integer variant uses the index itself as key and the pointer variant uses the atom's
    // address, so one class can serve as peer to both keyed containers.
    Key keyOf(std::uint32_t i) const {
        if constexpr (std::is_same_v<Key, std::int32_t>)
            return static_cast<std::int32_t>(i);
        else
            return atoms_[i].get();
    }

    const Atoms& atoms_;
    std::map<Key, GAtom*> byKey_;
    std::multimap<GAtom*, Key> byValue_;
};

class HashTableAdapter {
public:
    explicit HashTableAdapter(const Atoms& atoms)
        : atoms_(atoms),
          held_(new GHashTable(), GMode::normal),
          table_(static_cast<GHashTable&>(*held_)) {}
    void insert(std::uint32_t i) {
        table_.insertElement(static_cast<std::int32_t>(i), valueFor(atoms_, i));
    }
    bool find(std::uint32_t i) { return table_.containsKey(static_cast<std::int32_t>(i)); }
    void erase(std::uint32_t i) { table_.removeKey(static_cast<std::int32_t>(i)); }
    void destroy() { held_ = GAtomPtr(); }

private:
    const Atoms& atoms_;
    GAtomPtr held_;
    // Bound to the object in held_, so it is valid only until destroy() and relies on held_ being
    // declared first.
    GHashTable& table_;
};

class PtrMapAdapter {
public:
    explicit PtrMapAdapter(const Atoms& atoms)
        : atoms_(atoms), held_(new GPtrMap(), GMode::normal), map_(static_cast<GPtrMap&>(*held_)) {}
    void insert(std::uint32_t i) { map_.insertElement(atoms_[i].get(), valueFor(atoms_, i)); }
    bool find(std::uint32_t i) { return map_.containsKey(atoms_[i].get()); }
    void erase(std::uint32_t i) { map_.removeKey(atoms_[i].get()); }
    void destroy() { held_ = GAtomPtr(); }

private:
    const Atoms& atoms_;
    GAtomPtr held_;
    GPtrMap& map_;
};

constexpr std::uint32_t kInsertSalt = 1;
// Differs from the insertion salt, so lookups and erasures do not visit nodes in the order in
// which they were allocated.
constexpr std::uint32_t kProbeSalt = 2;

template <class Adapter>
void fill(Adapter& adapter, const std::vector<std::uint32_t>& order) {
    for (const std::uint32_t i : order) adapter.insert(i);
}

template <class Adapter>
void insertAll(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    const auto order = shuffledIndices(state.range(0), kInsertSalt);
    for (auto _ : state) {
        Adapter adapter(atoms);
        timeThread(state, [&] { fill(adapter, order); });
        // Tearing down outside the timed lambda keeps the cost of freeing out of the insertion
        // figure.
        adapter.destroy();
    }
}

// Probes and insertions are permutations of the same range, so each lookup is a hit and `found`
// ends equal to the element count.
template <class Adapter>
void findAll(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    const auto order = shuffledIndices(state.range(0), kInsertSalt);
    const auto probes = shuffledIndices(state.range(0), kProbeSalt);
    for (auto _ : state) {
        Adapter adapter(atoms);
        fill(adapter, order);
        std::int64_t found = 0;
        timeThread(state, [&] {
            for (const std::uint32_t i : probes) found += adapter.find(i) ? 1 : 0;
        });
        // Makes the sum observable; otherwise the compiler could drop lookups whose result is
        // unused.
        benchmark::DoNotOptimize(found);
        adapter.destroy();
    }
}

// The victims cover each inserted index once, so the timed loop takes the container from full to
// empty.
template <class Adapter>
void eraseAll(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    const auto order = shuffledIndices(state.range(0), kInsertSalt);
    const auto victims = shuffledIndices(state.range(0), kProbeSalt);
    for (auto _ : state) {
        Adapter adapter(atoms);
        fill(adapter, order);
        timeThread(state, [&] {
            for (const std::uint32_t i : victims) adapter.erase(i);
        });
        adapter.destroy();
    }
}

template <class Adapter>
void destroyFull(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    const auto order = shuffledIndices(state.range(0), kInsertSalt);
    for (auto _ : state) {
        Adapter adapter(atoms);
        fill(adapter, order);
        timeThread(state, [&] { adapter.destroy(); });
    }
}

template <class Adapter>
void bytesPerElement(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    const auto order = shuffledIndices(state.range(0), kInsertSalt);
    for (auto _ : state) {
        std::int64_t bytes = 0;
        {
            // Counting starts before the adapter is built, so a container object allocated on the
            // heap is included. Being declared first, it also outlives the adapter, whose frees
            // are then still counted.
            CountedBytes counted;
            Adapter adapter(atoms);
            fill(adapter, order);
            // Read while the container is full, before destroy() gives the memory back. For
            // example, 4800000 bytes at 100000 elements are reported as 48 per element.
            bytes = counted.delta();
            adapter.destroy();
        }
        state.counters["bytes_per_element"] =
            static_cast<double>(bytes) / static_cast<double>(state.range(0));
    }
}

// Builds names by joining the parts: group "tree" and row "GPtrSet" give "tree/insert/GPtrSet", so
// a name filter can pick one operation across all its rows.
template <class Adapter>
void registerRow(const std::string& group, const std::string& row) {
    registerTimed(group + "/insert/" + row, insertAll<Adapter>);
    registerTimed(group + "/find/" + row, findAll<Adapter>);
    registerTimed(group + "/erase/" + row, eraseAll<Adapter>);
    registerTimed(group + "/destroy/" + row, destroyFull<Adapter>);
    registerCounted(group + "/bytes/" + row, bytesPerElement<Adapter>);
}

[[maybe_unused]] const bool registered = [] {
    registerRow<StdSetAdapter<std::set<GAtom*>>>("tree", "std::set");
    registerRow<StdSetAdapter<std::multiset<GAtom*>>>("tree", "std::multiset");
    registerRow<AvlSetAdapter>("tree", "avl_set");
    registerRow<TreeAdapter<GPtrSet>>("tree", "GPtrSet");
    registerRow<TreeAdapter<GPtrMultiset>>("tree", "GPtrMultiset");
    registerRow<TreeAdapter<GAvlTree>>("tree", "GAvlTree");
    // Each two-map row uses the same key type as the container registered right after it.
    registerRow<TwoMapsAdapter<std::int32_t>>("keyed", "two-maps-int");
    registerRow<HashTableAdapter>("keyed", "GHashTable");
    registerRow<TwoMapsAdapter<GAtom*>>("keyed", "two-maps-ptr");
    registerRow<PtrMapAdapter>("keyed", "GPtrMap");
    return true;
}();

}  // namespace
}  // namespace orv::peers
