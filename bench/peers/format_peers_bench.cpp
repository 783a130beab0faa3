/*
 * Measures the text and binary token formatters on strings and integers, and the label format
 * parser on whole lines. Each has a floor beside it that only copies the finished bytes or cuts
 * the lines, so the difference shows the cost of the real work. Inputs are generated from fixed
 * rules before the timed part, which gives a formatter and its floor the same values. The
 * overloads of put() let one template serve both value types.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/label_format_tokenizer.h"
#include "app/label_item.h"
#include "bench/peers/peer_support.h"
#include "orv/store/binary_token_formatter.h"
#include "orv/store/memory_sink.h"
#include "orv/store/text_token_formatter.h"

namespace orv::peers {
namespace {

// Label texts as the format classes hold them; every eighth needs escaping in the text store.
std::vector<std::string> labelTexts(std::int64_t count) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    // Index 8 yields "Lot no. 8" followed by a tab, a quoted word and a backslash, while index 9
    // stays plain "Lot no. 9".
    for (std::int64_t i = 0; i < count; ++i)
        texts.push_back("Lot no. " + std::to_string(i) + (i % 8 == 0 ? "\t\"quoted\"\\" : ""));
    return texts;
}

std::vector<std::int32_t> integers(std::int64_t count) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    // The fixed seed gives each row and repetition the same numbers.
    std::mt19937 random(11);
    // The generator's unsigned 32-bit output is reinterpreted as signed, so about half the values
    // are negative; 4294967295 becomes -1.
    for (std::int32_t& value : values) value = static_cast<std::int32_t>(random());
    return values;
}

void put(GTokenFormatter& formatter, const std::string& value) {
    formatter.putString(value);
}
void put(GTokenFormatter& formatter, std::int32_t value) {
    formatter.putLong(value);
}

// The first round sizes the sink, so no round pays for growing it.
template <class Formatter, class Values>
void formatAll(benchmark::State& state, const Values& values) {
    // Declared before the formatter that is given its address, so it is destroyed after it.
    GMemorySink sink;
    Formatter formatter;
    formatter.setSink(&sink);
    for (const auto& value : values) put(formatter, value);
    formatter.deliver();
    for (auto _ : state) {
        // Emptied outside the timing, so the sink holds one round's output and the final byte
        // count does not add up several rounds.
        sink.clear();
        timeThread(state, [&] {
            for (const auto& value : values) put(formatter, value);
            // Delivery is part of the measured work, so output still pending in the formatter is
            // paid for within the round.
            formatter.deliver();
        });
        benchmark::DoNotOptimize(sink.bytes().data());
    }
    state.counters["bytes"] = static_cast<double>(sink.bytes().size());
}

// The floor: the bytes the formatter wrote, appended to a string in the pieces each token
// added to the sink (delivered token by token here), with no formatting work left to do.
template <class Formatter, class Values>
void writeFloor(benchmark::State& state, const Values& values) {
    GMemorySink sink;
    Formatter formatter;
    formatter.setSink(&sink);
    // Holds the sink's size after each token. Tokens of 3 and 5 bytes give ends 3 and 8, which the
    // timed loop replays as the pieces [0, 3) and [3, 8).
    std::vector<std::size_t> ends;
    ends.reserve(values.size());
    for (const auto& value : values) {
        put(formatter, value);
        formatter.deliver();
        ends.push_back(sink.bytes().size());
    }
    // A reference is enough, because nothing writes to the sink from here on.
    const std::string& source = sink.bytes();
    std::string out;
    // With the full size reserved, and clear() keeping the capacity, the appends never reallocate
    // inside the timing.
    out.reserve(source.size());
    for (auto _ : state) {
        out.clear();
        timeThread(state, [&] {
            std::size_t begin = 0;
            for (const std::size_t end : ends) {
                out.append(source.data() + begin, end - begin);
                begin = end;
            }
        });
        benchmark::DoNotOptimize(out.data());
    }
    // Checks the last round, so a floor that copied something else is reported as an error and not
    // as a time.
    if (out != source) state.SkipWithError("the floor wrote other bytes than the formatter");
    state.counters["bytes"] = static_cast<double>(out.size());
}

template <class Formatter>
void registerFormatter(const std::string& row) {
    // The input is built inside the body but before the timed part, and is freed when the body
    // returns.
    registerTimed("format/strings/" + row, [](benchmark::State& state) {
        formatAll<Formatter>(state, labelTexts(state.range(0)));
    });
    registerTimed("format/integers/" + row, [](benchmark::State& state) {
        formatAll<Formatter>(state, integers(state.range(0)));
    });
    registerTimed("format/strings/" + row + "-floor", [](benchmark::State& state) {
        writeFloor<Formatter>(state, labelTexts(state.range(0)));
    });
    registerTimed("format/integers/" + row + "-floor", [](benchmark::State& state) {
        writeFloor<Formatter>(state, integers(state.range(0)));
    });
}

// Label format lines of the usual shape, numbers varying from line to line.
std::vector<std::string> formatLines(std::int64_t count) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        lines.push_back("$Lot no.$ " + std::to_string(i % 97) + " Name " + std::to_string(i % 11) +
                        " $Batch$ 10 3 - % Date " + std::to_string(i % 7));
    }
    return lines;
}

void tokenizeLines(benchmark::State& state) {
    const auto lines = formatLines(state.range(0));
    std::int64_t items = 0;
    for (auto _ : state) {
        items = 0;
        timeThread(state, [&] {
            for (const std::string& line : lines) {
                // A new array for each line puts its construction and destruction inside the
                // measured time.
                TNLabelItemArray array;
                ParseLabelFormat(line, array);
                items += array.count();
            }
        });
    }
    state.counters["items"] = static_cast<double>(items);
}

// The floor: each line cut at blanks with memchr into views, nothing copied.
void splitLines(benchmark::State& state) {
    const auto lines = formatLines(state.range(0));
    std::vector<std::string_view> pieces;
    std::int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        timeThread(state, [&] {
            for (const std::string& line : lines) {
                // Reusing the vector keeps its capacity, so after the first lines the floor no
                // longer allocates.
                pieces.clear();
                const char* at = line.data();
                const char* const end = at + line.size();
                while (at < end) {
                    const auto* blank = static_cast<const char*>(
                        std::memchr(at, ' ', static_cast<std::size_t>(end - at)));
                    const char* stop = blank == nullptr ? end : blank;
                    // Adjacent blanks give an empty piece, which is skipped: "a  b" yields "a" and
                    // "b".
                    if (stop != at) pieces.emplace_back(at, static_cast<std::size_t>(stop - at));
                    // After the last piece this is end + 1, which ends the loop. The pointer is
                    // still valid to form, because `end` addresses the string's terminating null.
                    at = stop + 1;
                }
                count += static_cast<std::int64_t>(pieces.size());
            }
        });
        benchmark::DoNotOptimize(pieces.data());
    }
    state.counters["pieces"] = static_cast<double>(count);
}

[[maybe_unused]] const bool registered = [] {
    registerFormatter<GTextTokenFormatter>("text");
    registerFormatter<GBinaryTokenFormatter>("binary");
    registerTimed("tokenize/lines/ParseLabelFormat", tokenizeLines);
    registerTimed("tokenize/lines/memchr-split", splitLines);
    return true;
}();

}  // namespace
}  // namespace orv::peers
