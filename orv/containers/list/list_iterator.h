#pragma once

#include "orv/containers/iterator.h"
#include "orv/containers/list/list_node.h"

namespace orv {

class GListMember;
class GPtrList;

/// A position in a `GPtrList`: the list (kept alive) and the current node (not kept alive;
/// the iterator becomes empty when the node is freed). It steps along the nodes' own links,
/// backwards in `GDirection::backward`; stepping off either end empties it.
///
/// It is a `GIterator` whose container is the list, so code written for every container walks
/// lists too; stepping one as a `GIterator` reaches the same nodes.
class GListIterator : public GIterator {
public:
    GListIterator() = default;
    /// At the head of `list`; empty for a null or empty list.
    explicit GListIterator(GPtrList* list);
    /// At the head of the member's list; empty when the member has none or it is empty.
    explicit GListIterator(const GListMember& member);
    /// On `node` of `list`, stepping in `direction`.
    GListIterator(GPtrList* list, GListNode* node, GDirection direction = GDirection::forward);
    /// The positional form of the constructor above, kept for existing callers: `reverse`
    /// stands for `GDirection::backward`.
    GListIterator(GPtrList* list, GListNode* node, bool reverse);

    /// Moves to the following node (the preceding one backward); does nothing on an
    /// empty iterator.
    void step();
    /// The current node's element; null without a node.
    GAtom* element() const noexcept;
    GListNode* listNode() const noexcept { return static_cast<GListNode*>(node().get()); }
    GPtrList* list() const noexcept;
};

}  // namespace orv
