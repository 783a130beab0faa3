/*
 * Keeps pairs of a 32-bit key and an element in two AVL indices over the same nodes, and answers
 * key and pair questions by descending the key index, where a key's pairs stand side by side. A
 * probe turns each question into a three-way comparison with a node, while GPairContainer does the
 * linking, the element lookups and the notifications. insert only applies the duplicate rules and
 * links silently; insertElement wraps it with the key and null checks and tells the observers. The
 * contains functions share one cursor, which each search overwrites.
 */
#include "orv/containers/keyed/hash_table.h"

#include <memory>
#include <string>
#include <typeinfo>

#include "orv/containers/pin.h"
#include "orv/core/archive.h"

namespace orv {

// Constant initialization makes the descriptor ready before dynamic initializers run, so the
// registration below can use it whatever the order of source files.
constinit GClassDescriptor<GHashTable> GHashTable::classDescriptor{"ORV", "GHashTable", "Hash",
                                                                   &GAtom::classDescriptor, 1};

namespace {

const GClassRegistration registration(GHashTable::classDescriptor);

}  // namespace

// Both orders are built from the dereferenced clone, so elementComparator_ has to stay declared
// ahead of them: members are initialized in declaration order, not in the order of this list.
GHashTable::GHashTable(std::uint8_t elementMode, GPairDuplicates duplicates,
                       const GComparator* comparator)
    : GPairContainer(duplicates),
      elementMode_(elementMode),
      elementComparator_(cloneOrAddressOrder(comparator)),
      elementOrder_(*elementComparator_),
      pairOrder_(*elementComparator_) {}

GHashTable::GHashTable(std::uint8_t elementMode, bool allowDuplicateKeys,
                       bool allowDuplicateElements, bool allowDuplicatePairs,
                       const GComparator* comparator)
    : GHashTable(elementMode,
                 GPairDuplicates::fromFlags(allowDuplicateKeys, allowDuplicateElements,
                                            allowDuplicatePairs),
                 comparator) {}

// The orders and the comparator are destroyed before the base destructor drops the two roots, so
// nothing on that path may compare nodes.
GHashTable::~GHashTable() = default;

void GHashTable::describe(GArchive& archive) {
    GAtom::describe(archive);
    if (archive.visitMode() == GVisitMode::structural) {
        archive.visitUChar(elementMode_);
        // The count travels as a signed 32-bit value and is stored back, so an archive that reads
        // can replace it before the two root links are visited.
        auto count = static_cast<std::int32_t>(this->count());
        archive.visitLong(count);
        countField() = static_cast<std::uint32_t>(count);
        archive.visitLink(keyRootLink());
        archive.visitLink(elementRootLink());
        return;
    }
    // A local copy, because describeElements compares the count it is given with the table's own.
    // If a reader brings 5 to a table of 2 pairs, both roots are cleared and five empty nodes are
    // built for describePair to fill.
    std::uint32_t count = this->count();
    archive.beginHashCollection(elementMode_, count);
    describeElements(count, archive);
    archive.endHashCollection();
}

void GHashTable::onClose() {
    // A true result means the nodes are freed and both roots forgotten, so the base close has
    // nothing left to do. A false one comes before anything was touched, so the ordinary close can
    // follow.
    if (typeid(*this) == typeid(GHashTable) && freeNodesWithClose()) return;
    GPairContainer::onClose();
}

GAtom* GHashTable::clone() const {
    // Owned here until it is handed out, so a failure on the way frees it.
    auto table = std::make_unique<GHashTable>();
    // The new table's own rules decide what goes in: of (5, A) and (5, B) only the first in key
    // order is kept, since insert refuses a second key 5.
    copyPairsQuietlyTo(*table);
    return table.release();
}

std::int32_t GHashTable::comparePairs(const GHashTableNode& a, const GHashTableNode& b) const {
    return pairOrder_.compare(a, b);
}

std::int32_t GHashTable::compareElements(const GHashTableNode& a, const GHashTableNode& b) const {
    return elementOrder_.compare(a, b);
}

GHashTableNode* GHashTable::createNode(std::int32_t key, GAtom* element) {
    return new GHashTableNode(this, key, element, elementMode_);
}

// The probe has to rank pairs as comparePairs does, by key and then by element, or the descent
// turns into the wrong subtree. The cursor is left to containsPair.
GHashTableNode* GHashTable::searchPair(std::int32_t key, const GAtom* element) const {
    const GHashPairProbe probe(elementComparator(), key, element);
    return static_cast<GHashTableNode*>(KeyAlgo::search(keyRoot(), [&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GHashTableNode*>(node)));
    }));
}

bool GHashTable::containsPair(std::int32_t key, GAtom* element) {
    GHashTableNode* found = searchPair(key, element);
    setCursor(found);
    return found != nullptr;
}

