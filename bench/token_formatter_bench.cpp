#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/binary_token_formatter.h"
#include "store/memory_sink.h"
#include "store/text_token_formatter.h"

namespace orv {
namespace {

constexpr std::size_t kValues = 4096;

// Magnitudes spread over every notation the text store uses: whole, fixed and exponent.
std::vector<double> mixedDoubles() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-8.0, 8.0);
    std::vector<double> values(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
        const double magnitude = std::pow(10.0, exponent(random));
        values[i] = i % 4 == 0 ? std::trunc(magnitude) : magnitude;
    }
    return values;
}

std::vector<std::string> labelTexts() {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < kValues; ++i) {
        texts.push_back("Lot no. " + std::to_string(i) + (i % 8 == 0 ? "\t\"quoted\"\\" : ""));
    }
    return texts;
}

// Runs `put` over the values, emptying the sink between rounds so memory stays flat.
template <typename Formatter, typename Values, typename Put>
void formatAll(benchmark::State& state, const Values& values, Put put) {
    GMemorySink sink;
    Formatter formatter;
    formatter.setSink(&sink);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& value : values) put(formatter, value);
        bytes += sink.bytes().size();
        sink.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void textDoubles(benchmark::State& state) {
    formatAll<GTextTokenFormatter>(state, mixedDoubles(),
                                   [](GTokenFormatter& f, double v) { f.putDouble(v); });
}
BENCHMARK(textDoubles);

void textFloats(benchmark::State& state) {
    std::vector<float> values;
    for (const double v : mixedDoubles()) values.push_back(static_cast<float>(v));
    formatAll<GTextTokenFormatter>(state, values,
                                   [](GTokenFormatter& f, float v) { f.putFloat(v); });
}
BENCHMARK(textFloats);

void textIntegers(benchmark::State& state) {
    std::vector<std::int32_t> values(kValues);
    std::mt19937 random(11);
    for (auto& v : values) v = static_cast<std::int32_t>(random());
    formatAll<GTextTokenFormatter>(state, values,
                                   [](GTokenFormatter& f, std::int32_t v) { f.putLong(v); });
}
BENCHMARK(textIntegers);

void textStrings(benchmark::State& state) {
    formatAll<GTextTokenFormatter>(
        state, labelTexts(), [](GTokenFormatter& f, const std::string& v) { f.putString(v); });
}
BENCHMARK(textStrings);

void binaryDoubles(benchmark::State& state) {
    formatAll<GBinaryTokenFormatter>(state, mixedDoubles(),
                                     [](GTokenFormatter& f, double v) { f.putDouble(v); });
}
BENCHMARK(binaryDoubles);

void binaryStrings(benchmark::State& state) {
    formatAll<GBinaryTokenFormatter>(
        state, labelTexts(), [](GTokenFormatter& f, const std::string& v) { f.putString(v); });
}
BENCHMARK(binaryStrings);

}  // namespace
}  // namespace orv
