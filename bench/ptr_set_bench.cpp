/*
 * Measures GPtrSet and GPtrMultiset on their own, then both of them and GAvlTree against std::set.
 * The first group fills containers in the order the atoms were made, and tests membership and
 * iteration on a filled set. The second runs insert, find, erase and destroy in shuffled orders
 * through two adapters, Ours and Std, which offer the workload templates the same operations. The
 * atoms are made before the measured loop and outlive the containers, so neither their creation
 * nor their death is measured.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "orv/containers/iterator.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace {

using orv::GAtom;
using orv::GAtomPtr;
using orv::GMode;

/// Atoms kept alive by pins for the whole benchmark, so the containers only count references.
std::vector<GAtomPtr> makeElements(std::int64_t count) {
    std::vector<GAtomPtr> elements;
    elements.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) elements.emplace_back(new GAtom(), GMode::pin);
    return elements;
}

template <class Container>
void fill(Container& container, const std::vector<GAtomPtr>& elements) {
    for (const GAtomPtr& element : elements) container.insertElement(element.get());
}

// Insertion in iteration order: node creation, one AVL insertion and a list append each.
template <class Container>
void BM_Insert(benchmark::State& state) {
    const auto elements = makeElements(state.range(0));
    for (auto _ : state) {
        // A new container for each round, so insertion starts from empty every time. It is
        // released at the end of the iteration, which puts its teardown inside the measured time
        // too.
        GAtomPtr container(new Container(), GMode::normal);
        fill(static_cast<Container&>(*container), elements);
        benchmark::DoNotOptimize(container.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Membership tests by address against a filled set.
void BM_SetContains(benchmark::State& state) {
    const auto elements = makeElements(state.range(0));
    GAtomPtr set(new orv::GPtrSet(), GMode::normal);
    fill(static_cast<orv::GPtrSet&>(*set), elements);
    auto& container = static_cast<orv::GPtrSet&>(*set);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(container.contains(elements[next].get()));
        // The stride spreads the lookups instead of following insertion order. For 1,000 elements
        // the indices run 0, 919, 838 and so on; 7919 shares no factor with 1,000 or 100,000, so
        // each element is visited once before the sequence repeats. A new count should keep that
        // property.
        next = (next + 7919) % elements.size();
    }
}

// Walking the insertion order from the first node.
void BM_SetIterate(benchmark::State& state) {
    const auto elements = makeElements(state.range(0));
    GAtomPtr set(new orv::GPtrSet(), GMode::normal);
    auto& container = static_cast<orv::GPtrSet&>(*set);
    fill(container, elements);
    for (auto _ : state) {
        std::int64_t visited = 0;
        for (auto* node = container.first(); node != nullptr; node = node->next()) ++visited;
        // Keeps the count observable, so the compiler cannot drop the walk.
        benchmark::DoNotOptimize(visited);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same workloads side by side with the standard ordered set, on the same atoms in one
// shuffled order, so the ratios come from one run on one machine state.

/// The pinned atoms in a fixed shuffled order: a sorted address sequence would favour every
/// tree's rightmost path.
std::vector<GAtomPtr> shuffledElements(std::int64_t count) {
    auto elements = makeElements(count);
    // The constant seed permutes positions the same way for every subject and run. The addresses
    // still come from the allocator, so the resulting address order can differ between runs.
    std::shuffle(elements.begin(), elements.end(), std::mt19937(12345));
    return elements;
}

// Adapts one of the pointer containers to the operations the shuffled workloads call. The
// container is itself an atom held by a handle, so it is released through the handle rather than
// deleted. Container must provide insertElement, contains and removeElement.
template <class Container>
struct Ours {
    GAtomPtr handle{new Container(), GMode::normal};
    Container& get() { return static_cast<Container&>(*handle); }
    void insert(GAtom* element) { get().insertElement(element); }
    bool find(GAtom* element) { return get().contains(element); }
    void erase(GAtom* element) { get().removeElement(element); }
    // Leaves the handle without a container, so insert, find and erase must not be called
    // afterwards.
    void destroy() { handle.assign(nullptr); }
};

// The std::set counterpart of Ours. It stores bare addresses and takes no references, so the atoms
// have to be kept alive by the caller's vector.
struct Std {
    std::set<const GAtom*> set;
    void insert(GAtom* element) { set.insert(element); }
    bool find(GAtom* element) { return set.find(element) != set.end(); }
    void erase(GAtom* element) { set.erase(element); }
    // Swapping with a temporary frees the nodes when the temporary dies at the end of the
    // statement, so the whole cost falls inside this call.
    void destroy() { std::set<const GAtom*>().swap(set); }
};

template <class Subject>
void BM_ShuffledInsert(benchmark::State& state) {
    const auto elements = shuffledElements(state.range(0));
    for (auto _ : state) {
        Subject subject;
        for (const GAtomPtr& element : elements) subject.insert(element.get());
        state.PauseTiming();
        // Emptied while the clock is stopped. Otherwise the subject would be torn down at the
        // closing brace, inside the insertion time.
        subject.destroy();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Subject>
void BM_ShuffledFind(benchmark::State& state) {
    const auto elements = shuffledElements(state.range(0));
    Subject subject;
    for (const GAtomPtr& element : elements) subject.insert(element.get());
    std::vector<GAtom*> order;
    for (const GAtomPtr& element : elements) order.push_back(element.get());
    // A second seed gives a lookup order unrelated to the insertion order, so searches do not
    // simply follow the sequence in which the nodes were created.
    std::shuffle(order.begin(), order.end(), std::mt19937(54321));
    for (auto _ : state) {
        // One iteration looks up every element, which is why the item count multiplies by the
        // range. BM_SetContains does a single lookup per iteration instead.
        for (GAtom* element : order) benchmark::DoNotOptimize(subject.find(element));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Subject>
void BM_ShuffledErase(benchmark::State& state) {
    const auto elements = shuffledElements(state.range(0));
    std::vector<GAtom*> order;
    for (const GAtomPtr& element : elements) order.push_back(element.get());
    std::shuffle(order.begin(), order.end(), std::mt19937(54321));
    for (auto _ : state) {
        state.PauseTiming();
        // The erasing loop empties the subject, so each iteration needs a new one, filled while
        // the clock is stopped.
        Subject subject;
        for (const GAtomPtr& element : elements) subject.insert(element.get());
        state.ResumeTiming();
        for (GAtom* element : order) subject.erase(element);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Subject>
void BM_ShuffledDestroy(benchmark::State& state) {
    const auto elements = shuffledElements(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Subject subject;
        for (const GAtomPtr& element : elements) subject.insert(element.get());
        state.ResumeTiming();
        // Only this call is meant to carry the cost; the destructor that follows finds the subject
        // already emptied.
        subject.destroy();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Registers one workload for four subjects at two sizes, eight rows in all. The last line has no
// semicolon because the line that uses the macro supplies it. A subject added here joins all four
// workloads.
#define ORV_SIDE_BY_SIDE(workload)                                                    \
    BENCHMARK_TEMPLATE(workload, Std)->Arg(100000)->Arg(1000000);                     \
    BENCHMARK_TEMPLATE(workload, Ours<orv::GPtrSet>)->Arg(100000)->Arg(1000000);      \
    BENCHMARK_TEMPLATE(workload, Ours<orv::GPtrMultiset>)->Arg(100000)->Arg(1000000); \
    BENCHMARK_TEMPLATE(workload, Ours<orv::GAvlTree>)->Arg(100000)->Arg(1000000)

ORV_SIDE_BY_SIDE(BM_ShuffledInsert);
ORV_SIDE_BY_SIDE(BM_ShuffledFind);
ORV_SIDE_BY_SIDE(BM_ShuffledErase);
ORV_SIDE_BY_SIDE(BM_ShuffledDestroy);

BENCHMARK_TEMPLATE(BM_Insert, orv::GPtrSet)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Insert, orv::GPtrMultiset)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SetContains)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SetIterate)->Arg(1000)->Arg(100000);

}  // namespace
