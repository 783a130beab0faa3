#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "containers/change_record.h"
#include "core/atom_ptr.h"
#include "sync/dispatched_ptr.h"
#include "sync/pool_allocated.h"

namespace orv {

class GAtom;
class GContainer;
class GJournalTracker;

/// One step of a change tracker's journal. It refers to the node the change concerns without
/// keeping it alive; when that node dies, the entry leaves its tracker and destroys itself,
/// unless `keep` is set.
///
/// Entries are made by containers only when their tracker records, and then belong to it.
class GJournalEntry : public GPoolAllocated {
public:
    /// An entry on `node`, for the current tracker of the node's database (none without one).
    explicit GJournalEntry(GAtom* node);
    /// Unlinks the entry from its neighbours in the tracker's chain.
    virtual ~GJournalEntry();

    GJournalEntry(const GJournalEntry&) = delete;
    GJournalEntry& operator=(const GJournalEntry&) = delete;

    /// The journal no longer needs the node: drops the reference to it.
    virtual void settle();
    virtual void beforeUndo() {}
    /// Undoing and redoing happen in the hooks around these; no entry here does more.
    virtual void undo(std::int32_t) {}
    virtual void afterUndo() {}
    virtual void beforeRedo() {}
    virtual void redo(std::int32_t) {}
    virtual void afterRedo() {}
    /// Refers to `atom` from now on, in place of the node.
    virtual void retarget(GAtom* atom);
    /// The node died (or changed) while referred to: leaves the tracker and destroys the entry,
    /// unless `keep` is set.
    virtual void onNodeEvent();
    virtual void onNodeReadOnlyEvent();

    GAtom* node() const noexcept { return node_.get(); }
    GJournalTracker* tracker() const noexcept { return tracker_; }
    bool keep() const noexcept { return keep_; }
    void setKeep(bool keep) noexcept { keep_ = keep; }

    /// The tracker's chain of entries; the tracker keeps its ends.
    GJournalEntry* previous() const noexcept { return previous_; }
    GJournalEntry* next() const noexcept { return next_; }
    void setPrevious(GJournalEntry* entry) noexcept { previous_ = entry; }
    void setNext(GJournalEntry* entry) noexcept { next_ = entry; }

private:
    /// Passes events about the node to the entry.
    class NodeReference final : public GDispatchedPtr {
    public:
        NodeReference(GJournalEntry& entry, GAtom* node);
        void onReferentEvent() override;
        void onReadOnlyReferentEvent() override;

    private:
        GJournalEntry& entry_;
    };

    void leaveTracker();

    GJournalEntry* previous_ = nullptr;
    GJournalEntry* next_ = nullptr;
    bool keep_ = false;
    NodeReference node_;
    GJournalTracker* tracker_;
};

/// The part both container entries share: the container (held read-only), the change's
/// reference node (not kept alive) and a copy of the record.
class GContainerEntry : public GJournalEntry {
public:
    ~GContainerEntry() override;

    /// Also forgets the reference node; a record whose reference node has died no longer names
    /// a position ("after" and "before" become "unrecorded").
    void settle() override;

    GContainer* container() const noexcept { return container_; }
    const GChangeRecord& record() const noexcept { return record_; }
    GAtom* referenceNode() const noexcept { return referenceNode_.get(); }

protected:
    GContainerEntry(GContainer& container, const GChangeRecord& record);

    /// Whether there is anything to replay: a record without element replays nothing.
    bool replays() const noexcept { return record_.element != nullptr; }

private:
    GContainer* container_;
    GAtomPtr referenceNode_;
    GChangeRecord record_;
};

/// Replays an insertion's notifications: undoing reports the removal, redoing the insertion.
class GContainerInsertEntry final : public GContainerEntry {
public:
    GContainerInsertEntry(GContainer& container, const GChangeRecord& record)
        : GContainerEntry(container, record) {}

    void beforeUndo() override;
    void afterUndo() override;
    void afterRedo() override;
};

/// Replays a removal's notifications: undoing reports the insertion, redoing the removal.
class GContainerRemoveEntry final : public GContainerEntry {
public:
    GContainerRemoveEntry(GContainer& container, const GChangeRecord& record)
        : GContainerEntry(container, record) {}

    void afterUndo() override;
    void beforeRedo() override;
    void afterRedo() override;
};

}  // namespace orv
