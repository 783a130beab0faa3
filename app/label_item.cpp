#include "app/label_item.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "orv/base/block_pool.h"
#include "orv/base/error.h"
#include "orv/core/archive.h"
#include "orv/core/atom.h"

namespace orv {
namespace {

/// A pool block of `capacity` constructed items, or null for 0. The array's capacity is the
/// block's length record, so the block itself carries none: a header would cost every label
/// format a heap granule.
TNLabelItem* allocateItems(std::uint32_t capacity) {
    if (capacity == 0) return nullptr;
    if (capacity > GBlockPool::kMaxBlockSize / sizeof(TNLabelItem)) throwInsufficientMemory();
    void* block = nullptr;
    try {
        block = sharedPool().allocateSized(std::size_t{capacity} * sizeof(TNLabelItem));
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    // Default construction of an item cannot throw, so no slot is ever left raw.
    auto* items = static_cast<TNLabelItem*>(block);
    std::uninitialized_default_construct_n(items, capacity);
    return items;
}

/// Destroys every slot of a block, used or not, and gives the block back.
void releaseItems(TNLabelItem* items, std::uint32_t capacity) noexcept {
    if (items == nullptr) return;
    // Every slot holds exactly an item, so its destructor is called directly, not through the
    // table: the block's slots are never of a derived class.
    for (std::uint32_t i = 0; i < capacity; ++i) items[i].TNLabelItem::~TNLabelItem();
    sharedPool().releaseSized(items, std::size_t{capacity} * sizeof(TNLabelItem));
}

/// A block of exactly `count` slots holding copies of `source`'s first `count` items; all or
/// nothing.
TNLabelItem* copyItems(const TNLabelItem* source, std::uint32_t count) {
    TNLabelItem* items = allocateItems(count);
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            items[i].kind = source[i].kind;
            items[i].text = source[i].text;
        }
    } catch (...) {
        releaseItems(items, count);
        throw;
    }
    return items;
}

/// Copies `size` bytes (from `sizeof(Word)` to twice that) as two overlapping words.
template <class Word>
void copyAsTwoWords(char* to, const char* from, std::size_t size) noexcept {
    Word head{};
    Word tail{};
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + size - sizeof(Word), &tail, sizeof(Word));
}

/// Copies `from` to `to`. An item's parts are a few bytes each, where a call into the C
/// library's copy costs more than the copy: up to sixteen bytes go as two overlapping loads.
inline void copyBytes(char* to, std::string_view from) noexcept {
    const char* const source = from.data();
    const std::size_t size = from.size();
    if (size >= 8 && size <= 16) {
        copyAsTwoWords<std::uint64_t>(to, source, size);
    } else if (size >= 4 && size < 8) {
        copyAsTwoWords<std::uint32_t>(to, source, size);
    } else if (size > 0 && size < 4) {
        to[0] = source[0];
        to[size / 2] = source[size / 2];
        to[size - 1] = source[size - 1];
    } else if (size > 16) {
        std::memcpy(to, source, size);
    }
}

/// Makes `text` the parts one after the other: one sizing (the only step that can fail, before
/// `text` changes), then plain copies. The parts must not view `text` itself.
void assignParts(std::string& text, std::span<const std::string_view> parts) {
    std::size_t length = 0;
    for (const std::string_view part : parts) length += part.size();
    text.resize(length);
    char* at = text.data();
    for (const std::string_view part : parts) {
        copyBytes(at, part);
        at += part.size();
    }
}

}  // namespace

void TNLabelItem::describe(GArchive& archive) {
    archive.visitUChar(kind);
    archive.visitString(text);
}

TNLabelItemArray::TNLabelItemArray(const TNLabelItemArray& other)
    : GMember(other),
      data_(copyItems(other.data_, other.count_)),
      count_(other.count_),
      capacity_(other.count_) {}

TNLabelItemArray::~TNLabelItemArray() {
    releaseItems(data_, capacity_);
}

void TNLabelItemArray::append(std::uint8_t kind, std::string_view text) {
    reportChange();
    if (count_ == capacity_) {
        // The text may lie in the block about to be replaced.
        std::string saved(text);
        growForAppend();
        data_[count_].text = std::move(saved);
    } else {
        data_[count_].text.assign(text);
    }
    data_[count_].kind = kind;
    ++count_;
}

void TNLabelItemArray::append(std::uint8_t kind, std::span<const std::string_view> parts) {
    // The text is complete before the owner hears of a change, so running out of memory for it
    // reports nothing, as when a caller builds the text first.
    if (count_ == capacity_) {
        std::string text;
        assignParts(text, parts);
        reportChange();
        growForAppend();
        data_[count_].text = std::move(text);
    } else {
        // A slot past the count may still hold the text of an item dropped earlier; the parts
        // cannot view it, since nothing past the count is reachable.
        assignParts(data_[count_].text, parts);
        reportChange();
    }
    data_[count_].kind = kind;
    ++count_;
}

void TNLabelItemArray::reserve(std::uint32_t capacity, TNReserveMode mode) {
    if (capacity == capacity_) return;
    const bool dropsItems =
        capacity < count_ || (mode == TNReserveMode::discardItems && count_ != 0);
    if (dropsItems) reportChange();
    count_ = std::min(count_, capacity);
    reallocate(capacity, mode == TNReserveMode::keepItems ? count_ : 0);
}

void TNLabelItemArray::describe(GArchive& archive) {
    std::uint32_t count = count_;
    archive.visitULong(count);
    if (count != count_) {
        // A stored item is at least a character and a string: a reader refuses a count its
        // input cannot hold before the block is sized for it.
        constexpr std::uint32_t kMinStoredItemBytes = 5;
        archive.checkCount(count, kMinStoredItemBytes);
        // A reader's count: the block follows it when it no longer fits or when it would stay
        // less than a quarter full; otherwise the block is kept as it is.
        if (count > capacity_ || count < capacity_ / 4) {
            count_ = std::min(count_, count);
            reallocate(count, count_);
        }
        count_ = count;
    }
    // An item holds values only, and every slot is exactly a `TNLabelItem` (the array built
    // it), so its describe is known: a walk whose value visits do nothing would hear nothing.
    if (archive.ignoresValues()) {
        archive.noteApartBlock(data_);
        return;
    }
    for (std::uint32_t i = 0; i < count_; ++i) archive.visitStruct(data_[i]);
}

void TNLabelItemArray::reallocate(std::uint32_t capacity, std::uint32_t keep) {
    TNLabelItem* items = allocateItems(capacity);
    // The old block dies right after, so its texts can move: nothing can fail past the allocation.
    for (std::uint32_t i = 0; i < keep; ++i) {
        items[i].kind = data_[i].kind;
        items[i].text = std::move(data_[i].text);
    }
    releaseItems(data_, capacity_);
    data_ = items;
    capacity_ = capacity;
}

void TNLabelItemArray::growForAppend() {
    // Twice the count can pass 32 bits only for a block the pool would refuse anyway.
    const std::uint64_t grown = capacity_ == 0 ? kFirstCapacity : std::uint64_t{count_} * 2;
    if (grown > UINT32_MAX) throwInsufficientMemory();
    reallocate(static_cast<std::uint32_t>(grown), count_);
}

void TNLabelItemArray::reportChange() {
    if (GAtom* atom = owner()) atom->beforeChange();
}

}  // namespace orv
