#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace orv::peers {

/// The label format's data as a plain struct, for the serialization libraries.
struct MirrorItem {
    std::uint8_t kind = 0;
    std::string text;
};

struct MirrorFormat {
    std::string firstWord;
    std::string secondWord;
    std::vector<MirrorItem> items;
};

using MirrorGraph = std::vector<std::shared_ptr<MirrorFormat>>;

template <class Archive>
void serialize(Archive& archive, MirrorItem& item) {
    archive(item.kind, item.text);
}

template <class Archive>
void serialize(Archive& archive, MirrorFormat& format) {
    archive(format.firstWord, format.secondWord, format.items);
}

/// `count` label formats shaped like the shipped example, and the same data as plain structs;
/// made once per count and kept for the whole run.
struct LabelFormatGraph {
    std::vector<GAtomPtr> formats;
    std::vector<GAtom*> roots;
    MirrorGraph mirror;
};

const LabelFormatGraph& labelFormatGraph(std::int64_t count);

}  // namespace orv::peers

// The other library finds its free functions here; kept apart so neither library sees the
// other's signature and picks it up as a second candidate.
namespace boost::serialization {

template <class Archive>
void serialize(Archive& archive, orv::peers::MirrorItem& item, const unsigned int) {
    archive& item.kind& item.text;
}

template <class Archive>
void serialize(Archive& archive, orv::peers::MirrorFormat& format, const unsigned int) {
    archive& format.firstWord& format.secondWord& format.items;
}

}  // namespace boost::serialization
