/*
 * Times reading a store of label formats back from memory. labelFormatStore fills a database,
 * writes it to a sink and returns the bytes, which each benchmark prepares once before its loop.
 * The same input then serves a whole read, a load and a teardown timed apart, and a scan that only
 * walks the tokens. The mode string passed down from the registered functions selects the text or
 * binary form.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/auto_label_format.h"
#include "bench/label_formats.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/database/database.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_scanner.h"
#include "orv/store/store_stream.h"

namespace orv {
namespace {

// A store of label formats shaped like the shipped example, as the compiler writes it.
std::string labelFormatStore(std::int64_t count, const char* mode) {
    GDatabase database;
    for (std::int64_t i = 0; i < count; ++i) {
        GAtomPtr held = bench::makeLabelFormat(i);
        database.add(held.get(), GInsertPosition::atEnd);
    }
    GMemorySink sink;
    GStoreStream stream(sink, mode);
    stream.write(database);
    return sink.bytes();
}

// A whole read: every record made, filled and handed to a fresh database.
void readLabelFormats(benchmark::State& state, const char* mode) {
    const std::string store = labelFormatStore(state.range(0), mode);
    for (auto _ : state) {
        // Local to the iteration, so destroying the filled database counts in this row as well.
        // loadThenTearDown is the one that separates the two costs.
        GDatabase database;
        GStoreReader(store).read(database);
        benchmark::DoNotOptimize(database.members().count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store.size()));
}

// A read and the teardown of the database it filled, timed apart: `teardown` chooses which of
// the two the benchmark reports; `fullProtocol` forces every close and death through the full
// protocol, for comparison.
void loadThenTearDown(benchmark::State& state, const char* mode, bool teardown, bool fullProtocol) {
    const std::string store = labelFormatStore(state.range(0), mode);
    // The setting is not tied to a single database, so it is put back to false after the loop;
    // otherwise benchmarks that run later would inherit it.
    detail::forceFullTeardown(fullProtocol);
    for (auto _ : state) {
        const auto loadStart = std::chrono::steady_clock::now();
        // Held by pointer so that reset() can end its life at a chosen moment between two clock
        // readings.
        auto database = std::make_unique<GDatabase>();
        // The reader is a temporary, so its own destruction belongs to the load and not to the
        // teardown.
        GStoreReader(store).read(*database);
        benchmark::DoNotOptimize(database->members().count());
        const auto teardownStart = std::chrono::steady_clock::now();
        database.reset();
        const auto end = std::chrono::steady_clock::now();
        // Both phases run in every iteration and one is reported. If the load ends at 80 ms and
        // the teardown at 100 ms, the result is 20 ms with teardown set and 80 ms without.
        const auto timed = teardown ? end - teardownStart : teardownStart - loadStart;
        // The library expects seconds here, and uses the value only for benchmarks registered with
        // UseManualTime, so each caller of this function needs that option.
        state.SetIterationTime(std::chrono::duration<double>(timed).count());
    }
    detail::forceFullTeardown(false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadLabelFormatsBinary(benchmark::State& state) {
    loadThenTearDown(state, "wb", false, false);
}
void BM_TearDownLabelFormatsBinary(benchmark::State& state) {
    loadThenTearDown(state, "wb", true, false);
}
// Same store and same timed phase as BM_TearDownLabelFormatsBinary. Only the last flag differs, so
// the gap between the two rows shows what the full protocol costs.
void BM_TearDownLabelFormatsBinaryFullProtocol(benchmark::State& state) {
    loadThenTearDown(state, "wb", true, true);
}

// The floor of a read: only the tokens of the same store.
void scanLabelFormats(benchmark::State& state, const char* mode) {
    const std::string store = labelFormatStore(state.range(0), mode);
    for (auto _ : state) {
        // A scanner is consumed by its walk, so each iteration starts a new one at the beginning
        // of the store. The closing endOfInput token is not counted.
        GStoreScanner scanner(store);
        std::uint64_t tokens = 0;
        while (scanner.next().kind != GStoreTokenKind::endOfInput) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store.size()));
}

void BM_ReadLabelFormatsText(benchmark::State& state) {
    readLabelFormats(state, "w");
}
void BM_ReadLabelFormatsBinary(benchmark::State& state) {
    readLabelFormats(state, "wb");
}
void BM_ScanLabelFormatsText(benchmark::State& state) {
    scanLabelFormats(state, "w");
}
void BM_ScanLabelFormatsBinary(benchmark::State& state) {
    scanLabelFormats(state, "wb");
}

BENCHMARK(BM_ReadLabelFormatsText)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLabelFormatsBinary)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
// Manual time is required here and in the two teardown rows: without it the library would report
// load and teardown together.
BENCHMARK(BM_LoadLabelFormatsBinary)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TearDownLabelFormatsBinary)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TearDownLabelFormatsBinaryFullProtocol)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLabelFormatsText)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLabelFormatsBinary)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
