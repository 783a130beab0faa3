#pragma once

#include <string>
#include <string_view>

#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "core/atom_ptr.h"
#include "core/database.h"

// For tests that link the compiler's library.
namespace orv::testing {

/// Adds one label format to `database`, as the compiler builds it from a line.
inline void addLabelFormat(GDatabase& database, std::string_view first, std::string_view second,
                           std::string_view label) {
    GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
    auto& format = static_cast<TNAutoLabelFormat&>(*held);
    format.setFirstWord(first);
    format.setSecondWord(second);
    ParseLabelFormat(std::string(label), format.items());
    database.add(held.get(), GInsertPosition::appendIfAbsent);
}

}  // namespace orv::testing
