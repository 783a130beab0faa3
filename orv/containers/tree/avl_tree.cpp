#include "orv/containers/tree/avl_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <functional>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "orv/base/detail/address_sort.h"
#include "orv/base/detail/never_destroyed.h"
#include "orv/base/detail/prefetch.h"
#include "orv/containers/container_home.h"
#include "orv/containers/detail/quiet_elements.h"
#include "orv/containers/detail/subtree_walk.h"
#include "orv/containers/detail/teardown_fetch.h"
#include "orv/containers/journal_entry.h"
#include "orv/containers/journal_tracker.h"
#include "orv/containers/pin.h"
#include "orv/containers/tree/detail/tree_shortcuts.h"
#include "orv/containers/tree/multiset_node.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_node.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/atom_database.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/core/holder_walks.h"
#include "orv/core/process_notifications.h"

namespace orv {

constinit GClassDescriptor<GAvlTree> GAvlTree::classDescriptor{"ORV", "GAvlTree", "Avl",
                                                               &GAtom::classDescriptor, 1};

namespace {

const GClassRegistration registration(GAvlTree::classDescriptor);

using Algo = GAvlTreeAlgorithms;
using Hold = GAvlTreeIndex::Hold;

constinit detail::NeverDestroyed<GElementComparator> treeElementComparator;

/// The node order as the algorithms call it.
struct NodeCompare {
    const GAvlTree::NodeOrder& order;
    int operator()(GAvlTreeNode* a, GAvlTreeNode* b) const { return order.compare(*a, *b); }
};

/// The address order of two elements, inline: what the default comparators answer through
/// two virtual calls each.
int addressOrder(const GAtom* a, const GAtom* b) noexcept {
    const std::less<const GAtom*> before;
    if (before(a, b)) return -1;
    return before(b, a) ? 1 : 0;
}

// The default orders are final classes that keep the base's `compare`, so their exact type
// says that they order by address and the search may compare inline.
bool ordersByAddress(const GComparator& comparator) noexcept {
    return typeid(comparator) == typeid(GElementComparator);
}

bool ordersByAddress(const GAvlTree::NodeOrder& order) noexcept {
    return typeid(order) == typeid(GNodeComparator<GAvlTreeNode>);
}

/// Where an equal node goes: after the equal ones when the tree allows duplicates.
AvlDuplicates duplicatesRule(const GAvlTree& tree) {
    return tree.allowsDuplicates() ? AvlDuplicates::after : AvlDuplicates::refuse;
}

/// The node classes whose hooks and destructor are this family's own, so that closing or freeing
/// one runs nothing but what a direct teardown does itself. A class of a client, even one that
/// overrides nothing, is not among them: its destructor could be heard.
bool isOwnNodeClass(const GAtom& node) noexcept {
    const std::type_info& type = typeid(node);
    return type == typeid(GSetNode) || type == typeid(GMultisetNode) ||
           type == typeid(GAvlTreeNode);
}

/// The tree classes whose destructors are this family's own.
bool isOwnTreeClass(const GAvlTree& tree) noexcept {
    const std::type_info& type = typeid(tree);
    return type == typeid(GPtrSet) || type == typeid(GPtrMultiset) || type == typeid(GAvlTree);
}

/// Frames of the direct close walk: more than the height of any tree whose count fits in 32
/// bits.
constexpr std::size_t kCloseWalkFrames = 64;

/// Asks for the cache line at `address` ahead of a step that will read it; changes nothing.
void fetchAhead(const void* address) noexcept {
    __builtin_prefetch(address);
}

/// Asks for the lines a search reads of both children of `node`, the step after next, so
/// that they come in while `node` is compared. Reads only `node`'s own links.
void fetchChildren(const GAvlTreeNode* node) noexcept {
    if (const GAvlTreeNode* left = node->left()) left->fetchSearchFields();
    if (const GAvlTreeNode* right = node->right()) right->fetchSearchFields();
}

/// The address order of `element` against `node`'s element, asking for the children first:
/// the probe of every search by address.
int descendByAddress(const GAtom* element, const GAvlTreeNode* node) noexcept {
    fetchChildren(node);
    return addressOrder(element, orv::elementOf(*node));
}

/// How deep an insertion's descent goes before it asks for the element's ring.
constexpr int kRingFetchDepth = 8;

/// Whether a new handle of `mode` on `element` runs no code of others: it only counts and
/// joins the ring, or it reopens a plain atom that nobody hears reopen. Such an atom's reopen
/// walk visits no field (it has no extension), and its first opening, which calls hooks and
/// reports to a database, is long past.
bool takesUnheard(const GAtom* element, std::uint8_t mode) noexcept {
    if (element == nullptr) return true;
    if ((mode & GMode::counted) == 0 || (mode & GMode::readOnly) != 0) return true;
    if (element->accessCount() != element->readOnlyCount()) return true;
    if (typeid(*element) != typeid(GAtom) || !element->hasFlag(GAtomFlag::opened)) return false;
    return element->extension() == nullptr && processNotifyList(GProcessEvent::reopened) == nullptr;
}

// Off only in tests that hold the build against the full protocol.
bool buildFromLoadedElements = true;
bool adoptLoadedNodesDirectly = true;

// Deeper than any tree `buildBalanced` makes of 2^32 nodes.
constexpr std::size_t kMaxDirectAdoptionDepth = 64;

// Whether the nodes `buildBalanced` linked from `inOrder` are fresh nodes of this family's own
// classes, none with an extension, whose elements have joined a database and keep the base
// `setDatabase`: an adoption walk then runs nothing but the base `setDatabase`, which does
// nothing to them, so it can be replayed without describing them. An element's override would
// run inside the walk, where a `setDatabase` it calls on a fresh atom is queued and called
// again, not run at once. The answer is the same in any order of the nodes, so they are checked
// in the list's order, asking ahead for the elements, which sit wherever they were made.
bool adoptsDirectly(const std::vector<GAvlTreeNode*>& inOrder) noexcept {
    // A balanced build of n nodes is bit_width(n) levels deep; the replay keeps that many frames.
    if (std::bit_width(inOrder.size()) > kMaxDirectAdoptionDepth) return false;
    const std::size_t size = inOrder.size();
    for (std::size_t at = 0; at < size; ++at) {
        if (at + detail::kNodesAhead < size)
            detail::prefetchLine(inOrder[at + detail::kNodesAhead]);
        if (at + detail::kElementsAhead < size)
            detail::fetchReferent(inOrder[at + detail::kElementsAhead]->element());
        GAvlTreeNode* node = inOrder[at];
        if (!isOwnNodeClass(*node)) return false;
        if (node->reportTarget() != nullptr || node->extension() != nullptr ||
            node->hasFlag(GAtomFlag::describing))
            return false;
        // An element the walk would adopt has its `setDatabase` called twice by the walk.
        const GAtomPtr& element = node->element();
        if (element.hasMode(GMode::counted) && element.get() != nullptr &&
            (element->reportTarget() == nullptr ||
             !element->classInfo()->adoptHookIsBase(*element)))
            return false;
    }
    return true;
}

// What the adoption walk from `top` into `database` does, in its order: each node joins on the
// way down (its element's base `setDatabase` would return at once), its left then its right
// subtree follow, and it is reported on the way back up. A failure leaves the nodes whose report
// had not been made without a database, as the walk does.
void adoptNodesAsTheWalkWould(GAvlTreeNode* top, GAtomDatabase& database) {
    struct Frame {
        GAvlTreeNode* node;
        int next;  // the child to go to next: -1 left, +1 right, 2 none
    };
    std::array<Frame, kMaxDirectAdoptionDepth> frames{};
    std::size_t size = 0;
    const auto open = [&](GAvlTreeNode* node) {
        detail::AtomInternals::database(*node) = &database;
        frames[size++] = {node, -1};
    };
    try {
        open(top);
        while (size > 0) {
            Frame& frame = frames[size - 1];
            if (frame.next != 2) {
                const int dir = frame.next;
                frame.next = dir < 0 ? +1 : 2;
                GAvlTreeNode* child = Algo::child(frame.node, dir);
                if (child != nullptr && child->reportTarget() == nullptr) open(child);
                continue;
            }
            GAvlTreeNode* done = frame.node;
            --size;
            database.adopted(*done);
        }
    } catch (...) {
        for (std::size_t i = 0; i < size; ++i)
            detail::AtomInternals::database(*frames[i].node) = nullptr;
        throw;
    }
}

/// A probe as the algorithms call it.
struct ProbeCall {
    const GAvlTree::Probe& probe;
    int operator()(GAvlTreeNode* node) const { return probe.apply(*node); }
};

}  // namespace

GAvlTree::GAvlTree(std::uint8_t elementMode)
    : elementMode_(withoutBits(elementMode, GMode::propagate)) {
    root_.setHolder(this);
}

GAvlTree::GAvlTree(const GAvlTree& other)
    : GContainer(other),
      elementMode_(other.elementMode_),
      root_(other.root_.get(), GMode::counted),
      cursor_(other.cursor_) {
    root_.setHolder(this);
}

GAvlTree::~GAvlTree() {
    destroyNodesInOneWalk();
}

void GAvlTree::describe(GArchive& archive) {
    GAtom::describe(archive);
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(elementMode_);
        storeElementMode(elementMode_);
        auto count = static_cast<std::int32_t>(this->count());
        archive.visitLong(count);
        countField() = static_cast<std::uint32_t>(count);
        archive.visitLink(root_);
        return;
    }
    std::uint32_t count = this->count();
    archive.beginCollection(elementMode_, count);
    storeElementMode(elementMode_);
    describeElements(count, archive);
    archive.endCollection();
}

