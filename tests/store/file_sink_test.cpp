/*
 * Runs GFileSink against real files in a scratch directory and against /dev/full. Bytes go in and
 * out through two small helpers, and the result is judged by return values, by error() and by what
 * the directory holds afterwards. Text modes turn a line feed into a CR LF pair on writing and
 * back on reading, while modes with b pass bytes through. A sink opened by path owns its file; one
 * built on a FILE* borrows it, so closing the sink flushes the stream but leaves it open.
 */
#include "orv/store/file_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "tests/support/scratch_dir.h"

namespace orv {
namespace {

using namespace std::string_view_literals;
using testing::ScratchDir;

std::size_t put(GFileSink& sink, std::string_view bytes) {
    return sink.write(bytes.size(), bytes.data());
}

// Shrinks to the count the sink reports, so a read at the end of the file, or on a sink that
// failed to open, gives an empty string.
std::string take(GFileSink& sink, std::size_t length) {
    std::string buffer(length, '\0');
    buffer.resize(sink.read(length, buffer.data()));
    return buffer;
}

TEST(FileSinkTest, TextModeStoresLineFeedsAsLineEndPairs) {
    struct Case {
        const char* mode;
        std::string_view written;
        std::string_view onDisk;
    };
    // The sv suffix keeps the zero byte inside the text; built from a plain char pointer the view
    // would stop there.
    const Case cases[] = {
        {"w", "a\nb\n", "a\r\nb\r\n"},  {"w", "\n\n", "\r\n\r\n"},
        {"w", "no end", "no end"},      {"w", "cr\r stays\0\n"sv, "cr\r stays\0\r\n"sv},
        {"wb", "a\nb\r\n", "a\nb\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + std::string(" ") + std::string(c.written));
        ScratchDir dir;
        GFileSink sink((dir / "f").string(), c.mode);
        ASSERT_FALSE(sink.isFailed());
        // Counts the caller's bytes, not those stored: "a\nb\n" gives 4 though 6 reach the disk.
        EXPECT_EQ(put(sink, c.written), c.written.size());
        EXPECT_TRUE(sink.close());
        EXPECT_EQ(dir.read("f"), c.onDisk);
        EXPECT_EQ(sink.error(), 0);
    }
}

TEST(FileSinkTest, TextModeReadsLineEndPairsAsLineFeeds) {
    ScratchDir dir;
    // Only a CR directly before an LF is dropped; the lone CR, the lone LF and the CR that ends
    // the file stay.
    dir.write("f", "a\r\nb\rc\n\r");
    GFileSink text((dir / "f").string(), "r");
    EXPECT_EQ(take(text, 100), "a\nb\rc\n\r");
    GFileSink binary((dir / "f").string(), "rb");
    EXPECT_EQ(take(binary, 3), "a\r\n");
    EXPECT_EQ(take(binary, 100), "b\rc\n\r");
    EXPECT_EQ(take(binary, 100), "");
}

TEST(FileSinkTest, SeekGivesThePositionOrMinusOne) {
    ScratchDir dir;
    GFileSink sink((dir / "f").string(), "w+b");
    put(sink, "abcdef");
    EXPECT_EQ(sink.seek(2, SeekOrigin::begin), 2);
    EXPECT_EQ(take(sink, 2), "cd");
    // Six bytes less one is 5, and one back from there is 4.
    EXPECT_EQ(sink.seek(-1, SeekOrigin::end), 5);
    EXPECT_EQ(sink.seek(-1, SeekOrigin::current), 4);
    EXPECT_EQ(sink.seek(-10, SeekOrigin::begin), -1);
    EXPECT_EQ(sink.error(), EINVAL);
}

TEST(FileSinkTest, AFailedOpenLeavesNoFileAndSaysWhy) {
    ScratchDir dir;
    GFileSink sink((dir / "missing" / "f").string(), "w");
    EXPECT_TRUE(sink.isFailed());
    EXPECT_FALSE(sink.isOpen());
    EXPECT_EQ(sink.error(), ENOENT);
    EXPECT_EQ(put(sink, "abc"), 0u);
    EXPECT_EQ(take(sink, 3), "");
    EXPECT_FALSE(sink.flush());
    EXPECT_FALSE(sink.close());
    EXPECT_EQ(sink.seek(0, SeekOrigin::begin), -1);
}

TEST(FileSinkTest, ExclusiveModeRefusesAnExistingFile) {
    ScratchDir dir;
    dir.write("f", "old");
    GFileSink sink((dir / "f").string(), "wx");
    EXPECT_TRUE(sink.isFailed());
    EXPECT_EQ(sink.error(), EEXIST);
    EXPECT_EQ(dir.read("f"), "old");
}

// A device that is always full takes the bytes into the buffer, then refuses them: the
// failure must come out of the flush, never be reported as success.
TEST(FileSinkTest, AFullDeviceFailsTheFlushAndTheClose) {
    GFileSink flushed("/dev/full", "wb");
    ASSERT_FALSE(flushed.isFailed());
    EXPECT_EQ(put(flushed, "abc"), 3u);
    EXPECT_FALSE(flushed.flush());
    EXPECT_EQ(flushed.error(), ENOSPC);

    // No flush comes first here, so close itself has to report the refused bytes, and it still
    // lets go of the file.
    GFileSink closed("/dev/full", "w");
    put(closed, "abc\n");
    EXPECT_FALSE(closed.close());
    EXPECT_EQ(closed.error(), ENOSPC);
    EXPECT_FALSE(closed.isOpen());
}

TEST(FileSinkTest, CloseLetsGoOfTheFileOnce) {
    ScratchDir dir;
    GFileSink sink((dir / "f").string(), "wb");
    EXPECT_TRUE(sink.ownsFile());
    put(sink, "x");
    // sync makes the byte visible to a separate read while the sink is still open.
    EXPECT_TRUE(sink.sync());
    EXPECT_EQ(dir.read("f"), "x");
    EXPECT_TRUE(sink.close());
    EXPECT_FALSE(sink.ownsFile());
    EXPECT_FALSE(sink.isFailed());
    EXPECT_FALSE(sink.close());
    EXPECT_EQ(put(sink, "y"), 0u);
    EXPECT_EQ(dir.read("f"), "x");
}

TEST(FileSinkTest, ABorrowedStreamIsTranslatedAndStaysOpen) {
    struct Case {
        const char* mode;
        std::string_view onDisk;
    };
    const Case cases[] = {{"w", "a\r\nb"}, {"wb", "a\nb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScratchDir dir;
        // Opened binary in both cases, so the translation seen on disk follows the mode given to
        // the sink.
        std::FILE* file = std::fopen((dir / "f").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        {
            GFileSink sink(file, c.mode);
            EXPECT_FALSE(sink.ownsFile());
            EXPECT_EQ(put(sink, "a\nb"), 3u);
            EXPECT_TRUE(sink.close());
            EXPECT_FALSE(sink.isOpen());
        }
        EXPECT_EQ(dir.read("f"), c.onDisk) << "close flushed";
        // The stream is still the caller's: writing to it and closing it works.
        EXPECT_GE(std::fputs("!", file), 0);
        EXPECT_EQ(std::fclose(file), 0);
        EXPECT_EQ(dir.read("f"), std::string(c.onDisk) + "!");
    }
}

}  // namespace
}  // namespace orv
