#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "containers/avl_tree_node.h"
#include "containers/change_record.h"
#include "containers/comparator.h"
#include "containers/iterator.h"
#include "containers/probe.h"
#include "core/atom.h"
#include "core/atom_link.h"
#include "core/observer_record.h"

namespace orv {

class GArchive;
class GContainerMember;
class GJournalTracker;
class GPinArray;

/// The ordered, persistent container of atom references: an AVL tree whose nodes are atoms,
/// ordered by element address unless a subclass says otherwise.
///
/// Every structural change runs `beforeChange` on the atom whose field changes; every insertion
/// and removal with notifications fires the observers of the tree and of its home member, and
/// hands a journal entry to a recording tracker.
class GAvlTree : public GAtom, public GPoolAllocated {
public:
    static GClassDescriptor<GAvlTree> classDescriptor;

    using NodeOrder = GNodeOrder<GAvlTreeNode>;
    using Probe = GProbe<GAvlTreeNode>;

    explicit GAvlTree(std::uint8_t elementMode = GMode::normal);
    /// Shares `other`'s nodes: copies home, count, element mode, root and cursor, but no
    /// observers. Used by `clone`, for snapshots of the tree's fields.
    GAvlTree(const GAvlTree& other);
    ~GAvlTree() override;

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    bool isOwnedBy(const GAtom* owner) override;
    /// Removes the referent when it is an element; otherwise the atom's default.
    void onReferentEvent(GReferentEvent& event) override;
    void onReopen() override;
    /// Pins the elements (unless quiet), lets the structure close, then releases the pins.
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GAvlTree(*this); }

    // Notifications; `recordUndo` lets a recording tracker journal the change.
    virtual void notifyInserted(GChangeRecord& record, bool recordUndo);
    virtual void notifyRemoved(GChangeRecord& record, bool recordUndo);
    virtual void notifyBeforeRemoval(GChangeRecord& record);
    /// The re-sort dropped `node` as a duplicate.
    virtual void onDuplicateDropped(GAvlTreeNode* node);

    virtual const NodeOrder& nodeComparator() const;
    virtual const GComparator& elementComparator() const;

    /// Makes `other` a copy of this tree's shape and elements, without notifications.
    virtual void copyTo(GAvlTree* other);
    /// The element pass of a contents visit: `count` elements are expected (a reader may bring
    /// another count than the tree has).
    virtual void describeElements(std::uint32_t count, GArchive& archive);
    /// An element of `node` is dying: removes it here, or passes the event to the home.
    virtual void forwardReferentDying(GReferentEvent& event, GAvlTreeNode* node);
    /// Inserts `element` without notifications; answers the new node, or null when an equal
    /// element is there and duplicates are not allowed.
    virtual GAvlTreeNode* insert(GAtom* element);
    /// Takes `node` out of the structure without notifications and drops its element.
    virtual void unlinkNode(GAvlTreeNode* node);
    /// Takes `node` out with before-removal and removed notifications.
    virtual void removeNode(GAvlTreeNode* node);
    /// Removes from `first` up to but not including `end` (null: to the last), in sorted
    /// order. Throws g_error(3, "Insufficient Memory") before anything changes when the pins
    /// cannot be allocated.
    virtual void removeRange(GAvlTreeNode* first, GAvlTreeNode* end);
    /// A new unlinked node of this tree on `element`, in the element mode; the caller takes it
    /// into a handle at once.
    virtual GAvlTreeNode* createNode(GAtom* element);
    /// Ends of the iteration order.
    virtual GAvlTreeNode* first() const;
    virtual GAvlTreeNode* last() const;
    GAvlTreeNode* firstSorted() const;
    GAvlTreeNode* lastSorted() const;
    /// Inserts with notification; a null element is not inserted.
    virtual GInsertResult insertElement(GAtom* element);
    /// Inserts with notification; on success `position` is set on the new node.
    virtual bool insertAndNotify(GIterator& position, GAtom* element);
    /// An iterator on this tree at the node holding `element` (empty node when absent).
    virtual GIterator find(GAtom* element);
    virtual bool allowsDuplicates() const { return false; }
    /// Sets the mode of every element handle (never with `propagate`).
    virtual void setElementMode(std::uint8_t mode);
    /// Removes every element with notifications.
    virtual void clear();
    virtual bool findByProbe(const GElementProbe& probe);
    virtual bool contains(GAtom* element);
    /// Whether every element of `other` is here.
    virtual bool includes(const GAvlTree& other) const;
    virtual bool intersects(const GAvlTree& other) const;
    virtual bool isDisjoint(const GAvlTree& other) const;
    virtual std::uint32_t countByProbe(const GElementProbe& probe) const;
    virtual std::uint32_t countEqual(GAtom* element) const;
    /// Removes from `first` up to `end`'s node, stepping `first` before each removal.
    virtual void eraseRange(GIterator& first, const GIterator& end);
    /// Removes the iterator's node and empties the iterator.
    virtual void eraseAt(GIterator& position);
    virtual void removeByProbe(const GElementProbe& probe);
    virtual void removeElement(GAtom* element);
    /// Exchanges the elements of the two trees, with notifications on both sides.
    virtual void swapWith(GAvlTree* other);