void GAvlTree::onFirstOpen() {
    root_.setHolder(this);
}

bool GAvlTree::isOwnedBy(const GAtom* owner) {
    if (home() == nullptr) return GAtom::isOwnedBy(owner);
    GAtom* homeOwner = home()->owner();
    if (homeOwner == nullptr) return false;
    return homeOwner == owner || homeOwner->isOwnedBy(owner);
}

void GAvlTree::onReferentEvent(GReferentEvent& event) {
    if (contains(event.referent)) {
        removeElement(event.referent);
        return;
    }
    GAtom::onReferentEvent(event);
}

void GAvlTree::onReopen() {
    root_.resumeAfterReopen();
}

void GAvlTree::onClose() {
    if (freeNodesWithClose()) return;
    // The elements close together when the pins go, not one by one amid the nodes' closing.
    // Without room for the pins they close one by one instead: a close walk must not fail.
    GPinArray pins;
    if (!hasFlag(GAtomFlag::quiet) && (elementMode_ & GMode::counted) != 0 && count() != 0 &&
        pins.tryReserve(count())) {
        for (GAvlTreeNode* node = first(); node != nullptr; node = node->next())
            pins.add(node->element().get());
    }
    // Pins taken for every element, all normal: no element can close before they go.
    const bool elementsHeldOpen = pins.size() == count() && pins.holdsAllOpen();
    if (closeNodesInOneWalk(elementsHeldOpen)) return;
    root_.suspendForClose();
}

namespace {

/// Whether `element` closes and dies hearing nothing: see `elementGoesQuietly`; the handles
/// of `tree`'s nodes are its own.
bool elementClosesQuietly(const GAtom& element, const GAvlTree& tree) noexcept {
    return detail::elementGoesQuietly(element, [&tree](const GAtomPtr& handle) {
        const GAtom* holder = handle.holder();
        if (holder == nullptr || !isOwnNodeClass(*holder)) return false;
        const auto& node = static_cast<const GAvlTreeNode&>(*holder);
        return node.tree() == &tree && &node.element() == &handle;
    });
}

}  // namespace

bool GAvlTree::nodeFreesUnheard(GAvlTreeNode& node) const noexcept {
    if (!isOwnNodeClass(node) || node.accessCount() != 1 || node.readOnlyCount() != 0) return false;
    if (node.hasFlag(GAtomFlag::dying) || detail::AtomInternals::walkStep(node) != 0) return false;
    if (node.extension() != nullptr || node.existingCommittedList() != nullptr) return false;
    // Its close and its death report.
    if (!detail::closesUnheard(node) || !detail::diesQuietly(node)) return false;
    for (const GAtomLink* link : {&node.left_, &node.right_}) {
        if (link->hasMode(GMode::notifyOnRelease)) return false;
        if (link->holdsAtom() && link->hasMode(GMode::readOnly)) return false;
    }
    const GAtomPtr& element = node.element_;
    if (element.hasMode(GMode::notifyOnRelease)) return false;
    if (element.isUnbound()) return false;
    if (element.holdsAtom()) {
        const GAtom& atom = *element;
        if (!elementClosesQuietly(atom, *this) || !detail::diesQuietly(atom)) return false;
        if (atom.hasFlag(GAtomFlag::dying) ||
            detail::AtomInternals::walkStep(const_cast<GAtom&>(atom)) != 0)
            return false;
    }
    // This tree's own handles (a multiset's ends) are let go before the node; they tell nobody.
    const GAtomPtr* const first = node.ring();
    if (first == nullptr) return true;
    const GAtomPtr* handle = first;
    do {
        if (handle->holder() != this || handle->hasMode(GMode::counted | GMode::notifyOnRelease))
            return false;
        handle = handle->next();
    } while (handle != first);
    return true;
}

