#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "app/auto_label_format.h"
#include "app/label_item.h"
#include "bench/peers/label_format_mirror.h"
#include "bench/peers/peer_support.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"

namespace orv::peers {
namespace {

/// Reads a string in place, so no side pays for copying its input into a stream.
class ViewStreamBuffer : public std::streambuf {
public:
    explicit ViewStreamBuffer(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

/// The same label formats in every form a workload reads: the compiler's stores (a database
/// whose members are the formats, as the compiler writes it) and each peer's archive of the
/// plain structs made from the very same formats.
struct ReadInputs {
    std::string orvText;
    std::string orvBinary;
    std::string boostText;
    std::string boostBinary;
    std::string cerealBinary;
};

std::string orvStore(const LabelFormatGraph& data, const char* mode) {
    // The formats of the shared graph stay out of any database, so each store is written from
    // a database of copies with the same words and items.
    GDatabase database;
    for (const GAtomPtr& held : data.formats) {
        const auto& source = static_cast<const TNAutoLabelFormat&>(*held);
        GAtomPtr copy(new TNAutoLabelFormat(), GMode::normal);
        auto& format = static_cast<TNAutoLabelFormat&>(*copy);
        format.setFirstWord(source.firstWord());
        format.setSecondWord(source.secondWord());
        for (const TNLabelItem& item : source.items()) format.items().append(item.kind, item.text);
        database.add(copy.get(), GInsertPosition::atEnd);
    }
    GMemorySink sink;
    GStoreStream stream(sink, mode);
    stream.write(database);
    return sink.bytes();
}

template <class Archive>
std::string boostArchive(const MirrorGraph& mirror) {
    std::ostringstream out;
    {
        Archive archive(out);
        archive << mirror;
    }
    return std::move(out).str();
}

std::string cerealArchive(const MirrorGraph& mirror) {
    std::ostringstream out;
    {
        cereal::BinaryOutputArchive archive(out);
        archive(mirror);
    }
    return std::move(out).str();
}

const ReadInputs& inputs(std::int64_t count) {
    static std::map<std::int64_t, ReadInputs> made;
    ReadInputs& built = made[count];
    if (!built.orvText.empty()) return built;
    const LabelFormatGraph& data = labelFormatGraph(count);
    built.orvText = orvStore(data, "w");
    built.orvBinary = orvStore(data, "wb");
    built.boostText = boostArchive<boost::archive::text_oarchive>(data.mirror);
    built.boostBinary = boostArchive<boost::archive::binary_oarchive>(data.mirror);
    built.cerealBinary = cerealArchive(data.mirror);
    return built;
}

/// Which phase of a read a workload times; each repetition runs both, so the teardown always
/// meets what a full load left.
enum class Phase : std::uint8_t { load, teardown };

template <class Load, class Teardown>
void timePhase(benchmark::State& state, Phase phase, Load&& load, Teardown&& teardown) {
    for (auto _ : state) {
        if (phase == Phase::load) {
            timeThread(state, load);
            teardown();
        } else {
            load();
            timeThread(state, teardown);
        }
    }
}

void readStore(benchmark::State& state, const std::string& bytes, Phase phase) {
    auto database = std::make_unique<GDatabase>();
    std::uint32_t read = 0;
    timePhase(
        state, phase,
        [&] {
            GStoreReader reader(bytes);
            reader.read(*database);
            read = database->members().count();
        },
        [&] { database.reset(); });
    if (read != state.range(0)) state.SkipWithError("the store did not read back every format");
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

template <class Archive>
void readBoost(benchmark::State& state, const std::string& bytes, Phase phase) {
    MirrorGraph mirror;
    timePhase(
        state, phase,
        [&] {
            ViewStreamBuffer buffer(bytes);
            std::istream stream(&buffer);
            Archive archive(stream);
            archive >> mirror;
        },
        [&] { MirrorGraph().swap(mirror); });
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void readCereal(benchmark::State& state, const std::string& bytes, Phase phase) {
    MirrorGraph mirror;
    timePhase(
        state, phase,
        [&] {
            ViewStreamBuffer buffer(bytes);
            std::istream stream(&buffer);
            cereal::BinaryInputArchive archive(stream);
            archive(mirror);
        },
        [&] { MirrorGraph().swap(mirror); });
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void registerPhases(const std::string& row,
                    void (*body)(benchmark::State&, const std::string&, Phase),
                    std::string ReadInputs::*bytes) {
    for (const auto& [name, phase] :
         {std::pair{"load", Phase::load}, {"teardown", Phase::teardown}}) {
        // A copy: not every compiler lets a lambda capture a structured binding.
        const Phase timed = phase;
        registerTimed("read/" + std::string(name) + "/" + row,
                      [body, bytes, timed](benchmark::State& s) {
                          body(s, inputs(s.range(0)).*bytes, timed);
                      });
    }
}

[[maybe_unused]] const bool registered = [] {
    registerPhases("orv-text", readStore, &ReadInputs::orvText);
    registerPhases("orv-binary", readStore, &ReadInputs::orvBinary);
    registerPhases("boost-text", readBoost<boost::archive::text_iarchive>, &ReadInputs::boostText);
    registerPhases("boost-binary", readBoost<boost::archive::binary_iarchive>,
                   &ReadInputs::boostBinary);
    registerPhases("cereal-binary", readCereal, &ReadInputs::cerealBinary);
    return true;
}();

}  // namespace
}  // namespace orv::peers