    /// At the first node in iteration order, which becomes the cursor; empty when empty.
    GIterator begin();
    GIterator end() const { return GIterator(); }

    std::uint32_t count() const noexcept { return count_; }
    bool isEmpty() const noexcept { return count_ == 0; }
    std::uint8_t elementMode() const noexcept { return elementMode_; }
    GAvlTreeNode* root() const noexcept { return static_cast<GAvlTreeNode*>(root_.get()); }
    GAvlTreeNode* cursor() const noexcept { return cursor_; }
    GContainerMember* home() const noexcept { return home_; }
    void setHome(GContainerMember* home) noexcept { home_ = home; }
    /// The tree's own observer lists, created on demand.
    GObserverRecord& observers();
    GObserverRecord* observerRecord() const noexcept { return observers_.get(); }
    std::int32_t observerValue() const noexcept { return observerValue_; }
    void setObserverValue(std::int32_t value) noexcept { observerValue_ = value; }

protected:
    /// Root and count setters: compare first, then `beforeChange` on the tree, then store.
    void setRoot(GAvlTreeNode* root);
    void setCount(std::uint32_t count);
    void setCursor(GAvlTreeNode* node) noexcept { cursor_ = node; }
    /// Stores the element mode without `propagate`.
    void storeElementMode(std::uint8_t mode) noexcept;
    /// Links the new, held `node` into the structure; false (nothing changed) when an equal
    /// node is there and duplicates are not allowed.
    bool linkIntoStructure(GAvlTreeNode* node);
    /// The search of a key element with `comparator`.
    GAvlTreeNode* searchElement(const GComparator& comparator, const GAtom* element) const;
    /// Rebuilds the structure in comparator order; dropped duplicates go to
    /// `onDuplicateDropped`.
    void resort();
    /// Replaces the structure by a balanced skeleton of `count` element-less nodes.
    void buildSkeleton(std::uint32_t count);
    /// The elements of this tree in iteration order, each held with `mode`.
    void collectElements(GPinArray& into, std::uint8_t mode) const;
    /// Whether the archive asks for a re-sort after it changed references.
    static bool asksForResort(const GArchive& archive) noexcept;

private:
    GJournalTracker* recordingTracker() const;
    template <class Entry>
    void journal(const GChangeRecord& record, bool recordUndo);
    void fire(GObserverRecord::List which, GChangeRecord& record);
    /// The run of nodes `probe` matches, in sorted order: its first node and the node after it.
    void removeRun(const Probe& probe);
    /// The node of this tree equal to `foreign` (a node of another tree) by the node order.
    GAvlTreeNode* findNode(GAvlTreeNode* foreign) const;
    void copySubtree(const GAvlTreeNode* source, GAvlTree& target, GAvlTreeIndex::Hold& out) const;

    // Destroyed in reverse order: the root link goes before the observer record.
    std::unique_ptr<GObserverRecord> observers_;
    std::int32_t observerValue_ = 0;
    GContainerMember* home_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint8_t elementMode_;
    GAtomLink root_{nullptr, GMode::counted};
    GAvlTreeNode* cursor_ = nullptr;
};

}  // namespace orv
