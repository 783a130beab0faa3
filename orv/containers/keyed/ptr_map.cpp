/*
 * Implements an ordered map of atom pairs whose nodes sit in two AVL trees, one sorted by key and
 * then value, the other by value. Insertion tests the duplicate rules by searching, creates a node
 * and gives it to the base container to link. Work by key runs a probe down the key index, while
 * work by value goes to the base's element functions. Some lookups also set the container's
 * cursor, so they are not pure queries. Closing and range removal pin counted atoms first, so that
 * these are released only after the trees have been dealt with.
 */
#include "orv/containers/keyed/ptr_map.h"

#include <memory>
#include <string>
#include <typeinfo>

#include "orv/containers/pin.h"
#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<GPtrMap> GPtrMap::classDescriptor{"ORV", "GPtrMap", "Map",
                                                             &GAtom::classDescriptor, 1};

namespace {

// The descriptor is `constinit`, so it is complete before this object's constructor uses it,
// whatever the order of dynamic initialization.
const GClassRegistration registration(GPtrMap::classDescriptor);

// Joining the modes with OR lets one test cover both handles. When neither mode has a counted bit,
// closing and range removal take no pins.
bool holdsCounted(std::uint8_t keyMode, std::uint8_t valueMode) noexcept {
    return ((keyMode | valueMode) & GMode::counted) != 0;
}

}  // namespace

// Members are initialised in declaration order, not in the order written here. The two comparators
// must stay declared before `valueOrder_` and `pairOrder_`, which dereference them; moved below,
// they would be read before they exist.
GPtrMap::GPtrMap(std::uint8_t keyMode, std::uint8_t valueMode, GPropagation propagation,
                 GPairDuplicates duplicates, const GComparator* keyComparator,
                 const GComparator* valueComparator)
    : GPairContainer(duplicates),
      keyMode_(keyMode),
      valueMode_(valueMode),
      propagateFlag_(propagation == GPropagation::toOwner),
      keyComparator_(cloneOrAddressOrder(keyComparator)),
      valueComparator_(cloneOrAddressOrder(valueComparator)),
      valueOrder_(*valueComparator_),
      pairOrder_(*keyComparator_, *valueComparator_) {}

GPtrMap::GPtrMap(std::uint8_t keyMode, std::uint8_t valueMode, bool propagateFlag,
                 bool allowDuplicateKeys, bool allowDuplicateValues, bool allowDuplicatePairs,
                 const GComparator* keyComparator, const GComparator* valueComparator)
    : GPtrMap(
          keyMode, valueMode, propagationFromFlag(propagateFlag),
          GPairDuplicates::fromFlags(allowDuplicateKeys, allowDuplicateValues, allowDuplicatePairs),
          keyComparator, valueComparator) {}

GPtrMap::~GPtrMap() = default;

void GPtrMap::describe(GArchive& archive) {
    GAtom::describe(archive);
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(keyMode_);
        archive.visitUChar(valueMode_);
        archive.visitBool(propagateFlag_);
        // The count travels through a signed local and is written back, so the field takes
        // whatever value the visit leaves there.
        auto count = static_cast<std::int32_t>(this->count());
        archive.visitLong(count);
        countField() = static_cast<std::uint32_t>(count);
        archive.visitLink(keyRootLink());
        archive.visitLink(elementRootLink());
        return;
    }
    std::uint32_t count = this->count();
    archive.beginMapCollection(keyMode_, valueMode_, propagateFlag_, count);
    describeElements(count, archive);
    archive.endMapCollection();
}

