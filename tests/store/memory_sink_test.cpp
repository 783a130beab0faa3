/*
 * Checks a sink that keeps its contents in memory behind a single position shared by reads, writes
 * and seeks. Writes overwrite from the position and extend past the end until the capacity is
 * reached, and the count returned tells how much was taken. Fixed sequences pin down the edges (a
 * full sink, seeks out of range, a closed sink), then a long random run compares the sink with a
 * plain string and a position after each step.
 */
#include "orv/store/memory_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace orv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Returns the count the sink took, which is less than the text's length once the capacity is
// reached.
std::size_t writeText(GMemorySink& sink, std::string_view text) {
    return sink.write(text.size(), text.data());
}

// The buffer is cut to the count actually read, so a read at the end gives an empty string and not
// zero bytes.
std::string readText(GMemorySink& sink, std::size_t length) {
    std::string buffer(length, '\0');
    buffer.resize(sink.read(length, buffer.data()));
    return buffer;
}

TEST(MemorySinkTest, CapacityCutsWritesShortLikeAFullDevice) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::array<std::string_view, 3> writes;
        std::array<std::size_t, 3> counts;
        std::string_view bytes;
    };
    // In "split write" two of the four bytes are free when "cde" arrives, so "cd" is stored and 2
    // returned; "f" then finds no room. The sv suffix keeps the zero byte inside "de\0f" and makes
    // its length 4.
    const Case cases[] = {
        {"unlimited", GMemorySink::kUnlimited, {"abc", "", "de\0f"sv}, {3, 0, 4}, "abcde\0f"sv},
        {"exact fit", 5, {"ab", "cde", "f"}, {2, 3, 0}, "abcde"},
        {"split write", 4, {"ab", "cde", "f"}, {2, 2, 0}, "abcd"},
        {"no room", 0, {"a", "b", ""}, {0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GMemorySink sink(c.capacity);
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(writeText(sink, c.writes[i]), c.counts[i]) << "write " << i;
        }
        EXPECT_EQ(sink.bytes(), c.bytes);
        EXPECT_EQ(sink.position(), c.bytes.size());
    }
}

TEST(MemorySinkTest, SeekMovesWithinTheContentsOnly) {
    struct Case {
        std::int64_t offset;
        SeekOrigin origin;
        std::int64_t result;
        std::size_t positionAfter;
    };
    // Each case starts from position 4 in the 6 bytes "abcdef".
    const Case cases[] = {
        {0, SeekOrigin::begin, 0, 0},     {6, SeekOrigin::begin, 6, 6},
        {7, SeekOrigin::begin, -1, 4},    {-1, SeekOrigin::begin, -1, 4},
        {-4, SeekOrigin::current, 0, 0},  {2, SeekOrigin::current, 6, 6},
        {-5, SeekOrigin::current, -1, 4}, {3, SeekOrigin::current, -1, 4},
        {-6, SeekOrigin::end, 0, 0},      {0, SeekOrigin::end, 6, 6},
        {1, SeekOrigin::end, -1, 4},      {-7, SeekOrigin::end, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "offset " << c.offset << " origin " << static_cast<int>(c.origin));
        GMemorySink sink;
        writeText(sink, "abcdef");
        ASSERT_EQ(sink.seek(4, SeekOrigin::begin), 4);
        // A refused seek returns -1 and leaves the position at 4. For example, 3 from the current
        // position would be 7, past the 6 bytes, while 6 itself is allowed because writing
        // continues there.
        EXPECT_EQ(sink.seek(c.offset, c.origin), c.result);
        EXPECT_EQ(sink.position(), c.positionAfter);
    }
}

TEST(MemorySinkTest, WritesOverwriteAtThePositionAndReadsFollowIt) {
    GMemorySink sink;
    writeText(sink, "abcdef");
    sink.seek(2, SeekOrigin::begin);
    EXPECT_EQ(writeText(sink, "XY"), 2U);
    EXPECT_EQ(sink.bytes(), "abXYef");
    // The read starts at 4, where the overwrite of "cd" stopped, and moves the position to 5. The
    // next write therefore replaces "f" and extends the contents by four bytes.
    EXPECT_EQ(readText(sink, 1), "e");
    EXPECT_EQ(writeText(sink, "12345"), 5U);
    EXPECT_EQ(sink.bytes(), "abXYe12345");
    EXPECT_EQ(readText(sink, 4), "");
    sink.seek(-3, SeekOrigin::end);
    EXPECT_EQ(readText(sink, 10), "345");
}

