/*
 * Compares GPtrList with std::list in appending, iterating, erasing by node, destruction and heap
 * use. Two adapters offer the same calls, and each defines a Handle type that names a node, so the
 * workload templates need not know which list they drive. Both are filled from the same cached
 * atoms in the same order, so handle number i refers to atom i in either list.
 */
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "bench/peers/peer_support.h"
#include "orv/containers/change_record.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/list_node.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace orv::peers {
namespace {

using Atoms = std::vector<GAtomPtr>;

class StdListAdapter {
public:
    using Handle = std::list<GAtom*>::iterator;

    void pushBack(GAtom* element) { list_.push_back(element); }
    // Adding up the addresses forces a read of each node's element. The unsigned sum may wrap,
    // which does no harm because it only keeps the loop from being optimized away.
    std::uintptr_t iterate() const {
        std::uintptr_t sum = 0;
        for (GAtom* element : list_) sum += reinterpret_cast<std::uintptr_t>(element);
        return sum;
    }
    // Erasing from a std::list invalidates only the erased node's iterator, so handles collected
    // up front stay usable while others are erased in shuffled order.
    std::vector<Handle> handles() {
        std::vector<Handle> all;
        all.reserve(list_.size());
        for (auto at = list_.begin(); at != list_.end(); ++at) all.push_back(at);
        return all;
    }
    void erase(Handle handle) { list_.erase(handle); }
    void destroy() { std::list<GAtom*>().swap(list_); }

private:
    std::list<GAtom*> list_;
};

class PtrListAdapter {
public:
    using Handle = GListNode*;

    PtrListAdapter()
        : held_(new GPtrList(), GMode::normal), list_(static_cast<GPtrList&>(*held_)) {}

    void pushBack(GAtom* element) {
        // Made anew for each call, so the iterator's construction and destruction count towards
        // the append time.
        GListIterator at;
        list_.insertAt(at, element, GInsertPosition::atEnd);
    }
    std::uintptr_t iterate() const {
        std::uintptr_t sum = 0;
        for (GListNode* node = list_.head(); node != nullptr; node = node->nextNode())
            sum += reinterpret_cast<std::uintptr_t>(node->element().get());
        return sum;
    }
    std::vector<Handle> handles() {
        std::vector<Handle> all;
        // Follows the links from the head, so the handles come out in insertion order. The vector
        // may reallocate while growing, but the caller collects handles before its timing starts.
        for (GListNode* node = list_.head(); node != nullptr; node = node->nextNode())
            all.push_back(node);
        return all;
    }
    void erase(Handle handle) { list_.removeNode(handle); }
    // Gives up the adapter's handle to the list; list_ and any node handles must not be used
    // afterwards.
    void destroy() { held_ = GAtomPtr(); }

private:
    // Must stay declared before list_, which is bound to the object held here during construction.
    GAtomPtr held_;
    GPtrList& list_;
};

template <class Adapter>
void fill(Adapter& adapter, const Atoms& atoms) {
    for (const GAtomPtr& atom : atoms) adapter.pushBack(atom.get());
}

template <class Adapter>
void pushBackAll(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    for (auto _ : state) {
        Adapter adapter;
        timeThread(state, [&] { fill(adapter, atoms); });
        adapter.destroy();
    }
}

template <class Adapter>
void iterateAll(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    for (auto _ : state) {
        Adapter adapter;
        fill(adapter, atoms);
        std::uintptr_t sum = 0;
        timeThread(state, [&] { sum = adapter.iterate(); });
        // Keeps the traversal alive, since nothing else uses its result.
        benchmark::DoNotOptimize(sum);
        adapter.destroy();
    }
}

// Erasing by node in a shuffled order: unlinking anywhere, not only at the ends.
template <class Adapter>
void eraseAll(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    const auto order = shuffledIndices(state.range(0), 2);
    for (auto _ : state) {
        Adapter adapter;
        fill(adapter, atoms);
        const auto handles = adapter.handles();
        timeThread(state, [&] {
            // The order is a permutation, so each handle is used exactly once and none is touched
            // after its node is gone.
            for (const std::uint32_t i : order) adapter.erase(handles[i]);
        });
        adapter.destroy();
    }
}

template <class Adapter>
void destroyFull(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    for (auto _ : state) {
        Adapter adapter;
        fill(adapter, atoms);
        // Only the teardown of a full list is timed; the adapter's own destructor then has no
        // elements left to free.
        timeThread(state, [&] { adapter.destroy(); });
    }
}

template <class Adapter>
void bytesPerElement(benchmark::State& state) {
    const Atoms& atoms = elements(state.range(0));
    for (auto _ : state) {
        std::int64_t bytes = 0;
        {
            // Constructed before the adapter, so the list object itself is counted along with its
            // nodes.
            CountedBytes counted;
            Adapter adapter;
            fill(adapter, atoms);
            // Taken before destroy(), while all the elements are still in the list.
            bytes = counted.delta();
            adapter.destroy();
        }
        state.counters["bytes_per_element"] =
            static_cast<double>(bytes) / static_cast<double>(state.range(0));
    }
}

// Row "GPtrList" gives names such as "list/erase/GPtrList", with one benchmark for each element
// count.
template <class Adapter>
void registerRow(const std::string& row) {
    registerTimed("list/push_back/" + row, pushBackAll<Adapter>);
    registerTimed("list/iterate/" + row, iterateAll<Adapter>);
    registerTimed("list/erase/" + row, eraseAll<Adapter>);
    registerTimed("list/destroy/" + row, destroyFull<Adapter>);
    registerCounted("list/bytes/" + row, bytesPerElement<Adapter>);
}

[[maybe_unused]] const bool registered = [] {
    registerRow<StdListAdapter>("std::list");
    registerRow<PtrListAdapter>("GPtrList");
    return true;
}();

}  // namespace
}  // namespace orv::peers
