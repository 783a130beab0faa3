#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "orv/containers/change_record.h"
#include "orv/containers/comparator.h"
#include "orv/containers/container.h"
#include "orv/containers/container_check.h"
#include "orv/containers/iterator.h"
#include "orv/containers/probe.h"
#include "orv/containers/tree/avl_tree_node.h"
#include "orv/core/atom_link.h"

namespace orv {

class GArchive;
class GPinArray;

/// The ordered, persistent container of atom references: an AVL tree whose nodes are atoms,
/// ordered by element address unless a subclass says otherwise.
///
/// Every structural change runs `beforeChange` on the atom whose field changes; every insertion
/// and removal with notifications fires the observers of the tree and of its home member, and
/// hands a journal entry to a recording tracker.
class GAvlTree : public GContainer {
public:
    static GClassDescriptor<GAvlTree> classDescriptor;

    using NodeOrder = GNodeOrder<GAvlTreeNode>;
    using Probe = GProbe<GAvlTreeNode>;

    explicit GAvlTree(std::uint8_t elementMode = GMode::normal);
    /// Shares `other`'s nodes: copies count, element mode, root and cursor, but no home and no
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

    void removeNodeHolding(const GAtomPtr& elementHandle) override;
    GAtom* firstNode() const override { return first(); }
    GAtom* neighbourOf(const GAtom& node, GDirection direction, GOrder order) const override;
    GAtom* elementOf(const GAtom& node) const override;

    /// The re-sort dropped `node` as a duplicate.
    virtual void onDuplicateDropped(GAvlTreeNode* node);

    virtual const NodeOrder& nodeComparator() const;
    virtual const GComparator& elementComparator() const;

    /// Makes `other` a copy of this tree's shape and elements, without notifications.
    virtual void copyTo(GAvlTree* other);
    /// The element pass of a contents visit: `count` elements are expected (a reader may bring
    /// another count than the tree has).
    void describeElements(std::uint32_t count, GArchive& archive) override;
    /// An element of `node` is dying: removes it here, or passes the event to the home.
    virtual void forwardReferentDying(GReferentEvent& event, GAvlTreeNode* node);
    /// Inserts `element` without notifications; answers the new node, or null when an equal
    /// element is there and duplicates are not allowed.
    virtual GAvlTreeNode* insert(GAtom* element);
    /// Inserts `element` without notifications, as this container places a new element; a
    /// refused element is skipped.
    virtual void insertQuietly(GAtom* element);
    /// Fills `copy`, a new tree that nobody holds or observes yet, with these elements in
    /// order, without notifications.
    void copyElementsQuietlyTo(GAvlTree& copy) const;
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
    void clear() override;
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

    /// Checks the whole tree: heights, balances, parent links and order (equal neighbours only
    /// where duplicates are allowed), the count, every node's tree pointer, its element and the
    /// element handle's mode. Changes nothing; a problem names the node by address.
    virtual GContainerCheck verify() const;

    /// At the first node in iteration order, which becomes the cursor; empty when empty.
    GIterator begin() override;
    GIterator end() const { return GIterator(); }

    /// Whether a reader's pass into an empty tree builds it once from the loaded elements (the
    /// default) or through a skeleton and a re-sort, the full protocol the build must match.
    /// For tests that compare the two; not for use while a pass is running.
    static void setBuildsFromLoadedElements(bool enabled) noexcept;
    /// Whether such a build adopts its nodes into the tree's database by replaying the
    /// adoption walk's steps without describing them (on by default) or through the walk. For
    /// tests that compare the two; not for use while a pass is running.
    static void setAdoptsLoadedNodesDirectly(bool enabled) noexcept;

    std::uint8_t elementMode() const noexcept { return elementMode_; }
    GAvlTreeNode* root() const noexcept { return static_cast<GAvlTreeNode*>(root_.get()); }
    GAvlTreeNode* cursor() const noexcept { return cursor_; }

protected:
    /// Compare first, then `beforeChange` on the tree, then store.
    void setRoot(GAvlTreeNode* root);
    void setCursor(GAvlTreeNode* node) noexcept { cursor_ = node; }
    /// Stores the element mode without `propagate`.
    void storeElementMode(std::uint8_t mode) noexcept;
    /// Links the new, held `node` into the structure; false (nothing changed) when an equal
    /// node is there and duplicates are not allowed.
    bool linkIntoStructure(GAvlTreeNode* node);

