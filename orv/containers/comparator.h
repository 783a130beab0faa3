#pragma once

#include <concepts>
#include <cstdint>
#include <memory>

#include "orv/base/detail/never_destroyed.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GAtom;

/// -1, 0 or +1 as `a` lies below, at or above `b` in memory. Compares the full pointers; a
/// difference of two addresses would overflow or be cut short.
std::int32_t compareAddresses(const GAtom* a, const GAtom* b) noexcept;

/// Orders two elements (atom references) of a container.
///
/// Results are negative when `a` orders before `b`, zero when they are equal and positive when
/// `a` orders after `b`. Containers keep comparators for their whole life and hand out clones,
/// so an implementation holds no per-call state.
class GComparator {
public:
    virtual ~GComparator() = default;

    /// The order of `a` and `b`; forwards to `compareValues`.
    virtual std::int32_t compare(const GAtom* a, const GAtom* b) const;
    /// A new comparator of the same class that orders alike.
    virtual std::unique_ptr<GComparator> clone() const = 0;

protected:
    constexpr GComparator() noexcept = default;
    constexpr GComparator(const GComparator&) noexcept = default;
    GComparator& operator=(const GComparator&) = delete;

    virtual std::int32_t compareValues(const GAtom* a, const GAtom* b) const = 0;
};

/// Orders elements by address; the default element order of every container.
class GElementComparator final : public GComparator {
public:
    constexpr GElementComparator() noexcept = default;

    std::unique_ptr<GComparator> clone() const override;

protected:
    std::int32_t compareValues(const GAtom* a, const GAtom* b) const override;
};

/// A container's own copy of a caller's comparator, or address order when none is given.
std::unique_ptr<GComparator> cloneOrAddressOrder(const GComparator* comparator);

namespace detail {
inline const GAtom* elementAddress(const GAtom* element) noexcept {
    return element;
}
inline const GAtom* elementAddress(const GAtomPtr& element) noexcept {
    return element.get();
}
}  // namespace detail

/// A container node that names one element through `element()`, as a handle or as a pointer.
template <class Node>
concept GElementNode = requires(const Node& node) {
    { detail::elementAddress(node.element()) } -> std::same_as<const GAtom*>;
};

/// The element a node names (null when it names none).
template <GElementNode Node>
const GAtom* elementOf(const Node& node) noexcept {
    return detail::elementAddress(node.element());
}

/// Orders two nodes of one container index: what insertion, re-sort and the relations between
/// two containers compare. Same contract as `GComparator`, over nodes of type `Node`.
template <class Node>
class GNodeOrder {
public:
    virtual ~GNodeOrder() = default;

    /// The order of `a` and `b`; forwards to `compareValues`.
    virtual std::int32_t compare(const Node& a, const Node& b) const { return compareValues(a, b); }
    /// A new node order of the same class that orders alike.
    virtual std::unique_ptr<GNodeOrder> clone() const = 0;

protected:
    constexpr GNodeOrder() noexcept = default;
    constexpr GNodeOrder(const GNodeOrder&) noexcept = default;
    GNodeOrder& operator=(const GNodeOrder&) = delete;

    virtual std::int32_t compareValues(const Node& a, const Node& b) const = 0;
};

/// Orders nodes by the addresses of their elements. Every tree shares `instance()`.
template <GElementNode Node>
class GNodeComparator final : public GNodeOrder<Node> {
public:
    constexpr GNodeComparator() noexcept = default;

    /// The shared instance; never destroyed, so it serves static destructors too.
    static const GNodeComparator& instance() noexcept {
        static constinit detail::NeverDestroyed<GNodeComparator> shared;
        return shared.get();
    }

    std::unique_ptr<GNodeOrder<Node>> clone() const override {
        return std::make_unique<GNodeComparator>(*this);
    }

protected:
    std::int32_t compareValues(const Node& a, const Node& b) const override {
        return compareAddresses(elementOf(a), elementOf(b));
    }
};

}  // namespace orv
