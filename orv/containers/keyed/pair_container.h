#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "orv/containers/comparator.h"
#include "orv/containers/container.h"
#include "orv/containers/container_check.h"
#include "orv/containers/container_home.h"
#include "orv/containers/detail/quiet_elements.h"
#include "orv/containers/detail/subtree_walk.h"
#include "orv/containers/detail/teardown_fetch.h"
#include "orv/containers/iterator.h"
#include "orv/containers/journal_entry.h"
#include "orv/containers/keyed/pair_duplicates.h"
#include "orv/containers/keyed/pair_node.h"
#include "orv/containers/pin.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/atom_database.h"
#include "orv/core/atom_link.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/quiet_teardown.h"

namespace orv {

/// The two-index core of the keyed containers, written once for the hash table and the map:
/// every pair lives in a `Node` linked into a key index (ordered by key, then element) and an
/// element index (ordered by element), both kept by the one AVL algorithm.
///
/// `Node` derives from `GPairNode` and answers `recordKey()` (the key as the change record
/// carries it) and `pairElement()` (the element, or the map's value). `Record` is the change
/// record the container reports. The container answers the two node orders and the element
/// comparator; everything else lives here.
template <class Node, class Record>
class GPairContainer : public GContainer {
public:
    using KeyAlgo = GPairKeyAlgorithms;
    using ElementAlgo = GPairElementAlgorithms;
    using KeyHold = GPairNode::KeyIndex::Hold;
    using ElementHold = GPairNode::ElementIndex::Hold;

    explicit GPairContainer(GPairDuplicates duplicates) noexcept : duplicates_(duplicates) {
        keyRoot_.setHolder(this);
        elementRoot_.setHolder(this);
    }
    ~GPairContainer() override {
        // The element root goes first: the key index owns the nodes.
        elementRoot_.assign(nullptr);
        keyRoot_.assign(nullptr);
    }

    /// Key order: by key, then by element.
    virtual std::int32_t comparePairs(const Node& a, const Node& b) const = 0;
    /// Element order.
    virtual std::int32_t compareElements(const Node& a, const Node& b) const = 0;
    /// Key order alone, which the key index follows first.
    virtual std::int32_t compareNodeKeys(const Node& a, const Node& b) const = 0;
    virtual const GComparator& elementComparator() const = 0;
    /// A new node with no key and no element, for a skeleton; the caller holds it at once.
    virtual Node* createEmptyNode() = 0;

    using Key = decltype(Record::key);

    /// Inserts without notifications; null (with only the cursor changed) when the pair is
    /// refused.
    virtual Node* insert(Key key, GAtom* element) = 0;
    /// Inserts with notification. A missing key or element and refused pairs give an empty
    /// key-order iterator and `inserted` false.
    virtual GInsertResult insertElement(Key key, GAtom* element) {
        GInsertResult result;
        result.iterator = endIterator();
        if (key == Key{} || element == nullptr) return result;
        Node* node = insert(key, element);
        if (node == nullptr) return result;
        Record record = insertionRecord(node);
        notifyInserted(record, true);
        result.iterator.reposition(this, node);
        result.inserted = true;
        return result;
    }

    using GContainer::notifyBeforeRemoval;
    using GContainer::notifyInserted;
    using GContainer::notifyRemoved;
    virtual void notifyInserted(Record& record, bool recordUndo) {
        journalEntry<GInsertEntry<GPairContainer, Record>>(record, recordUndo);
        fireObservers(GObserverRecord::List::inserted, &record);
    }
    virtual void notifyRemoved(Record& record, bool recordUndo) {
        journalEntry<GRemoveEntry<GPairContainer, Record>>(record, recordUndo);
        fireObservers(GObserverRecord::List::removed, &record);
    }
    virtual void notifyBeforeRemoval(Record& record) {
        fireObservers(GObserverRecord::List::beforeRemoval, &record);
    }

    void onFirstOpen() override {
        keyRoot_.setHolder(this);
        elementRoot_.setHolder(this);
    }
    void onReopen() override {
        keyRoot_.resumeAfterReopen();
        elementRoot_.resumeAfterReopen();
    }
    /// Pins the elements in element order, lets the indices close, then releases the pins in
    /// the order they were taken (unlike a tree or a list, which release the last first).
    /// Without room for the pins they close one by one instead: a close walk must not fail.
    void onClose() override {
        GPinArray pins;
        if (!hasFlag(GAtomFlag::quiet) && (elementMode() & GMode::counted) != 0 && count() != 0 &&
            pins.tryReserve(count())) {
            for (GPairNode* node = firstByElement(); node != nullptr;
                 node = node->elementSuccessor())
                pins.add(elementOfNode(node));
        }
        closeIndices();
        pins.releaseInArrayOrder();
    }
    bool isOwnedBy(const GAtom* owner) override {
        if (home() == nullptr) return GAtom::isOwnedBy(owner);
        GAtom* homeOwner = home()->owner();
        if (homeOwner == nullptr) return false;
        return homeOwner == owner || homeOwner->isOwnedBy(owner);
    }

