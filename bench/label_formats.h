#pragma once

#include <cstdint>
#include <string>

#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "orv/core/atom_ptr.h"

namespace orv::bench {

/// Label format `i` of the benchmarks' inputs, shaped like the shipped example: two short
/// words and five items. Every benchmark that writes or reads label formats makes them here,
/// so that they all measure the same records.
inline GAtomPtr makeLabelFormat(std::int64_t i) {
    GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
    auto& format = static_cast<TNAutoLabelFormat&>(*held);
    format.setFirstWord("LBL" + std::to_string(i));
    format.setSecondWord(i % 2 == 0 ? "A4" : "A5");
    ParseLabelFormat("$Lot no.$ 4 Name 10 Date", format.items());
    return held;
}

}  // namespace orv::bench
