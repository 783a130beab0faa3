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

/// Where a positional insertion puts the element.
enum class GInsertPosition : std::int32_t {
    /// At the end; a set leaves an element that is already there where it is.
    appendIfAbsent = 0,
    /// At the end; a set moves an element that is already there.
    atEnd = 1,
    atFront = 2,
    /// Just after the reference.
    after = 3,
    /// Just before the reference.
    before = 4,
    /// Before the node at an index; at the end when the index is the count.
    atIndex = 5,
};

/// Whether `code` names one of the positions above.
constexpr bool isKnownPosition(GInsertPosition where) noexcept {
    const auto code = static_cast<std::int32_t>(where);
    return code >= 0 && code <= 5;
}

/// Whether an insertion at `where` needs a reference node.
constexpr bool needsReference(GInsertPosition where) noexcept {
    return where == GInsertPosition::after || where == GInsertPosition::before;
}

/// The kind an insertion at `where` reports.
constexpr GChangeKind changeKindOf(GInsertPosition where) noexcept {
    switch (where) {
        case GInsertPosition::appendIfAbsent:
        case GInsertPosition::atEnd:
            return GChangeKind::atEnd;
        case GInsertPosition::atFront:
            return GChangeKind::atFront;
        case GInsertPosition::after:
            return GChangeKind::after;
        case GInsertPosition::before:
            return GChangeKind::before;
        case GInsertPosition::atIndex:
            return GChangeKind::atIndex;
    }
    return GChangeKind::none;
}

/// The kind of the opposite change: "after" and "before" exchange, the others stay.
constexpr GChangeKind invertedKind(GChangeKind kind) noexcept {
    if (kind == GChangeKind::after) return GChangeKind::before;
    if (kind == GChangeKind::before) return GChangeKind::after;
    return kind;
}

/// The kind a change keeps once its reference is gone: a position relative to the reference is
/// no longer known.
constexpr GChangeKind kindWithoutReference(GChangeKind kind) noexcept {
    if (kind == GChangeKind::after || kind == GChangeKind::before) return GChangeKind::unrecorded;
    return kind;
}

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
        result.kind = invertedKind(kind);
        return result;
    }

    /// Whether a journal entry has anything to replay: a record without element has not.
    bool replays() const noexcept { return element != nullptr; }
    /// The reference node has gone: the record no longer names a position.
    void forgetReference() noexcept {
        if (referenceElement == nullptr) return;
        referenceElement = nullptr;
        referenceNode = nullptr;
        kind = kindWithoutReference(kind);
    }

    bool operator==(const GChangeRecord&) const = default;
};

}  // namespace orv