    /// The two orders as an iterator names them (see `GOrder`).
    static constexpr GOrder kKeyOrder = GOrder::secondary;
    static constexpr GOrder kElementOrder = GOrder::primary;

    // The container base's view: a walk starts at the first pair in key order.
    void removeNodeHolding(const GAtomPtr& handle) override {
        auto* node = asNode(handle.holder());
        if (node != nullptr && node->container() == this) removeNode(node);
    }
    GAtom* firstNode() const override { return firstByKey(); }
    GAtom* neighbourOf(const GAtom& atom, GDirection direction, GOrder order) const override {
        auto* node = const_cast<GPairNode*>(static_cast<const GPairNode*>(&atom));
        const int dir = direction == GDirection::backward ? -1 : +1;
        if (order == kKeyOrder) return KeyAlgo::neighbour(node, dir);
        return ElementAlgo::neighbour(node, dir);
    }
    GAtom* elementOf(const GAtom& atom) const override {
        return static_cast<const Node&>(atom).pairElement();
    }
    /// A forward key-order iterator on the first pair; the end when the container is empty.
    GIterator begin() override {
        GPairNode* first = firstByKey();
        if (first == nullptr) return endIterator();
        return GIterator(this, first, GDirection::forward, kKeyOrder);
    }
    /// The end: an empty forward key-order iterator.
    static GIterator endIterator() {
        return GIterator(nullptr, nullptr, GDirection::forward, kKeyOrder);
    }
    /// A forward element-order iterator on the pair with the first element; empty when the
    /// container is empty.
    GIterator beginByElement() {
        GPairNode* first = firstByElement();
        if (first == nullptr) return GIterator();
        return GIterator(this, first, GDirection::forward, kElementOrder);
    }

    /// Takes `node` out of both indices without notifications and empties its handles.
    virtual void unlinkNode(Node* node) {
        if (node == nullptr || node->container() != this) return;
        GAtomPtr keepNode = pinAtom(node);
        GAtomPtr keepKey = pinAtom(keyAtomOf(node));
        GAtomPtr keepElement = pinAtom(node->pairElement());
        node->beforeChange();
        ElementHold elementTop(elementRoot());
        ElementAlgo::remove(elementTop, node);
        setElementRoot(elementTop.get());
        KeyHold keyTop(keyRoot());
        KeyAlgo::remove(keyTop, node);
        setKeyRoot(keyTop.get());
        setCount(count() - 1);
        node->releasePair();
        node->setContainer(nullptr);
    }
    /// Takes `node` out with before-removal and removed notifications.
    virtual void removeNode(Node* node) {
        if (node == nullptr || node->container() != this) return;
        auto* previous = static_cast<Node*>(node->keyPredecessor());
        GAtomPtr pinNode = pinAtom(node);
        GAtomPtr pinKey = pinAtom(keyAtomOf(node));
        GAtomPtr pinElement = pinAtom(node->pairElement());
        // The previous node keeps its key and element, which the records name, alive.
        GAtomPtr pinPrevious = pinAtom(previous);
        const Record record = removalRecord(node, previous);
        Record before = record;
        notifyBeforeRemoval(before);
        unlinkNode(node);
        Record removed = record;
        notifyRemoved(removed, true);
    }
    /// Removes from `first` up to `end`'s node, stepping `first` before each removal. Throws
    /// g_error(3, "Insufficient Memory") before anything changes when the pins cannot be had.
    virtual void eraseRange(GIterator& first, const GIterator& end) {
        if (first.container() != this) return;
        GAtomPtr pinSelf = pinAtom(this);
        GPinArray pins;
        if ((elementMode() & GMode::counted) != 0) {
            for (GIterator walk(first); walk.node() != nullptr && !(walk == end); walk.step())
                pins.add(walk.element());
        }
        removeRange(first, end);
    }
    /// Removes the iterator's node; the iterator keeps its place (now empty).
    virtual void eraseAt(GIterator& position) {
        GAtomPtr pinSelf(this, GMode::pin);
        if (position.container() != this || position.node() == nullptr) return;
        Node* node = position.node();
        GAtomPtr keep(node, GMode::normal);
        removeNode(node);
    }
    void clear() override {
        if (keyRoot() == nullptr) return;
        GIterator from = begin();
        eraseRange(from, endIterator());
    }
    /// Removes every pair with `element`, with notifications.
    virtual void removeElement(GAtom* element) {
        if (element == nullptr || elementRoot() == nullptr) return;
        GAtomPtr pinSelf(this, GMode::pin);
        const auto [first, end] = ElementAlgo::equalRange(elementRoot(), elementProbe(element));
        if (first == nullptr || first == end) return;
        GIterator from(this, first, GDirection::forward, kElementOrder);
        GIterator stop(end == nullptr ? nullptr : this, end, GDirection::forward, kElementOrder);
        eraseRange(from, stop);
    }
    virtual bool containsElement(GAtom* element) {
        if (element == nullptr) return false;
        cursor_ = ElementAlgo::search(elementRoot(), elementProbe(element));
        return cursor_ != nullptr;
    }
    virtual std::uint32_t countElement(GAtom* element) const {
        if (element == nullptr) return 0;
        return ElementAlgo::count(elementRoot(), elementProbe(element));
    }
    /// The element relations: every, some or no element of `other` is here.
    virtual bool includesElements(GPairContainer& other) { return !anyElementOf(other, false); }
    virtual bool intersectsElements(GPairContainer& other) { return anyElementOf(other, true); }
    virtual bool isDisjointElements(GPairContainer& other) { return !anyElementOf(other, true); }

