#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace orv::detail {

/// A stack of trivially copyable values that keeps its first `N` in place and goes to the heap
/// only beyond them, for the walks that run once per adoption or ownership question and almost
/// always stay shallow: most of them then allocate nothing.
///
/// `reserveOneMore` is the only call that allocates; it throws `std::bad_alloc` with the stack
/// unchanged, so a walk can make room before it changes anything.
template <class T, std::size_t N>
class InlineStack {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(N > 0);

public:
    InlineStack() noexcept = default;
    ~InlineStack() {
        if (data_ != inline_) std::allocator<T>().deallocate(data_, capacity_);
    }
    InlineStack(const InlineStack&) = delete;
    InlineStack& operator=(const InlineStack&) = delete;

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

    T& operator[](std::size_t index) noexcept { return data_[index]; }
    T& back() noexcept { return data_[size_ - 1]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }

    /// Makes room for one more value, doubling the capacity when it is full.
    void reserveOneMore() {
        if (size_ < capacity_) return;
        const std::size_t grown = 2 * capacity_;
        T* moved = std::allocator<T>().allocate(grown);
        std::memcpy(static_cast<void*>(moved), data_, size_ * sizeof(T));
        if (data_ != inline_) std::allocator<T>().deallocate(data_, capacity_);
        data_ = moved;
        capacity_ = grown;
    }
    /// Adds a value; grows when needed, with the stack unchanged when that fails.
    void push_back(const T& value) {
        reserveOneMore();
        data_[size_++] = value;
    }
    void pop_back() noexcept { --size_; }
    /// Drops the values from `size` on; never grows.
    void shrinkTo(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }

private:
    T inline_[N];
    T* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

}  // namespace orv::detail
