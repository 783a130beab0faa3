/*
 * Moves test bytes without newline translation, so comparisons see what the disk holds.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <iterator>

namespace orv::testing {

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string withLineEndPairs(std::string_view text) {
    std::string pairs;
    pairs.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // A carriage return already present is kept, so "\r\n" becomes "\r\r\n".
        if (c == '\n') pairs += '\r';
        pairs += c;
    }
    return pairs;
}

}  // namespace orv::testing