bool GAvlTree::freeNodesWithClose() {
    GAvlTreeNode* const top = root();
    if (detail::fullTeardownForced() || top == nullptr) return false;
    // Dying, held by the close's pin alone, and heard by nobody on its way out: once this close
    // ends, the tree's death runs at once and its destructor reaches the nodes next.
    if (!hasFlag(GAtomFlag::dying) || accessCount() != 1 || readOnlyCount() != 1) return false;
    if (!isOwnTreeClass(*this) || ring() != nullptr || extension() != nullptr) return false;
    if (!detail::diesQuietly(*this)) return false;
    if (root_.hasMode(GMode::readOnly | GMode::notifyOnRelease)) return false;
    if (detail::nestedWalkDepth() < 0) return false;

    // Nothing below can be heard, so the order is the cheapest. Each walk asks ahead for the
    // nodes and elements it reaches next: it reads nothing else.
    const auto fetch = [](const GAvlTreeNode& node) { detail::fetchReferent(node.element_); };
    const auto release = [](GAvlTreeNode& node) {
        while (GAtomPtr* own = node.ring()) own->assign(nullptr);
        detail::QuietLink::releaseElement(node.element_);
        detail::QuietLink::forget(node.left_);
        detail::QuietLink::forget(node.right_);
        detail::AtomInternals::accessCount(node) = 0;
        node.setFlag(GAtomFlag::dying);
        if (GAtomDatabase* target = node.reportTarget()) target->removed(node);
        delete &node;
    };
    const auto check = [this](GAvlTreeNode& node) { return nodeFreesUnheard(node); };
    if (typeid(*this) == typeid(GAvlTree)) {
        // No list runs through a plain tree's nodes: the check gathers them in level order,
        // and the release goes through what it gathered in address order.
        detail::LevelOrder<GAvlTreeNode> nodes(count());
        const auto children = [](GAvlTreeNode& node, const auto& add) {
            add(node.left());
            add(node.right());
        };
        if (nodes.hasRoom()) {
            if (!nodes.collect(top, children, check, fetch) || nodes.size() != count())
                return false;
            detail::noteDirectTeardown();
            detail::QuietLink::forget(root_);
            setCursor(nullptr);
            nodes.sortByAddress();
            const std::size_t size = nodes.size();
            for (std::size_t at = 0; at < size; ++at) {
                if (at + detail::kNodesAhead < size)
                    detail::prefetchObject(nodes.at(at + detail::kNodesAhead));
                if (at + detail::kElementsAhead < size)
                    fetch(*nodes.at(at + detail::kElementsAhead));
                release(*nodes.at(at));
            }
            return true;
        }
    }
    // The list of an ordered tree runs through the nodes as they were made; a plain tree
    // without room for the level order goes in order and is freed after its subtrees.
    std::uint32_t nodes = 0;
    GAvlTreeNode* ahead = first();
    for (std::size_t step = 0; step < detail::kElementsAhead && ahead != nullptr; ++step) {
        fetch(*ahead);
        ahead = ahead->next();
    }
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next()) {
        if (ahead != nullptr) {
            fetch(*ahead);
            ahead = ahead->next();
        }
        if (!nodeFreesUnheard(*node) || ++nodes > count()) return false;
    }
    if (nodes != count()) return false;
    detail::noteDirectTeardown();
    detail::QuietLink::forget(root_);
    setCursor(nullptr);
    if (typeid(*this) == typeid(GAvlTree)) {
        detail::walkRightFirst<GAvlTreeIndex>(
            top, [](GAvlTreeNode&, int) {}, [&](GAvlTreeNode* node, int) { release(*node); });
        return true;
    }
    ahead = first();
    for (std::size_t step = 0; step < detail::kElementsAhead && ahead != nullptr; ++step) {
        fetch(*ahead);
        ahead = ahead->next();
    }
    for (GAvlTreeNode* node = first(); node != nullptr;) {
        if (ahead != nullptr) {
            fetch(*ahead);
            ahead = ahead->next();
        }
        GAvlTreeNode* next = node->next();
        release(*node);
        node = next;
    }
    return true;
}

bool GAvlTree::nodeClosesDirectly(GAvlTreeNode& node, bool elementsHeldOpen) const noexcept {
    if (!isOwnNodeClass(node) || node.accessCount() != 1 || node.readOnlyCount() != 0) return false;
    if (node.hasFlag(GAtomFlag::dying) || detail::AtomInternals::walkStep(node) != 0) return false;
    if (!detail::closesUnheard(node)) return false;
    for (const GAtomLink* link : {&node.left_, &node.right_}) {
        if (link->hasMode(GMode::notifyOnRelease)) return false;
    }
    // Its element's release may run nothing but a close that nobody hears; a pinned element
    // keeps another normal access, so the switch does not close it.
    const GAtomPtr& element = node.element_;
    if (element.hasMode(GMode::notifyOnRelease)) return false;
    if (!elementsHeldOpen && element.holdsAtom() && element.hasMode(GMode::counted) &&
        !element.hasMode(GMode::readOnly) && !element->hasFlag(GAtomFlag::dying) &&
        element->accessCount() - element->readOnlyCount() == 1 &&
        !elementClosesQuietly(*element, *this))
        return false;
    const GAtomPtr* const first = node.ring();
    if (first == nullptr) return true;
    // Only this tree's own handles (a multiset's ends): the walk over them switches them to
    // read-only, as this tree is closed, and tells nobody.
    if (!isClosed(*this)) return false;
    const GAtomPtr* handle = first;
    do {
        if (handle->holder() != this || handle->hasMode(GMode::notifyOnRelease)) return false;
        handle = handle->next();
    } while (handle != first);
    return true;
}