    /// An element of `node` is dying: removes it here, or passes the event to the home.
    virtual void forwardReferentDying(GReferentEvent& event, Node& /*node*/) {
        if (!forwardToHome(event)) onReferentDying(event);
    }
    /// Removes every pair with the dying referent, or leaves the event to the atom.
    virtual void onReferentDying(GReferentEvent& event) {
        GAtomPtr pinSelf(this, GMode::pin);
        if (containsElement(event.referent)) {
            removeElement(event.referent);
            return;
        }
        GAtom::onReferentEvent(event);
    }

    /// The element pass of a contents visit: `count` pairs are expected (a reader may bring
    /// another count than the container has).
    void describeElements(std::uint32_t count, GArchive& archive) override {
        if (count != this->count()) {
            setElementRoot(nullptr);
            setKeyRoot(nullptr);
            countField() = count;
            if (count > 0) {
                beforeChange();
                buildSkeleton(count);
            }
        }
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor())
            static_cast<Node*>(node)->describePair(archive);
        if (!archive.asksForResort()) return;
        for (GPairNode* node = firstByKey(); node != nullptr;) {
            GPairNode* next = node->keySuccessor();
            if (!holdsPair(static_cast<Node*>(node))) unlinkNode(static_cast<Node*>(node));
            node = next;
        }
        resort(archive);
    }

    GPairNode* keyRoot() const noexcept { return static_cast<GPairNode*>(keyRoot_.get()); }
    GPairNode* elementRoot() const noexcept { return static_cast<GPairNode*>(elementRoot_.get()); }
    GPairNode* firstByKey() const { return KeyAlgo::extreme(keyRoot(), -1); }
    GPairNode* firstByElement() const { return ElementAlgo::extreme(elementRoot(), -1); }
    /// The node found by the most recent search; nothing reads it.
    GAtom* cursor() const noexcept { return cursor_; }
    GPairDuplicates duplicates() const noexcept { return duplicates_; }
    virtual std::uint8_t elementMode() const noexcept = 0;

protected:
    /// The key of `node` when keys are atoms, else null: an atom key is pinned like the element.
    static GAtom* keyAtomOf(const Node* node) noexcept {
        if constexpr (std::is_pointer_v<decltype(node->recordKey())>) return node->recordKey();
        return nullptr;
    }
    /// Whether keys are atoms (a map) rather than integers (a table).
    static constexpr bool kKeyedByAtoms =
        std::is_pointer_v<decltype(std::declval<const Node&>().recordKey())>;
    /// `node`'s pair as a re-sort reports it refused under `rule`.
    static GRefusedEntry refusedEntry(Node* node, std::string_view rule) noexcept {
        GRefusedEntry entry{.rule = rule, .element = node->pairElement()};
        if constexpr (kKeyedByAtoms) {
            entry.keyAtom = node->recordKey();
        } else {
            entry.key = node->recordKey();
            entry.hasKey = true;
        }
        return entry;
    }
    /// Whether `node` names a whole pair; an archive pass unlinks the nodes that do not.
    static bool holdsPair(const Node* node) noexcept {
        if (node->pairElement() == nullptr) return false;
        if constexpr (std::is_pointer_v<decltype(node->recordKey())>)
            return node->recordKey() != nullptr;
        return true;
    }

