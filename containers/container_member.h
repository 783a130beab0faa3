#pragma once

#include <cstdint>
#include <memory>

#include "containers/iterator.h"
#include "core/atom_link.h"
#include "core/member.h"
#include "core/observer_record.h"

namespace orv {

class GArchive;
class GAtom;
class GAvlTree;

/// How an atom has a tree container as a field: a member that creates the container on first
/// use, gives it its element mode and routes element deaths and archive passes between the
/// owning atom and the container.
///
/// The owning atom is the holder of the container link, set when the atom fixes its holders.
/// A mode with `propagate` keeps the last element of the container when its death leaves the
/// owning atom closed; the container itself never gets `propagate`.
class GContainerMember : public GMember {
public:
    ~GContainerMember() override;

    GContainerMember(const GContainerMember&) = delete;
    GContainerMember& operator=(const GContainerMember&) = delete;

    /// A structural visit sees the mode and the link; any other the elements as a collection.
    void describe(GArchive& archive) override;
    /// An element of the container is dying: removes the node that holds it.
    void onReferentEvent(GReferentEvent& event) override;

    /// A new, unattached container of the member's class; the caller takes it at once.
    virtual GAvlTree* createContainer() const = 0;
    /// The container, created (after `beforeChange` on the owning atom) when there is none.
    virtual GAvlTree* container();
    /// Lets go of the container, leaving it to whatever else holds it.
    virtual void detach();
    virtual void setMode(std::uint8_t mode);
    /// The owning atom's close and reopen switch of the container link, made directly;
    /// `toNormal` undoes only what `toReadOnly` did.
    virtual void toReadOnly();
    virtual void toNormal();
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
    /// The atom that contains this member, or null.
    GAtom* owner() const noexcept { return container_.holder(); }
    std::uint8_t mode() const noexcept { return mode_; }
    /// The member's own observer lists, created on demand; its container fires them too.
    GObserverRecord& observers();
    GObserverRecord* observerRecord() const noexcept { return observers_.get(); }
    std::int32_t observerValue() const noexcept { return observerValue_; }
    void setObserverValue(std::int32_t value) noexcept { observerValue_ = value; }

protected:
    explicit GContainerMember(std::uint8_t mode) noexcept : mode_(mode) {}
    /// The element mode a new container gets: the member's mode without `propagate`.
    std::uint8_t containerMode() const noexcept;

private:
    GAtomLink container_{nullptr, GMode::counted};
    std::uint8_t mode_;
    std::unique_ptr<GObserverRecord> observers_;
    std::int32_t observerValue_ = 0;
};

/// A member whose container is a `GAvlTree`.
class GTreeMember final : public GContainerMember {
public:
    explicit GTreeMember(std::uint8_t mode = GMode::normal) noexcept : GContainerMember(mode) {}
    GAvlTree* createContainer() const override;
};

}  // namespace orv