bool GAvlTree::closeNodesInOneWalk(bool elementsHeldOpen) {
    GAvlTreeNode* const top = root();
    if (detail::fullTeardownForced() || top == nullptr) return false;
    if (root_.hasMode(GMode::readOnly | GMode::notifyOnRelease)) return false;
    const int depth = detail::nestedWalkDepth();
    if (depth < 0 || !detail::nestsAtDepth(depth) || !nodeClosesDirectly(*top, elementsHeldOpen))
        return false;
    detail::noteDirectTeardown();

    // A node's close switches its element, then its left link (the left subtree closes), then
    // its right link, and tells its holders last. A child closes directly when it may, else
    // through its link's own switch, which runs the protocol for it and all below it.
    const auto descend = [this, depth, elementsHeldOpen](GAtomLink& link, int at,
                                                         bool room) -> GAvlTreeNode* {
        auto* child = static_cast<GAvlTreeNode*>(link.get());
        if (link.hasMode(GMode::readOnly)) return nullptr;
        if (child != nullptr && room && detail::nestsAtDepth(depth + at) &&
            nodeClosesDirectly(*child, elementsHeldOpen)) {
            detail::QuietLink::suspend(link);
            return child;
        }
        const detail::WalkDepthScope scope(depth + at);
        link.suspendForClose();
        return nullptr;
    };
    // A closing node is pinned for its whole close, as the protocol pins it: hooks meanwhile see
    // its counts so, and one that lets go of the node leaves its death to the pin's release.
    const auto enter = [depth](GAvlTreeNode& node, int at) {
        acquireReadOnly(node);
        const detail::WalkDepthScope scope(depth + at);
        node.element_.suspendForClose();
    };
    const auto leave = [depth](GAvlTreeNode& node, int at) {
        const detail::WalkDepthScope scope(depth + at);
        if (node.ring() != nullptr) notifyHoldersOnClose(node);
        releaseReadOnly(node);
    };
    // The cascade's call stack, a frame for each node closing directly. A frame goes on with
    // the links its node holds when it gets there, wherever a hook has moved the node since,
    // as the node's own close would; a child past the deepest frame closes through its link.
    enum class Next : std::uint8_t { left, right, leave };
    struct Frame {
        GAvlTreeNode* node;
        Next next;
    };
    std::array<Frame, kCloseWalkFrames> frames;
    std::size_t size = 0;
    detail::QuietLink::suspend(root_);
    frames[size++] = Frame{top, Next::left};
    enter(*top, 1);
    while (size != 0) {
        Frame& frame = frames[size - 1];
        const int at = static_cast<int>(size);
        if (frame.next == Next::leave) {
            leave(*frame.node, at);
            --size;
            continue;
        }
        GAtomLink& link = frame.next == Next::left ? frame.node->left_ : frame.node->right_;
        frame.next = frame.next == Next::left ? Next::right : Next::leave;
        GAvlTreeNode* child = descend(link, at, size < frames.size());
        if (child == nullptr) continue;
        frames[size++] = Frame{child, Next::left};
        enter(*child, at + 1);
    }
    return true;
}

bool GAvlTree::destroyNodesInOneWalk() noexcept {
    GAvlTreeNode* const top = root();
    if (detail::fullTeardownForced() || top == nullptr) return false;
    // Open nodes close before they die: the protocol does that.
    if (!root_.hasMode(GMode::readOnly) || root_.hasMode(GMode::notifyOnRelease)) return false;
    const int depth = detail::nestedWalkDepth();
    if (depth < 0) return false;
    // Held by its link alone, read-only since it closed, with no holder to tell and nothing of
    // a client to destroy.
    const auto diesDirectly = [depth](const GAvlTreeNode& node, int parentAt) {
        return detail::nestsAtDepth(depth + parentAt) && isOwnNodeClass(node) &&
               node.accessCount() == 1 && node.readOnlyCount() == 1 &&
               !node.hasFlag(GAtomFlag::dying) &&
               detail::AtomInternals::walkStep(const_cast<GAvlTreeNode&>(node)) == 0 &&
               node.ring() == nullptr && node.extension() == nullptr &&
               node.existingClosedList() == nullptr && node.existingCommittedList() == nullptr &&
               !node.left_.hasMode(GMode::notifyOnRelease) &&
               !node.right_.hasMode(GMode::notifyOnRelease);
    };
    if (!diesDirectly(*top, 0)) return false;
    detail::noteDirectTeardown();

    // A node's destructor releases its right link (the right subtree dies), then its left,
    // then its element; the node is reported as it starts dying and deleted after.
    const auto enter = [depth](GAvlTreeNode& node, int at) {
        detail::AtomInternals::accessCount(node) = 0;
        detail::AtomInternals::readOnlyCount(node) = 0;
        node.setFlag(GAtomFlag::dying);
        if (GAtomDatabase* target = node.reportTarget()) {
            const detail::WalkDepthScope scope(depth + at);
            target->removed(node);
        }
    };
    const auto descend = [&diesDirectly, depth](GAtomLink& link, int at) -> GAvlTreeNode* {
        auto* child = static_cast<GAvlTreeNode*>(link.get());
        if (child == nullptr) return nullptr;
        if (diesDirectly(*child, at)) return child;
        const detail::WalkDepthScope scope(depth + at);
        detail::QuietLink::release(link);
        return nullptr;
    };
    const auto leave = [depth](GAvlTreeNode* node, int at) {
        detail::QuietLink::forget(node->right_);
        detail::QuietLink::forget(node->left_);
        const detail::WalkDepthScope scope(depth + at);
        delete node;
    };
    detail::QuietLink::forget(root_);
    GAvlTreeNode* node = top;
    int at = 1;
    bool rightDone = false;
    enter(*node, at);
    for (;;) {
        if (!rightDone) {
            if (GAvlTreeNode* child = descend(node->right_, at)) {
                node = child;
                enter(*node, ++at);
                continue;
            }
        }
        if (GAvlTreeNode* child = descend(node->left_, at)) {
            node = child;
            enter(*node, ++at);
            rightDone = false;
            continue;
        }
        // Both subtrees are gone. A parent still names a child that is gone, so the pointer
        // is compared, never followed.
        for (;;) {
            GAvlTreeNode* parent = node == top ? nullptr : node->parent();
            const bool wasRight = parent != nullptr && parent->right_.get() == node;
            leave(node, at);
            if (parent == nullptr) return true;
            node = parent;
            --at;
            if (wasRight) {
                rightDone = true;
                break;
            }
        }
    }
}

