#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orv/store/store_scanner.h"

namespace orv::storetool {

/// One reference a block makes, where it stands among the block's fields. A map item's key and
/// value are two slots of one item, the key first; an item of a collection or hash collection
/// is one; what a reference field or reference array holds has no item.
struct ReferenceSlot {
    /// Which field of the block (0-based, items of a container not counted).
    std::uint32_t field = 0;
    /// The item of the container at `field`; `kNoItem` for a reference field or array.
    std::uint32_t item = 0;
    /// The store number it points to; 0 is no atom.
    std::uint32_t target = 0;
};

inline constexpr std::uint32_t kNoItem = 0xFFFFFFFF;

/// What the commands that look at a store as a graph need of it, gathered in one scan: where
/// each block starts, a fingerprint of what each block holds besides its store numbers, and the
/// references of each block. It holds a few words per block and one per reference, never a
/// token's value, so a walk over it costs no more memory than the store's structure.
class StoreIndex {
public:
    /// Scans `bytes`, which must outlive the index. Throws `GStoreError` for a malformed store.
    explicit StoreIndex(std::string_view bytes);

    std::string_view bytes() const noexcept { return bytes_; }
    GStoreFormat format() const noexcept { return format_; }
    std::uint16_t version() const noexcept { return version_; }
    std::uint32_t records() const noexcept {
        return static_cast<std::uint32_t>(offsets_.size() - 1);
    }
    /// Where block `number` starts (0: the header).
    std::uint64_t offset(std::uint32_t number) const { return offsets_[number]; }
    /// Equal for two blocks whose class chains and tokens are the same but for the store numbers
    /// their references hold (whether a reference is null counts).
    std::uint64_t fingerprint(std::uint32_t number) const { return fingerprints_[number]; }
    /// The references of block `number` in field order.
    std::span<const ReferenceSlot> slots(std::uint32_t number) const {
        return {slots_.data() + slotStarts_[number], slots_.data() + slotStarts_[number + 1]};
    }
    /// Whether `number` names a record of this store.
    bool isRecord(std::uint32_t number) const noexcept {
        return number != 0 && number <= records();
    }

private:
    friend class IndexBuilder;
    std::string_view bytes_;
    GStoreFormat format_ = GStoreFormat::text;
    std::uint16_t version_ = 0;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint64_t> fingerprints_;
    /// Where each block's references start among `slots_`: 32 bits, since the slots of more
    /// references would not fit in memory anyway (the builder refuses them).
    std::vector<std::uint32_t> slotStarts_;
    std::vector<ReferenceSlot> slots_;
};

}  // namespace orv::storetool
