#pragma once

#include <cstdint>
#include <memory>

#include "orv/base/pool_allocated.h"
#include "orv/containers/change_record.h"
#include "orv/containers/journal_tracker.h"
#include "orv/core/atom.h"
#include "orv/core/observer_record.h"

namespace orv {

class GArchive;
class GContainerHome;
class GIterator;

/// Which way an iterator steps.
enum class GDirection : std::uint8_t { forward, backward };

/// Which of a container's two orders an iterator follows; an iterator's `sorted` flag is the
/// same choice, set for the secondary order. This is the one place that says what the two are:
/// - tree family: primary is the iteration order (the caller's, for sets and multisets),
///   secondary the element order; `begin()` starts in the primary order.
/// - keyed containers: primary is the element (value) order, secondary the key order;
///   `begin()` starts in the secondary order, on the first pair by key, with `sorted` set.
/// - list: one order, which both follow.
enum class GOrder : std::uint8_t { primary, secondary };

/// The part every persistent container shares, whatever its shape: the count, the member that
/// owns it (its home), its observers, and how a change reaches observers and the journal.
///
/// Members, journal entries and iterators speak only to this class, so a new container family
/// plugs in by answering the few virtual operations below.
class GContainer : public GAtom, public GPoolAllocated {
public:
    GContainer() noexcept = default;
    /// Copies the count; a copy has no home and no observers of its own.
    GContainer(const GContainer& other) : GAtom(other), count_(other.count_) {}
    ~GContainer() override;

    // Notifications; `recordUndo` lets a recording tracker journal the change.
    virtual void notifyInserted(GChangeRecord& record, bool recordUndo);
    virtual void notifyRemoved(GChangeRecord& record, bool recordUndo);
    virtual void notifyBeforeRemoval(GChangeRecord& record);

    /// Removes, with notifications, the node that holds `elementHandle` (one of its element,
    /// key or value handles); nothing when the handle's holder is not a node of this container.
    virtual void removeNodeHolding(const GAtomPtr& elementHandle) = 0;
    /// The first node of the walk `begin()` starts (see `GOrder`), or null.
    virtual GAtom* firstNode() const = 0;
    /// The neighbour of `node` (a node of this container) when stepping in `direction` along
    /// `order`; null past the end.
    virtual GAtom* neighbourOf(const GAtom& node, GDirection direction, GOrder order) const = 0;
    /// What an iterator on `node` answers as its element.
    virtual GAtom* elementOf(const GAtom& node) const = 0;
    /// Removes every element with notifications.
    virtual void clear() = 0;
    /// The element pass of a contents visit: `count` elements are expected, and the container
    /// grows or shrinks to them.
    virtual void describeElements(std::uint32_t count, GArchive& archive) = 0;
    /// A forward iterator at `firstNode()` in the primary order; empty when the container is
    /// empty. A family whose walk starts in its secondary order overrides it.
    virtual GIterator begin();

    std::uint32_t count() const noexcept { return count_; }
    bool isEmpty() const noexcept { return count_ == 0; }

    /// The member that created this container and owns it, or null.
    GContainerHome* home() const noexcept { return home_; }
    void setHome(GContainerHome* home) noexcept { home_ = home; }
    /// The container's own observer lists, created on demand.
    GObserverRecord& observers();
    GObserverRecord* observerRecord() const noexcept { return observers_.get(); }
    std::int32_t observerValue() const noexcept { return observerValue_; }
    void setObserverValue(std::int32_t value) noexcept { observerValue_ = value; }

protected:
    /// Compare first, then `beforeChange` on the container, then store.
    void setCount(std::uint32_t count);
    /// The stored count, for descriptions that visit it in place.
    std::uint32_t& countField() noexcept { return count_; }

    /// Sends the event about a dying element to the home's owner atom (or, without an owner, to
    /// the home itself), which routes it back to the home; false when there is no home.
    bool forwardToHome(GReferentEvent& event);
    /// Fires one list of the container's observers, then the same list of its home's.
    void fireObservers(GObserverRecord::List which, void* record);
    /// The tracker that journals this container's changes now, or null: the database's current
    /// tracker while it records and the journaled atom (the home's owner, else the container)
    /// has been committed once.
    GJournalTracker* recordingTracker() const;
    /// Hands a new `Entry` on `record` to the recording tracker, when `recordUndo` and there is
    /// one.
    template <class Entry, class Record>
    void journal(const Record& record, bool recordUndo) {
        if (!recordUndo) return;
        if (GJournalTracker* tracker = recordingTracker())
            tracker->takeEntry(std::make_unique<Entry>(*this, record));
    }

private:
    // Destroyed after the family's fields (its links go first), then the observers.
    std::unique_ptr<GObserverRecord> observers_;
    std::int32_t observerValue_ = 0;
    GContainerHome* home_ = nullptr;
    std::uint32_t count_ = 0;
};

}  // namespace orv
