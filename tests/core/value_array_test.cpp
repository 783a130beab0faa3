/*
 * Checks a resizable array of plain values: zeroed new elements, the rule by which a resize keeps
 * or replaces its block, ownership on copy and move, and an allocation that is refused. Arrays are
 * filled with 1, 2, 3 and so on, so a kept element can't be mistaken for a zeroed one. The fixed
 * cases pin the edges of the capacity rule, and a random run then compares the array with a
 * std::vector while expectedCapacity() predicts each block size.
 */
#include "orv/core/value_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "orv/base/error.h"

namespace orv {
namespace {

// Copies the elements into a vector so that a failed comparison prints both sides; count()
// elements are covered, not the spare capacity.
template <class T>
std::vector<T> contents(const GValueArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

template <class T>
GValueArray<T> counting(std::uint32_t count) {
    GValueArray<T> array(count);
    for (std::uint32_t i = 0; i < count; ++i) array[i] = static_cast<T>(i + 1);
    return array;
}

// The capacity a resize must leave: exactly the new count when the block is too small, or when
// the new count is below a quarter of the capacity; otherwise the block stays.
std::uint32_t expectedCapacity(std::uint32_t capacity, std::uint32_t count) {
    // With capacity 9 the quarter is 9 / 4 = 2, so count 2 keeps the block and count 1 leaves a
    // capacity of 1.
    if (capacity < count) return count;
    if (count < capacity / 4 && count != capacity) return count;
    return capacity;
}

TEST(GValueArray, ConstructedElementsAreZero) {
    const GValueArray<double> doubles(5);
    EXPECT_EQ(doubles.count(), 5u);
    EXPECT_EQ(doubles.capacity(), 5u);
    EXPECT_EQ(contents(doubles), std::vector<double>(5, 0.0));
    const GValueArray<bool> bools(3);
    EXPECT_EQ(contents(bools), std::vector<bool>(3, false));
    const GValueArray<std::int16_t> empty;
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.capacity(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(GValueArray, ResizeFollowsTheQuarterRule) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        std::uint32_t capacity;
        const char* why;
    };
    // Each row starts from a fresh array whose capacity equals `from`. In {8, 2} the limit is 8 /
    // 4 = 2 and 2 is not below it, so the block stays; 1 is below it and gives a block of exactly
    // 1.
    const Case cases[] = {
        {4, 10, 10, "growing reallocates to exactly the count"},
        {0, 3, 3, "the first block"},
        {8, 2, 8, "a quarter is not below a quarter"},
        {8, 1, 1, "below a quarter reallocates to exactly the count"},
        {8, 0, 0, "emptying a large block frees most of it"},
        {9, 2, 9, "the quarter rounds down"},
        {3, 0, 3, "a quarter of 3 is 0"},
        {4, 0, 0, "below a quarter of 4"},
        {6, 6, 6, "same count"},
        {0, 0, 0, "nothing to do"},
    };
    for (const Case& c : cases) {
        GValueArray<std::int32_t> array = counting<std::int32_t>(c.from);
        array.resize(c.to);
        EXPECT_EQ(array.count(), c.to) << c.why;
        EXPECT_EQ(array.capacity(), c.capacity) << c.why;
        std::vector<std::int32_t> expected;
        // Old elements keep their values up to the smaller count and the rest is zero: 4 to 10
        // gives 1, 2, 3, 4 and six zeros.
        for (std::uint32_t i = 0; i < c.to; ++i)
            expected.push_back(i < c.from ? static_cast<std::int32_t>(i + 1) : 0);
        EXPECT_EQ(contents(array), expected) << c.why;
    }
}

TEST(GValueArray, GrowingWithinTheBlockZeroesTheOldTail) {
    GValueArray<std::uint16_t> array = counting<std::uint16_t>(8);
    // The block of 8 stays, so the slots past the second still hold 3, 4, 5 and so on. Growing to
    // 6 must zero four of them, or the old values would reappear.
    array.resize(2);
    ASSERT_EQ(array.capacity(), 8u);
    array.resize(6);
    EXPECT_EQ(array.capacity(), 8u);
    EXPECT_EQ(contents(array), (std::vector<std::uint16_t>{1, 2, 0, 0, 0, 0}));
}

TEST(GValueArray, CopiesAndMovesOwnTheirBlocks) {
    GValueArray<float> source = counting<float>(3);
    GValueArray<float> copy(source);
    copy[0] = 9;
    EXPECT_EQ(contents(source), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(contents(copy), (std::vector<float>{9, 2, 3}));

    GValueArray<float> assigned = counting<float>(7);
    assigned = source;
    EXPECT_EQ(contents(assigned), (std::vector<float>{1, 2, 3}));
    // Self-assignment through a reference: an assignment that released its block before copying
    // would lose the values here.
    const GValueArray<float>& self = assigned;
    assigned = self;
    EXPECT_EQ(contents(assigned), (std::vector<float>{1, 2, 3}));

    GValueArray<float> moved(std::move(copy));
    EXPECT_EQ(contents(moved), (std::vector<float>{9, 2, 3}));
    EXPECT_EQ(copy.count(), 0u) << "a moved-from array is empty";
    // The target already owns a block, so this covers move assignment over existing contents,
    // unlike the move construction above.
    moved = std::move(source);
    EXPECT_EQ(contents(moved), (std::vector<float>{1, 2, 3}));
}

TEST(GValueArray, AnImpossibleSizeThrowsInsufficientMemoryAndKeepsTheArray) {
    // 0x7FFFFFFF doubles do not fit the pool's 32-bit size word, so the pool refuses them
    // without asking for memory.
    GValueArray<double> array = counting<double>(4);
    // A plain try block is used because the error's code and text are checked too, not just its
    // type.
    try {
        array.resize(0x7FFFFFFF);
        FAIL() << "nothing thrown";
    } catch (const g_error& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Insufficient Memory");
    }
    EXPECT_EQ(array.count(), 4u);
    EXPECT_EQ(array.capacity(), 4u);
    EXPECT_EQ(contents(array), (std::vector<double>{1, 2, 3, 4}));
}

// Random resizes and writes against a vector; the capacity must follow the rule at every step.
TEST(GValueArray, RandomResizesMatchAVector) {
    // Fixed seeds make a failure repeatable from the seed and step in its message.
    for (unsigned seed : {7u, 8u, 9u}) {
        std::mt19937 random(seed);
        GValueArray<std::int64_t> array;
        std::vector<std::int64_t> model;
        for (int step = 0; step < 1000; ++step) {
            // About a third of the steps write an element. An empty model goes on to a resize
            // instead, which also avoids a modulo by zero.
            if (random() % 3 == 0 && !model.empty()) {
                const std::size_t index = random() % model.size();
                const auto value = static_cast<std::int64_t>(random());
                model[index] = value;
                array[static_cast<std::uint32_t>(index)] = value;
                continue;
            }
            const std::uint32_t count = random() % 64;
            // Must be computed before the resize, because the rule depends on the capacity the
            // array has now.
            const std::uint32_t capacity = expectedCapacity(array.capacity(), count);
            array.resize(count);
            // The vector zeroes the elements it gains, so it models the array's zeroing as well as
            // its kept values.
            model.resize(count);
            ASSERT_EQ(array.capacity(), capacity) << "seed " << seed << " step " << step;
            ASSERT_EQ(contents(array), model) << "seed " << seed << " step " << step;
        }
    }
}

}  // namespace
}  // namespace orv
