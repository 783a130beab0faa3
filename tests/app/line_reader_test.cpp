/*
 * Checks the reader that cuts a byte source into lines, whatever the size of the chunks it reads.
 * Memory sinks supply the input: each is written, moved back to its start and read until next
 * returns false. That result means either the end or a failed read, and error tells the two apart.
 */
#include "app/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/memory_sink.h"

namespace orv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::vector<std::string> linesOf(GStoreSink& input, std::size_t chunkSize) {
    TNLineReader reader(input, chunkSize);
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    // Without this check a failed read would look like a shorter input.
    EXPECT_EQ(reader.error(), 0);
    return lines;
}

TEST(LineReaderTest, LineEndsAreLineFeedsWithOrWithoutACarriageReturn) {
    struct Case {
        const char* name;
        std::string_view input;
        std::vector<std::string> lines;
    };
    // Only a carriage return directly before a line feed is dropped, and only one: "a\r\r\n" gives
    // "a\r". The zero-byte case needs the sv and s literals, since a plain C string would end at
    // the first zero.
    const Case cases[] = {
        {"empty", "", {}},
        {"pairs", "a\r\nb\r\n", {"a", "b"}},
        {"lone feeds", "a\nb\n", {"a", "b"}},
        {"mixed", "a\r\nb\nc", {"a", "b", "c"}},
        {"last line without end", "a\nlast", {"a", "last"}},
        {"empty lines", "\n\r\n\n", {"", "", ""}},
        {"carriage return inside", "a\rb\r\n\rc\r", {"a\rb", "\rc\r"}},
        {"double carriage return", "a\r\r\n", {"a\r"}},
        {"zero bytes", "a\0b\n\0\n"sv, {"a\0b"s, "\0"s}},
    };
    for (const Case& c : cases) {
        // Small chunks put a pair's two bytes into different reads: in chunks of 2, "a\r\nb"
        // arrives as "a\r" and "\nb".
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, TNLineReader::kChunkSize}) {
            SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
            GMemorySink input;
            input.write(c.input.size(), c.input.data());
            // Writing leaves the position at the end, so reading has to start over from the front.
            input.seek(0, SeekOrigin::begin);
            EXPECT_EQ(linesOf(input, chunk), c.lines);
        }
    }
}

TEST(LineReaderTest, AVeryLongLineComesWhole) {
    std::string longLine(3 * TNLineReader::kChunkSize + 17, 'x');
    // This carriage return is the first byte of the second chunk and has no line feed after it, so
    // it must stay in the line.
    longLine[TNLineReader::kChunkSize] = '\r';
    GMemorySink input;
    const std::string text = longLine + "\r\nshort";
    input.write(text.size(), text.data());
    input.seek(0, SeekOrigin::begin);
    const auto lines = linesOf(input, TNLineReader::kChunkSize);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], "short");
}

/// Gives its bytes, then fails as a broken device would.
class FailingInput : public GMemorySink {
public:
    std::size_t read(std::size_t length, void* buffer) override {
        const std::size_t got = GMemorySink::read(length, buffer);
        // The error is set only once no bytes are left, so everything before it is still
        // delivered.
        if (got == 0) failed_ = EIO;
        return got;
    }
    int error() const noexcept override { return failed_; }

private:
    int failed_ = 0;
};

TEST(LineReaderTest, AFailedReadEndsTheLinesAndIsTold) {
    FailingInput input;
    input.write(6, "a\nb\nc\r");
    input.seek(0, SeekOrigin::begin);
    TNLineReader reader(input, 4);
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    // In chunks of 4 the last bytes, "c\r", come in a second read. No line feed follows, so the
    // carriage return stays, and the unfinished line is handed out before next returns false.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c\r"}));
    EXPECT_EQ(reader.error(), EIO);
}

}  // namespace
}  // namespace orv
