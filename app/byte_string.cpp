#include "app/byte_string.h"

namespace orv::bytes {

std::string_view spanExcluding(std::string_view s, std::string_view set) noexcept {
    // Both sides are sized views, so a zero byte is an ordinary member of either.
    const std::size_t end = s.find_first_of(set);
    return end == std::string_view::npos ? s : s.substr(0, end);
}

std::size_t find(std::string_view s, char byte) noexcept {
    return s.find(byte);
}

void deleteRange(std::string& s, std::size_t index, std::size_t count) noexcept {
    if (index >= s.size()) return;
    // erase clamps the count itself and cannot throw once the index is in range.
    s.erase(index, count);
}

}  // namespace orv::bytes
