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
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "app/label_item.h"
#include "bench/peers/peer_support.h"
#include "orv/core/atom_ptr.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_stream.h"

namespace orv::peers {

/// The label format's data as a plain struct, for the serialization libraries.
struct MirrorItem {
    std::uint8_t kind = 0;
    std::string text;
};

struct MirrorFormat {
    std::string firstWord;
    std::string secondWord;
    std::vector<MirrorItem> items;
};

using MirrorGraph = std::vector<std::shared_ptr<MirrorFormat>>;

template <class Archive>
void serialize(Archive& archive, MirrorItem& item) {
    archive(item.kind, item.text);
}

template <class Archive>
void serialize(Archive& archive, MirrorFormat& format) {
    archive(format.firstWord, format.secondWord, format.items);
}

}  // namespace orv::peers

// The other library finds its free functions here; kept apart so neither library sees the
// other's signature and picks it up as a second candidate.
namespace boost::serialization {

template <class Archive>
void serialize(Archive& archive, orv::peers::MirrorItem& item, const unsigned int) {
    archive& item.kind& item.text;
}

template <class Archive>
void serialize(Archive& archive, orv::peers::MirrorFormat& format, const unsigned int) {
    archive& format.firstWord& format.secondWord& format.items;
}

}  // namespace boost::serialization

namespace orv::peers {
namespace {

/// A stream buffer that collects into a string, the peers' counterpart of the memory sink.
class StringStreamBuffer : public std::streambuf {
public:
    explicit StringStreamBuffer(std::string& out) : out_(out) { setp(buffer_, buffer_ + kSize); }

protected:
    int_type overflow(int_type c) override {
        drain();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize length) override {
        if (length > epptr() - pptr()) {
            drain();
            if (length > epptr() - pptr()) {
                out_.append(data, static_cast<std::size_t>(length));
                return length;
            }
        }
        std::memcpy(pptr(), data, static_cast<std::size_t>(length));
        pbump(static_cast<int>(length));
        return length;
    }
    int sync() override {
        drain();
        return 0;
    }

private:
    static constexpr std::ptrdiff_t kSize = 1 << 16;

    void drain() {
        out_.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + kSize);
    }

    std::string& out_;
    char buffer_[kSize];
};

struct Graph {
    std::vector<GAtomPtr> formats;
    std::vector<GAtom*> roots;
    MirrorGraph mirror;
};

// Label formats shaped like the shipped example, and the same data as plain structs.
const Graph& graph(std::int64_t count) {
    static std::map<std::int64_t, Graph> made;
    Graph& built = made[count];
    if (!built.roots.empty()) return built;
    built.formats.reserve(static_cast<std::size_t>(count));
    built.mirror.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
        auto& format = static_cast<TNAutoLabelFormat&>(*held);
        format.setFirstWord("LBL" + std::to_string(i));
        format.setSecondWord(i % 2 == 0 ? "A4" : "A5");
        ParseLabelFormat("$Lot no.$ 4 Name 10 Date", format.items());
        auto mirror = std::make_shared<MirrorFormat>();
        mirror->firstWord = format.firstWord();
        mirror->secondWord = format.secondWord();
        for (const TNLabelItem& item : format.items())
            mirror->items.push_back({item.kind, item.text});
        built.roots.push_back(held.get());
        built.formats.push_back(std::move(held));
        built.mirror.push_back(std::move(mirror));
    }
    return built;
}

// Each writer runs once untimed first, so no timed round pays for growing its output.
template <class Clear, class Write, class Size>
void timeWriter(benchmark::State& state, Clear&& clear, Write&& write, Size&& size) {
    write();
    for (auto _ : state) {
        clear();
        timeThread(state, write);
    }
    state.counters["bytes"] = static_cast<double>(size());
}

void writeStore(benchmark::State& state, const char* mode) {
    const Graph& data = graph(state.range(0));
    GMemorySink sink;
    int result = 0;
    timeWriter(
        state, [&] { sink.clear(); },
        [&] {
            GStoreStream stream(sink, mode);
            result = stream.write(data.roots);
        },
        [&] { return sink.bytes().size(); });
    if (result != 0) state.SkipWithError("the store stream reported a failed write");
}

template <class Archive>
void writeBoost(benchmark::State& state) {
    const Graph& data = graph(state.range(0));
    std::string out;
    timeWriter(
        state, [&] { out.clear(); },
        [&] {
            StringStreamBuffer buffer(out);
            std::ostream stream(&buffer);
            {
                Archive archive(stream);
                archive << data.mirror;
            }
            stream.flush();
        },
        [&] { return out.size(); });
}

void writeCereal(benchmark::State& state) {
    const Graph& data = graph(state.range(0));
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

void appendText(std::string& out, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    appendBytes(out, &length, sizeof length);
    out.append(text);
}

// The floor: every field of every format appended directly, lengths before texts, with no
// object numbering, class records or checks.
void writeFloor(benchmark::State& state) {
    const Graph& data = graph(state.range(0));
    std::string out;
    timeWriter(
        state, [&] { out.clear(); },
        [&] {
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
