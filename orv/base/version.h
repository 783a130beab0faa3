#pragma once

// The framework's version: the one place it is written. The build reads it from here, so the
// CMake package, pkg-config file and programs cannot tell another.
#define ORV_VERSION_MAJOR 0
#define ORV_VERSION_MINOR 1
#define ORV_VERSION_PATCH 0
#define ORV_VERSION_STRING "0.1.0"

#include <compare>

namespace orv {

/// A version as three numbers, comparable as a whole.
struct GVersion {
    int major;
    int minor;
    int patch;

    friend constexpr bool operator==(const GVersion&, const GVersion&) = default;
    friend constexpr auto operator<=>(const GVersion&, const GVersion&) = default;
};

/// The version of the headers a program was compiled with.
inline constexpr GVersion kVersion{ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_PATCH};
inline constexpr const char* kVersionString = ORV_VERSION_STRING;

}  // namespace orv