    /// The check behind each family's `verify()`: both indices (heights, balances, parents,
    /// order, their duplicate rules), the same nodes in both, counted once, keys unique unless
    /// they may repeat, and every node's container pointer. `handleProblem(node)` answers what
    /// is wrong with the node's own handles, or an empty string. Changes nothing.
    template <class HandleProblem>
    GContainerCheck verifyPairs(const HandleProblem& handleProblem) const {
        GContainerCheck check;
        const AvlCheck keys = KeyAlgo::verify(
            keyRoot(), keyOrderOfNodes(),
            duplicates_.pairs ? AvlDuplicates::after : AvlDuplicates::refuse, describeNode);
        if (!keys.ok) {
            check.fail("key index: " + keys.problem);
            return check;
        }
        const AvlCheck elements = ElementAlgo::verify(
            elementRoot(), elementOrderOfNodes(),
            duplicates_.elements ? AvlDuplicates::after : AvlDuplicates::refuse, describeNode);
        if (!elements.ok) {
            check.fail((kKeyedByAtoms ? "value index: " : "element index: ") + elements.problem);
            return check;
        }
        check.count = keys.count;
        if (keys.count != count() || elements.count != count()) {
            check.fail("count " + std::to_string(count()) + " but " + std::to_string(keys.count) +
                       " nodes by key and " + std::to_string(elements.count) + " by element");
            return check;
        }
        std::vector<const GPairNode*> byKey;
        byKey.reserve(count());
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor()) {
            byKey.push_back(node);
            const auto& pair = *static_cast<const Node*>(node);
            if (pair.container() != this)
                check.fail(describeNode(node) + " names the container " +
                           describeAtom(pair.container()));
            if (const std::string problem = handleProblem(pair); !problem.empty())
                check.fail(describeNode(node) + " " + problem);
            GPairNode* next = node->keySuccessor();
            if (!duplicates_.keys && next != nullptr &&
                compareNodeKeys(pair, *static_cast<const Node*>(next)) == 0)
                check.fail(describeNode(node) + " and " + describeNode(next) +
                           " have the same key where keys may not repeat");
            if (!check.ok) return check;
        }
        std::sort(byKey.begin(), byKey.end());
        for (GPairNode* node = firstByElement(); node != nullptr; node = node->elementSuccessor()) {
            if (std::binary_search(byKey.begin(), byKey.end(), node)) continue;
            check.fail(describeNode(node) + " is in the element index but not in the key index");
            return check;
        }
        return check;
    }
    /// "node 0x… (key 5)", or with an atom key "node 0x… (key 0x…)": a node in a check's report.
    static std::string describeNode(GPairNode* node) {
        const auto* pair = static_cast<const Node*>(node);
        std::string key;
        if constexpr (kKeyedByAtoms) {
            key = describeAtom(pair->recordKey());
        } else {
            key = std::to_string(pair->recordKey());
        }
        return KeyAlgo::describeByAddress(node) + " (key " + key + ")";
    }

    /// Removes from `first` up to `end`'s node with notifications, stepping `first` before each
    /// removal; the caller has pinned what must outlive the walk.
    void removeRange(GIterator& first, const GIterator& end) {
        while (first.container() == this && first.node() != nullptr && !(first == end)) {
            Node* node = first.node();
            GAtomPtr keep(node, GMode::counted);
            first.step();
            removeNode(node);
        }
    }
    /// Switches both roots to read-only, which lets the nodes close through their own hooks.
    void closeIndices() {
        keyRoot_.suspendForClose();
        elementRoot_.suspendForClose();
    }

    /// When this container dies as soon as its close ends and nothing could hear how its nodes
    /// and their pairs go (nodes of the family's own class held by their index links alone, no
    /// lists, holders or extensions, quiet databases, keys and elements that are plain atoms
    /// closing and dying unheard), lets go of the pairs and frees the nodes in one walk. False,
    /// with nothing done, otherwise. The family has checked that the container's class is its
    /// own: a client's destructor could be heard.
    bool freeNodesWithClose() {
        GPairNode* const top = keyRoot();
        if (detail::fullTeardownForced() || top == nullptr) return false;
        // Dying, held by the close's pin alone, and heard by nobody on its way out: once this
        // close ends, the container's death runs at once and its destructor reaches the nodes.
        if (!hasFlag(GAtomFlag::dying) || accessCount() != 1 || readOnlyCount() != 1) return false;
        if (ring() != nullptr || extension() != nullptr || !detail::diesQuietly(*this))
            return false;
        for (const GAtomLink* link : {&keyRoot_, &elementRoot_}) {
            if (link->hasMode(GMode::readOnly | GMode::notifyOnRelease)) return false;
        }
        if (detail::nestedWalkDepth() < 0) return false;

        // Nothing below can be heard, so the order is the cheapest. The check gathers the nodes
        // in level order, asking ahead for the nodes and pairs it reaches next, and the release
        // goes through what it gathered in address order; without room for that, the check goes
        // in key order and the release frees children before parents.
        const auto fetch = [](GPairNode& pairNode) {
            for (const GAtomPtr* handle : static_cast<Node&>(pairNode).pairHandles())
                detail::fetchReferent(*handle);
        };
        const auto release = [](GPairNode& pairNode) {
            auto& node = static_cast<Node&>(pairNode);
            for (GAtomPtr* handle : node.pairHandles()) detail::QuietLink::releaseElement(*handle);
            detail::QuietLink::forget(node.keyLeft_);
            detail::QuietLink::forget(node.keyRight_);
            detail::AtomInternals::accessCount(node) = 0;
            node.setFlag(GAtomFlag::dying);
            if (GAtomDatabase* target = node.reportTarget()) target->removed(node);
            delete &node;
        };
        const auto startRelease = [this] {
            detail::noteDirectTeardown();
            detail::QuietLink::forget(keyRoot_);
            detail::QuietLink::forget(elementRoot_);
            setCursor(nullptr);
        };
        detail::LevelOrder<GPairNode> gathered(count());
        if (gathered.hasRoom()) {
            const auto children = [](GPairNode& node, const auto& add) {
                add(node.keyLeft());
                add(node.keyRight());
            };
            const auto check = [this](GPairNode& node) {
                return nodeFreesUnheard(static_cast<Node&>(node));
            };
            if (!gathered.collect(top, children, check, fetch) || gathered.size() != count())
                return false;
            startRelease();
            gathered.sortByAddress();
            const std::size_t size = gathered.size();
            for (std::size_t at = 0; at < size; ++at) {
                if (at + detail::kNodesAhead < size)
                    detail::prefetchObject(gathered.at(at + detail::kNodesAhead));
                if (at + detail::kElementsAhead < size)
                    fetch(*gathered.at(at + detail::kElementsAhead));
                release(*gathered.at(at));
            }
            return true;
        }
        std::uint32_t nodes = 0;
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor()) {
            if (++nodes > count() || !nodeFreesUnheard(*static_cast<Node*>(node))) return false;
        }
        if (nodes != count()) return false;
        startRelease();
        detail::walkRightFirst<GPairNode::KeyIndex>(
            top, [](GPairNode&, int) {}, [&release](GPairNode* node, int) { release(*node); });
        return true;
    }

    /// The node `atom` is when it is a node of this family, else null.
    static Node* asNode(GAtom* atom) noexcept {
        if (atom == nullptr || !atom->classInfo()->IsKindOf(&Node::classDescriptor)) return nullptr;
        return static_cast<Node*>(atom);
    }
    static GAtom* elementOfNode(GPairNode* node) noexcept {
        return static_cast<Node*>(node)->pairElement();
    }
    void setCursor(GAtom* node) noexcept { cursor_ = node; }

    /// A probe of the element index for `element`.
    auto elementProbe(const GAtom* element) const {
        return [&comparator = elementComparator(), element](GPairNode* node) {
            return static_cast<int>(comparator.compare(element, elementOfNode(node)));
        };
    }

    /// Links the new, held `node` into both indices; the caller checked the duplicate rules, so
    /// neither index refuses it.
    void linkIntoIndices(Node* node) {
        const auto keyWhere =
            KeyAlgo::insertCheck(keyRoot(), keyOrderAgainst(node), AvlDuplicates::after);
        const auto elementWhere = ElementAlgo::insertCheck(elementRoot(), elementOrderAgainst(node),
                                                           AvlDuplicates::after);
        KeyHold keyTop(keyRoot());
        KeyAlgo::insertCommit(keyTop, node, keyWhere);
        setKeyRoot(keyTop.get());
        setCount(count() + 1);
        ElementHold elementTop(elementRoot());
        ElementAlgo::insertCommit(elementTop, node, elementWhere);
        setElementRoot(elementTop.get());
    }

    /// Takes a node made by the family's `createNode` into both indices. The node is made
    /// before anything changes, so a failed allocation changes nothing.
    Node* linkCreated(Node* created) {
        GAtomPtr hold(created, GMode::normal);
        beforeChange();
        linkIntoIndices(created);
        return created;
    }
    /// Clears `other`, then inserts every pair into it, in key order, with notifications;
    /// nothing for a null `other` or this container.
    void copyPairsTo(GPairContainer* other) {
        if (other == nullptr || other == this) return;
        other->clear();
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor()) {
            auto* pair = static_cast<Node*>(node);
            other->insertElement(pair->recordKey(), pair->pairElement());
        }
    }

    /// Exchanges the pairs with `other`, with notifications on both sides. Both containers'
    /// pairs are held, in key order, before either changes; then this container is cleared,
    /// then `other`; then `other` takes this one's pairs and this one `other`'s, each in the key
    /// order they were held in. `keyHoldMode` is the mode an open atom key is held in (integer
    /// keys are copied). Nothing for a null `other` or this container.
    void swapPairsWith(GPairContainer* other, std::uint8_t keyHoldMode = GMode::counted) {
        if (other == nullptr || other == this) return;
        GAtomPtr pinSelf(this, GMode::pin);
        GAtomPtr pinOther(other, GMode::pin);
        const std::uint8_t elementHoldMode = swapHoldMode(elementMode(), other->elementMode());
        const std::vector<HeldPair> mine = holdPairs(keyHoldMode, elementHoldMode);
        const std::vector<HeldPair> theirs = other->holdPairs(keyHoldMode, elementHoldMode);
        clear();
        other->clear();
        for (const HeldPair& pair : mine) other->insertElement(keyOf(pair), pair.element.get());
        for (const HeldPair& pair : theirs) insertElement(keyOf(pair), pair.element.get());
    }
    /// The mode a swap holds the atoms of two containers in, given the modes the containers
    /// hold them in: counted, and ring-linked when either container's handles are.
    static std::uint8_t swapHoldMode(std::uint8_t mine, std::uint8_t theirs) noexcept {
        return static_cast<std::uint8_t>(GMode::counted | ((mine | theirs) & GMode::ringLinked));
    }

    /// Fills `copy`, a new container that nobody holds or observes yet, with these pairs: its
    /// inserted notifications would reach no one, so the pairs go in directly.
    void copyPairsQuietlyTo(GPairContainer& copy) const {
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor()) {
            auto* pair = static_cast<Node*>(node);
            copy.insert(pair->recordKey(), pair->pairElement());
        }
        copy.setCursor(nullptr);
    }

    Record insertionRecord(Node* node) const {
        auto* previous = static_cast<Node*>(node->keyPredecessor());
        return recordOf(previous == nullptr ? GChangeKind::atFront : GChangeKind::after, node,
                        previous);
    }
    Record removalRecord(Node* node, Node* previous) const {
        return recordOf(previous == nullptr ? GChangeKind::atFront : GChangeKind::before, node,
                        previous);
    }

    /// Calls `removeNode` on every node of the key-order run that `probe` matches.
    template <class Probe>
    void removeKeyRun(const Probe& probe) {
        if (keyRoot() == nullptr) return;
        GAtomPtr pinSelf(this, GMode::pin);
        const auto [first, end] = KeyAlgo::equalRange(keyRoot(), probe);
        if (first == nullptr || first == end) return;
        GIterator from(this, first, GDirection::forward, kKeyOrder);
        GIterator stop(end == nullptr ? nullptr : this, end, GDirection::forward, kKeyOrder);
        eraseRange(from, stop);
    }

    /// Whether some (`wanted` true) or no (false) node of `other`, walked in element order, has
    /// an element here.
    bool anyElementOf(GPairContainer& other, bool wanted) {
        for (GPairNode* node = other.firstByElement(); node != nullptr;
             node = node->elementSuccessor()) {
            if (containsElement(elementOfNode(node)) == wanted) return true;
        }
        return false;
    }

    void setKeyRoot(GPairNode* node) {
        if (keyRoot() == node) return;
        beforeChange();
        keyRoot_.assign(node);
    }
    void setElementRoot(GPairNode* node) {
        if (elementRoot() == node) return;
        beforeChange();
        elementRoot_.assign(node);
    }
    GAtomLink& keyRootLink() noexcept { return keyRoot_; }
    GAtomLink& elementRootLink() noexcept { return elementRoot_; }

    /// Rebuilds both indices in their orders after `archive`'s pass changed references. A node
    /// that either index refuses as a duplicate, or whose key repeats where keys may not, leaves
    /// both (after `archive.noteRefusedEntry`) and dies unless held elsewhere: every node stays
    /// in both indices, counted once.
    void resort(GArchive& archive) {
        KeyHold oldKeys(keyRoot());
        setKeyRoot(nullptr);
        setElementRoot(nullptr);
        KeyHold keys;
        ElementHold elements;
        std::uint32_t kept = 0;
        // The old element links may name nodes that are dropped below and die: they are cleared
        // first, so no later store compares against a dead node.
        for (GPairNode* node = KeyAlgo::extreme(oldKeys.get(), -1); node != nullptr;
             node = KeyAlgo::neighbour(node, +1))
            forgetElementLinks(node);
        // Nodes leave the old key index in key order and join both new indices or neither, so
        // of equal nodes the first in key order stays.
        while (GPairNode* node = KeyAlgo::extreme(oldKeys.get(), -1)) {
            KeyHold taken(node);
            KeyAlgo::remove(oldKeys, node);
            ElementAlgo::InsertCheck elementWhere{};
            const auto keyWhere = KeyAlgo::insertCheck(
                keys.get(), keyOrderAgainst(static_cast<Node*>(node)),
                duplicates_.pairs ? AvlDuplicates::after : AvlDuplicates::refuse);
            // Keys the caller read may repeat where the rules forbid it: the first in key order
            // stays, or a lookup by key could no longer tell which pair it meant.
            const bool keyAllowed =
                keyWhere.allowed() &&
                (duplicates_.keys ||
                 KeyAlgo::search(keys.get(), keyAgainst(static_cast<Node*>(node))) == nullptr);
            if (keyAllowed) {
                elementWhere = ElementAlgo::insertCheck(
                    elements.get(), elementOrderAgainst(static_cast<Node*>(node)),
                    duplicates_.elements ? AvlDuplicates::after : AvlDuplicates::refuse);
            }
            if (!keyAllowed || !elementWhere.allowed()) {
                const std::string_view rule = !keyWhere.allowed() ? "repeated pairs"
                                              : !keyAllowed       ? "repeated keys"
                                              : kKeyedByAtoms     ? "repeated values"
                                                                  : "repeated elements";
                archive.noteRefusedEntry(refusedEntry(static_cast<Node*>(node), rule));
                static_cast<Node*>(node)->releasePair();
                node->setContainer(nullptr);
                continue;
            }
            KeyAlgo::insertCommit(keys, node, keyWhere);
            ElementAlgo::insertCommit(elements, node, elementWhere);
            ++kept;
        }
        setKeyRoot(keys.get());
        setElementRoot(elements.get());
        setCount(kept);
    }

