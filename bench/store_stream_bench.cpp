/*
 * Times writing label formats through GStoreStream into a GMemorySink, in text and binary mode,
 * next to a floor that copies the same kind of store. Both sides build their formats before the
 * loop and report items and bytes, so their rates compare directly. The floor first writes a real
 * store, cuts it into views at the record ends, then times only appending those views to a string.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/auto_label_format.h"
#include "bench/label_formats.h"
#include "orv/core/atom_ptr.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_stream.h"

namespace orv {
namespace {

// Label formats shaped like the shipped example: two short words and a handful of items.
std::vector<GAtomPtr> makeLabelFormats(std::int64_t count) {
    std::vector<GAtomPtr> formats;
    formats.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        GAtomPtr held = bench::makeLabelFormat(i);
        formats.push_back(std::move(held));
    }
    return formats;
}

void writeLabelFormats(benchmark::State& state, const char* mode) {
    const std::vector<GAtomPtr> formats = makeLabelFormats(state.range(0));
    // Bare pointers for the stream's interface; the formats vector holds the handles and must stay
    // alive while roots is in use.
    std::vector<GAtom*> roots;
    for (const GAtomPtr& format : formats) roots.push_back(format.get());
    GMemorySink sink;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Empties the sink so that each round writes one whole store and bytes holds the size of a
        // single write.
        sink.clear();
        GStoreStream stream(sink, mode);
        benchmark::DoNotOptimize(stream.write(roots));
        bytes = sink.bytes().size();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WriteLabelFormatsText(benchmark::State& state) {
    writeLabelFormats(state, "w");
}
void BM_WriteLabelFormatsBinary(benchmark::State& state) {
    writeLabelFormats(state, "wb");
}
// The floor of a write: the bytes of the same store copied record by record into a byte string
// that keeps its capacity between rounds, as the sink does. `recordEnd` closes each record.
void copyLabelFormatStore(benchmark::State& state, const char* mode, std::string_view recordEnd) {
    std::string store;
    {
        // The inner scope releases the formats, sink and stream before the timed loop; only the
        // copied bytes are kept.
        const std::vector<GAtomPtr> formats = makeLabelFormats(state.range(0));
        std::vector<GAtom*> roots;
        for (const GAtomPtr& format : formats) roots.push_back(format.get());
        GMemorySink sink;
        GStoreStream stream(sink, mode);
        stream.write(roots);
        store = sink.bytes();
    }
    std::vector<std::string_view> records;
    // The views point into store, so it must not change while records is in use. recordEnd must
    // not be empty, or the search would match at 0 forever without advancing.
    std::string_view rest = store;
    for (std::size_t at = rest.find(recordEnd); at != std::string_view::npos;
         at = rest.find(recordEnd)) {
        // Each view keeps its terminator. With ";\n" as the end, "a;\nb;\nc" gives "a;\n" and
        // "b;\n", and leaves "c" in rest. A terminator that occurs inside a record only makes
        // more, smaller pieces; the copied bytes stay the same.
        records.push_back(rest.substr(0, at + recordEnd.size()));
        rest.remove_prefix(at + recordEnd.size());
    }
    // Whatever follows the last terminator, possibly nothing, so the pieces add up to the whole
    // store and the byte count below holds.
    records.push_back(rest);
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const std::string_view record : records) out.append(record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store.size()));
}

void BM_WriteLabelFormatsTextFloor(benchmark::State& state) {
    copyLabelFormatStore(state, "w", ";\n");
}
void BM_WriteLabelFormatsBinaryFloor(benchmark::State& state) {
    copyLabelFormatStore(state, "wb", "END;");
}
BENCHMARK(BM_WriteLabelFormatsText)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLabelFormatsBinary)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLabelFormatsTextFloor)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLabelFormatsBinaryFloor)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
