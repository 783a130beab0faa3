#pragma once

#include <cstdint>

#include "orv/containers/change_record.h"
#include "orv/containers/linked_list_algorithms.h"
#include "orv/containers/list/list_node.h"
#include "orv/containers/pin.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GPtrList;

/// How the list's linking reads and changes the links of its nodes. The static part is the node
/// description `ListAlgorithms` links through, with no dispatch on the way; the process-wide
/// object offers the same four operations to callers that work through the accessor objects.
///
/// Every store compares first and runs `beforeChange` on the node only on a change.
class GListNodeAccessor {
public:
    using Node = GListNode;
    /// Keeps a node alive, in its current open or closed state, while it is relinked: the
    /// forward links own the nodes, so taking one out may drop its last holder.
    class Hold {
    public:
        explicit Hold(GListNode* node) : handle_(pinAtom(node)) {}

    private:
        GAtomPtr handle_;
    };

    static GListNode* previous(GListNode* node) noexcept { return node->prevNode(); }
    static GListNode* next(GListNode* node) noexcept { return node->nextNode(); }
    static void setPrevious(GListNode* node, GListNode* previous) { node->setPrevNode(previous); }
    static void setNext(GListNode* node, GListNode* next) { node->setNextNode(next); }

    /// The process-wide accessor object, built during static initialisation.
    static const GListNodeAccessor& instance() noexcept;

    constexpr GListNodeAccessor() noexcept = default;
    virtual ~GListNodeAccessor() = default;
    GListNodeAccessor(const GListNodeAccessor&) = delete;
    GListNodeAccessor& operator=(const GListNodeAccessor&) = delete;

    void setNextOf(GListNode* node, GListNode* next) const { storeNext(node, next); }
    GListNode* nextOf(GListNode* node) const { return loadNext(node); }
    void setPreviousOf(GListNode* node, GListNode* previous) const {
        storePrevious(node, previous);
    }
    GListNode* previousOf(GListNode* node) const { return loadPrevious(node); }

protected:
    virtual void storeNext(GListNode* node, GListNode* next) const;
    virtual GListNode* loadNext(GListNode* node) const;
    virtual void storePrevious(GListNode* node, GListNode* previous) const;
    virtual GListNode* loadPrevious(GListNode* node) const;
};

/// How the list's linking reads and changes the ends and the count of a `GPtrList`. `Ends` is
/// the view `ListAlgorithms` links through; the process-wide object offers the six operations
/// to callers that work through the accessor objects.
///
/// Every store runs `beforeChange` on the list first; the count's only when it changes.
class GListAccessor {
public:
    /// The list's ends as the generic list algorithm changes them.
    struct Ends {
        GPtrList& list;
        GListNode* head() const noexcept;
        GListNode* tail() const noexcept;
        void setHead(GListNode* node);
        void setTail(GListNode* node);
    };

    static std::uint32_t count(const GPtrList& list) noexcept;
    static void setCount(GPtrList& list, std::uint32_t count);

    /// The process-wide accessor object, built during static initialisation.
    static const GListAccessor& instance() noexcept;

    constexpr GListAccessor() noexcept = default;
    virtual ~GListAccessor() = default;
    GListAccessor(const GListAccessor&) = delete;
    GListAccessor& operator=(const GListAccessor&) = delete;

    void setHeadOf(GPtrList& list, GListNode* node) const { storeHead(list, node); }
    GListNode* headOf(const GPtrList& list) const { return loadHead(list); }
    void setTailOf(GPtrList& list, GListNode* node) const { storeTail(list, node); }
    GListNode* tailOf(const GPtrList& list) const { return loadTail(list); }
    void setCountOf(GPtrList& list, std::uint32_t count) const { storeCount(list, count); }
    std::uint32_t countOf(const GPtrList& list) const { return loadCount(list); }

protected:
    virtual void storeHead(GPtrList& list, GListNode* node) const;
    virtual GListNode* loadHead(const GPtrList& list) const;
    virtual void storeTail(GPtrList& list, GListNode* node) const;
    virtual GListNode* loadTail(const GPtrList& list) const;
    virtual void storeCount(GPtrList& list, std::uint32_t count) const;
    virtual std::uint32_t loadCount(const GPtrList& list) const;
};

