/*
 * Builds label formats together with plain-struct copies of their data and caches both per count.
 * The raw pointers in `roots` refer to atoms held by `formats`, so the two must be kept together.
 */
#include "bench/peers/label_format_mirror.h"

#include <map>

#include "app/auto_label_format.h"
#include "app/label_item.h"
#include "bench/label_formats.h"

namespace orv::peers {

const LabelFormatGraph& labelFormatGraph(std::int64_t count) {
    // A std::map keeps its nodes in place, so references returned earlier survive when another
    // count is added.
    static std::map<std::int64_t, LabelFormatGraph> made;
    LabelFormatGraph& built = made[count];
    if (!built.roots.empty()) return built;
    built.formats.reserve(static_cast<std::size_t>(count));
    built.mirror.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        GAtomPtr held = bench::makeLabelFormat(i);
        const auto& format = static_cast<const TNAutoLabelFormat&>(*held);
        auto mirror = std::make_shared<MirrorFormat>();
        mirror->firstWord = format.firstWord();
        mirror->secondWord = format.secondWord();
        for (const TNLabelItem& item : format.items())
            mirror->items.push_back({item.kind, item.text});
        // Read before the move below, which may leave `held` empty.
        built.roots.push_back(held.get());
        built.formats.push_back(std::move(held));
        built.mirror.push_back(std::move(mirror));
    }
    return built;
}

}  // namespace orv::peers