void GAvlTree::removeNodeHolding(const GAtomPtr& elementHandle) {
    GAtom* holder = elementHandle.holder();
    if (holder == nullptr || !holder->classInfo()->IsKindOf(&GAvlTreeNode::classDescriptor)) return;
    removeNode(static_cast<GAvlTreeNode*>(holder));
}

GAtom* GAvlTree::neighbourOf(const GAtom& node, GDirection direction, GOrder order) const {
    const auto& treeNode = static_cast<const GAvlTreeNode&>(node);
    const bool sorted = order == GOrder::secondary;
    if (direction == GDirection::backward)
        return sorted ? treeNode.predecessor() : treeNode.previous();
    return sorted ? treeNode.successor() : treeNode.next();
}

GAtom* GAvlTree::elementOf(const GAtom& node) const {
    return static_cast<const GAvlTreeNode&>(node).element().get();
}

void GAvlTree::onDuplicateDropped(GAvlTreeNode*) {}

const GAvlTree::NodeOrder& GAvlTree::nodeComparator() const {
    return GNodeComparator<GAvlTreeNode>::instance();
}

const GComparator& GAvlTree::elementComparator() const {
    return treeElementComparator.get();
}

void GAvlTree::copyTo(GAvlTree* other) {
    if (other == nullptr || other == this) return;
    other->clear();
    if (root() == nullptr) return;
    // The shape can be copied only into a tree that orders and keeps its nodes as this one
    // does; any other (a set keeps a list beside the shape) takes the elements one by one.
    if (other->classInfo() != classInfo() || &other->nodeComparator() != &nodeComparator()) {
        for (GAvlTreeNode* node = firstSorted(); node != nullptr; node = node->successor())
            other->insertQuietly(node->element().get());
        return;
    }
    Hold copy;
    copySubtree(root(), *other, copy);
    other->setRoot(copy.get());
    other->setCount(count());
}

void GAvlTree::copySubtree(const GAvlTreeNode* source, GAvlTree& target, Hold& out) const {
    out.reset(target.createNode(source->element().get()));
    GAvlTreeNode* copy = out.get();
    for (const int dir : {-1, +1}) {
        GAvlTreeNode* below = Algo::child(const_cast<GAvlTreeNode*>(source), dir);
        if (below == nullptr) continue;
        Hold belowCopy;
        copySubtree(below, target, belowCopy);
        Algo::setChild(copy, dir, belowCopy.get());
        GAvlTreeIndex::setParent(belowCopy.get(), copy);
    }
    GAvlTreeIndex::setBalance(copy, source->balance());
}

void GAvlTree::describeElements(std::uint32_t count, GArchive& archive) {
    if (buildsFromLoadedElements(count, archive)) {
        std::vector<GAtomPtr> nodes;
        loadElementNodes(count, archive, nodes);
        std::vector<GAvlTreeNode*> sorted;
        if (sortLoadedNodes(nodes, sorted)) {
            linkBalanced(sorted);
            return;
        }
        resortLoadedNodes(nodes, archive);
        return;
    }
    const std::uint32_t previous = this->count();
    setCount(count);
    if (count != previous) {
        setRoot(nullptr);
        if (count > 0) {
            beforeChange();
            buildSkeleton(count);
        }
    }
    std::uint32_t withElement = 0;
    for (GAvlTreeNode* node = firstSorted(); node != nullptr; node = node->successor()) {
        node->describeElement(archive);
        if (node->element()) ++withElement;
    }
    if (withElement != this->count()) {
        // Unlinking keeps the order of the others, so the neighbour taken before stays right.
        for (GAvlTreeNode* node = first(); node != nullptr;) {
            GAvlTreeNode* next = node->next();
            if (!node->element()) unlinkNode(node);
            node = next;
        }
    }
    if (archive.asksForResort()) resort(archive);
}

void GAvlTree::setBuildsFromLoadedElements(bool enabled) noexcept {
    buildFromLoadedElements = enabled;
}

void GAvlTree::setAdoptsLoadedNodesDirectly(bool enabled) noexcept {
    adoptLoadedNodesDirectly = enabled;
}

bool GAvlTree::buildsFromLoadedElements(std::uint32_t count,
                                        const GArchive& archive) const noexcept {
    // Only a reader fills fresh atoms whose elements nobody observes yet; a tree that has
    // nodes already keeps them, as the full protocol reuses them.
    return buildFromLoadedElements && count > 0 && this->count() == 0 && root() == nullptr &&
           archive.archiveKind() == GArchiveKind::reader;
}

void GAvlTree::loadElementNodes(std::uint32_t count, GArchive& archive,
                                std::vector<GAtomPtr>& nodes) {
    nodes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        nodes.emplace_back(createNode(nullptr), GMode::pin);
        static_cast<GAvlTreeNode&>(*nodes.back()).describeElement(archive);
    }
}

bool GAvlTree::sortLoadedNodes(const std::vector<GAtomPtr>& nodes,
                               std::vector<GAvlTreeNode*>& sorted) const {
    sorted.reserve(nodes.size());
    for (const GAtomPtr& held : nodes) {
        auto* node = static_cast<GAvlTreeNode*>(held.get());
        if (node->element()) sorted.push_back(node);
    }
    const NodeOrder& order = nodeComparator();
    const auto ascending = [&sorted](const auto& before) {
        return std::adjacent_find(sorted.begin(), sorted.end(),
                                  [&](auto* a, auto* b) { return !before(a, b); }) == sorted.end();
    };
    if (!ordersByAddress(order))
        // Not sorted with a comparator of its own: one that answers no consistent order must not
        // send a sort out of bounds, while the re-sort's insertions survive any answer.
        return ascending(
            [&order](GAvlTreeNode* a, GAvlTreeNode* b) { return order.compare(*a, *b) < 0; });
    const auto byAddress = [](GAvlTreeNode* a, GAvlTreeNode* b) {
        return addressOrder(orv::elementOf(*a), orv::elementOf(*b)) < 0;
    };
    if (ascending(byAddress)) return true;
    // Sorted as pairs, so the sort compares without reaching into a node for its element.
    std::vector<std::pair<const GAtom*, GAvlTreeNode*>> keyed;
    keyed.reserve(sorted.size());
    for (GAvlTreeNode* node : sorted) keyed.emplace_back(orv::elementOf(*node), node);
    const auto element = [](const std::pair<const GAtom*, GAvlTreeNode*>& pair) {
        return pair.first;
    };
    // Without room for the radix sort's second array, a sort that needs none.
    if (!detail::sortByAddress(keyed.data(), keyed.size(), element))
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return addressOrder(a.first, b.first) < 0; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // Equal elements: which of them stays, and in which order, is the re-sort's to say.
        if (i > 0 && keyed[i - 1].first == keyed[i].first) return false;
        sorted[i] = keyed[i].second;
    }
    return true;
}

