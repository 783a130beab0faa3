#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orv/core/member.h"

namespace orv {

class GAtom;

/// One element of a label format: a kind code and its text. Kind 0 is a text item; the other
/// kinds stand for the numbered fields of a label.
class TNLabelItem : public GMember {
public:
    TNLabelItem() noexcept = default;
    TNLabelItem(std::uint8_t itemKind, std::string itemText)
        : kind(itemKind), text(std::move(itemText)) {}

    /// The kind through `visitUChar`, then the text through `visitString`.
    void describe(GArchive& archive) override;

    bool operator==(const TNLabelItem& other) const noexcept {
        return kind == other.kind && text == other.text;
    }

    std::uint8_t kind = 0;
    std::string text;
};

/// How `TNLabelItemArray::reserve` treats the items in use.
enum class TNReserveMode : std::uint8_t {
    /// The items in use move into the new block.
    keepItems,
    /// The new block holds fresh items only; the count is kept (lowered to the new capacity).
    discardItems,
};

/// The ordered label items of one label format, embedded in it as a member.
///
/// The array keeps no pointer to the atom it belongs to: an array embedded in an atom is of a
/// class that overrides `owner`, so the pointer costs no room in every label format. Every slot of
/// the block, used or not, holds a constructed item. The block comes from the shared pool; a block
/// that cannot be had throws g_error(3, "Insufficient Memory") and leaves the array as it was
/// (apart from a count already lowered to a smaller requested size).
class TNLabelItemArray : public GMember {
public:
    /// Growth of `append`: the first block has this many slots, later ones twice the count.
    static constexpr std::uint32_t kFirstCapacity = 4;

    /// An empty array without a block.
    TNLabelItemArray() noexcept = default;
    /// A copy of `other`'s items in use, in a block of exactly that many slots (none when it has
    /// none); its owner is what its own class says.
    TNLabelItemArray(const TNLabelItemArray& other);
    TNLabelItemArray& operator=(const TNLabelItemArray&) = delete;
    ~TNLabelItemArray() override;

    /// Appends an item at the end, growing the block when it is full.
    void append(std::uint8_t kind, std::string_view text);
    /// Appends an item whose text is `parts` one after the other, built in its slot. The text is
    /// made before `beforeChange`, so a failure to allocate it reports no change.
    void append(std::uint8_t kind, std::initializer_list<std::string_view> parts) {
        append(kind, std::span(parts.begin(), parts.size()));
    }
    /// The same for parts held elsewhere, such as views kept while a line was read.
    void append(std::uint8_t kind, std::span<const std::string_view> parts);
    /// Gives the block exactly `capacity` slots (no block for 0); nothing happens when it has that
    /// many already. A capacity below the count lowers the count to it.
    void reserve(std::uint32_t capacity, TNReserveMode mode = TNReserveMode::keepItems);

    /// The count through `visitULong`; when the archive answers another count the array takes
    /// it (reallocating when it no longer fits or would fill less than a quarter of the block),
    /// then each item in use through `visitStruct`.
    void describe(GArchive& archive) override;

    std::uint32_t count() const noexcept { return count_; }
    std::uint32_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return count_ == 0; }
    const TNLabelItem& operator[](std::uint32_t index) const noexcept { return data_[index]; }
    const TNLabelItem* begin() const noexcept { return data_; }
    const TNLabelItem* end() const noexcept { return data_ + count_; }

    /// The atom told with `beforeChange` before a change made through `append` and `reserve`;
    /// none for a free-standing array.
    virtual GAtom* owner() const noexcept { return nullptr; }

private:
    /// Replaces the block by one of `capacity` slots holding copies of the first `keep` items.
    void reallocate(std::uint32_t capacity, std::uint32_t keep);
    /// Replaces a full block by one twice the count (the first one `kFirstCapacity`).
    void growForAppend();
    void reportChange();

    TNLabelItem* data_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace orv
