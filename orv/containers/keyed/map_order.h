/*
 * Defines how a map's nodes are sorted in its two indices and how a lookup steers through them.
 * Orders compare two nodes, probes compare a sought atom or pair with one node, and both call the
 * same comparators. A probe finds its target only in an index whose order agrees with it, so a
 * change to an order has to be made in the matching probe as well. Comparators are held by
 * reference and must outlive every order, probe and clone.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/comparator.h"
#include "orv/containers/keyed/ptr_map_node.h"
#include "orv/containers/probe.h"

namespace orv {

/// The key index's order: by key with the key comparator, then by value with the value
/// comparator. Refers to the map's comparators; never owns them.
class GMapPairOrder final : public GNodeOrder<GPtrMapNode> {
public:
    GMapPairOrder(const GComparator& keyComparator, const GComparator& valueComparator) noexcept
        : keyComparator_(keyComparator), valueComparator_(valueComparator) {}
    // The copy refers to the same comparators, so cloning does not extend their lifetime.
    std::unique_ptr<GNodeOrder<GPtrMapNode>> clone() const override {
        return std::make_unique<GMapPairOrder>(*this);
    }

protected:
    std::int32_t compareValues(const GPtrMapNode& a, const GPtrMapNode& b) const override {
        // Values count only between equal keys. If K1 sorts before K2 and V1 before V2, the order
        // is (K1, V1), (K1, V2), (K2, V1), which keeps the pairs of one key together.
        if (const std::int32_t byKey = keyComparator_.compare(a.key().get(), b.key().get());
            byKey != 0)
            return byKey;
        return valueComparator_.compare(a.value().get(), b.value().get());
    }

private:
    const GComparator& keyComparator_;
    const GComparator& valueComparator_;
};

/// The value index's order: the value comparator on the values.
class GMapValueOrder final : public GNodeOrder<GPtrMapNode> {
public:
    explicit GMapValueOrder(const GComparator& valueComparator) noexcept
        : valueComparator_(valueComparator) {}
    std::unique_ptr<GNodeOrder<GPtrMapNode>> clone() const override {
        return std::make_unique<GMapValueOrder>(*this);
    }

protected:
    // Pairs with different keys but equal values compare as 0; whether both may stand in the index
    // is decided by the duplicate rule at insertion.
    std::int32_t compareValues(const GPtrMapNode& a, const GPtrMapNode& b) const override {
        return valueComparator_.compare(a.value().get(), b.value().get());
    }

private:
    const GComparator& valueComparator_;
};

/// Looks for a key in the key index.
class GMapKeyProbe final : public GProbe<GPtrMapNode> {
public:
    GMapKeyProbe(const GComparator& keyComparator, const GAtom* key) noexcept
        : keyComparator_(keyComparator), key_(key) {}
    std::unique_ptr<GProbe<GPtrMapNode>> clone() const override {
        return std::make_unique<GMapKeyProbe>(*this);
    }

protected:
    std::int32_t probe(const GPtrMapNode& node) const override {
        // The sought key is the left argument, so a negative result means it sorts before the
        // node. Swapping the arguments would send the search the wrong way. Every pair with an
        // equal key gives 0, whatever its value, so one probe matches the whole run.
        return keyComparator_.compare(key_, node.key().get());
    }

private:
    const GComparator& keyComparator_;
    // A bare pointer that does not hold the atom, so the caller keeps the key alive while the
    // probe is in use.
    const GAtom* key_;
};

/// Looks for a value in the value index.
class GMapValueProbe final : public GProbe<GPtrMapNode> {
public:
    GMapValueProbe(const GComparator& valueComparator, const GAtom* value) noexcept
        : valueComparator_(valueComparator), value_(value) {}
    std::unique_ptr<GProbe<GPtrMapNode>> clone() const override {
        return std::make_unique<GMapValueProbe>(*this);
    }

protected:
    std::int32_t probe(const GPtrMapNode& node) const override {
        // Ignores the key, so it suits the value index alone: in the key index equal values can
        // lie far apart.
        return valueComparator_.compare(value_, node.value().get());
    }

private:
    const GComparator& valueComparator_;
    const GAtom* value_;
};

/// Looks for a whole pair in the key index.
class GMapPairProbe final : public GProbe<GPtrMapNode> {
public:
    GMapPairProbe(const GComparator& keyComparator, const GComparator& valueComparator,
                  const GAtom* key, const GAtom* value) noexcept
        : keyComparator_(keyComparator),
          valueComparator_(valueComparator),
          key_(key),
          value_(value) {}
    std::unique_ptr<GProbe<GPtrMapNode>> clone() const override {
        return std::make_unique<GMapPairProbe>(*this);
    }

protected:
    std::int32_t probe(const GPtrMapNode& node) const override {
        // Mirrors GMapPairOrder step by step. Looking for (K1, V2) at a node (K1, V1), the keys
        // tie and the values decide; at (K2, V1) the key alone does.
        if (const std::int32_t byKey = keyComparator_.compare(key_, node.key().get()); byKey != 0)
            return byKey;
        return valueComparator_.compare(value_, node.value().get());
    }

private:
    const GComparator& keyComparator_;
    const GComparator& valueComparator_;
    const GAtom* key_;
    const GAtom* value_;
};

}  // namespace orv
