#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "orv/store/store_sink.h"

namespace orv::detail {

/// The sink, the failed flag and the buffer of tokens not yet handed on, which both formatters
/// keep: one place decides what counts as a short write.
///
/// Tokens are built straight into the buffer and reach the sink in one write per `deliver`
/// (the store stream delivers once per record), or once the buffer holds `kDeliverAt` bytes:
/// a virtual sink call per token would cost more than formatting the token.
class SinkWriter {
public:
    SinkWriter() = default;
    SinkWriter(const SinkWriter&) = delete;
    SinkWriter& operator=(const SinkWriter&) = delete;

    /// Hands what is buffered to the old sink first: those tokens were written for it.
    void setSink(GStoreSink* sink) {
        deliver();
        sink_ = sink;
    }
    void setFailed(bool failed) noexcept { failed_ = failed; }
    bool isFailed() const noexcept { return failed_; }

    /// Hands every buffered byte to the sink in one write. Without a sink they are dropped and
    /// nothing fails; a short write marks the flag and the caller goes on, so the store is
    /// reported as lost only at the end. The buffer is emptied only once the sink has answered,
    /// so a sink that throws loses nothing that was buffered.
    void deliver() {
        if (size_ == 0) return;
        if (sink_ != nullptr && sink_->write(size_, data_.get()) < size_) failed_ = true;
        size_ = 0;
    }

    /// Room for a token of at most `most` bytes at the end of the buffer, where the caller
    /// writes it and then passes its end to `commit`. Everything that can fail (delivering a
    /// full buffer, growing it) happens here, before the token changes anything, so a token
    /// that a failed allocation interrupts leaves no partial bytes behind.
    char* claim(std::size_t most) {
        if (size_ >= kDeliverAt) deliver();
        if (capacity_ - size_ < most) grow(most);
        return data_.get() + size_;
    }
    /// Takes the token written from the last `claim` up to `end`.
    void commit(const char* end) noexcept {
        assert(end >= data_.get() + size_ && end <= data_.get() + capacity_ &&
               "a token stays within the room claimed for it");
        size_ = static_cast<std::size_t>(end - data_.get());
    }
    /// Appends `bytes` as one token.
    void write(std::string_view bytes) {
        char* at = claim(bytes.size());
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        commit(at + bytes.size());
    }
    /// The bytes waiting for the next `deliver`.
    std::size_t pending() const noexcept { return size_; }

    /// Marks the store as lost for a reason other than a short write, such as a class header
    /// that had to be cut. Without a sink nothing was written, so nothing is lost.
    void markFailed() noexcept {
        if (sink_ != nullptr) failed_ = true;
    }

    /// True when `text` is too long for a class header's 8-bit length.
    static bool isCut(std::string_view text) noexcept { return text.size() > kMaxHeaderText; }
    /// A class header text as it can travel behind an 8-bit length: a longer one is cut to 255
    /// bytes. The writer marks the store as failed once the header is out (`markFailed`), since
    /// its reader would not find the class.
    static std::string_view headerText(std::string_view text) noexcept {
        return text.substr(0, kMaxHeaderText);
    }

    static constexpr std::size_t kMaxHeaderText = 255;
    /// A buffer this full is delivered before the next token, so a long run of tokens without a
    /// `deliver` (a huge record) still reaches the sink in pieces of about this size.
    static constexpr std::size_t kDeliverAt = 32 * 1024;

private:
    void grow(std::size_t most) {
        std::size_t capacity = capacity_ == 0 ? kDeliverAt + 1024 : capacity_ * 2;
        if (capacity - size_ < most) capacity = size_ + most;
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    GStoreSink* sink_ = nullptr;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
};

}  // namespace orv::detail
