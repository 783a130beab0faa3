/*
 * Builds random but well-formed token stores by driving a formatter directly, with no atoms
 * involved. A writer draws each choice from the caller's random engine and turns it into formatter
 * calls, while the function at the end frames those calls as a header followed by records. The
 * formatter's output ends up in a memory sink, whose bytes are returned. Opening, item and closing
 * calls have to stay in sequence and agree on their counts.
 */
#include "tests/support/token_stores.h"

#include <bit>
#include <limits>
#include <memory>
#include <vector>

#include "orv/store/binary_token_formatter.h"
#include "orv/store/line_end_sink.h"
#include "orv/store/memory_sink.h"
#include "orv/store/text_token_formatter.h"

namespace orv::testing {
namespace {

// Holds references only, so the engine and the formatter must outlive it. Every draw advances the
// shared engine: adding or removing one changes everything generated after it for the same seed.
class Writer {
public:
    Writer(std::mt19937& random, GTokenFormatter& out) : random_(random), out_(out) {}

    // Gives 0 to `bound` - 1; `bound` must not be zero, as the remainder would be undefined.
    std::uint32_t below(std::uint32_t bound) { return random_() % bound; }

    // The length is 0 to 9, so empty strings occur too.
    std::string bytes() {
        std::string text(below(10), ' ');
        for (char& c : text) {
            // Weighted to the bytes that need escapes or are no UTF-8.
            const std::uint32_t pick = below(4);
            // A quarter of the picks give control bytes 0x00 to 0x1F, a quarter 0x80 to 0xFF, and
            // half 0x20 to 0x7F. Zero bytes can appear inside the string, so its length must come
            // from `size()`.
            c = static_cast<char>(pick == 0   ? below(0x20)
                                  : pick == 1 ? 0x80 + below(0x80)
                                              : 0x20 + below(0x60));
        }
        return text;
    }

    double real() {
        static constexpr double kNice[] = {0.0,       -0.0, 1.0,     -17.0,  0.1,
                                           1234.5678, 1e-5, 2.5e300, 0.0123, 9999.0};
        // Half the draws take a listed value, negative zero included, because random bit patterns
        // would hardly ever hit such plain numbers.
        if (below(2) == 0) return kNice[below(std::size(kNice))];
        // Any 64-bit pattern may come out, including infinities, NaNs and subnormals; `bit_cast`
        // keeps the bits as drawn.
        const std::uint64_t image = (std::uint64_t{random_()} << 32) | random_();
        return std::bit_cast<double>(image);
    }

    template <class T>
    std::vector<T> values() {
        // Zero to four elements, so empty arrays are covered as well.
        std::vector<T> out(below(5));
        for (T& value : out) {
            if constexpr (std::is_floating_point_v<T>) {
                value = static_cast<T>(real());
            } else {
                // Narrow types keep the low bits: a draw of 0x12345678 becomes 0x5678 as a 16-bit
                // unsigned value.
                value = static_cast<T>(random_());
            }
        }
        return out;
    }

    std::uint8_t mode() { return static_cast<std::uint8_t>(below(16)); }

    void field() {
        // Draws 0 to 22 have cases of their own, and 23 to 25 fall to the default, so containers
        // make up about 3 fields in 26. A new case must raise this bound or take from that share.
        switch (below(26)) {
            case 0:
                return out_.putString(bytes());
            case 1:
                return out_.putDouble(real());
            case 2:
                return out_.putFloat(static_cast<float>(real()));
            case 3:
                return out_.putULong(random_());
            case 4:
                return out_.putLong(static_cast<std::int32_t>(random_()));
            case 5:
                return out_.putUInt(random_());
            case 6:
                return out_.putInt(static_cast<std::int32_t>(random_()));
            case 7:
                return out_.putUShort(static_cast<std::uint16_t>(random_()));
            case 8:
                return out_.putShort(static_cast<std::int16_t>(random_()));
            case 9:
                return out_.putUChar(static_cast<std::uint8_t>(random_()));
            case 10:
                return out_.putSChar(static_cast<std::int8_t>(random_()));
            case 11:
                return out_.putBool(below(2) != 0);
            case 12:
                return out_.putReference(mode(), below(50));
            case 13:
                return out_.putDoubleArray(values<double>());
            case 14:
                return out_.putFloatArray(values<float>());
            case 15:
                return out_.putULongArray(values<std::uint32_t>());
            case 16:
                return out_.putLongArray(values<std::int32_t>());
            case 17:
                return out_.putUIntArray(values<std::uint32_t>());
            case 18:
                return out_.putIntArray(values<std::int32_t>());
            case 19:
                return out_.putUShortArray(values<std::uint16_t>());
            case 20:
                return out_.putShortArray(values<std::int16_t>());
            case 21: {
                // std::vector<bool> has no span; a plain array of bools does.
                const std::uint32_t count = below(5);
                // The extra element keeps the allocation non-empty when `count` is 0; the span
                // below covers only `count` flags.
                const auto flags = std::make_unique<bool[]>(count + 1);
                for (std::uint32_t i = 0; i < count; ++i) flags[i] = below(2) != 0;
                out_.putBoolArray(std::span<const bool>(flags.get(), count));
                return;
            }
            case 22:
                return below(2) == 0 ? out_.putUCharArray(values<std::uint8_t>())
                                     : out_.putSCharArray(values<std::int8_t>());
            default:
                return container();
        }
    }

