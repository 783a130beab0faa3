/*
 * Times the whole compiler on awkwardly shaped inputs at several sizes. HostileShapes registers
 * each pairing of shape and size, and the benchmark reads the pair back through range(0) and
 * range(1). It writes that input to a per-process scratch directory off the clock, compiles it
 * once and removes the directory.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/auto_label_compiler.h"
#include "tests/support/hostile_inputs.h"

namespace orv {
namespace {

// These values travel as integer benchmark arguments and appear in the results, from 0 for
// denseItems to 4 for quotes, so reordering them changes what a reported number means.
enum class Shape : std::int64_t { denseItems, longLiteral, manyLines, garbage, quotes };

std::string inputOf(Shape shape, std::size_t bytes) {
    switch (shape) {
        case Shape::denseItems:
            return testing::denseItemLine(bytes);
        case Shape::longLiteral:
            return testing::longLiteralLine(bytes);
        case Shape::manyLines:
            return testing::manyLines(bytes);
        case Shape::garbage:
            return testing::binaryGarbage(bytes);
        case Shape::quotes:
            return testing::quoteLine(bytes);
    }
    // Reached only by a value outside the enumerators, which HostileShapes never registers.
    return {};
}

// The whole compiler over `range(1)` megabytes of one shape of input. The time per byte
// (bytes_per_second) must not fall as the input grows from 1 to 100 megabytes.
void BM_CompileHostileInput(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-hostile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string input = (dir / "AutoLbl.dat").string();
    const std::string output = (dir / "AutoLabel.dat").string();
    // Binary megabytes: an argument of 10 becomes 10 << 20, or 10,485,760 bytes.
    const std::size_t bytes = static_cast<std::size_t>(state.range(1)) << 20;
    {
        std::ofstream out(input, std::ios::binary);
        out << inputOf(static_cast<Shape>(state.range(0)), bytes);
    }
    std::ofstream discard("/dev/null");
    for (auto _ : state) benchmark::DoNotOptimize(CompileAutoLabel(input, output, discard));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    std::filesystem::remove_all(dir);
}

void HostileShapes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"shape", "MB"});
    for (const Shape shape :
         {Shape::denseItems, Shape::longLiteral, Shape::manyLines, Shape::garbage, Shape::quotes})
        for (const std::int64_t megabytes : {1, 10, 100})
            benchmark->Args({static_cast<std::int64_t>(shape), megabytes});
}
BENCHMARK(BM_CompileHostileInput)
    ->Apply(HostileShapes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace orv
