/*
 * Checks that a sink wrapped around another one turns each line feed into a carriage return and
 * line feed on writing, counts in the caller's bytes and not in the stored ones, and passes the
 * other calls through.
 */
#include "orv/store/line_end_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orv/store/memory_sink.h"

namespace orv::testing {
namespace {

using namespace std::string_view_literals;

// A short count names the first byte that did not arrive whole: a line feed counts only with its
// whole line end.
TEST(LineEndSinkTest, LineFeedsArriveAsLineEndsAndShortCountsNameTheFirstLostByte) {
    struct Case {
        std::string_view written;
        std::size_t capacity;
        std::string_view stored;
        std::size_t taken;
    };
    // With room for 3, "ab\ncd" stores "ab\r" but counts 2, since half a line end does not count.
    // With room for 4 the pair is complete and the count is 3.
    const Case cases[] = {
        {"", GMemorySink::kUnlimited, "", 0},
        {"ab", GMemorySink::kUnlimited, "ab", 2},
        {"a\nb\n", GMemorySink::kUnlimited, "a\r\nb\r\n", 4},
        {"\n\n", GMemorySink::kUnlimited, "\r\n\r\n", 2},
        {"ab\ncd", 2, "ab", 2},
        {"ab\ncd", 3, "ab\r", 2},
        {"ab\ncd", 4, "ab\r\n", 3},
        {"ab\ncd", 5, "ab\r\nc", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.written) + " into " + std::to_string(c.capacity));
        GMemorySink inner(c.capacity);
        GLineEndSink sink(inner);
        EXPECT_EQ(sink.write(c.written.size(), c.written.data()), c.taken);
        EXPECT_EQ(inner.bytes(), c.stored);
    }
}

TEST(LineEndSinkTest, EverythingButWritesReachesTheSinkUnchanged) {
    GMemorySink inner;
    GLineEndSink sink(inner);
    ASSERT_EQ(sink.write(3, "a\nb"), 3u);
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(inner.flushCount(), 1u);
    EXPECT_EQ(sink.seek(0, SeekOrigin::begin), 0);
    char read[4] = {};
    // Three bytes were written but four come back, because the carriage return is really stored in
    // the inner sink.
    EXPECT_EQ(sink.read(4, read), 4u);
    EXPECT_EQ(std::string_view(read, 4), "a\r\nb"sv) << "reads are not translated back";
    EXPECT_EQ(sink.error(), inner.error());
}

}  // namespace
}  // namespace orv::testing