void GAvlTree::linkBalanced(const std::vector<GAvlTreeNode*>& inOrder) {
    beforeChange();
    Hold top;
    Algo::buildBalanced(
        static_cast<std::uint32_t>(inOrder.size()),
        [&inOrder](std::uint32_t i) { return inOrder[i]; }, top);
    GAtomDatabase* live = database();
    if (adoptLoadedNodesDirectly && live != nullptr && live->reportTarget() != nullptr &&
        top.get() != nullptr && adoptsDirectly(inOrder)) {
        // Opened first, as the root link's take opens it before adopting it: opened inside
        // the database, it would report a change.
        GAtomLink opened(top.get(), GMode::counted);
        adoptNodesAsTheWalkWould(top.get(), *live->reportTarget());
        setRoot(top.get());
    } else {
        setRoot(top.get());
    }
    setCount(static_cast<std::uint32_t>(inOrder.size()));
}

void GAvlTree::resortLoadedNodes(const std::vector<GAtomPtr>& nodes, GArchive& archive) {
    std::vector<GAvlTreeNode*> inOrder;
    inOrder.reserve(nodes.size());
    for (const GAtomPtr& held : nodes) inOrder.push_back(static_cast<GAvlTreeNode*>(held.get()));
    linkBalanced(inOrder);
    for (GAvlTreeNode* node : inOrder)
        if (!node->element()) unlinkNode(node);
    resort(archive);
}

void GAvlTree::buildSkeleton(std::uint32_t count) {
    Hold top;
    Algo::buildSkeleton(
        count, [this] { return createNode(nullptr); }, top);
    setRoot(top.get());
}

void GAvlTree::resort(GArchive& archive) {
    Hold old(root());
    setRoot(nullptr);
    Hold top;
    const auto dropped = [this, &archive](GAvlTreeNode* node) {
        archive.noteRefusedEntry(
            GRefusedEntry{.rule = "repeated elements", .element = node->element().get()});
        onDuplicateDropped(node);
    };
    const std::uint32_t kept =
        Algo::resort(old.get(), NodeCompare{nodeComparator()}, duplicatesRule(*this), dropped, top);
    old.reset(nullptr);
    setRoot(top.get());
    setCount(kept);
}

void GAvlTree::forwardReferentDying(GReferentEvent& event, GAvlTreeNode*) {
    if (!forwardToHome(event)) onReferentEvent(event);
}

GAvlTreeNode* GAvlTree::insert(GAtom* element) {
    return insertOfKnownClass(element, typeid(*this) == typeid(GAvlTree));
}

GAvlTreeNode* GAvlTree::insertOfKnownClass(GAtom* element, bool knownClass) {
    const InsertSearch search = searchForInsertion(element, duplicatesRule(*this), knownClass);
    if (search.equal != nullptr) return nullptr;
    beforeChange();
    GAtomPtr hold(createNode(element), GMode::normal);
    auto* node = static_cast<GAvlTreeNode*>(hold.get());
    return linkIntoStructure(node, search) ? node : nullptr;
}

void GAvlTree::insertQuietly(GAtom* element) {
    if (element != nullptr) insert(element);
}

void GAvlTree::copyElementsQuietlyTo(GAvlTree& copy) const {
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next())
        copy.insertQuietly(node->element().get());
}

bool GAvlTree::linkIntoStructure(GAvlTreeNode* node) {
    // Adopted first: adoption allocates, and running out of memory once the node hung in the
    // tree would leave it half linked.
    if (GAtomDatabase* database = this->database()) node->setDatabase(database);
    Hold top(root());
    const NodeOrder& order = nodeComparator();
    const bool linked = ordersByAddress(order)
                            ? Algo::insert(
                                  top, node,
                                  [](GAvlTreeNode* a, GAvlTreeNode* b) {
                                      return addressOrder(orv::elementOf(*a), orv::elementOf(*b));
                                  },
                                  duplicatesRule(*this))
                            : Algo::insert(top, node, NodeCompare{order}, duplicatesRule(*this));
    if (!linked) return false;
    if (top.get() != root()) setRoot(top.get());
    setCount(count() + 1);
    return true;
}

GAvlTree::InsertSearch GAvlTree::searchForInsertion(GAtom* element, AvlDuplicates duplicates,
                                                    bool knownClass) const {
    InsertSearch search;
    // A new handler runs when the node's allocation waits for memory, and may free some by
    // taking elements out of this very tree.
    const bool shortcut = detail::treeShortcutsEnabled && knownClass && reportTarget() == nullptr &&
                          std::get_new_handler() == nullptr &&
                          ordersByAddress(elementComparator()) && ordersByAddress(nodeComparator());
    if (!shortcut) {
        if (duplicates == AvlDuplicates::refuse)
            search.equal = searchElement(elementComparator(), element);
        return search;
    }
    // The element is counted and ring-linked after the descent, and the commit reports the
    // nodes at the bottom of the path: their lines are asked for on the way down, so that
    // their misses overlap the descent's. The element's ring is read a few levels down, once
    // its header had time to come in. Its counts and flags end the atom, on the next line
    // unless the atom starts one.
    if (element != nullptr) {
        fetchAhead(element);
        fetchAhead(reinterpret_cast<const char*>(element) + sizeof(GAtom) - 1);
    }
    int depth = 0;
    search.where = Algo::insertCheck(
        root(),
        [element, &depth](GAvlTreeNode* node) {
            fetchAhead(node);
            if (++depth == kRingFetchDepth && element != nullptr && element->ring() != nullptr)
                fetchAhead(element->ring());
            return descendByAddress(element, node);
        },
        duplicates);
    search.equal = search.where.equal;
    search.reusable = search.equal == nullptr && takesUnheard(element, elementMode_);
    return search;
}

bool GAvlTree::linkIntoStructure(GAvlTreeNode* node, const InsertSearch& search) {
    if (!search.reusable) return linkIntoStructure(node);
    assert(search.equal == nullptr && "linking a node the search refused");
    assert(database() == nullptr && "a reusable search in a tree with a database");
    Hold top(root());
    Algo::insertCommit(top, node, search.where);
    if (top.get() != root()) setRoot(top.get());
    setCount(count() + 1);
    return true;
}

