#pragma once

#include <cstdint>

#include "orv/containers/container_home.h"
#include "orv/containers/iterator.h"

namespace orv {

/// The part the keyed containers' members share: a container of pairs created on first use,
/// insertion that refuses an empty key or element before creating anything, and the key-order
/// iterators. `Container` is the keyed container, `Key` the type of its keys; a member class
/// says how its container is made.
///
/// The operations are instantiated once per keyed family, next to that family's member.
template <class Container, class Key>
class GPairMember : public GContainerHome {
public:
    /// The container, created (after `beforeChange` on the owning atom) when there is none.
    Container* table();
    /// The container, or null when none has been created; creates nothing.
    Container* existingTable() const noexcept;
    /// Inserts with notification, creating the container; an empty key or a null element
    /// inserts nothing and creates nothing.
    GInsertResult insertElement(Key key, GAtom* element);
    /// A key-order iterator at the first pair; empty without a container.
    GIterator begin();
    /// The empty key-order iterator.
    GIterator end() const;
    std::uint32_t count() const noexcept;

protected:
    GPairMember() noexcept = default;

    /// A new container with the member's settings, not yet attached.
    virtual Container* createTable() const = 0;
    GContainer* newContainer() const override;
};

}  // namespace orv
