#pragma once

#include <cstdint>
#include <memory>

#include "orv/core/atom_link.h"
#include "orv/core/member.h"
#include "orv/core/observer_record.h"

namespace orv {

class GArchive;
class GAtom;
class GContainer;

/// The part every container member shares, whatever the family of its container: how an atom
/// holds a container as a field. The member keeps a counted link to a container it creates on
/// first use and is that container's home; it routes element deaths from the owning atom to the
/// container and carries observer lists the container fires too.
///
/// The owning atom is the holder of the container link, set when the atom fixes its holders.
class GContainerHome : public GMember {
public:
    /// Clears the container's home if it is this member, then lets go of the container.
    ~GContainerHome() override;

    GContainerHome(const GContainerHome&) = delete;
    GContainerHome& operator=(const GContainerHome&) = delete;

    /// An element of the container is dying: removes the node that holds it. When the member
    /// propagates the loss and the node is the last one, the owning atom hears of the change
    /// first, and a closed owner keeps its last element: closing is not losing it.
    void onReferentEvent(GReferentEvent& event) override;

    /// Lets go of the container, leaving it to whatever else holds it; it is no longer this
    /// member's.
    virtual void detach();
    /// The owning atom's close and reopen switch of the container link, made directly;
    /// `toNormal` undoes only what `toReadOnly` did.
    virtual void toReadOnly();
    virtual void toNormal();
    /// Exchanges containers with `other`, a member of the same class in an atom in the same
    /// access state: each container becomes the other member's, with nothing taken, released
    /// or told, so it cannot fail. The observer lists stay with their members.
    void exchangeContainerWith(GContainerHome& other) noexcept;

    /// The container, or null when none has been created; creates nothing.
    GContainer* linkedContainer() const noexcept;
    /// The atom that contains this member, or null.
    GAtom* owner() const noexcept { return container_.holder(); }
    /// The member's own observer lists, created on demand; its container fires them too.
    GObserverRecord& observers();
    GObserverRecord* observerRecord() const noexcept { return observers_.get(); }
    std::int32_t observerValue() const noexcept { return observerValue_; }
    void setObserverValue(std::int32_t value) noexcept { observerValue_ = value; }

protected:
    GContainerHome() noexcept = default;

    /// Whether losing the last element is a change of the owning atom.
    virtual bool propagatesLoss() const noexcept = 0;
    /// A new, unattached container of the member's class; the caller takes it at once.
    virtual GContainer* newContainer() const = 0;
    /// The container, created on first use: `beforeChange` on the owner, then the link.
    GContainer* ensureContainer();
    /// The description of a member whose container is a plain collection: a structural visit
    /// sees `mode` and the link, any other the elements, creating the container when the
    /// archive brings some.
    void describeCollection(GArchive& archive, std::uint8_t& mode);
    /// The link itself, for structural descriptions.
    GAtomLink& containerLink() noexcept { return container_; }

private:
    GAtomLink container_{nullptr, GMode::counted};
    std::unique_ptr<GObserverRecord> observers_;
    std::int32_t observerValue_ = 0;
};

}  // namespace orv