    /// The descent of an insertion: the equal node that refuses it, and the place to link
    /// into when the commit may reuse it rather than descend again.
    struct InsertSearch {
        GAvlTreeNode* equal = nullptr;
        GAvlTreeAlgorithms::InsertCheck where;
        bool reusable = false;
    };
    /// Searches for `element` as the insertion's duplicate check: with `AvlDuplicates::refuse`
    /// as `searchElement` with the element comparator does, with `after` not at all unless the
    /// place is reusable. The place is reusable only where nothing between this search and the
    /// commit can run code of others: `knownClass` (the caller's class is exactly this tree's,
    /// so that `createNode` and the node class are the family's own), the default orders, no
    /// database, no new handler, and an element its new handle will not open, or will reopen
    /// unheard (a plain atom opened before, without extension, no process list for
    /// reopening). Changes nothing.
    InsertSearch searchForInsertion(GAtom* element, AvlDuplicates duplicates,
                                    bool knownClass) const;
    /// `linkIntoStructure` for a new node on the element of `search`, which found no equal
    /// node; the caller has since made the node and reported the change, nothing more.
    bool linkIntoStructure(GAvlTreeNode* node, const InsertSearch& search);
    /// `insert`, told whether this tree is exactly of the caller's class, in which `insert` is
    /// the base's.
    GAvlTreeNode* insertOfKnownClass(GAtom* element, bool knownClass);
    /// The search of a key element with `comparator`.
    GAvlTreeNode* searchElement(const GComparator& comparator, const GAtom* element) const;
    /// `searchElement` with the element comparator, for a removal of the node it finds: the
    /// removal reports the nodes at the bottom of the path, whose headers are asked for on the
    /// way down. Finds the same node, changing nothing.
    GAvlTreeNode* searchForRemoval(const GAtom* element) const;
    /// Rebuilds the structure in comparator order after `archive`'s pass; dropped duplicates go
    /// to `archive.noteRefusedEntry`, then to `onDuplicateDropped`.
    void resort(GArchive& archive);
    /// Replaces the structure by a balanced skeleton of `count` element-less nodes.
    void buildSkeleton(std::uint32_t count);
    /// Whether `archive`'s pass of `count` elements fills this tree, still empty, by making one
    /// node per loaded element and building the structure once (a store reader's pass).
    bool buildsFromLoadedElements(std::uint32_t count, const GArchive& archive) const noexcept;
    /// Makes `count` nodes, in the order `archive` gives the elements, each filled by the archive
    /// and pinned in `nodes`; a node may be left without an element. Nothing of the tree
    /// changes, so a pass that throws leaves it as it was.
    void loadElementNodes(std::uint32_t count, GArchive& archive, std::vector<GAtomPtr>& nodes);
    /// The nodes of `nodes` that hold an element in this tree's order, into `sorted`; false when
    /// two of them are equal or the order cannot be sorted by here, for the re-sort to decide.
    bool sortLoadedNodes(const std::vector<GAtomPtr>& nodes,
                         std::vector<GAvlTreeNode*>& sorted) const;
    /// Makes the unlinked `inOrder` the structure, left to right, and sets the count.
    void linkBalanced(const std::vector<GAvlTreeNode*>& inOrder);
    /// What the skeleton and the re-sort make of `nodes`: the skeleton's shape in loaded order,
    /// the nodes left without an element unlinked in that order, then the re-sort.
    void resortLoadedNodes(const std::vector<GAtomPtr>& nodes, GArchive& archive);
    /// The elements of this tree in iteration order, each held with `mode` while it is open and
    /// read-only otherwise, so that holding them opens none.
    void collectElements(GPinArray& into, std::uint8_t mode) const;

private:
    /// Removes `element` as `removeRange` would when an exact multiset holds it once; answers
    /// false, having changed nothing, where the full path must run instead.
    bool removeSoleEqual(GAtom* element);
    /// The run of nodes `probe` matches, in sorted order: its first node and the node after it.
    void removeRun(const Probe& probe);
    /// The node of this tree equal to `foreign` (a node of another tree) by the node order.
    GAvlTreeNode* findNode(GAvlTreeNode* foreign) const;
    void copySubtree(const GAvlTreeNode* source, GAvlTree& target, GAvlTreeIndex::Hold& out) const;
    /// When this tree dies as soon as its close ends and nothing could hear how its nodes and
    /// their elements go (own classes only, each node held by its link alone, no lists, no
    /// holders but this tree's own, quiet databases, elements that are plain atoms closing and
    /// dying unheard), releases the elements and frees the nodes in one walk. False, with
    /// nothing done, otherwise.
    bool freeNodesWithClose();
    bool nodeFreesUnheard(GAvlTreeNode& node) const noexcept;
    /// Closes the nodes in one walk in place of the cascade from the root link, each where
    /// and at the depth the cascade closes it: a node of an own class whose close nobody hears
    /// directly, any other (and everything below it) through the protocol. False, with nothing
    /// done, when the root itself is of the second kind.
    /// `elementsHeldOpen`: every element is pinned with a normal access until the walk ends, so
    /// no node's switch can close its element.
    bool closeNodesInOneWalk(bool elementsHeldOpen);
    bool nodeClosesDirectly(GAvlTreeNode& node, bool elementsHeldOpen) const noexcept;
    /// Frees the closed nodes in one walk in place of the cascade of deaths from the root link,
    /// in its order and at its depths, with the same database reports and element releases: a
    /// node held by its link alone with nothing to tell or free directly, any other (and
    /// everything below it) through the protocol. False, with nothing done, when the root
    /// itself is of the second kind.
    bool destroyNodesInOneWalk() noexcept;

    std::uint8_t elementMode_;
    GAtomLink root_{nullptr, GMode::counted};
    GAvlTreeNode* cursor_ = nullptr;
};

}  // namespace orv
