#include "orv/journal/journal_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "orv/base/error.h"

namespace orv {

namespace {

void* reallocateBlock(void* block, std::size_t size) noexcept {
    return std::realloc(block, size);
}

void freeBlock(void* block) noexcept {
    std::free(block);
}

// Counts of copies and of growths between two adaptations of the target size.
constexpr std::uint32_t kUseCountStart = 1000;
constexpr std::uint32_t kUseCountHalving = 16000;
constexpr std::uint64_t kCopiesPerGrowth = 1000;
constexpr std::size_t kTargetStepAfterGrowth = 1024;
constexpr std::size_t kTargetStepUp = 128;
constexpr std::size_t kTargetStepDown = 4;
constexpr std::size_t kSmallestShrinkingTarget = 20;
constexpr std::size_t kShrinkFactor = 8;

}  // namespace

GJournalMemory mallocJournalMemory() noexcept {
    return {reallocateBlock, freeBlock};
}

GJournalBuffer::GJournalBuffer(GJournalMemory memory) : memory_(memory) {
    block_ = static_cast<std::byte*>(memory_.reallocate(nullptr, kInitialSize));
    if (block_ == nullptr) throw g_rollback_error();
}

GJournalBuffer::~GJournalBuffer() {
    memory_.release(block_);
}

void GJournalBuffer::reserve(std::size_t size) {
    // No block can be that large, and the sums below must not wrap.
    if (size > SIZE_MAX / 4) throw g_rollback_error();
    const std::uint64_t total = std::uint64_t{end_} + slotsFor(size);
    if (total > capacity_) {
        std::uint64_t grown = std::max<std::uint64_t>(2 * std::uint64_t{capacity_}, kMinimumGrowth);
        while (grown < total) {
            if (grown >= kSizeLimit) throw g_rollback_error();
            grown *= 2;
        }
        if (grown > SIZE_MAX) throw g_rollback_error();
        void* block = memory_.reallocate(block_, static_cast<std::size_t>(grown));
        if (block == nullptr) throw g_rollback_error();
        block_ = static_cast<std::byte*>(block);
        capacity_ = static_cast<std::size_t>(grown);
        ++reallocationCount_;
    }
    end_ = static_cast<std::size_t>(total);
}

std::byte* GJournalBuffer::append(std::size_t size) {
    reserve(size);
    std::byte* at = block_ + cursor_;
    // Padding is zeroed too, so that equal descriptions leave equal bytes.
    std::memset(at, 0, slotsFor(size));
    cursor_ += slotsFor(size);
    return at;
}

const std::byte* GJournalBuffer::take(std::size_t size) {
    const std::size_t left = end_ - cursor_;
    if (size > left || slotsFor(size) > left) {
        throw std::out_of_range("journal read of " + std::to_string(size) + " bytes at offset " +
                                std::to_string(cursor_) + " passes its end at " +
                                std::to_string(end_));
    }
    const std::byte* at = block_ + cursor_;
    cursor_ += slotsFor(size);
    return at;
}

void GJournalBuffer::adaptAfterCopy() noexcept {
    if (++useCount_ == kUseCountHalving) {
        reallocationCount_ /= 2;
        useCount_ /= 2;
    }
    // Growing more than once in a thousand copies: the copies need more than the target says.
    if (kCopiesPerGrowth * reallocationCount_ > useCount_) {
        reallocationCount_ = 1;
        useCount_ = kUseCountStart;
        targetSize_ += kTargetStepAfterGrowth;
    }
    if (capacity_ > kShrinkFactor * targetSize_) {
        targetSize_ += kTargetStepUp;
        // A block that cannot shrink is still a good block: it is kept as it is.
        if (void* block = memory_.reallocate(block_, targetSize_)) {
            block_ = static_cast<std::byte*>(block);
            capacity_ = targetSize_;
        }
    } else if (end_ < targetSize_) {
        if (targetSize_ > kSmallestShrinkingTarget) targetSize_ -= kTargetStepDown;
    } else if (end_ > targetSize_) {
        targetSize_ += kTargetStepUp;
    }
    cursor_ = end_ = 0;
}

}  // namespace orv