void GAvlTree::unlinkNode(GAvlTreeNode* node) {
    if (node == nullptr || node->tree() != this) return;
    Hold keep(node);
    beforeChange();
    node->beforeChange();
    Hold top(root());
    Algo::remove(top, node);
    if (top.get() != root()) setRoot(top.get());
    setCount(count() - 1);
    node->tree_ = nullptr;
    node->element_.assign(nullptr);
}

void GAvlTree::removeNode(GAvlTreeNode* node) {
    if (node == nullptr || node->tree() != this) return;
    GAtom* element = node->element().get();
    GAvlTreeNode* previous = node->previous();
    GAtomPtr pinNode = pinAtom(node);
    GAtomPtr pinElement = pinAtom(element);
    GAtomPtr pinPrevious = pinAtom(previous);
    const GChangeRecord record =
        previous == nullptr
            ? GChangeRecord{GChangeKind::atFront, element, 0, node, nullptr, nullptr}
            : GChangeRecord{GChangeKind::before,       element, 0, node,
                            previous->element().get(), previous};
    GChangeRecord beforeRecord = record;
    notifyBeforeRemoval(beforeRecord);
    unlinkNode(node);
    GChangeRecord removedRecord = record;
    notifyRemoved(removedRecord, true);
}

void GAvlTree::removeRange(GAvlTreeNode* first, GAvlTreeNode* end) {
    GPinArray pins;
    if ((elementMode_ & GMode::counted) != 0) {
        for (GAvlTreeNode* node = first; node != nullptr && node != end; node = node->successor())
            pins.add(node->element().get());
    }
    // The next node is held, and checked, because observers may take it out meanwhile.
    for (GAvlTreeNode* node = first; node != nullptr && node != end && node->tree() == this;) {
        Hold next(node->successor());
        removeNode(node);
        node = next.get();
    }
}

GAvlTreeNode* GAvlTree::createNode(GAtom* element) {
    return new GAvlTreeNode(this, element, elementMode_);
}

GAvlTreeNode* GAvlTree::first() const {
    return firstSorted();
}

GAvlTreeNode* GAvlTree::last() const {
    return lastSorted();
}

GAvlTreeNode* GAvlTree::firstSorted() const {
    return Algo::extreme(root(), -1);
}

GAvlTreeNode* GAvlTree::lastSorted() const {
    return Algo::extreme(root(), +1);
}

GInsertResult GAvlTree::insertElement(GAtom* element) {
    GInsertResult result;
    if (element == nullptr) return result;
    result.inserted = insertAndNotify(result.iterator, element);
    return result;
}

bool GAvlTree::insertAndNotify(GIterator& position, GAtom* element) {
    if (element == nullptr) return false;
    GAvlTreeNode* node = insert(element);
    if (node == nullptr) return false;
    GAvlTreeNode* previous = node->previous();
    GChangeRecord record{GChangeKind::atFront, element, 0, node, nullptr, nullptr};
    if (previous != nullptr && node->next() == nullptr) record.kind = GChangeKind::atEnd;
    if (previous != nullptr && node->next() != nullptr) {
        record.kind = GChangeKind::after;
        record.referenceElement = previous->element().get();
        record.referenceNode = previous;
    }
    notifyInserted(record, true);
    position.reposition(this, node);
    return true;
}

GIterator GAvlTree::find(GAtom* element) {
    cursor_ = searchElement(elementComparator(), element);
    return GIterator(this, cursor_);
}

void GAvlTree::setElementMode(std::uint8_t mode) {
    const std::uint8_t stored = withoutBits(mode, GMode::propagate);
    // A switch may let an element close or die, and the tree then drops it (and any equal
    // ones): the nodes are held up front, and only those still here are switched.
    GPinArray nodes;
    nodes.reserve(count());
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next())
        nodes.addWithMode(node, GMode::counted);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto* node = static_cast<GAvlTreeNode*>(nodes.at(i));
        if (node->tree() == this) node->setElementMode(stored);
    }
    storeElementMode(stored);
}

void GAvlTree::clear() {
    if (count() != 0) {
        GIterator from = begin();
        eraseRange(from, end());
    }
    cursor_ = nullptr;
}

bool GAvlTree::findByProbe(const GElementProbe& probe) {
    const GElementProbeAdapter<GAvlTreeNode> adapter(probe);
    cursor_ = Algo::search(root(), ProbeCall{adapter});
    return cursor_ != nullptr;
}

bool GAvlTree::contains(GAtom* element) {
    if (element == nullptr) return false;
    cursor_ = searchElement(elementComparator(), element);
    return cursor_ != nullptr;
}

GAvlTreeNode* GAvlTree::searchElement(const GComparator& comparator, const GAtom* element) const {
    if (ordersByAddress(comparator)) {
        return Algo::search(
            root(), [element](GAvlTreeNode* node) { return descendByAddress(element, node); });
    }
    const GKeyProbe<GAvlTreeNode> probe(comparator, element);
    return Algo::search(root(), ProbeCall{probe});
}

GAvlTreeNode* GAvlTree::searchForRemoval(const GAtom* element) const {
    const GComparator& comparator = elementComparator();
    if (!ordersByAddress(comparator)) return searchElement(comparator, element);
    return Algo::search(root(), [element](GAvlTreeNode* node) {
        fetchAhead(node);
        return descendByAddress(element, node);
    });
}

GAvlTreeNode* GAvlTree::findNode(GAvlTreeNode* foreign) const {
    const NodeOrder& order = nodeComparator();
    if (ordersByAddress(order)) {
        const GAtom* key = orv::elementOf(*foreign);
        return Algo::search(
            root(), [key](GAvlTreeNode* node) { return addressOrder(key, orv::elementOf(*node)); });
    }
    return Algo::search(root(), [&](GAvlTreeNode* node) { return order.compare(*foreign, *node); });
}

bool GAvlTree::includes(const GAvlTree& other) const {
    if (other.isEmpty()) return true;
    if (isEmpty()) return false;
    for (GAvlTreeNode* node = other.firstSorted(); node != nullptr; node = node->successor()) {
        if (findNode(node) == nullptr) return false;
    }
    return true;
}

bool GAvlTree::intersects(const GAvlTree& other) const {
    for (GAvlTreeNode* node = other.firstSorted(); node != nullptr; node = node->successor()) {
        if (findNode(node) != nullptr) return true;
    }
    return false;
}

bool GAvlTree::isDisjoint(const GAvlTree& other) const {
    return !intersects(other);
}

