#pragma once

#include <cstdint>

#include "orv/containers/change_record.h"
#include "orv/containers/container.h"
#include "orv/containers/container_check.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/list_node.h"
#include "orv/core/atom_link.h"

namespace orv {

class GArchive;

/// The persistent sequence of atom references: a doubly linked list of `GListNode`s in the
/// order the caller gives, the same element allowed more than once, no search.
///
/// The list holds its first and last node through counted links and every node holds its
/// successor; the backward pointers are plain. Every walk over all nodes (adoption, closing,
/// reopening, destruction) is a loop that moves one node at a time, in the direction in which
/// no node's change of state has to travel down the rest of the chain, so no walk's depth grows
/// with the length of the list.
///
/// Observers receive a `GChangeRecord`: insertions report the kind of their position code,
/// removals always kind 6 ("unrecorded").
class GPtrList : public GContainer {
public:
    static GClassDescriptor<GPtrList> classDescriptor;

    /// An empty list whose element handles take `elementMode` (without `propagate`).
    explicit GPtrList(std::uint8_t elementMode = GMode::normal) noexcept;
    /// Frees the nodes from the head on, one at a time.
    ~GPtrList() override;

    /// Adopts the nodes from the tail back, each after its successor, then the list itself.
    void setDatabase(GAtomDatabase* database) override;
    /// A structural visit sees the element mode, the count and both end links; any other the
    /// elements as a collection.
    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    bool isOwnedBy(const GAtom* owner) override;
    /// An element of a node is dying: the node is removed. Events about the list's own handles
    /// are the atom's business.
    void onReferentEvent(GReferentEvent& event) override;
    /// Reopens the nodes from the tail back, each while its successor is already open.
    void onReopen() override;
    /// Closes the nodes from the head on, each as soon as the walk leaves it, with the elements
    /// pinned until the end.
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// A new list with the same element mode and elements, in order.
    GAtom* clone() const override;

    /// The observers hear of a change before the journal does.
    void notifyInserted(GChangeRecord& record, bool recordUndo) override;
    void notifyRemoved(GChangeRecord& record, bool recordUndo) override;
    void removeNodeHolding(const GAtomPtr& elementHandle) override;
    GAtom* firstNode() const override { return head(); }
    /// The list has one order: both orders step along the links.
    GAtom* neighbourOf(const GAtom& node, GDirection direction, GOrder order) const override;
    GAtom* elementOf(const GAtom& node) const override;
    /// Removes every node with notifications, from the head on.
    void clear() override;

    /// The element pass of a contents visit: `count` elements are expected. The list grows at
    /// the end or shrinks from the front to that count, hands every element to the archive and
    /// drops, without notifications, the nodes left without one.
    void describeElements(std::uint32_t count, GArchive& archive) override;
    /// A new node of this list on `element` between `previous` and `following`, not linked in;
    /// the caller takes it into a handle at once.
    virtual GListNode* createNode(GAtom* element, GListNode* previous, GListNode* following);
    /// Sets the mode of every element handle (never with `propagate`), then the list's.
    virtual void setElementMode(std::uint8_t mode);
    /// Clears `other`, then appends every element to it, in order, with notifications. Nothing
    /// for a null `other` or this list.
    virtual void copyTo(GPtrList* other);

    /// Inserts `element` at `where` (codes 0, 1, 2 and 5) and answers whether it did; for code 5
    /// `argument` is the index (at most the count), otherwise it is only reported. On success
    /// `result` is on the new node; otherwise it is emptied and nothing is sent.
    bool insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                  std::int32_t argument = 0);
    /// Inserts `element` after (code 3) or before (code 4) `reference`, a node of this list.
    /// Other codes insert as the other overload does with argument 0.
    bool insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                  GListNode* reference);
    /// Removes from `first`'s node up to (not including) `end`'s, in `first`'s direction, with
    /// notifications. The elements stay pinned until the end; throws g_error(3, "Insufficient
    /// Memory") before anything is removed when the pins cannot be had.
    void eraseRange(GListIterator& first, const GListIterator& end);
    /// Removes `node` with notifications; nothing for a node of another list.
    void removeNode(GListNode* node);
    /// An element of a node is dying: the event goes to the home, or without one to the list.
    void forwardReferentDying(GReferentEvent& event);

    /// Checks the whole list: both ends, every node's links forwards and backwards, its list
    /// pointer, its element and the element handle's mode and holder, and the count. Changes
    /// nothing; a problem names the node by its place from the head.
    GContainerCheck verify() const;

    GListNode* head() const noexcept { return static_cast<GListNode*>(head_.get()); }
    GListNode* tail() const noexcept { return static_cast<GListNode*>(tail_.get()); }
    std::uint8_t elementMode() const noexcept { return elementMode_; }

private:
    friend class GListAccessor;
    friend class GListAlgorithm;

    /// Empties `result` (node, list and direction) and answers false.
    static bool refuseInsertion(GListIterator& result);
    /// Appends `element` without notifications, for a copy nobody holds yet.
    void appendQuietly(GAtom* element);
    /// Drops `count` nodes from the front without notifications; each loses its links,
    /// element and list. The count follows every step.
    void dropFromFront(std::uint32_t count);
    /// Appends `count` element-less nodes without notifications; the count follows every step,
    /// so a failure part-way leaves a whole, shorter list.
    void appendEmptyNodes(std::uint32_t count);
    /// Unlinks, without notifications, every node whose element is none.
    void dropEmptyNodes();
    /// When this list dies as soon as its close ends and nothing could hear how its nodes and
    /// their elements go (own node class, each node held by its neighbour's link and the ends
    /// alone, no lists, holders or extensions, quiet databases, elements that are plain atoms
    /// closing and dying unheard), releases the elements and frees the nodes in one walk. False,
    /// with nothing done, otherwise.
    bool freeNodesWithClose();
    bool nodeFreesUnheard(const GListNode& node) const noexcept;

    std::uint8_t elementMode_;
    GAtomLink head_{nullptr, GMode::counted};
    GAtomLink tail_{nullptr, GMode::counted};
};

}  // namespace orv
