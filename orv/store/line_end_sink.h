#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orv/store/store_sink.h"

namespace orv {

/// Passes everything on to another sink, each line feed written as carriage return and line
/// feed: a text store as its file holds it. Reads pass through as they are.
///
/// The count a write gives is of the caller's bytes: a line feed counts only when its whole line
/// end was taken, so a short count always names the first byte that did not arrive whole.
class GLineEndSink final : public GStoreSink {
public:
    explicit GLineEndSink(GStoreSink& sink) noexcept : sink_(sink) {}

    std::size_t read(std::size_t length, void* buffer) override {
        return sink_.read(length, buffer);
    }
    std::size_t write(std::size_t length, const void* data) override;
    bool flush() override { return sink_.flush(); }
    bool close() override { return sink_.close(); }
    std::int64_t seek(std::int64_t offset, SeekOrigin origin) override {
        return sink_.seek(offset, origin);
    }
    int error() const noexcept override { return sink_.error(); }

private:
    GStoreSink& sink_;
};

namespace detail {

/// The translation itself, for sinks that write through something other than a sink (the file
/// sink's stdio stream): `pass(bytes, length)` writes and gives the count taken.
template <class Pass>
std::size_t writeWithLineEnds(const char* data, std::size_t length, Pass&& pass) {
    static constexpr char kLineEnd[] = "\r\n";
    std::size_t done = 0;
    while (done < length) {
        const void* found = std::memchr(data + done, '\n', length - done);
        const std::size_t end =
            found == nullptr ? length
                             : static_cast<std::size_t>(static_cast<const char*>(found) - data);
        const std::size_t run = pass(data + done, end - done);
        if (run < end - done) return done + run;
        done = end;
        if (done == length) break;
        if (pass(kLineEnd, 2) < 2) return done;
        ++done;
    }
    return done;
}

}  // namespace detail

inline std::size_t GLineEndSink::write(std::size_t length, const void* data) {
    return detail::writeWithLineEnds(
        static_cast<const char*>(data), length,
        [this](const char* bytes, std::size_t count) { return sink_.write(count, bytes); });
}

}  // namespace orv
