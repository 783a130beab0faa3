/*
 * Checks the growable array of kind-and-text items, and what items and arrays tell an archive when
 * described. The tests fill an array, change it by appending, reserving, copying or describing,
 * and compare the result with plain pairs. Besides the items they watch the count, the capacity
 * and the block's address, because slots past the count can hold older items that a later call
 * brings back or overwrites. The recording archive plays two parts: it logs what is described, and
 * with replaceCounts set it stands for a reader that puts its own count in place of the array's.
 */
#include "app/label_item.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/error.h"
#include "tests/support/recording_archive.h"

namespace orv {
namespace {

using testing::RecordingArchive;
using Items = std::vector<std::pair<int, std::string>>;

// Copies only the items in use, so slots between the count and the capacity never show up in a
// comparison.
Items itemsOf(const TNLabelItemArray& array) {
    Items result;
    for (const TNLabelItem& item : array) result.emplace_back(item.kind, item.text);
    return result;
}

/// An array holding (1, "a"), (2, "b"), ... for `count` items.
void fill(TNLabelItemArray& array, std::uint32_t count) {
    // Kind and letter both come from the index, so an item that is lost, doubled or moved shows up
    // in the comparison. Counts must stay at 26 or below for the texts to remain letters.
    for (std::uint32_t i = 0; i < count; ++i) {
        array.append(static_cast<std::uint8_t>(i + 1), std::string(1, static_cast<char>('a' + i)));
    }
}

// Must follow the same formula as fill: expectedItems(2) is (1, "a"), (2, "b"), which is also what
// a filled array holds after being cut to two items.
Items expectedItems(std::uint32_t count) {
    Items result;
    for (std::uint32_t i = 0; i < count; ++i) {
        result.emplace_back(static_cast<int>(i + 1), std::string(1, static_cast<char>('a' + i)));
    }
    return result;
}

// Passes only if the operation throws g_error with this code and text. FAIL leaves the function
// with a plain return, so the return type has to stay void.
template <class Operation>
void expectInsufficientMemory(Operation operation) {
    try {
        operation();
        FAIL() << "nothing thrown";
    } catch (const g_error& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Insufficient Memory");
    }
}

// The length counts the text without its end, yet the characters are followed by a zero: "ab"
// gives length 2 and then 97, 98, 0.
TEST(LabelItemTest, DescribesKindThenText) {
    TNLabelItem item(7, "ab");
    RecordingArchive archive;
    item.describe(archive);
    EXPECT_EQ(archive.joined(), "UChar 7\nUInt 2\nSChar 97\nSChar 98\nSChar 0");
}

TEST(LabelItemArrayTest, AppendGrowsToFourThenDoubles) {
    TNLabelItemArray array;
    EXPECT_EQ(array.capacity(), 0u);
    EXPECT_EQ(array.begin(), nullptr) << "an empty array has no block";

    // The first append makes a block of 4, the fifth finds it full and doubles it to 8, and the
    // ninth doubles it to 16.
    const std::uint32_t capacityAfter[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (std::uint32_t i = 0; i < std::size(capacityAfter); ++i) {
        array.append(static_cast<std::uint8_t>(i + 1), std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(array.count(), i + 1);
        EXPECT_EQ(array.capacity(), capacityAfter[i]) << "after item " << i + 1;
    }
    EXPECT_EQ(itemsOf(array), expectedItems(9)) << "growth keeps every item in order";
}

TEST(LabelItemArrayTest, AppendTakesTextFromTheBlockItReplaces) {
    TNLabelItemArray array;
    fill(array, 4);
    ASSERT_EQ(array.count(), array.capacity());
    // The view points into the full block; growing frees that block before the slot is filled.
    array.append(9, array[1].text);
    // Five items now sit in a block of 8, so this append takes a free slot and the view stays
    // within a block that does not move. It covers the path without growth, as the append before
    // covers the one with it.
    array.append(10, array[4].text);
    EXPECT_EQ(array[4], TNLabelItem(9, "b"));
    EXPECT_EQ(array[5], TNLabelItem(10, "b"));
}

TEST(LabelItemArrayTest, ReserveSetsTheExactCapacity) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t capacity;
        TNReserveMode mode;
        std::uint32_t countAfter;
        Items itemsAfter;
    };
    // In both modes the count ends as the smaller of the old count and the new capacity. The modes
    // differ in what the slots hold: keepItems carries the items over, while discardItems leaves
    // kind 0 and an empty text, so 3 items reserved to 6 are still 3 items, but blank ones.
    const Case cases[] = {
        {"grow keeps items", 3, 10, TNReserveMode::keepItems, 3, expectedItems(3)},
        {"shrink lowers the count", 5, 2, TNReserveMode::keepItems, 2, expectedItems(2)},
        {"shrink to the count", 5, 5, TNReserveMode::keepItems, 5, expectedItems(5)},
        {"zero frees the block", 5, 0, TNReserveMode::keepItems, 0, {}},
        {"discard leaves fresh items",
         3,
         6,
         TNReserveMode::discardItems,
         3,
         {{0, ""}, {0, ""}, {0, ""}}},
        {"discard below the count", 5, 1, TNReserveMode::discardItems, 1, {{0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNLabelItemArray array;
        fill(array, c.count);
        array.reserve(c.capacity, c.mode);
        EXPECT_EQ(array.capacity(), c.capacity);
        EXPECT_EQ(array.count(), c.countAfter);
        EXPECT_EQ(itemsOf(array), c.itemsAfter);
        // A capacity of zero must leave no block at all, and any other capacity must leave one.
        EXPECT_EQ(array.begin() == nullptr, c.capacity == 0);
        // Appending still works from whatever state reserve left.
        array.append(99, "z");
        EXPECT_EQ(array[array.count() - 1], TNLabelItem(99, "z"));
    }
}

TEST(LabelItemArrayTest, ReserveOfTheCurrentCapacityKeepsTheBlock) {
    TNLabelItemArray array;
    fill(array, 3);
    const TNLabelItem* block = array.begin();
    // Three appended items already have a capacity of 4, so this request changes nothing. Even
    // discardItems then leaves the items alone: they are dropped only when the block is replaced.
    array.reserve(4, TNReserveMode::discardItems);
    EXPECT_EQ(array.begin(), block);
    EXPECT_EQ(itemsOf(array), expectedItems(3));
}

TEST(LabelItemArrayTest, FailedBlockThrowsAndKeepsTheArray) {
    TNLabelItemArray array;
    fill(array, 3);
    const TNLabelItem* block = array.begin();

    // The request cannot be met, and address, capacity and items must all be as before. The old
    // block may therefore be given up only once the new one has been obtained.
    expectInsufficientMemory([&] { array.reserve(UINT32_MAX); });
    EXPECT_EQ(array.begin(), block);
    EXPECT_EQ(array.capacity(), 4u);
    EXPECT_EQ(itemsOf(array), expectedItems(3));

    // A reader announcing more items than memory can hold meets the same error.
    RecordingArchive reader;
    // The archive answers the count of 3 with UINT32_MAX, which is above the capacity of 4, so
    // describe has to ask for a new block and fails in the same way as reserve.
    reader.replaceCounts = {UINT32_MAX};
    expectInsufficientMemory([&] { array.describe(reader); });
    EXPECT_EQ(array.begin(), block);
    EXPECT_EQ(itemsOf(array), expectedItems(3));
}

TEST(LabelItemArrayTest, CopyHoldsExactlyTheItemsInUse) {
    TNLabelItemArray array;
    fill(array, 5);
    ASSERT_EQ(array.capacity(), 8u);

    // The copy is sized by the count of 5, not by the source's capacity of 8, and has a block of
    // its own.
    const TNLabelItemArray copy(array);
    EXPECT_EQ(copy.capacity(), 5u);
    EXPECT_EQ(itemsOf(copy), expectedItems(5));
    EXPECT_NE(copy.begin(), array.begin());

    const TNLabelItemArray emptyCopy{TNLabelItemArray()};
    EXPECT_EQ(emptyCopy.capacity(), 0u);
    EXPECT_EQ(emptyCopy.begin(), nullptr);
}

// Every item is introduced by a "Struct" line, which a lone item's description lacks. The empty
// text still writes its closing zero after a length of 0.
TEST(LabelItemArrayTest, DescribeWritesTheCountThenEachItem) {
    TNLabelItemArray array;
    array.append(7, "");
    array.append(0, "$x ");
    RecordingArchive archive;
    array.describe(archive);
    EXPECT_EQ(archive.joined(),
              "ULong 2\n"
              "Struct\nUChar 7\nUInt 0\nSChar 0\n"
              "Struct\nUChar 0\nUInt 3\nSChar 36\nSChar 120\nSChar 32\nSChar 0");
}

TEST(LabelItemArrayTest, DescribeFollowsACountTheArchiveReplaces) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t capacity;
        std::uint32_t replaced;
        std::uint32_t capacityAfter;
        bool keepsBlock;
        Items itemsAfter;
    };
    // A replaced count gets a new block when it exceeds the capacity or is below a quarter of it,
    // in whole-number division. With capacity 8 the quarter is 2, so 1 reallocates; with capacity
    // 4 it is 1, so 1 keeps the block. With capacity 3 it is 0, so even a count of zero keeps the
    // block.
    const Case cases[] = {
        {"same count", 3, 4, 3, 4, true, expectedItems(3)},
        {"below a quarter reallocates", 5, 8, 1, 1, false, expectedItems(1)},
        {"a quarter only sets the count", 3, 4, 1, 4, true, expectedItems(1)},
        {"zero below a quarter frees the block", 5, 8, 0, 0, false, {}},
        {"zero at a quarter keeps the block", 3, 3, 0, 3, true, {}},
        {"more than the capacity reallocates",
         2,
         4,
         6,
         6,
         false,
         {{1, "a"}, {2, "b"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
        // Within the capacity the block's older items come back into use.
        {"within the capacity", 3, 4, 4, 4, true, {{1, "a"}, {2, "b"}, {3, "c"}, {0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNLabelItemArray array;
        fill(array, c.count);
        // Sets capacities that appending alone would not give, such as 3 items in a block of 3.
        // The address is taken afterwards, since this call may move the block.
        array.reserve(c.capacity);
        const TNLabelItem* block = array.begin();

        RecordingArchive reader;
        reader.replaceCounts = {c.replaced};
        array.describe(reader);

        EXPECT_EQ(array.count(), c.replaced);
        EXPECT_EQ(array.capacity(), c.capacityAfter);
        EXPECT_EQ(array.begin() == block, c.keepsBlock);
        EXPECT_EQ(itemsOf(array), c.itemsAfter);
        std::uint32_t structs = 0;
        for (const std::string& line : reader.log) structs += line == "Struct" ? 1 : 0;
        EXPECT_EQ(structs, c.replaced) << "each item of the new count is described";
    }
}

TEST(LabelItemArrayTest, AppendOfPartsJoinsThemInTheSlot) {
    struct Case {
        const char* name;
        std::uint32_t before;
        std::vector<std::string> parts;
        std::string text;
    };
    // Four items fill the first block exactly, so the third case has to grow while joining. The
    // case without parts must still add an item, with an empty text.
    const Case cases[] = {
        {"into an empty array", 0, {"$", "Name", " "}, "$Name "},
        {"into a free slot", 2, {"Lot no.", " "}, "Lot no. "},
        {"growing the block",
         4,
         {"$", std::string(40, 'w'), " "},
         "$" + std::string(40, 'w') + " "},
        {"no parts", 1, {}, ""},
        {"empty parts", 3, {"", "x", ""}, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNLabelItemArray array;
        fill(array, c.before);
        // The length of a braced list is fixed where it is written, so each number of parts needs
        // its own call.
        switch (c.parts.size()) {
            case 0:
                array.append(5, {});
                break;
            case 2:
                array.append(5, {c.parts[0], c.parts[1]});
                break;
            default:
                ASSERT_EQ(c.parts.size(), 3u);
                array.append(5, {c.parts[0], c.parts[1], c.parts[2]});
        }
        Items expected = expectedItems(c.before);
        expected.emplace_back(5, c.text);
        EXPECT_EQ(itemsOf(array), expected);
    }
}

TEST(LabelItemArrayTest, AppendOfPartsReplacesTheTextOfADroppedItem) {
    TNLabelItemArray array;
    fill(array, 4);
    RecordingArchive shrink;
    shrink.replaceCounts = {1};
    array.describe(shrink);
    ASSERT_EQ(array.capacity(), 4u) << "the slots past the count keep their old texts";

    // Slot 1 still holds "b" from before the count dropped to 1. The joined parts must replace
    // that text, giving "$x" and not "b$x".
    array.append(9, {"$", "x"});
    Items expected = expectedItems(1);
    expected.emplace_back(9, "$x");
    EXPECT_EQ(itemsOf(array), expected);
}

TEST(LabelItemArrayTest, OlderItemsReturnWhenTheCountGrowsBackWithinTheBlock) {
    TNLabelItemArray array;
    fill(array, 4);
    RecordingArchive shrink;
    shrink.replaceCounts = {1};
    array.describe(shrink);
    ASSERT_EQ(array.capacity(), 4u);

    // The count went from 4 to 1 without a new block, as 1 is not below a quarter of 4. Raising it
    // to 3 stays within the capacity, so "b" and "c" come back untouched.
    RecordingArchive grow;
    grow.replaceCounts = {3};
    array.describe(grow);
    EXPECT_EQ(itemsOf(array), expectedItems(3));
}

}  // namespace
}  // namespace orv