void GPtrMap::onClose() {
    // `typeid` gives the dynamic type, so a derived map does not take this shortcut and goes on to
    // close its indices below. A true result means the nodes are already dealt with.
    if (typeid(*this) == typeid(GPtrMap) && freeNodesWithClose()) return;
    // Keys and values close after the nodes that hold them, all at one place. Without room for
    // the pins they close one by one instead: a close walk must not fail.
    GPinArray pins;
    // Each pair needs two pins, so 3 pairs reserve 6 places. The reservation is tested last, so no
    // memory is asked for when the map is quiet, empty or holds nothing counted. If a test fails,
    // `pins` stays empty and the release at the end has nothing to do.
    if (!hasFlag(GAtomFlag::quiet) && count() != 0 && holdsCounted(keyMode_, valueMode_) &&
        pins.tryReserve(2 * static_cast<std::size_t>(count()))) {
        // Pairs (A, X) and (B, Y) are pinned as A, X, B, Y, and are released in that same order.
        for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor()) {
            auto* pair = static_cast<GPtrMapNode*>(node);
            pins.add(pair->key().get());
            pins.add(pair->value().get());
        }
    }
    closeIndices();
    // Unlike a tree's or a list's, these pins go in the order they were taken.
    pins.releaseInArrayOrder();
}

GAtom* GPtrMap::clone() const {
    // Owned here until it is handed out, so a failure on the way frees it.
    auto map = std::make_unique<GPtrMap>(keyMode_, valueMode_, propagation(), duplicates(),
                                         keyComparator_.get(), valueComparator_.get());
    copyPairsQuietlyTo(*map);
    return map.release();
}

std::int32_t GPtrMap::comparePairs(const GPtrMapNode& a, const GPtrMapNode& b) const {
    return pairOrder_.compare(a, b);
}

std::int32_t GPtrMap::compareElements(const GPtrMapNode& a, const GPtrMapNode& b) const {
    return valueOrder_.compare(a, b);
}

void GPtrMap::eraseRange(GIterator& first, const GIterator& end) {
    // An iterator that names another container, or none, removes nothing.
    if (first.container() != this) return;
    // Keys and values are pinned before anything is removed, so a failed allocation changes
    // nothing and their releases come after the structural work.
    GPinArray keys;
    // Locals are destroyed in reverse order, so the value pins go before the key pins.
    GPinArray values;
    if (count() != 0 && holdsCounted(keyMode_, valueMode_)) {
        // The walk uses a copy, so `first` is still in place for the removal. If `end` is never
        // met, the walk runs through the last pair.
        for (GIterator walk(first); walk.node() != nullptr && !(walk == end); walk.step()) {
            GPtrMapNode* node = walk.node();
            keys.add(node->key().get());
            values.add(node->value().get());
        }
    }
    removeRange(first, end);
}

void GPtrMap::onReferentDying(GReferentEvent& event) {
    // Removing pairs may drop the map's other accesses; the pin keeps it alive through both
    // passes.
    GAtomPtr pinSelf(this, GMode::pin);
    // An atom that is the key of one pair and the value of another leaves both.
    bool matched = false;
    if (containsKey(event.referent)) {
        removeKey(event.referent);
        matched = true;
    }
    // This search must follow the key removal, since that may already have taken some of the
    // pairs. With (A, X), (A, A) and (B, A) in address order, the death of A removes the first two
    // by key and the last by value.
    if (containsValue(event.referent)) {
        removeValue(event.referent);
        matched = true;
    }
    if (!matched) GAtom::onReferentEvent(event);
}

GPtrMapNode* GPtrMap::createNode(GAtom* key, GAtom* value) {
    return new GPtrMapNode(this, key, value, keyMode_, valueMode_);
}

GPtrMapNode* GPtrMap::searchKeyIndex(const GProbe<GPtrMapNode>& probe) const {
    return static_cast<GPtrMapNode*>(KeyAlgo::search(keyRoot(), [&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GPtrMapNode*>(node)));
    }));
}

