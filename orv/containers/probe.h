#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/comparator.h"

namespace orv {

class GAtom;

/// Steers a search down a container index: for a node, negative when the sought items lie left
/// of it, zero when it matches, positive when they lie right. Probes are made on the stack for
/// one call.
template <class Node>
class GProbe {
public:
    virtual ~GProbe() = default;

    /// Where the sought items lie relative to `node`; forwards to `probe`.
    virtual std::int32_t apply(const Node& node) const { return probe(node); }
    /// A new probe of the same class that answers alike.
    virtual std::unique_ptr<GProbe> clone() const = 0;

protected:
    constexpr GProbe() noexcept = default;
    constexpr GProbe(const GProbe&) noexcept = default;
    GProbe& operator=(const GProbe&) = delete;

    virtual std::int32_t probe(const Node& node) const = 0;
};

/// A caller's search over elements rather than nodes; `GElementProbeAdapter` lets a container
/// run it over its nodes. Same contract as `GProbe`.
class GElementProbe {
public:
    virtual ~GElementProbe() = default;

    /// Where the sought items lie relative to `element`; forwards to `probe`.
    virtual std::int32_t apply(const GAtom* element) const;
    /// A new probe of the same class that answers alike.
    virtual std::unique_ptr<GElementProbe> clone() const = 0;

protected:
    constexpr GElementProbe() noexcept = default;
    constexpr GElementProbe(const GElementProbe&) noexcept = default;
    GElementProbe& operator=(const GElementProbe&) = delete;

    virtual std::int32_t probe(const GAtom* element) const = 0;
};

/// Looks for a key element: probe(node) = comparator.compare(key, node's element). Holds the
/// comparator by reference; it must outlive the probe and its clones.
template <GElementNode Node>
class GKeyProbe final : public GProbe<Node> {
public:
    GKeyProbe(const GComparator& comparator, const GAtom* key) noexcept
        : comparator_(comparator), key_(key) {}

    std::unique_ptr<GProbe<Node>> clone() const override {
        return std::make_unique<GKeyProbe>(*this);
    }

    const GComparator& comparator() const noexcept { return comparator_; }
    const GAtom* key() const noexcept { return key_; }

protected:
    std::int32_t probe(const Node& node) const override {
        return comparator_.compare(key_, elementOf(node));
    }

private:
    const GComparator& comparator_;
    const GAtom* key_;
};

/// Runs a caller's element probe over nodes: probe(node) = elementProbe.apply(node's element).
/// Holds the element probe by reference; it must outlive the adapter and its clones.
template <GElementNode Node>
class GElementProbeAdapter final : public GProbe<Node> {
public:
    explicit GElementProbeAdapter(const GElementProbe& elementProbe) noexcept
        : elementProbe_(elementProbe) {}

    std::unique_ptr<GProbe<Node>> clone() const override {
        return std::make_unique<GElementProbeAdapter>(*this);
    }

    const GElementProbe& elementProbe() const noexcept { return elementProbe_; }

protected:
    std::int32_t probe(const Node& node) const override {
        return elementProbe_.apply(elementOf(node));
    }

private:
    const GElementProbe& elementProbe_;
};

}  // namespace orv
