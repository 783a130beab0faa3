#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "containers/iterator.h"
#include "containers/ptr_multiset.h"
#include "containers/ptr_set.h"
#include "core/atom.h"
#include "core/atom_ptr.h"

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
        benchmark::DoNotOptimize(visited);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_TEMPLATE(BM_Insert, orv::GPtrSet)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Insert, orv::GPtrMultiset)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SetContains)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SetIterate)->Arg(1000)->Arg(100000);

}  // namespace
