#pragma once

#include <cstdint>

#include "orv/containers/tree/container_member.h"
#include "orv/containers/tree/ordered_tree.h"

namespace orv {

class GPtrMultiset;
class GPtrSet;

/// A member whose container is a `GPtrSet`.
class GSetMember final : public GContainerMember {
public:
    explicit GSetMember(std::uint8_t mode = GMode::normal) noexcept : GContainerMember(mode) {}
    /// A member with `mode` holding the elements of `other`.
    GSetMember(std::uint8_t mode, GSetMember& other);

    GAvlTree* createContainer() const override;
    /// The set's positional insertion, after creating the set if needed.
    bool insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                  GAtom* reference = nullptr);
    GPtrSet* set();
};

/// A member whose container is a `GPtrMultiset`.
class GMultisetMember final : public GContainerMember {
public:
    explicit GMultisetMember(std::uint8_t mode = GMode::normal) noexcept : GContainerMember(mode) {}

    GAvlTree* createContainer() const override;
    /// The multiset's positional insertion, after creating the multiset if needed.
    bool insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                  const GIterator& reference = GIterator());
    GPtrMultiset* multiset();
};

}  // namespace orv
