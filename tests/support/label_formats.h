#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "app/auto_label_compiler.h"
#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "tests/support/scratch_dir.h"

// For tests that link the compiler's library.
namespace orv::testing {

/// Adds one label format to `database`, as the compiler builds it from a line.
inline void addLabelFormat(GDatabase& database, std::string_view first, std::string_view second,
                           std::string_view label) {
    GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
    auto& format = static_cast<TNAutoLabelFormat&>(*held);
    format.setFirstWord(first);
    format.setSecondWord(second);
    ParseLabelFormat(label, format.items());
    database.add(held.get(), GInsertPosition::appendIfAbsent);
}

/// A label list of `lines` lines, each ended by a carriage return and line feed, the same for
/// the same `seed`: mostly label formats (two words and a label string of texts, fields and
/// numbers), with a blank or one-word line now and then that the compiler skips.
inline std::string generateLabelList(std::size_t lines, std::uint32_t seed = 1) {
    static constexpr std::string_view kSizes[] = {"A4", "A5", "A6", "A7", "LETTER", "XL"};
    static constexpr std::string_view kLabels[] = {
        "\"$Lot no.$ 4 Name\"",           "\"10 Date\"", "\"3 Name\"", "Name 4 Price",
        "\"$Batch$ 12 Expiry 2 Weight\"", "\"\"",        "\"7\"",      "\"$Ref$ Line 5\" tail"};
    std::mt19937 random(seed);
    std::string list;
    for (std::size_t line = 0; line < lines; ++line) {
        const std::uint32_t pick = random();
        if (pick % 17 == 0) {
            list += pick % 2 == 0 ? "\r\n" : "NOTE\r\n";
            continue;
        }
        list += "LBL" + std::to_string(line) + " ";
        list += kSizes[pick % std::size(kSizes)];
        list += " ";
        list += kLabels[(pick / 8) % std::size(kLabels)];
        list += "\r\n";
    }
    return list;
}

/// What a compile of a list in a scratch directory gave.
struct CompiledList {
    int exitCode = -1;
    std::string diagnostics;
    /// The store file as written; none when the compile left no store.
    std::optional<std::string> store;
};

/// Compiles `list` as the file "AutoLbl.dat" of a scratch directory into a text or binary store.
inline CompiledList compileList(const std::string& list, bool binary) {
    const ScratchDir dir;
    dir.write("AutoLbl.dat", list);
    TNCompileOptions options;
    options.inputPath = (dir / "AutoLbl.dat").string();
    options.outputPath = (dir / "AutoLabel.dat").string();
    options.binary = binary;
    std::ostringstream diagnostics;
    CompiledList compiled;
    compiled.exitCode = CompileAutoLabel(options, diagnostics);
    compiled.diagnostics = diagnostics.str();
    if (dir.exists("AutoLabel.dat")) compiled.store = dir.read("AutoLabel.dat");
    return compiled;
}

/// The store the compiler writes for `list`, text or binary, as the file holds it.
inline std::string compiledStoreOf(const std::string& list, bool binary) {
    CompiledList compiled = compileList(list, binary);
    if (compiled.exitCode != 0) ADD_FAILURE() << compiled.diagnostics;
    return std::move(compiled.store).value_or("");
}

}  // namespace orv::testing
