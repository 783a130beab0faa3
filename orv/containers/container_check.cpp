/*
 * Helpers for container verification: they keep the first problem found, compare handle modes and
 * put atoms and modes into words.
 */
#include "orv/containers/container_check.h"

#include <cstdio>

#include "orv/core/handle_mode.h"

namespace orv {

void GContainerCheck::fail(const std::string& text) {
    if (!ok) return;
    ok = false;
    problem = text;
}

bool isHeldInMode(std::uint8_t handleMode, std::uint8_t containerMode) noexcept {
    constexpr auto kLeftAside =
        static_cast<std::uint8_t>(GMode::readOnly | GMode::noticed | GMode::propagate);
    // The bits left aside are cleared on both sides, so handles differing only in those match,
    // while a difference in any other bit fails.
    return withoutBits(handleMode, kLeftAside) == withoutBits(containerMode, kLeftAside);
}

std::string describeAtom(const GAtom* atom) {
    if (atom == nullptr) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(atom));
    return text;
}

std::string describeMode(std::uint8_t mode) {
    return "mode " + std::to_string(mode);
}

}  // namespace orv
