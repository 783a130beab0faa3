#pragma once

#include <cstdint>
#include <memory>

#include "orv/containers/keyed/hash_order.h"
#include "orv/containers/keyed/hash_table_node.h"
#include "orv/containers/keyed/pair_change_record.h"
#include "orv/containers/keyed/pair_container.h"

namespace orv {

class GArchive;

/// The persistent container of (32-bit key, element) pairs. It computes no hash: every pair
/// lives in a node linked into a key index (by key, then element) and an element index (by
/// element), so lookups, counts and removals by key, by element and by pair are logarithmic.
///
/// Key 0 and a null element are never inserted. Which duplicates are accepted is fixed at
/// construction. Observers receive a `GPairChangeRecord`.
class GHashTable : public GPairContainer<GHashTableNode, GPairChangeRecord> {
public:
    static GClassDescriptor<GHashTable> classDescriptor;

    /// A table whose element handles take `elementMode` (without `propagate`), with the given
    /// duplicate rules and a clone of `comparator` (address order when null).
    explicit GHashTable(std::uint8_t elementMode = GMode::normal,
                        GPairDuplicates duplicates = GPairDuplicates::none(),
                        const GComparator* comparator = nullptr);
    /// The positional form of the constructor above, kept for existing callers: the three
    /// flags are the fields of `GPairDuplicates`.
    GHashTable(std::uint8_t elementMode, bool allowDuplicateKeys,
               bool allowDuplicateElements = false, bool allowDuplicatePairs = false,
               const GComparator* comparator = nullptr);
    ~GHashTable() override;

    void describe(GArchive& archive) override;
    /// Pins the elements, lets the indices close, then releases the pins; a table that dies
    /// right after and that nothing hears frees its nodes at once instead.
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// A new table with element mode 3, no duplicates and address order, holding this table's
    /// pairs (inserted with notifications, in key order).
    GAtom* clone() const override;

    std::int32_t comparePairs(const GHashTableNode& a, const GHashTableNode& b) const override;
    std::int32_t compareElements(const GHashTableNode& a, const GHashTableNode& b) const override;
    std::int32_t compareNodeKeys(const GHashTableNode& a, const GHashTableNode& b) const override {
        return compareKeys(a.key(), b.key());
    }
    const GComparator& elementComparator() const override { return *elementComparator_; }
    GHashTableNode* createEmptyNode() override { return createNode(0, nullptr); }
    std::uint8_t elementMode() const noexcept override { return elementMode_; }

    /// A new unlinked node of this table; the caller takes it into a handle at once.
    virtual GHashTableNode* createNode(std::int32_t key, GAtom* element);
    /// Refuses what a duplicate rule forbids. `insertElement`, with notification, also refuses
    /// key 0 and a null element.
    GHashTableNode* insert(std::int32_t key, GAtom* element) override;
    /// Clears `other`, then inserts every pair into it, in key order, with notifications.
    virtual void copyTo(GHashTable* other);
    /// Exchanges the pairs of the two tables, with notifications on both sides. Swapping a
    /// table with itself changes nothing.
    virtual void swapWith(GHashTable* other);

    /// The pair relations: every, some or no pair of `other` is here.
    virtual bool includes(GHashTable& other);
    virtual bool intersects(GHashTable& other);
    virtual bool isDisjoint(GHashTable& other);
    virtual std::uint32_t countKey(std::int32_t key) const;
    /// Removes every pair with `key`, with notifications.
    virtual void removeKey(std::int32_t key);
    virtual bool containsKey(std::int32_t key);
    virtual bool includesKeys(GHashTable& other);
    virtual bool intersectsKeys(GHashTable& other);
    virtual bool isDisjointKeys(GHashTable& other);
    /// Sets the mode of every element handle (never with `propagate`).
    virtual void setElementMode(std::uint8_t mode);

    /// Checks the whole table: both indices (heights, balances, parents, order, the duplicate
    /// rules), the same nodes in both, counted once, every node's table pointer, its element and
    /// the element handle's mode. Changes nothing; a problem names the node by address and key.
    GContainerCheck verify() const;

    /// Whether the pair (key, element) is here; sets the cursor.
    bool containsPair(std::int32_t key, GAtom* element);
    /// The key of the iterator's pair; 0 without a node.
    static std::int32_t keyAt(const GIterator& position);
    bool allowDuplicateKeys() const noexcept { return duplicates().keys; }
    bool allowDuplicateElements() const noexcept { return duplicates().elements; }
    bool allowDuplicatePairs() const noexcept { return duplicates().pairs; }

private:
    GHashTableNode* searchPair(std::int32_t key, const GAtom* element) const;
    /// Whether some (`wanted` true) or no node of `other` in key order passes `test`.
    template <class Test>
    bool anyOf(GHashTable& other, bool wanted, Test&& test);

    std::uint8_t elementMode_;
    std::unique_ptr<GComparator> elementComparator_;
    GHashElementOrder elementOrder_;
    GHashPairOrder pairOrder_;
};

/// The journal entries of a hash table's insertions and removals.
using GPairInsertEntry =
    GInsertEntry<GPairContainer<GHashTableNode, GPairChangeRecord>, GPairChangeRecord>;
using GPairRemoveEntry =
    GRemoveEntry<GPairContainer<GHashTableNode, GPairChangeRecord>, GPairChangeRecord>;

}  // namespace orv