std::uint32_t GAvlTree::countByProbe(const GElementProbe& probe) const {
    const GElementProbeAdapter<GAvlTreeNode> adapter(probe);
    return Algo::count(root(), ProbeCall{adapter});
}

std::uint32_t GAvlTree::countEqual(GAtom* element) const {
    const GComparator& comparator = elementComparator();
    if (ordersByAddress(comparator)) {
        return Algo::count(root(), [element](GAvlTreeNode* node) {
            return addressOrder(element, orv::elementOf(*node));
        });
    }
    const GKeyProbe<GAvlTreeNode> probe(comparator, element);
    return Algo::count(root(), ProbeCall{probe});
}

void GAvlTree::eraseRange(GIterator& first, const GIterator& end) {
    if (first.container() != this) return;
    GPinArray pins;
    if ((elementMode_ & GMode::counted) != 0) {
        for (GIterator walk(first); walk.node() != nullptr && !(walk == end); walk.step())
            pins.add(walk.element());
    }
    while (first.container() == this && first.node() != nullptr) {
        auto* node = static_cast<GAvlTreeNode*>(first.node());
        if (first == end || node->tree() != this) break;
        Hold keep(node);
        first.step();
        removeNode(node);
    }
}

void GAvlTree::eraseAt(GIterator& position) {
    if (position.container() == this && position.node() != nullptr) {
        auto* node = static_cast<GAvlTreeNode*>(position.node());
        GAtomPtr keep(node, GMode::normal);
        removeNode(node);
    }
    position.clear();
}

void GAvlTree::removeRun(const Probe& probe) {
    const auto [runFirst, runEnd] = Algo::equalRange(root(), ProbeCall{probe});
    if (runFirst == runEnd) return;
    removeRange(runFirst, runEnd);
}

void GAvlTree::removeByProbe(const GElementProbe& probe) {
    const GElementProbeAdapter<GAvlTreeNode> adapter(probe);
    removeRun(adapter);
}

void GAvlTree::removeElement(GAtom* element) {
    if (element == nullptr) return;
    if (allowsDuplicates()) {
        const GComparator& comparator = elementComparator();
        if (!ordersByAddress(comparator)) {
            removeRun(GKeyProbe<GAvlTreeNode>(comparator, element));
            return;
        }
        if (removeSoleEqual(element)) return;
        const auto [first, end] = Algo::equalRange(
            root(), [element](GAvlTreeNode* node) { return descendByAddress(element, node); });
        if (first != end) removeRange(first, end);
        return;
    }
    GAvlTreeNode* match = searchForRemoval(element);
    if (match == nullptr) return;
    GAtomPtr keep(match, GMode::normal);
    removeNode(match);
}

bool GAvlTree::removeSoleEqual(GAtom* element) {
    // Another class may remove or walk its nodes otherwise, and a new handler could take elements
    // out of this tree where the run's pin array would have waited for memory.
    if (!detail::treeShortcutsEnabled || typeid(*this) != typeid(GPtrMultiset) ||
        std::get_new_handler() != nullptr)
        return false;
    GAvlTreeNode* match = searchForRemoval(element);
    // Nothing equal: the run is empty, and the full path changes nothing either.
    if (match == nullptr) return true;
    if (typeid(*match) != typeid(GMultisetNode)) return false;
    GAvlTreeNode* after = match->successor();
    if (after != nullptr && orv::elementOf(*after) == element) return false;
    const GAvlTreeNode* before = match->predecessor();
    if (before != nullptr && orv::elementOf(*before) == element) return false;
    // What `removeRange` takes for a run of one node, in its order: the element's pin, then the
    // hold on the node after; released the other way round once the node has gone.
    const GAtomPtr pin = pinAtom((elementMode_ & GMode::counted) != 0 ? element : nullptr);
    Hold next(after);
    removeNode(match);
    return true;
}

void GAvlTree::collectElements(GPinArray& into, std::uint8_t mode) const {
    into.reserve(count());
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next())
        into.addInState(node->element().get(), mode);
}

void GAvlTree::swapWith(GAvlTree* other) {
    if (other == nullptr || other == this) return;
    const auto ringLinked =
        static_cast<std::uint8_t>((elementMode_ | other->elementMode_) & GMode::ringLinked);
    const auto mode = static_cast<std::uint8_t>(GMode::counted | ringLinked);
    GPinArray mine;
    GPinArray theirs;
    collectElements(mine, mode);
    other->collectElements(theirs, mode);
    clear();
    other->clear();
    for (std::size_t i = 0; i < theirs.size(); ++i) insertElement(theirs.at(i));
    for (std::size_t i = 0; i < mine.size(); ++i) other->insertElement(mine.at(i));
}

GIterator GAvlTree::begin() {
    cursor_ = first();
    if (cursor_ == nullptr) return GIterator();
    return GIterator(this, cursor_);
}

void GAvlTree::setRoot(GAvlTreeNode* node) {
    if (root() == node) return;
    beforeChange();
    root_.assign(node);
}

void GAvlTree::storeElementMode(std::uint8_t mode) noexcept {
    elementMode_ = withoutBits(mode, GMode::propagate);
}

GContainerCheck GAvlTree::verify() const {
    GContainerCheck check;
    const NodeOrder& order = nodeComparator();
    const AvlCheck structure = GAvlTreeAlgorithms::verify(
        root(), [&](GAvlTreeNode* a, GAvlTreeNode* b) { return order.compare(*a, *b); },
        allowsDuplicates() ? AvlDuplicates::after : AvlDuplicates::refuse);
    if (!structure.ok) {
        check.fail(structure.problem);
        return check;
    }
    check.count = structure.count;
    if (structure.count != count()) {
        check.fail("count " + std::to_string(count()) + " but " + std::to_string(structure.count) +
                   " nodes");
        return check;
    }
    for (GAvlTreeNode* node = firstSorted(); node != nullptr; node = node->successor()) {
        const std::string where = GAvlTreeAlgorithms::describeByAddress(node);
        const GAtomPtr& element = node->element();
        if (node->tree() != this)
            check.fail(where + " names the tree " + describeAtom(node->tree()));
        if (!element) check.fail(where + " has no element");
        if (element && !isHeldInMode(element.mode(), elementMode_))
            check.fail(where + " holds its element in " + describeMode(element.mode()) +
                       ", the tree's is " + describeMode(elementMode_));
        if (!check.ok) return check;
    }
    return check;
}

}  // namespace orv