TEST(MemorySinkTest, CapacityCountsOverwrittenBytesOnce) {
    GMemorySink sink(4);
    writeText(sink, "abcd");
    sink.seek(1, SeekOrigin::begin);
    // From position 1, three bytes can be overwritten before the capacity of 4 is reached, so "W"
    // is lost although the sink was already full.
    EXPECT_EQ(writeText(sink, "XYZW"), 3U);
    EXPECT_EQ(sink.bytes(), "aXYZ");
}

TEST(MemorySinkTest, ClosedSinkKeepsItsBytesButTakesAndGivesNothing) {
    GMemorySink sink;
    writeText(sink, "abc");
    EXPECT_TRUE(sink.flush());
    EXPECT_TRUE(sink.close());
    EXPECT_TRUE(sink.isClosed());
    EXPECT_EQ(writeText(sink, "d"), 0U);
    EXPECT_EQ(sink.seek(0, SeekOrigin::begin), -1);
    EXPECT_EQ(readText(sink, 3), "");
    EXPECT_FALSE(sink.flush());
    // The count stands at 2 after one flush and one close: closing counts as a flush, the refused
    // flush afterwards does not.
    EXPECT_EQ(sink.flushCount(), 2U);
    EXPECT_EQ(sink.bytes(), "abc");

    // Clearing also reopens the sink, but the flush count carries on.
    sink.clear();
    EXPECT_FALSE(sink.isClosed());
    EXPECT_EQ(sink.bytes(), "");
    EXPECT_EQ(writeText(sink, "xy"), 2U);
    EXPECT_EQ(sink.bytes(), "xy");
    EXPECT_EQ(sink.flushCount(), 2U);
}

// Writes straddling the end, seeks back into the contents and reads, against a byte string and a
// position kept beside the sink: overwriting and extending must agree byte for byte.
TEST(MemorySinkTest, RandomWritesSeeksAndReadsMatchAModel) {
    // The fixed seed makes each run repeat the same steps, so a step number in a failure can be
    // reproduced.
    std::mt19937 random(1215);
    for (const std::size_t capacity :
         {std::size_t{40}, std::size_t{1000}, GMemorySink::kUnlimited}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
        GMemorySink sink(capacity);
        std::string model;
        std::size_t position = 0;
        for (int step = 0; step < 3000; ++step) {
            const unsigned action = random() % 8;
            if (action < 5) {
                std::string data(random() % 24, '\0');
                for (char& c : data) c = static_cast<char>(random());
                // The min keeps the unsigned subtraction from wrapping below zero.
                const std::size_t room = capacity - std::min(capacity, position);
                const std::size_t taken = std::min(data.size(), room);
                // Overwrites what lies within the contents and appends the rest. With 10 bytes,
                // position 8 and 5 taken, 2 are replaced and 3 added, giving 13. The subtraction
                // cannot wrap because the position never passes the model's end.
                model.replace(position, std::min(taken, model.size() - position), data, 0, taken);
                position += taken;
                ASSERT_EQ(sink.write(data.size(), data.data()), taken) << "step " << step;
            } else if (action < 7) {
                // The added 1 lets the target be the end itself, and keeps the divisor from being
                // zero while the model is empty.
                const std::size_t target = random() % (model.size() + 1);
                ASSERT_EQ(sink.seek(static_cast<std::int64_t>(target), SeekOrigin::begin),
                          static_cast<std::int64_t>(target));
                position = target;
            } else {
                const std::size_t length = random() % 16;
                // At the end substr gives an empty string, and near it a shorter one, just as a
                // read is expected to.
                const std::string expected = model.substr(position, length);
                ASSERT_EQ(readText(sink, length), expected) << "step " << step;
                position += expected.size();
            }
            ASSERT_EQ(sink.bytes(), model) << "step " << step;
            ASSERT_EQ(sink.position(), position) << "step " << step;
        }
    }
}

TEST(MemorySinkTest, WorksThroughTheSinkInterface) {
    GMemorySink memory(3);
    GStoreSink& sink = memory;
    const std::string data = "\0\x01\x02\x03"s;
    EXPECT_EQ(sink.write(data.size(), data.data()), 3U);
    EXPECT_EQ(sink.seek(0, SeekOrigin::begin), 0);
    std::array<char, 4> buffer{};
    EXPECT_EQ(sink.read(buffer.size(), buffer.data()), 3U);
    EXPECT_EQ(std::string(buffer.data(), 3), data.substr(0, 3));
}

}  // namespace
}  // namespace orv
