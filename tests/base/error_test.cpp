/*
 * Pins the codes and message texts of g_error and the errors built on it, catching the thrown ones
 * by reference to g_error so that a type that stops deriving from it fails too.
 */
#include "orv/base/error.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(GError, CarriesCodeAndMessage) {
    const g_error error(5, "Could not create mutex");
    EXPECT_EQ(error.code(), 5);
    EXPECT_STREQ(error.what(), "Could not create mutex");
}

TEST(GError, InsufficientMemoryHasCodeThree) {
    try {
        throwInsufficientMemory();
        FAIL() << "nothing thrown";
    } catch (const g_error& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Insufficient Memory");
    }
}

TEST(GError, TimeoutErrorIsAGErrorWithCodeEight) {
    try {
        throw g_timeout_error();
    } catch (const g_error& error) {
        EXPECT_EQ(error.code(), 8);
        EXPECT_STREQ(error.what(), "Single lock attempt timed out.");
    }
}

// Code 3 is shared with the insufficient memory error, so the message text is what tells the two
// apart.
TEST(GError, RollbackErrorIsAGErrorWithCodeThreeAndALineFeed) {
    try {
        throw g_rollback_error();
    } catch (const g_error& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Insufficient memory to support undo/redo.\n");
    }
}

}  // namespace
}  // namespace orv