/// The linking of the pointer list. Its static part is what the list's own insertions and
/// removals call, written once on `ListAlgorithms` with `GListNodeAccessor` as the node
/// description, so that they pay for no dispatch; the process-wide object offers the list
/// operations to callers that work through it, including the moves between lists that the list
/// itself never makes.
///
/// Nothing here notifies observers: the list reports its own changes.
class GListAlgorithm {
public:
    using Links = ListAlgorithms<GListNodeAccessor>;

    /// Links the unlinked `node` of `list` at `where`: codes 0 and 1 at the end, 2 at the
    /// front, 3 and 4 after and before `reference` (a node of `list`), 5 before the node at
    /// `index` (at the end when it is the count); then the count grows by one. Answers false,
    /// changing nothing, for a code or reference or index it does not accept.
    static bool link(GPtrList& list, GListNode* node, GInsertPosition where, GListNode* reference,
                     std::uint32_t index);
    /// Takes `node` (a node of `list`) out: its neighbours are joined, its own links cleared,
    /// the count shrinks by one. The node keeps its element and list pointer.
    static void unlink(GPtrList& list, GListNode* node);
    /// The node at `index` (from the head), or null past the end.
    static GListNode* nodeAt(const GPtrList& list, std::uint32_t index) noexcept;

    /// The process-wide algorithm object, built during static initialisation.
    static const GListAlgorithm& instance() noexcept;

    constexpr GListAlgorithm() noexcept = default;
    virtual ~GListAlgorithm() = default;
    GListAlgorithm(const GListAlgorithm&) = delete;
    GListAlgorithm& operator=(const GListAlgorithm&) = delete;

    std::uint32_t count(const GPtrList& list) const { return countImpl(list); }
    /// Codes 3 and 4 only: after or before `reference`, a node of `list`.
    bool insertRelative(GPtrList& list, GListNode* node, GInsertPosition where,
                        GListNode* reference) const {
        return insertRelativeImpl(list, node, where, reference);
    }
    /// Codes 1, 2 and 5 only (5 before the node at `index`).
    bool insert(GPtrList& list, GListNode* node, GInsertPosition where,
                std::uint32_t index = 0) const {
        return insertImpl(list, node, where, index);
    }
    /// Takes `node` out of `list`; it then names no list. Nothing for a node of another list.
    void remove(GPtrList& list, GListNode* node) const { removeImpl(list, node); }
    /// Takes out the node at `index` and answers it held; empty past the end.
    GAtomPtr removeAt(GPtrList& list, std::uint32_t index) const {
        return removeAtImpl(list, index);
    }
    /// Takes every node out, from the tail back.
    void clear(GPtrList& list) const { clearImpl(list); }
    /// Moves every node of `other` to the end of `list`, in order; the moved nodes name `list`
    /// and take its element mode, and `other` is left empty. Nothing when `other` is `list`.
    void appendList(GPtrList& list, GPtrList& other) const { appendListImpl(list, other); }

protected:
    virtual std::uint32_t countImpl(const GPtrList& list) const;
    virtual bool insertRelativeImpl(GPtrList& list, GListNode* node, GInsertPosition where,
                                    GListNode* reference) const;
    virtual bool insertImpl(GPtrList& list, GListNode* node, GInsertPosition where,
                            std::uint32_t index) const;
    virtual void removeImpl(GPtrList& list, GListNode* node) const;
    virtual GAtomPtr removeAtImpl(GPtrList& list, std::uint32_t index) const;
    virtual void clearImpl(GPtrList& list) const;
    virtual void appendListImpl(GPtrList& list, GPtrList& other) const;
};

}  // namespace orv
