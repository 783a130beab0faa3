#include "orv/base/version.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::testing {
namespace {

// The numbers, the string and the build's own project version tell one version.
TEST(VersionTest, TheMacrosTheConstantsAndTheBuildAgree) {
    EXPECT_EQ(std::string(kVersionString), std::to_string(kVersion.major) + "." +
                                               std::to_string(kVersion.minor) + "." +
                                               std::to_string(kVersion.patch));
    EXPECT_EQ(std::string(ORV_VERSION_STRING), AUTOLABEL_VERSION);
    static_assert(kVersion == GVersion{ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_PATCH});
    static_assert(GVersion{0, 1, 0} < GVersion{0, 1, 1} && GVersion{0, 9, 9} < GVersion{1, 0, 0});
}

}  // namespace
}  // namespace orv::testing