// All checks run before createNode, so a refusal allocates nothing and leaves the cursor on the
// pair that caused it. With repeated keys allowed but not repeated pairs or elements, a table
// holding (5, A) refuses (5, A) at the first test and takes (5, B).
GHashTableNode* GHashTable::insert(std::int32_t key, GAtom* element) {
    if (!allowDuplicatePairs() && containsPair(key, element)) return nullptr;
    if (!allowDuplicateKeys() && containsKey(key)) return nullptr;
    if (!allowDuplicateElements() && containsElement(element)) return nullptr;
    return linkCreated(createNode(key, element));
}

void GHashTable::copyTo(GHashTable* other) {
    copyPairsTo(other);
}

void GHashTable::swapWith(GHashTable* other) {
    swapPairsWith(other);
}

// Returns true at the first node whose test result equals wanted, and false for an empty other.
// Callers look for a miss with false and for a hit with true.
template <class Test>
bool GHashTable::anyOf(GHashTable& other, bool wanted, Test&& test) {
    for (GPairNode* node = other.firstByKey(); node != nullptr; node = node->keySuccessor()) {
        if (test(*static_cast<GHashTableNode*>(node)) == wanted) return true;
    }
    return false;
}

// Searches for a pair of other that is missing here. With (1, A) and (2, B) here and (1, A) and
// (3, C) in other, the miss on (3, C) makes this false, while intersects is true through (1, A).
// An empty other is included.
bool GHashTable::includes(GHashTable& other) {
    return !anyOf(other, false,
                  [this](GHashTableNode& n) { return containsPair(n.key(), n.pairElement()); });
}

bool GHashTable::intersects(GHashTable& other) {
    return anyOf(other, true,
                 [this](GHashTableNode& n) { return containsPair(n.key(), n.pairElement()); });
}

bool GHashTable::isDisjoint(GHashTable& other) {
    return !intersects(other);
}

std::uint32_t GHashTable::countKey(std::int32_t key) const {
    if (key == 0) return 0;
    const GHashKeyProbe probe(key);
    return KeyAlgo::count(keyRoot(), [&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GHashTableNode*>(node)));
    });
}

void GHashTable::removeKey(std::int32_t key) {
    if (key == 0) return;
    const GHashKeyProbe probe(key);
    // The run is erased up to the first node past it: with keys 3, 5, 5, 8, removing 5 starts at
    // the first 5 and stops at 8. The base pins the table meanwhile, as observers run between
    // removals.
    removeKeyRun([&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GHashTableNode*>(node)));
    });
}

bool GHashTable::containsKey(std::int32_t key) {
    const GHashKeyProbe probe(key);
    GPairNode* found = KeyAlgo::search(keyRoot(), [&](GPairNode* node) {
        return static_cast<int>(probe.apply(*static_cast<GHashTableNode*>(node)));
    });
    setCursor(found);
    return found != nullptr;
}

bool GHashTable::includesKeys(GHashTable& other) {
    return !anyOf(other, false, [this](GHashTableNode& n) { return containsKey(n.key()); });
}

bool GHashTable::intersectsKeys(GHashTable& other) {
    return anyOf(other, true, [this](GHashTableNode& n) { return containsKey(n.key()); });
}

bool GHashTable::isDisjointKeys(GHashTable& other) {
    return !intersectsKeys(other);
}

void GHashTable::setElementMode(std::uint8_t mode) {
    const std::uint8_t stored = withoutBits(mode, GMode::propagate);
    // A switch may let an element close or die and the table then drops its pairs: the nodes
    // are held up front, and only those still here are switched.
    GPinArray nodes;
    nodes.reserve(count());
    for (GPairNode* node = firstByKey(); node != nullptr; node = node->keySuccessor())
        nodes.addWithMode(node, GMode::counted);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto* node = static_cast<GHashTableNode*>(nodes.at(i));
        // unlinkNode clears the container pointer, so a pair dropped by an earlier switch fails
        // this test although its node is still held.
        if (node->container() == this) node->setElementMode(stored);
    }
    elementMode_ = stored;
}

GContainerCheck GHashTable::verify() const {
    // Runs for each node in key order once both indices have passed their own checks. An empty
    // string means no problem, and the null test has to precede the look at the handle's mode.
    return verifyPairs([this](const GHashTableNode& node) -> std::string {
        const GAtomPtr& element = node.element();
        if (!element) return "has no element";
        if (!isHeldInMode(element.mode(), elementMode_))
            return "holds its element in " + describeMode(element.mode()) + ", the table's is " +
                   describeMode(elementMode_);
        return {};
    });
}

std::int32_t GHashTable::keyAt(const GIterator& position) {
    GHashTableNode* node = position.node();
    return node == nullptr ? 0 : node->key();
}

}  // namespace orv
