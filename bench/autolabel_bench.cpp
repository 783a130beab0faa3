/*
 * Times one full compile of a generated label file. The input is written to a per-process scratch
 * directory before the timed loop and removed after it, so only the compile call is measured.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/auto_label_compiler.h"

namespace orv {
namespace {

// The whole compiler over a generated input of `range(0)` lines, into a scratch directory.
void BM_CompileGeneratedInput(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string input = (dir / "AutoLbl.dat").string();
    const std::string output = (dir / "AutoLabel.dat").string();
    std::int64_t inputBytes = 0;
    {
        std::ofstream out(input, std::ios::binary);
        for (std::int64_t i = 0; i < state.range(0); ++i)
            out << "LBL" << i << " A4 \"$Lot no.$ 4 Name 10 Date\"\r\n";
        // Read while the stream is still open, as the byte count behind the throughput figure. The
        // closing brace then flushes and closes the file, which has to happen before the compiler
        // reads it.
        inputBytes = static_cast<std::int64_t>(out.tellp());
    }
    std::ofstream discard("/dev/null");
    for (auto _ : state) benchmark::DoNotOptimize(CompileAutoLabel(input, output, discard));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * inputBytes);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CompileGeneratedInput)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orv
