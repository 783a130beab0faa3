#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/label_format_tokenizer.h"
#include "app/label_item.h"

namespace orv {
namespace {

// A line of the usual shape: literals, words, table numbers and stray punctuation.
constexpr const char* kTypicalFormat = "$Lot no.$ 12 Name 4 $Batch$ 10 3 - % Date 7";

// `copies` repetitions of the typical line, so the cost per byte shows over lengths.
std::string repeatedFormat(std::int64_t copies) {
    std::string format;
    for (std::int64_t i = 0; i < copies; ++i) format.append(kTypicalFormat).push_back(' ');
    return format;
}

void BM_ParseLabelFormat(benchmark::State& state) {
    const std::string format = repeatedFormat(state.range(0));
    std::size_t items = 0;
    for (auto _ : state) {
        TNLabelItemArray array;
        ParseLabelFormat(format, array);
        items = array.count();
        benchmark::DoNotOptimize(array.begin());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(format.size()));
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ParseLabelFormat)->RangeMultiplier(8)->Range(1, 512);

// The floor for the tokenizer: the same lines cut at each blank with memchr into a fresh list of
// views, the least any tokenizer has to do to find its words.
void BM_SplitLabelFormatFloor(benchmark::State& state) {
    const std::string format = repeatedFormat(state.range(0));
    std::size_t pieces = 0;
    for (auto _ : state) {
        std::vector<std::string_view> words;
        const char* at = format.data();
        const char* const end = at + format.size();
        while (at < end) {
            const void* found = std::memchr(at, ' ', static_cast<std::size_t>(end - at));
            const char* stop = found == nullptr ? end : static_cast<const char*>(found);
            if (stop != at) words.emplace_back(at, static_cast<std::size_t>(stop - at));
            at = stop + 1;
        }
        pieces = words.size();
        benchmark::DoNotOptimize(words.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(format.size()));
    state.counters["items"] = static_cast<double>(pieces);
}
BENCHMARK(BM_SplitLabelFormatFloor)->RangeMultiplier(8)->Range(1, 512);

// One long literal and one long word: the scans that take a prefix up to a byte set.
void BM_ParseLongTokens(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string format = "$" + std::string(length, 'x') + "$ " + std::string(length, 'y');
    for (auto _ : state) {
        TNLabelItemArray array;
        ParseLabelFormat(format, array);
        benchmark::DoNotOptimize(array.begin());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(format.size()));
}
BENCHMARK(BM_ParseLongTokens)->RangeMultiplier(16)->Range(16, 65536);

}  // namespace
}  // namespace orv
