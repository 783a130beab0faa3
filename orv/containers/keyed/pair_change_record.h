#pragma once

#include <cstdint>

#include "orv/containers/change_record.h"

namespace orv {

class GAtom;

/// One insertion or removal of a keyed container, as its observers and journal entries see it:
/// the change record with a key in front of each element. `Key` is the key's type: a 32-bit
/// integer for the hash table, an atom for the map. Observers receive it as the `void*`
/// argument of their notify lists.
template <class Key>
struct GPairChange {
    GChangeKind kind = GChangeKind::none;
    Key key{};
    GAtom* element = nullptr;
    std::int32_t argument = 0;
    GAtom* node = nullptr;
    Key referenceKey{};
    GAtom* referenceElement = nullptr;
    GAtom* referenceNode = nullptr;

    /// The record of the opposite change: "after" and "before" exchange, nothing else moves.
    GPairChange inverted() const noexcept {
        GPairChange result = *this;
        result.kind = invertedKind(kind);
        return result;
    }
    /// Whether a journal entry has anything to replay: a record without key has not.
    bool replays() const noexcept { return key != Key{}; }
    /// The reference node has gone: the record no longer names a position.
    void forgetReference() noexcept {
        if (referenceElement == nullptr) return;
        referenceKey = Key{};
        referenceElement = nullptr;
        referenceNode = nullptr;
        kind = kindWithoutReference(kind);
    }

    bool operator==(const GPairChange&) const = default;
};

/// The change record of the integer-keyed hash table.
using GPairChangeRecord = GPairChange<std::int32_t>;
/// The change record of the pointer map: key atoms in the key words, values in the element words.
using GMapChangeRecord = GPairChange<GAtom*>;

}  // namespace orv
