/*
 * Cuts a sink's bytes into lines through one buffer. next() searches it for a line feed and calls
 * fill() for another chunk when there is none; once fill() reports the end, whatever is left
 * becomes the last line.
 */
#include "app/line_reader.h"

#include <cstring>

#include "orv/store/store_sink.h"

namespace orv {

TNLineReader::TNLineReader(GStoreSink& input, std::size_t chunkSize)
    : input_(input), chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

bool TNLineReader::fill() {
    if (atEnd_) return false;
    // Dropping what was handed out keeps the buffer at most one line and one chunk long.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + chunkSize_);
    const std::size_t got = input_.read(chunkSize_, buffer_.data() + old);
    buffer_.resize(old + got);
    if (got > 0) return true;
    atEnd_ = true;
    error_ = input_.error();
    return false;
}

bool TNLineReader::next(std::string& line) {
    for (;;) {
        const void* found = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
        if (found != nullptr) {
            const auto end =
                static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
            std::size_t length = end - start_;
            // Without the length test an empty line at offset 0 would make end - 1 wrap around.
            if (length > 0 && buffer_[end - 1] == '\r') --length;
            line.assign(buffer_, start_, length);
            start_ = scanned_ = end + 1;
            return true;
        }
        // scanned_ survives the refill, shifted along with start_, so a line spanning chunks is
        // searched only in its new bytes.
        scanned_ = buffer_.size();
        if (fill()) continue;
        if (start_ == buffer_.size()) return false;
        line.assign(buffer_, start_, buffer_.size() - start_);
        start_ = scanned_ = buffer_.size();
        return true;
    }
}

}  // namespace orv
