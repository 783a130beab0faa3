#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "orv/containers/iterator.h"
#include "orv/containers/keyed/map_member.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace {

using orv::GAtom;
using orv::GAtomPtr;
using orv::GMode;
using orv::GPtrMap;

/// Atoms kept alive by pins for the whole benchmark, so the maps only count references.
std::vector<GAtomPtr> makeAtoms(std::int64_t count) {
    std::vector<GAtomPtr> atoms;
    atoms.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) atoms.emplace_back(new GAtom(), GMode::pin);
    return atoms;
}

/// Pairs key i → value (i + 1) mod n, so no rule refuses any of them.
void fill(GPtrMap& map, const std::vector<GAtomPtr>& atoms) {
    for (std::size_t i = 0; i < atoms.size(); ++i)
        map.insertElement(atoms[i].get(), atoms[(i + 1) % atoms.size()].get());
}

// Insertion with notification: three duplicate searches, a node, and both indices.
void BM_MapInsert(benchmark::State& state) {
    const auto atoms = makeAtoms(state.range(0));
    for (auto _ : state) {
        GAtomPtr map(new GPtrMap(), GMode::normal);
        fill(static_cast<GPtrMap&>(*map), atoms);
        benchmark::DoNotOptimize(map.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Looking a value up by key through a member, as the format classes do.
void BM_MemberFind(benchmark::State& state) {
    const auto atoms = makeAtoms(state.range(0));
    orv::GMapMember member;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        member.insertElement(atoms[i].get(), atoms[(i + 1) % atoms.size()].get());
    std::size_t next = 0;
    for (auto _ : state) {
        const orv::GIterator found = member.find(atoms[next].get());
        benchmark::DoNotOptimize(found.element());
        next = (next + 7919) % atoms.size();
    }
}

// Removing every pair by key, then by value, from a filled map: both indices lose a node each
// time.
void BM_MapRemove(benchmark::State& state) {
    const auto atoms = makeAtoms(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        GAtomPtr held(new GPtrMap(), GMode::normal);
        auto& map = static_cast<GPtrMap&>(*held);
        fill(map, atoms);
        state.ResumeTiming();
        for (std::size_t i = 0; i < atoms.size(); i += 2) map.removeKey(atoms[i].get());
        for (std::size_t i = 0; i < atoms.size(); i += 2) map.removeValue(atoms[i].get());
        benchmark::DoNotOptimize(map.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_MapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MemberFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MapRemove)->Arg(1000)->Arg(100000);
