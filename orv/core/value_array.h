#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "orv/base/block_pool.h"
#include "orv/base/error.h"

namespace orv {

/// The stored "long double" is 8 bytes wide, whatever the host's `long double` is.
using GLongDouble = double;

/// A counted array of values in one block of the shared pool, as the array visits of an
/// archive see it: a count, a capacity and the elements.
template <class T>
class GValueArray {
public:
    GValueArray() noexcept = default;
    /// `count` zero elements.
    explicit GValueArray(std::uint32_t count) { resize(count); }
    GValueArray(const GValueArray& other) { assignFrom(other); }
    GValueArray(GValueArray&& other) noexcept
        : elements_(std::exchange(other.elements_, nullptr)),
          count_(std::exchange(other.count_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    GValueArray& operator=(const GValueArray& other) {
        if (this != &other) assignFrom(other);
        return *this;
    }
    GValueArray& operator=(GValueArray&& other) noexcept {
        std::swap(elements_, other.elements_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~GValueArray() { sharedPool().release(elements_); }

    /// Sets the count as a reader does. The block is reallocated to exactly `count` elements
    /// when it is too small, or when `count` is below a quarter of the capacity (and differs
    /// from it); the first elements are kept and new ones are zero. Throws
    /// g_error(3, "Insufficient Memory") when the block cannot be had.
    void resize(std::uint32_t count) {
        const bool tooSmall = capacity_ < count;
        const bool tooLarge = count < capacity_ / 4 && count != capacity_;
        if (tooSmall || tooLarge) reallocate(count);
        if (count > count_) std::fill(elements_ + count_, elements_ + count, T{});
        count_ = count;
    }

    std::uint32_t count() const noexcept { return count_; }
    std::uint32_t capacity() const noexcept { return capacity_; }
    T* data() noexcept { return elements_; }
    const T* data() const noexcept { return elements_; }
    T& operator[](std::uint32_t index) noexcept { return elements_[index]; }
    const T& operator[](std::uint32_t index) const noexcept { return elements_[index]; }
    T* begin() noexcept { return elements_; }
    T* end() noexcept { return elements_ + count_; }
    const T* begin() const noexcept { return elements_; }
    const T* end() const noexcept { return elements_ + count_; }

private:
    void reallocate(std::uint32_t capacity) {
        T* block = nullptr;
        try {
            block = sharedPool().allocateArray<T>(capacity);
        } catch (const std::bad_alloc&) {
            throwInsufficientMemory();
        }
        GBlockPool::copyElements(block, elements_, std::min(count_, capacity));
        sharedPool().release(elements_);
        elements_ = block;
        capacity_ = capacity;
        count_ = std::min(count_, capacity);
    }

    void assignFrom(const GValueArray& other) {
        resize(other.count_);
        GBlockPool::copyElements(elements_, other.elements_, other.count_);
    }

    T* elements_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace orv
