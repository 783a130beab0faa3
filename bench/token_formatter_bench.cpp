/*
 * Measures how fast the text and binary token formatters turn doubles, floats, integers and
 * strings into bytes, next to the cost of merely copying those bytes. Each benchmark builds its
 * input first and hands it, with a small `put` lambda, to one of two loops. `formatAll` drives a
 * real formatter into a memory sink, while `copyTokens` replays tokens that `tokensOf` recorded
 * from the same formatter. The gap between a benchmark and its Floor partner is therefore the
 * price of formatting itself.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/binary_token_formatter.h"
#include "orv/store/memory_sink.h"
#include "orv/store/text_token_formatter.h"

namespace orv {
namespace {

constexpr std::size_t kValues = 4096;

// Magnitudes spread over every notation the text store uses: whole, fixed and exponent.
std::vector<double> mixedDoubles() {
    // The fixed seed gives a benchmark and its floor the same values, so their times can be
    // compared.
    std::mt19937_64 random(7);
    // Drawing the exponent rather than the value gives each power of ten an equal share; a uniform
    // draw up to 1e8 would almost never yield a small number.
    std::uniform_real_distribution<double> exponent(-8.0, 8.0);
    std::vector<double> values(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
        const double magnitude = std::pow(10.0, exponent(random));
        // Every fourth value loses its fraction: 316.2 becomes 316, and a magnitude below 1, such
        // as 0.001, becomes 0.
        values[i] = i % 4 == 0 ? std::trunc(magnitude) : magnitude;
    }
    return values;
}

std::vector<std::string> labelTexts() {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < kValues; ++i) {
        // One label in eight also carries a tab, quotes and a backslash, so index 8 has them and
        // index 9 is plain "Lot no. 9".
        texts.push_back("Lot no. " + std::to_string(i) + (i % 8 == 0 ? "\t\"quoted\"\\" : ""));
    }
    return texts;
}

// Runs `put` over the values, emptying the sink between rounds so memory stays flat.
template <typename Formatter, typename Values, typename Put>
void formatAll(benchmark::State& state, const Values& values, Put put) {
    GMemorySink sink;
    Formatter formatter;
    // The formatter is given the sink's address, so the sink is declared first and outlives it.
    formatter.setSink(&sink);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& value : values) put(formatter, value);
        // Must come before the size is read and the sink cleared; it sits inside the timed loop,
        // so its cost counts.
        formatter.deliver();
        bytes += sink.bytes().size();
        sink.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The bytes each `put` gives for each value on its own, made once outside the timed loop.
template <typename Formatter, typename Values, typename Put>
std::vector<std::string> tokensOf(const Values& values, Put put) {
    std::vector<std::string> tokens;
    GMemorySink sink;
    Formatter formatter;
    formatter.setSink(&sink);
    for (const auto& value : values) {
        // Clearing before each put keeps the previous value's bytes out of this token.
        sink.clear();
        put(formatter, value);
        formatter.deliver();
        tokens.push_back(sink.bytes());
    }
    return tokens;
}

// The floor of a formatter run: the same bytes, token by token, appended straight into a byte
// string that is emptied between rounds as the sink is.
template <typename Formatter, typename Values, typename Put>
void copyTokens(benchmark::State& state, const Values& values, Put put) {
    const std::vector<std::string> tokens = tokensOf<Formatter>(values, put);
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& token : tokens) out.append(token);
        // Makes the appended bytes count as used, so the compiler cannot drop the copying being
        // timed.
        benchmark::DoNotOptimize(out.data());
        bytes += out.size();
        out.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// These lambdas take the base type, so the same one serves both formatters.
const auto putDouble = [](GTokenFormatter& f, double v) { f.putDouble(v); };
const auto putLong = [](GTokenFormatter& f, std::int32_t v) { f.putLong(v); };
const auto putString = [](GTokenFormatter& f, const std::string& v) { f.putString(v); };

std::vector<std::int32_t> randomIntegers() {
    std::vector<std::int32_t> values(kValues);
    std::mt19937 random(11);
    // The generator yields unsigned 32-bit numbers; the cast wraps the upper half to negatives,
    // 4294967295 becoming -1.
    for (auto& v : values) v = static_cast<std::int32_t>(random());
    return values;
}

void textDoubles(benchmark::State& state) {
    formatAll<GTextTokenFormatter>(state, mixedDoubles(),
                                   [](GTokenFormatter& f, double v) { f.putDouble(v); });
}
BENCHMARK(textDoubles);

void textFloats(benchmark::State& state) {
    std::vector<float> values;
    // Narrowing happens here, before the timed loop, so the conversion is not measured.
    for (const double v : mixedDoubles()) values.push_back(static_cast<float>(v));
    formatAll<GTextTokenFormatter>(state, values,
                                   [](GTokenFormatter& f, float v) { f.putFloat(v); });
}
BENCHMARK(textFloats);

void textIntegers(benchmark::State& state) {
    formatAll<GTextTokenFormatter>(state, randomIntegers(), putLong);
}
BENCHMARK(textIntegers);

void textIntegersFloor(benchmark::State& state) {
    copyTokens<GTextTokenFormatter>(state, randomIntegers(), putLong);
}
BENCHMARK(textIntegersFloor);

void textStrings(benchmark::State& state) {
    formatAll<GTextTokenFormatter>(
        state, labelTexts(), [](GTokenFormatter& f, const std::string& v) { f.putString(v); });
}
BENCHMARK(textStrings);

void textStringsFloor(benchmark::State& state) {
    copyTokens<GTextTokenFormatter>(state, labelTexts(), putString);
}
BENCHMARK(textStringsFloor);

void textDoublesFloor(benchmark::State& state) {
    copyTokens<GTextTokenFormatter>(state, mixedDoubles(), putDouble);
}
BENCHMARK(textDoublesFloor);

void binaryDoubles(benchmark::State& state) {
    formatAll<GBinaryTokenFormatter>(state, mixedDoubles(),
                                     [](GTokenFormatter& f, double v) { f.putDouble(v); });
}
BENCHMARK(binaryDoubles);

// The template argument decides which formatter records the tokens, so the binary floor copies
// binary bytes, not the text ones.
void binaryDoublesFloor(benchmark::State& state) {
    copyTokens<GBinaryTokenFormatter>(state, mixedDoubles(), putDouble);
}
BENCHMARK(binaryDoublesFloor);

void binaryIntegers(benchmark::State& state) {
    formatAll<GBinaryTokenFormatter>(state, randomIntegers(), putLong);
}
BENCHMARK(binaryIntegers);

void binaryIntegersFloor(benchmark::State& state) {
    copyTokens<GBinaryTokenFormatter>(state, randomIntegers(), putLong);
}
BENCHMARK(binaryIntegersFloor);

void binaryStrings(benchmark::State& state) {
    formatAll<GBinaryTokenFormatter>(
        state, labelTexts(), [](GTokenFormatter& f, const std::string& v) { f.putString(v); });
}
BENCHMARK(binaryStrings);

void binaryStringsFloor(benchmark::State& state) {
    copyTokens<GBinaryTokenFormatter>(state, labelTexts(), putString);
}
BENCHMARK(binaryStringsFloor);

}  // namespace
}  // namespace orv
