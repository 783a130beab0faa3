#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/keyed/map_order.h"
#include "orv/containers/keyed/pair_change_record.h"
#include "orv/containers/keyed/pair_container.h"
#include "orv/containers/keyed/propagation.h"
#include "orv/containers/keyed/ptr_map_node.h"

namespace orv {

class GArchive;

/// The persistent map from atoms to atoms. Every pair lives in a node linked into a key index
/// (by key, then value) and a value index (by value), so lookups and removals by key, by value
/// and by pair are logarithmic. There is no hashing.
///
/// A null key or value is never inserted. Which duplicates are accepted and the two comparators
/// are fixed at construction. Observers receive a `GMapChangeRecord`. The death of a key or a
/// value removes every pair that names it.
class GPtrMap : public GPairContainer<GPtrMapNode, GMapChangeRecord> {
public:
    static GClassDescriptor<GPtrMap> classDescriptor;

    /// A map whose key and value handles take `keyMode` and `valueMode` (without `propagate`),
    /// with the given duplicate rules (`elements` are the values) and clones of the comparators
    /// (address order when null). `propagation` is only kept and described: the owning member
    /// acts on it.
    explicit GPtrMap(std::uint8_t keyMode = GMode::normal, std::uint8_t valueMode = GMode::normal,
                     GPropagation propagation = GPropagation::none,
                     GPairDuplicates duplicates = GPairDuplicates::none(),
                     const GComparator* keyComparator = nullptr,
                     const GComparator* valueComparator = nullptr);
    /// The positional form of the constructor above, kept for existing callers:
    /// `propagateFlag` is `GPropagation::toOwner`, the three flags the fields of
    /// `GPairDuplicates`.
    GPtrMap(std::uint8_t keyMode, std::uint8_t valueMode, bool propagateFlag,
            bool allowDuplicateKeys = false, bool allowDuplicateValues = false,
            bool allowDuplicatePairs = false, const GComparator* keyComparator = nullptr,
            const GComparator* valueComparator = nullptr);
    ~GPtrMap() override;

    /// A structural visit sees the modes, the flag, the count and both roots; any other the
    /// pairs as a map collection.
    void describe(GArchive& archive) override;
    /// Pins every key and value, lets the indices close, then releases the pins.
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// A new map with this map's modes, flags and clones of its comparators, holding its pairs;
    /// no home, no cursor, no observers.
    GAtom* clone() const override;

    std::int32_t comparePairs(const GPtrMapNode& a, const GPtrMapNode& b) const override;
    std::int32_t compareElements(const GPtrMapNode& a, const GPtrMapNode& b) const override;
    std::int32_t compareNodeKeys(const GPtrMapNode& a, const GPtrMapNode& b) const override {
        return keyComparator_->compare(a.key().get(), b.key().get());
    }
    const GComparator& elementComparator() const override { return *valueComparator_; }
    GPtrMapNode* createEmptyNode() override { return createNode(nullptr, nullptr); }
    std::uint8_t elementMode() const noexcept override { return valueMode_; }

    /// Removes from `first` up to `end`'s node. Throws g_error(3, "Insufficient Memory") before
    /// anything changes when the key and value pins cannot be had.
    void eraseRange(GIterator& first, const GIterator& end) override;
    /// Removes the pairs whose key is the dying referent, then those whose value is; an atom
    /// that is neither is left to the atom's own handling.
    void onReferentDying(GReferentEvent& event) override;

    /// A new unlinked node of this map; the caller takes it into a handle at once.
    virtual GPtrMapNode* createNode(GAtom* key, GAtom* value);
    /// Refuses a null key or value and what a duplicate rule forbids.
    GPtrMapNode* insert(GAtom* key, GAtom* value) override;
    /// Clears `other`, then inserts every pair into it, in key order, with notifications.
    virtual void copyTo(GPtrMap* other);
    /// Exchanges the pairs of the two maps, with notifications on both sides. Swapping a map
    /// with itself changes nothing.
    virtual void swapWith(GPtrMap* other);

    /// Whether a pair has `key`; sets the cursor. A null key answers false.
    bool containsKey(const GAtom* key);
    /// Whether a pair has `value`; sets the cursor. A null value answers false.
    bool containsValue(GAtom* value);
    std::uint32_t countKey(const GAtom* key) const;
    std::uint32_t countValue(GAtom* value) const { return countElement(value); }
    /// Removes every pair with `key`, with notifications.
    void removeKey(const GAtom* key);
    /// Removes every pair with `value`, with notifications.
    void removeValue(GAtom* value) { removeElement(value); }
    /// A forward key-order iterator on the first pair with `key`; sets the cursor. When there is
    /// none, the iterator names this map and no node.
    GIterator find(const GAtom* key);

    /// Checks the whole map: both indices (heights, balances, parents, order, the duplicate
    /// rules), the same nodes in both, counted once, keys unique by the key comparator unless
    /// they may repeat, every node's map pointer, its key and value and their handles' modes.
    /// Changes nothing; a problem names the node by address and key.
    GContainerCheck verify() const;

    /// The key and the value of the iterator's pair; null without a node.
    static GAtom* keyAt(const GIterator& position);
    static GAtom* valueAt(const GIterator& position);

    std::uint8_t keyMode() const noexcept { return keyMode_; }
    std::uint8_t valueMode() const noexcept { return valueMode_; }
    bool propagateFlag() const noexcept { return propagateFlag_; }
    GPropagation propagation() const noexcept { return propagationFromFlag(propagateFlag_); }
    bool allowDuplicateKeys() const noexcept { return duplicates().keys; }
    bool allowDuplicateValues() const noexcept { return duplicates().elements; }
    bool allowDuplicatePairs() const noexcept { return duplicates().pairs; }
    const GComparator& keyComparator() const noexcept { return *keyComparator_; }
    const GComparator& valueComparator() const noexcept { return *valueComparator_; }

private:
    /// Runs `probe` (a `GProbe<GPtrMapNode>`) down the key index.
    GPtrMapNode* searchKeyIndex(const GProbe<GPtrMapNode>& probe) const;

    std::uint8_t keyMode_;
    std::uint8_t valueMode_;
    bool propagateFlag_;
    std::unique_ptr<GComparator> keyComparator_;
    std::unique_ptr<GComparator> valueComparator_;
    GMapValueOrder valueOrder_;
    GMapPairOrder pairOrder_;
};

/// The journal entries of a map's insertions and removals.
using GMapInsertEntry =
    GInsertEntry<GPairContainer<GPtrMapNode, GMapChangeRecord>, GMapChangeRecord>;
using GMapRemoveEntry =
    GRemoveEntry<GPairContainer<GPtrMapNode, GMapChangeRecord>, GMapChangeRecord>;

}  // namespace orv