GPtrMapNode* GPtrMap::insert(GAtom* key, GAtom* value) {
    // A pair without key or value could never be found, nor follow the death of its atoms.
    if (key == nullptr || value == nullptr) return nullptr;
    // Each refused kind of duplicate costs one search, and that search sets the cursor even when
    // the insertion is then turned down. With no duplicates allowed, (A, Y) after (A, X) stops
    // here; with repeated keys and values allowed but not pairs, it goes in and only a second (A,
    // X) is refused.
    if (!allowDuplicateKeys() && containsKey(key)) return nullptr;
    if (!allowDuplicateValues() && containsValue(value)) return nullptr;
    if (!allowDuplicatePairs()) {
        // The key index is sorted by key and then value, so one descent settles whether the whole
        // pair is present. On refusal the cursor rests on the existing pair.
        GPtrMapNode* found =
            searchKeyIndex(GMapPairProbe(*keyComparator_, *valueComparator_, key, value));
        setCursor(found);
        if (found != nullptr) return nullptr;
    }
    return linkCreated(createNode(key, value));
}

void GPtrMap::copyTo(GPtrMap* other) {
    copyPairsTo(other);
}

void GPtrMap::swapWith(GPtrMap* other) {
    if (other == nullptr) return;
    // The keys are held as the values are, by both maps' key modes.
    swapPairsWith(other, swapHoldMode(keyMode_, other->keyMode_));
}

bool GPtrMap::containsKey(const GAtom* key) {
    if (key == nullptr) return false;
    GPtrMapNode* found = searchKeyIndex(GMapKeyProbe(*keyComparator_, key));
    setCursor(found);
    return found != nullptr;
}

bool GPtrMap::containsValue(GAtom* value) {
    return containsElement(value);
}

std::uint32_t GPtrMap::countKey(const GAtom* key) const {
    if (key == nullptr) return 0;
    const GMapKeyProbe probe(*keyComparator_, key);
    return KeyAlgo::count(keyRoot(), [&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GPtrMapNode*>(node)));
    });
}

void GPtrMap::removeKey(const GAtom* key) {
    if (key == nullptr) return;
    const GMapKeyProbe probe(*keyComparator_, key);
    // The probe looks at keys only, so the run takes in each value stored under the key: from (A,
    // X), (A, Y) and (B, X), removing A leaves just (B, X).
    removeKeyRun([&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GPtrMapNode*>(node)));
    });
}

GIterator GPtrMap::find(const GAtom* key) {
    // The first of the key's run, so that stepping forward visits every pair with the key.
    const GMapKeyProbe probe(*keyComparator_, key);
    const auto [first, end] = KeyAlgo::equalRange(keyRoot(), [&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GPtrMapNode*>(node)));
    });
    // An empty range is recognised by equal ends, not by a null `first`, which may name the next
    // greater pair. Among keys A, B, B, D, looking for B gives the first B with D as the end,
    // while looking for C gives D twice and so no node.
    GPairNode* found = first == end ? nullptr : first;
    setCursor(found);
    return GIterator(this, found, GDirection::forward, kKeyOrder);
}

GContainerCheck GPtrMap::verify() const {
    // An empty string means the node is sound, and the first problem found is the one reported.
    // The null tests come first, so modes are compared only for handles that name an atom.
    return verifyPairs([this](const GPtrMapNode& node) -> std::string {
        if (!node.key()) return "has no key";
        if (!node.value()) return "has no value";
        if (!isHeldInMode(node.key().mode(), keyMode_))
            return "holds its key in " + describeMode(node.key().mode()) + ", the map's is " +
                   describeMode(keyMode_);
        if (!isHeldInMode(node.value().mode(), valueMode_))
            return "holds its value in " + describeMode(node.value().mode()) + ", the map's is " +
                   describeMode(valueMode_);
        return {};
    });
}

GAtom* GPtrMap::keyAt(const GIterator& position) {
    GPtrMapNode* node = position.node();
    return node == nullptr ? nullptr : node->key().get();
}

GAtom* GPtrMap::valueAt(const GIterator& position) {
    GPtrMapNode* node = position.node();
    return node == nullptr ? nullptr : node->value().get();
}

}  // namespace orv