private:
    template <class Entry>
    void journalEntry(const Record& record, bool recordUndo) {
        if (!recordUndo) return;
        if (GJournalTracker* tracker = recordingTracker())
            tracker->takeEntry(std::make_unique<Entry>(*this, record));
    }

    /// A pair held through a swap: an atom key is held as the element is, an integer key
    /// copied. The element is released before the key.
    struct HeldPair {
        std::conditional_t<kKeyedByAtoms, GAtomPtr, Key> key;
        GAtomPtr element;
    };
    static Key keyOf(const HeldPair& pair) noexcept {
        if constexpr (kKeyedByAtoms) {
            return pair.key.get();
        } else {
            return pair.key;
        }
    }
    /// The pairs in key order, each key held before its element. An atom nobody has open is
    /// held read-only: opening it here would close it again at the end, and every ring-only
    /// holder would hear of a loss.
    std::vector<HeldPair> holdPairs(std::uint8_t keyHoldMode, std::uint8_t elementHoldMode) const {
        std::vector<HeldPair> pairs;
        pairs.reserve(count());
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor()) {
            const auto& pair = *static_cast<const Node*>(node);
            if constexpr (kKeyedByAtoms) {
                GAtomPtr key = pinAtom(pair.recordKey(), keyHoldMode);
                GAtomPtr element = pinAtom(pair.pairElement(), elementHoldMode);
                pairs.push_back(HeldPair{std::move(key), std::move(element)});
            } else {
                pairs.push_back(
                    HeldPair{pair.recordKey(), pinAtom(pair.pairElement(), elementHoldMode)});
            }
        }
        return pairs;
    }

    Record recordOf(GChangeKind kind, Node* node, Node* reference) const {
        Record record;
        record.kind = kind;
        record.key = node->recordKey();
        record.element = node->pairElement();
        record.node = node;
        if (reference != nullptr) {
            record.referenceKey = reference->recordKey();
            record.referenceElement = reference->pairElement();
            record.referenceNode = reference;
        }
        return record;
    }

    auto keyOrderOfNodes() const {
        return [this](GPairNode* a, GPairNode* b) {
            return static_cast<int>(comparePairs(*static_cast<Node*>(a), *static_cast<Node*>(b)));
        };
    }
    auto elementOrderOfNodes() const {
        return [this](GPairNode* a, GPairNode* b) {
            return static_cast<int>(
                compareElements(*static_cast<Node*>(a), *static_cast<Node*>(b)));
        };
    }
    auto keyOrderAgainst(Node* node) const {
        return [this, node](GPairNode* other) {
            return static_cast<int>(comparePairs(*node, *static_cast<Node*>(other)));
        };
    }
    auto keyAgainst(Node* node) const {
        return [this, node](GPairNode* other) {
            return static_cast<int>(compareNodeKeys(*node, *static_cast<Node*>(other)));
        };
    }
    auto elementOrderAgainst(Node* node) const {
        return [this, node](GPairNode* other) {
            return static_cast<int>(compareElements(*node, *static_cast<Node*>(other)));
        };
    }

    /// Whether `node` closes and dies hearing nothing, held by its index links alone, with
    /// pair handles whose atoms go quietly: see `freeNodesWithClose`.
    bool nodeFreesUnheard(Node& node) const noexcept {
        // Held by its key index parent (or the root link), and the element root also by its
        // own root link.
        const std::int32_t holders = &node == elementRoot() ? 2 : 1;
        if (typeid(node) != typeid(Node) || node.accessCount() != holders ||
            node.readOnlyCount() != 0)
            return false;
        if (node.hasFlag(GAtomFlag::dying) || detail::AtomInternals::walkStep(node) != 0)
            return false;
        if (node.ring() != nullptr || node.extension() != nullptr) return false;
        if (!detail::closesUnheard(node) || !detail::diesQuietly(node)) return false;
        for (const GAtomLink* link : {&node.keyLeft_, &node.keyRight_}) {
            if (link->hasMode(GMode::readOnly | GMode::notifyOnRelease)) return false;
        }
        for (const GAtomPtr* handle : node.pairHandles()) {
            if (!pairHandleGoesQuietly(*handle)) return false;
        }
        return true;
    }
    bool pairHandleGoesQuietly(const GAtomPtr& handle) const noexcept {
        if (handle.hasMode(GMode::notifyOnRelease) || handle.isUnbound()) return false;
        if (!handle.holdsAtom()) return true;
        GAtom& atom = *handle.get();
        if (atom.hasFlag(GAtomFlag::dying) || detail::AtomInternals::walkStep(atom) != 0)
            return false;
        if (!detail::diesQuietly(atom)) return false;
        // The pair handles of this container's nodes leave the ring before the atom could close.
        return detail::elementGoesQuietly(atom, [this](const GAtomPtr& other) {
            GAtom* holder = other.holder();
            if (holder == nullptr || typeid(*holder) != typeid(Node)) return false;
            auto& node = static_cast<Node&>(*holder);
            if (node.container() != this) return false;
            const auto handles = node.pairHandles();
            return std::find(handles.begin(), handles.end(), &other) != handles.end();
        });
    }

    static void forgetElementLinks(GPairNode* node) {
        if (node->elementLeft_ == nullptr && node->elementRight_ == nullptr &&
            node->elementParent_ == nullptr && node->elementBalance_ == 0)
            return;
        node->beforeChange();
        node->elementLeft_ = nullptr;
        node->elementRight_ = nullptr;
        node->elementParent_ = nullptr;
        node->elementBalance_ = 0;
    }

    /// A balanced skeleton of `count` empty nodes, the same shape in both indices.
    void buildSkeleton(std::uint32_t count) {
        KeyHold top;
        KeyAlgo::buildSkeleton(
            count, [this] { return static_cast<GPairNode*>(createEmptyNode()); }, top);
        // The element index takes the key index's shape, node for node; both are new, so
        // nothing is reported.
        for (GPairNode* node = KeyAlgo::extreme(top.get(), -1); node != nullptr;
             node = KeyAlgo::neighbour(node, +1)) {
            node->elementLeft_ = node->keyLeft();
            node->elementRight_ = node->keyRight();
            node->elementParent_ = node->keyParent_;
            node->elementBalance_ = node->keyBalance_;
        }
        setKeyRoot(top.get());
        setElementRoot(top.get());
    }

    GAtom* cursor_ = nullptr;
    GPairDuplicates duplicates_;
    GAtomLink keyRoot_{nullptr, GMode::counted};
    GAtomLink elementRoot_{nullptr, GMode::counted};
};

}  // namespace orv
