#pragma once

#include <cstdint>

#include "orv/containers/container_home.h"
#include "orv/containers/iterator.h"

namespace orv {

class GArchive;
class GAtom;
class GAvlTree;

/// How an atom has a tree container (a tree, set or multiset) as a field: a member that
/// creates the container on first use, gives it its element mode and routes element deaths and
/// archive passes between the owning atom and the container.
///
/// A mode with `propagate` keeps the last element of the container when its death leaves the
/// owning atom closed; the container itself never gets `propagate`.
class GContainerMember : public GContainerHome {
public:
    /// A structural visit sees the mode and the link; any other the elements as a collection.
    void describe(GArchive& archive) override;

    /// A new, unattached container of the member's class; the caller takes it at once.
    virtual GAvlTree* createContainer() const = 0;
    /// The container, created (after `beforeChange` on the owning atom) when there is none.
    virtual GAvlTree* container();
    virtual void setMode(std::uint8_t mode);
    /// Removes every element with notifications; nothing without a container.
    virtual void clear();

    /// Makes this container's elements those of `other`, in its iteration order. Throws
    /// g_error(3, "Insufficient Memory") before anything changes when the pins cannot be had.
    void assignFrom(GContainerMember& other);
    std::uint32_t count() const noexcept;
    bool contains(GAtom* element);
    /// At the first node in iteration order; empty without a container.
    GIterator begin();
    GInsertResult insertElement(GAtom* element);

    /// The container, or null when none has been created; creates nothing.
    GAvlTree* existingContainer() const noexcept;
    std::uint8_t mode() const noexcept { return mode_; }

protected:
    GContainer* newContainer() const override;
    explicit GContainerMember(std::uint8_t mode) noexcept : mode_(mode) {}
    bool propagatesLoss() const noexcept override { return (mode_ & GMode::propagate) != 0; }
    /// The element mode a new container gets: the member's mode without `propagate`.
    std::uint8_t containerMode() const noexcept;

private:
    std::uint8_t mode_;
};

/// A member whose container is a `GAvlTree`.
class GTreeMember final : public GContainerMember {
public:
    explicit GTreeMember(std::uint8_t mode = GMode::normal) noexcept : GContainerMember(mode) {}
    GAvlTree* createContainer() const override;
};

}  // namespace orv