    // Writes one container of 0 to 3 items. The count announced on opening must equal the number
    // of items written, and all but the reference array repeat it on closing: a hash of 2 is
    // `openHash(2, ...)`, two `hashItem` calls, `closeHash(2)`. References are drawn from 0 to 49
    // with no check for repeats.
    void container() {
        const std::uint32_t count = below(4);
        switch (below(4)) {
            case 0:
                out_.openReferenceArray(count, mode());
                for (std::uint32_t i = 0; i < count; ++i) out_.putReference(mode(), below(50));
                return out_.closeReferenceArray();
            case 1:
                out_.openCollection(count, mode());
                for (std::uint32_t i = 0; i < count; ++i) out_.collectionItem(mode(), below(50));
                return out_.closeCollection(count);
            case 2:
                out_.openHash(count, mode());
                for (std::uint32_t i = 0; i < count; ++i)
                    out_.hashItem(static_cast<std::int32_t>(random_()), mode(), below(50));
                return out_.closeHash(count);
            default:
                out_.openMap(count, below(2) != 0, mode(), mode());
                for (std::uint32_t i = 0; i < count; ++i)
                    out_.mapItem(mode(), below(50), mode(), below(50));
                return out_.closeMap(count);
        }
    }

    // Writes a chain of one to three class headers, with separators only between them.
    void classChain() {
        static const std::string kSpaces[] = {"TEST", "TN", "caf\xC3\xA9", "\xFF\x01"};
        const std::uint32_t entries = 1 + below(3);
        std::string previous;
        for (std::uint32_t entry = 0; entry < entries; ++entry) {
            if (entry != 0) out_.classSeparator();
            std::string space = kSpaces[below(std::size(kSpaces))];
            // Left out, as the stream writes it, or spelled out again.
            if (entry != 0 && below(3) == 0) space = below(2) == 0 ? "" : previous;
            // An omitted name leaves `previous` alone: after "TN" and an entry without a name, a
            // third entry can still repeat "TN".
            if (!space.empty()) previous = space;
            // Any letters and digits: the text store spells a tag as it is, up to its colon.
            std::string tag(1 + below(6), 'x');
            // The bound is the number of characters in the literal, so its terminating zero is
            // never picked; change both together.
            for (char& c : tag) c = "ABCXYZabcxyz019"[below(15)];
            out_.classHeader(space, tag, static_cast<std::uint16_t>(random_()));
        }
    }

private:
    std::mt19937& random_;
    GTokenFormatter& out_;
};

}  // namespace

std::string randomTokenStore(std::mt19937& random, bool binary, int records, bool crlf) {
    // Declared before the line-end sink and the formatter that point to it, so it is destroyed
    // after them.
    GMemorySink memory;
    GLineEndSink lineEnds(memory);
    std::unique_ptr<GTokenFormatter> formatter;
    if (binary) {
        formatter = std::make_unique<GBinaryTokenFormatter>();
        formatter->setSink(&memory);
    } else {
        formatter = std::make_unique<GTextTokenFormatter>();
        // The cast gives both branches a common pointer type. Only text output looks at `crlf`;
        // the binary branch ignores it.
        formatter->setSink(crlf ? static_cast<GStoreSink*>(&lineEnds) : &memory);
    }
    Writer writer(random, *formatter);
    formatter->beginStore();
    formatter->putUShort(6);
    // Zero to two extra header fields. The draw happens once, and the test compares before
    // decrementing, so a draw of 2 runs the body twice and 0 skips it.
    for (std::uint32_t i = writer.below(3); i-- > 0;) writer.field();
    formatter->endHeader();
    // With `records` zero or negative, the store has a header and an end but no records.
    for (int record = 0; record < records; ++record) {
        writer.classChain();
        formatter->beginFields();
        // A record holds zero to seven fields, so one with only a class chain is possible.
        for (std::uint32_t i = writer.below(8); i-- > 0;) writer.field();
        formatter->endRecord();
    }
    formatter->endStore();
    // Must come before the bytes are read from the memory sink.
    formatter->deliver();
    return memory.bytes();
}

}  // namespace orv::testing
