#include "orv/base/detail/address_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Items as a load sorts them: an address and what came with it, so that the order of equal
// addresses (kept as given) shows.
using Item = std::pair<const void*, std::uint32_t>;

struct Case {
    const char* name;
    std::size_t items;
    std::size_t blocks;  // distinct addresses drawn from
    std::size_t stride;  // bytes between two blocks; wide strides need several digits
};

constexpr Case kCases[] = {
    {"empty", 0, 1, 16},
    {"one", 1, 1, 16},
    {"all equal", 50, 1, 16},
    {"one digit", 1000, 500, 16},
    {"several digits", 5000, 5000, 4096 * 16 + 16},
    {"repeats across digits", 20000, 3000, 1 << 20},
};

class AddressSortTest : public ::testing::TestWithParam<Case> {};

TEST_P(AddressSortTest, OrdersAsAStableSortByAddress) {
    const Case& c = GetParam();
    // Addresses inside one reservation, so that their order is that of their offsets.
    const std::size_t span = c.blocks * c.stride;
    std::unique_ptr<unsigned char[]> arena(new unsigned char[span + 16]);
    const auto base = (reinterpret_cast<std::uintptr_t>(arena.get()) + 15) & ~std::uintptr_t{15};
    std::mt19937 random(static_cast<std::uint32_t>(c.items * 31 + c.blocks));
    std::uniform_int_distribution<std::size_t> block(0, c.blocks - 1);
    std::vector<Item> items;
    for (std::size_t i = 0; i < c.items; ++i)
        items.emplace_back(reinterpret_cast<const void*>(base + block(random) * c.stride),
                           static_cast<std::uint32_t>(i));
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) {
        return std::less<const void*>()(a.first, b.first);
    });
    ASSERT_TRUE(detail::sortByAddress(items.data(), items.size(),
                                      [](const Item& item) { return item.first; }));
    EXPECT_EQ(items, expected);
}

INSTANTIATE_TEST_SUITE_P(Spans, AddressSortTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

}  // namespace
}  // namespace orv
