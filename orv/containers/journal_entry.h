#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "orv/base/pool_allocated.h"
#include "orv/containers/change_record.h"
#include "orv/core/access.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/dispatched_ptr.h"

namespace orv {

class GAtom;
class GJournalTracker;

/// An entry's reference node: in the ring, so its death empties the handle, but read-only, so
/// the entry never keeps it alive.
inline constexpr std::uint8_t kEntryReferenceMode = GMode::ringLinked | GMode::readOnly;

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

/// The part every container entry shares: the container (held read-only), the change's
/// reference node (not kept alive) and a copy of the record. `Container` is the class whose
/// notifications replay `Record`s; `Record` answers `replays()` and `forgetReference()`.
template <class Container, class Record>
class GRecordEntry : public GJournalEntry {
public:
    ~GRecordEntry() override {
        // The node reference goes first: releasing the container may free the node, and its
        // death must not reach an entry that is being destroyed.
        GJournalEntry::settle();
        referenceNode_.assign(nullptr);
        releaseReadOnly(*container_);
    }

    /// Also forgets the reference node; a record whose reference node has died no longer names
    /// a position ("after" and "before" become "unrecorded").
    void settle() override {
        GJournalEntry::settle();
        if (referenceNode_.get() == nullptr) record_.forgetReference();
        referenceNode_.assign(nullptr);
    }

    Container* container() const noexcept { return container_; }
    const Record& record() const noexcept { return record_; }
    GAtom* referenceNode() const noexcept { return referenceNode_.get(); }

protected:
    GRecordEntry(Container& container, const Record& record)
        : GJournalEntry(record.node),
          container_(&container),
          referenceNode_(record.referenceNode, kEntryReferenceMode),
          record_(record) {
        acquireReadOnly(container);
    }

    /// Whether there is anything to replay.
    bool replays() const noexcept { return record_.replays(); }

private:
    Container* container_;
    GAtomPtr referenceNode_;
    Record record_;
};

/// Replays an insertion's notifications: undoing reports the removal, redoing the insertion.
template <class Container, class Record>
class GInsertEntry final : public GRecordEntry<Container, Record> {
public:
    GInsertEntry(Container& container, const Record& record)
        : GRecordEntry<Container, Record>(container, record) {}

    void beforeUndo() override {
        if (!this->replays()) return;
        Record inverted = this->record().inverted();
        this->container()->notifyBeforeRemoval(inverted);
    }
    void afterUndo() override {
        if (!this->replays()) return;
        Record inverted = this->record().inverted();
        this->container()->notifyRemoved(inverted, false);
    }
    void afterRedo() override {
        if (!this->replays()) return;
        Record copy = this->record();
        this->container()->notifyInserted(copy, false);
    }
};

/// Replays a removal's notifications: undoing reports the insertion, redoing the removal.
template <class Container, class Record>
class GRemoveEntry final : public GRecordEntry<Container, Record> {
public:
    GRemoveEntry(Container& container, const Record& record)
        : GRecordEntry<Container, Record>(container, record) {}

    void afterUndo() override {
        if (!this->replays()) return;
        Record inverted = this->record().inverted();
        this->container()->notifyInserted(inverted, false);
    }
    void beforeRedo() override {
        if (!this->replays()) return;
        Record copy = this->record();
        this->container()->notifyBeforeRemoval(copy);
    }
    void afterRedo() override {
        if (!this->replays()) return;
        Record copy = this->record();
        this->container()->notifyRemoved(copy, false);
    }
};

class GContainer;

/// The entries of the single-element containers.
using GContainerEntry = GRecordEntry<GContainer, GChangeRecord>;
using GContainerInsertEntry = GInsertEntry<GContainer, GChangeRecord>;
using GContainerRemoveEntry = GRemoveEntry<GContainer, GChangeRecord>;

}  // namespace orv
