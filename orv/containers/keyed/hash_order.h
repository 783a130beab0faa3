#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/comparator.h"
#include "orv/containers/keyed/hash_table_node.h"
#include "orv/containers/probe.h"

namespace orv {

/// -1, 0 or +1 as `a` lies below, at or above `b` (signed).
constexpr std::int32_t compareKeys(std::int32_t a, std::int32_t b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

/// The key index's order: by key, then by element with the table's element comparator.
/// Refers to the comparator; never owns it.
class GHashPairOrder final : public GNodeOrder<GHashTableNode> {
public:
    explicit GHashPairOrder(const GComparator& comparator) noexcept : comparator_(comparator) {}
    std::unique_ptr<GNodeOrder<GHashTableNode>> clone() const override {
        return std::make_unique<GHashPairOrder>(*this);
    }

protected:
    std::int32_t compareValues(const GHashTableNode& a, const GHashTableNode& b) const override {
        if (const std::int32_t byKey = compareKeys(a.key(), b.key()); byKey != 0) return byKey;
        return comparator_.compare(a.pairElement(), b.pairElement());
    }

private:
    const GComparator& comparator_;
};

/// The element index's order: the table's element comparator on the elements.
class GHashElementOrder final : public GNodeOrder<GHashTableNode> {
public:
    explicit GHashElementOrder(const GComparator& comparator) noexcept : comparator_(comparator) {}
    std::unique_ptr<GNodeOrder<GHashTableNode>> clone() const override {
        return std::make_unique<GHashElementOrder>(*this);
    }

protected:
    std::int32_t compareValues(const GHashTableNode& a, const GHashTableNode& b) const override {
        return comparator_.compare(a.pairElement(), b.pairElement());
    }

private:
    const GComparator& comparator_;
};

/// Looks for a key in the key index.
class GHashKeyProbe final : public GProbe<GHashTableNode> {
public:
    explicit GHashKeyProbe(std::int32_t key) noexcept : key_(key) {}
    std::unique_ptr<GProbe<GHashTableNode>> clone() const override {
        return std::make_unique<GHashKeyProbe>(*this);
    }

protected:
    std::int32_t probe(const GHashTableNode& node) const override {
        return compareKeys(key_, node.key());
    }

private:
    std::int32_t key_;
};

/// Looks for an element in the element index.
class GHashElementProbe final : public GProbe<GHashTableNode> {
public:
    GHashElementProbe(const GComparator& comparator, const GAtom* element) noexcept
        : comparator_(comparator), element_(element) {}
    std::unique_ptr<GProbe<GHashTableNode>> clone() const override {
        return std::make_unique<GHashElementProbe>(*this);
    }

protected:
    std::int32_t probe(const GHashTableNode& node) const override {
        return comparator_.compare(element_, node.pairElement());
    }

private:
    const GComparator& comparator_;
    const GAtom* element_;
};

/// Looks for a whole pair in the key index.
class GHashPairProbe final : public GProbe<GHashTableNode> {
public:
    GHashPairProbe(const GComparator& comparator, std::int32_t key, const GAtom* element) noexcept
        : comparator_(comparator), key_(key), element_(element) {}
    std::unique_ptr<GProbe<GHashTableNode>> clone() const override {
        return std::make_unique<GHashPairProbe>(*this);
    }

protected:
    std::int32_t probe(const GHashTableNode& node) const override {
        if (const std::int32_t byKey = compareKeys(key_, node.key()); byKey != 0) return byKey;
        return comparator_.compare(element_, node.pairElement());
    }

private:
    const GComparator& comparator_;
    std::int32_t key_;
    const GAtom* element_;
};

}  // namespace orv
