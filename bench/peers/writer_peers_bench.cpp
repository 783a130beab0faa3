/*
 * Times writing label formats to memory with the store stream in two modes, Boost text and binary
 * archives, a cereal binary archive and a hand-written floor. Each body takes the data for its
 * count from labelFormatGraph and gives timeWriter three callbacks: clear the output, write it,
 * report its size. The store stream writes data.roots, while the others write data.mirror. The
 * archives reach their string through a std::ostream over StringStreamBuffer, which has to be
 * flushed before the string is complete.
 */
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/peers/label_format_mirror.h"
#include "bench/peers/peer_support.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_stream.h"

namespace orv::peers {
namespace {

/// A stream buffer that collects into a string, the peers' counterpart of the memory sink.
class StringStreamBuffer : public std::streambuf {
public:
    explicit StringStreamBuffer(std::string& out) : out_(out) { setp(buffer_, buffer_ + kSize); }

protected:
    // Called when the put area is full. Draining first makes room, so the pending character can be
    // stored at the start of the emptied buffer. An eof argument carries no character, and not_eof
    // turns it into a value that signals success.
    int_type overflow(int_type c) override {
        drain();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    // Copies into the buffer when the data fits and drains first when it does not, which keeps the
    // bytes in order. With 65,000 bytes pending, 536 are free: a write of 1,000 drains and is then
    // buffered, while one of 70,000 drains and goes straight to the string, since it exceeds even
    // the empty buffer.
    std::streamsize xsputn(const char* data, std::streamsize length) override {
        if (length > epptr() - pptr()) {
            drain();
            if (length > epptr() - pptr()) {
                out_.append(data, static_cast<std::size_t>(length));
                return length;
            }
        }
        std::memcpy(pptr(), data, static_cast<std::size_t>(length));
        // The cast cannot overflow: length is at most kSize, 65,536, by this point.
        pbump(static_cast<int>(length));
        return length;
    }
    int sync() override {
        drain();
        return 0;
    }

private:
    static constexpr std::ptrdiff_t kSize = 1 << 16;

    // Moves the pending bytes to the string and resets the put area to the whole buffer. The
    // destructor does not call this, so bytes still pending when the object dies are lost unless
    // the stream was flushed.
    void drain() {
        out_.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + kSize);
    }

    // Referenced, not owned: the string must outlive this object.
    std::string& out_;
    char buffer_[kSize];
};

// Each writer runs once untimed first, so no timed round pays for growing its output.
template <class Clear, class Write, class Size>
void timeWriter(benchmark::State& state, Clear&& clear, Write&& write, Size&& size) {
    write();
    for (auto _ : state) {
        // Cleared before the timed part. Without this each round would append to the last one's
        // output and the reported size would grow with the number of rounds.
        clear();
        timeThread(state, write);
    }
    state.counters["bytes"] = static_cast<double>(size());
}

void writeStore(benchmark::State& state, const char* mode) {
    const LabelFormatGraph& data = labelFormatGraph(state.range(0));
    GMemorySink sink;
    int result = 0;
    timeWriter(
        state, [&] { sink.clear(); },
        [&] {
            // Built inside the timed part, as the archives are for the peers, so the setup of a
            // writer counts on each of these sides.
            GStoreStream stream(sink, mode);
            result = stream.write(data.roots);
        },
        [&] { return sink.bytes().size(); });
    if (result != 0) state.SkipWithError("the store stream reported a failed write");
}

template <class Archive>
void writeBoost(benchmark::State& state) {
    const LabelFormatGraph& data = labelFormatGraph(state.range(0));
    std::string out;
    timeWriter(
        state, [&] { out.clear(); },
        [&] {
            StringStreamBuffer buffer(out);
            std::ostream stream(&buffer);
            {
                // The inner scope destroys the archive before the flush, so whatever it writes on
                // closing is also carried into the string.
                Archive archive(stream);
                archive << data.mirror;
            }
            stream.flush();
        },
        [&] { return out.size(); });
}

void writeCereal(benchmark::State& state) {
    const LabelFormatGraph& data = labelFormatGraph(state.range(0));
    std::string out;
    timeWriter(
        state, [&] { out.clear(); },
        [&] {
            StringStreamBuffer buffer(out);
            std::ostream stream(&buffer);
            {
                cereal::BinaryOutputArchive archive(stream);
                archive(data.mirror);
            }
            stream.flush();
        },
        [&] { return out.size(); });
}

void appendBytes(std::string& out, const void* data, std::size_t length) {
    out.append(static_cast<const char*>(data), length);
}

// Writes a four-byte length in the machine's byte order, then the characters without a terminator:
// "abc" takes seven bytes.
void appendText(std::string& out, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    appendBytes(out, &length, sizeof length);
    out.append(text);
}

// The floor: every field of every format appended directly, lengths before texts, with no
// object numbering, class records or checks.
void writeFloor(benchmark::State& state) {
    const LabelFormatGraph& data = labelFormatGraph(state.range(0));
    std::string out;
    timeWriter(
        state, [&] { out.clear(); },
        [&] {
            // Words of 3 and 4 bytes with one item of 2 bytes make 7 + 8 + 4 + (1 + 6) = 26 bytes:
            // two texts, the item count, then a one-byte kind and a text for the item.
            for (const auto& format : data.mirror) {
                appendText(out, format->firstWord);
                appendText(out, format->secondWord);
                const auto count = static_cast<std::uint32_t>(format->items.size());
                appendBytes(out, &count, sizeof count);
                for (const MirrorItem& item : format->items) {
                    out.push_back(static_cast<char>(item.kind));
                    appendText(out, item.text);
                }
            }
        },
        [&] { return out.size(); });
}

[[maybe_unused]] const bool registered = [] {
    registerTimed("write/formats/orv-text", [](benchmark::State& s) { writeStore(s, "w"); });
    registerTimed("write/formats/orv-binary", [](benchmark::State& s) { writeStore(s, "wb"); });
    registerTimed("write/formats/boost-text", writeBoost<boost::archive::text_oarchive>);
    registerTimed("write/formats/boost-binary", writeBoost<boost::archive::binary_oarchive>);
    registerTimed("write/formats/cereal-binary", writeCereal);
    registerTimed("write/formats/floor", writeFloor);
    return true;
}();

}  // namespace
}  // namespace orv::peers
