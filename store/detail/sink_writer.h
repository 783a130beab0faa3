#pragma once

#include <cstddef>
#include <string_view>

#include "store/store_sink.h"

namespace orv::detail {

/// The sink and failed flag that both formatters keep: one place decides what counts as a
/// short write.
class SinkWriter {
public:
    void setSink(GStoreSink* sink) noexcept { sink_ = sink; }
    void setFailed(bool failed) noexcept { failed_ = failed; }
    bool isFailed() const noexcept { return failed_; }

    /// Passes `bytes` on. Without a sink nothing is written and nothing fails; a short write
    /// marks the flag and the caller goes on, so the store is reported as lost only at the end.
    void write(std::string_view bytes) {
        if (sink_ == nullptr || bytes.empty()) return;
        if (sink_->write(bytes.size(), bytes.data()) < bytes.size()) failed_ = true;
    }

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

private:
    GStoreSink* sink_ = nullptr;
    bool failed_ = false;
};

}  // namespace orv::detail
