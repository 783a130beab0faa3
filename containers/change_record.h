#pragma once

#include <cstdint>

namespace orv {

class GAtom;

/// Where an insertion went or where a removed element was, as the containers report it.
enum class GChangeKind : std::int32_t {
    none = 0,
    /// Inserted at the end (no successor); on removal, the element was last.
    atEnd = 1,
    /// Inserted at the front (no predecessor); on removal, the element was first.
    atFront = 2,
    /// Inserted after the reference, its predecessor.
    after = 3,
    /// Inserted before the reference; on removal, the element followed the reference.
    before = 4,
    /// Inserted at an index (the argument).
    atIndex = 5,
    /// The position was not recorded, or its reference has gone.
    unrecorded = 6,
};

/// One insertion or removal of a container, as its observers and journal entries see it.
/// Observers receive it as the `void*` argument of their notify lists.
struct GChangeRecord {
    GChangeKind kind = GChangeKind::none;
    GAtom* element = nullptr;
    std::int32_t argument = 0;
    GAtom* node = nullptr;
    GAtom* referenceElement = nullptr;
    GAtom* referenceNode = nullptr;

    /// The record of the opposite change: "after" and "before" exchange, nothing else moves.
    GChangeRecord inverted() const noexcept {
        GChangeRecord result = *this;
        if (kind == GChangeKind::after) result.kind = GChangeKind::before;
        if (kind == GChangeKind::before) result.kind = GChangeKind::after;
        return result;
    }

    bool operator==(const GChangeRecord&) const = default;
};

}  // namespace orv
