#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/journal/group_copy.h"
#include "orv/journal/value_journal.h"

namespace orv {
namespace {

GAtomPtr makeLabelFormat(std::int64_t i) {
    GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
    auto& format = static_cast<TNAutoLabelFormat&>(*held);
    format.setFirstWord("LBL" + std::to_string(i));
    format.setSecondWord(i % 2 == 0 ? "A4" : "A5");
    ParseLabelFormat("$Lot no.$ 4 Name 10 Date", format.items());
    return held;
}

// One journal copying a label format into the same target again and again: the buffer has
// adapted after the first copies and is not reallocated any more.
void BM_CopyStateOfALabelFormat(benchmark::State& state) {
    GAtomPtr from = makeLabelFormat(1);
    GAtomPtr to(new TNAutoLabelFormat(), GMode::normal);
    GValueJournal journal;
    for (auto _ : state) journal.copyState(*from, *to);
    state.SetItemsProcessed(state.iterations());
    state.counters["reallocations"] = journal.buffer().reallocationCount();
}
BENCHMARK(BM_CopyStateOfALabelFormat);

// A group of label formats copied as a whole, each with its items; the copies die with the
// array that holds them.
void BM_CopyGroupOfLabelFormats(benchmark::State& state) {
    std::vector<GAtomPtr> formats;
    GAtomPtr set(new GPtrSet(GMode::normal), GMode::normal);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        formats.push_back(makeLabelFormat(i));
        static_cast<GPtrSet&>(*set).insertElement(formats.back().get());
    }
    for (auto _ : state) {
        GHandleArray copies(0, GMode::normal);
        copyGroup(static_cast<GPtrSet&>(*set), copies);
        benchmark::DoNotOptimize(copies.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyGroupOfLabelFormats)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
