// The walks' small stack: values survive the move from the inline buffer to the heap and back
// down, in step with a vector doing the same.

#include "orv/core/detail/inline_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace orv::detail {
namespace {

// The fields differ in width, so an element moved with the wrong size or offset would show up as a
// mismatch.
struct Pair {
    std::uint32_t a;
    std::uint64_t b;
};

TEST(InlineStackTest, RandomPushesPopsAndShrinksMatchAVector) {
    std::mt19937 random(7);
    // With room for only 4 elements in place, the random sizes soon spill to the heap.
    InlineStack<Pair, 4> stack;
    std::vector<Pair> model;
    for (int step = 0; step < 20000; ++step) {
        // Six in ten steps push, three pop and one shrinks. An empty stack is always pushed to, as
        // there is nothing to pop.
        const unsigned choice = random() % 10;
        if (choice < 6 || model.empty()) {
            const Pair value{static_cast<std::uint32_t>(step), random()};
            stack.push_back(value);
            model.push_back(value);
        } else if (choice < 9) {
            stack.pop_back();
            model.pop_back();
        } else {
            // Reaches up to one past the size: with 5 elements `to` is 0 to 6, and 5 or 6 must
            // change nothing.
            const std::size_t to = random() % (model.size() + 2);
            stack.shrinkTo(to);
            if (to < model.size()) model.resize(to);
        }
        ASSERT_EQ(stack.size(), model.size());
        ASSERT_EQ(stack.empty(), model.empty());
        ASSERT_GE(stack.capacity(), stack.size());
        if (!model.empty()) {
            ASSERT_EQ(stack.back().a, model.back().a);
            const std::size_t probe = random() % model.size();
            ASSERT_EQ(stack[probe].a, model[probe].a);
            ASSERT_EQ(stack[probe].b, model[probe].b);
        }
    }
}

TEST(InlineStackTest, StaysInPlaceUpToItsInlineCapacityAndDoublesBeyond) {
    InlineStack<int, 3> stack;
    for (int i = 0; i < 3; ++i) stack.push_back(i);
    EXPECT_EQ(stack.capacity(), 3u);
    // The fourth element no longer fits in place, so the capacity doubles from 3 to 6.
    stack.push_back(3);
    EXPECT_EQ(stack.capacity(), 6u);
    int expected = 0;
    for (int value : stack) EXPECT_EQ(value, expected++);
    EXPECT_EQ(expected, 4);
}

}  // namespace
}  // namespace orv::detail
