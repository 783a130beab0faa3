/*
 * Carries the framework's exceptions: each holds a code and its own copy of the message, and the
 * timeout and rollback errors pass fixed constants to the base.
 */
#include "orv/base/error.h"

#include <utility>

namespace orv {

g_error::g_error(std::int32_t code, std::string message)
    : code_(code), message_(std::move(message)) {}

const char* g_error::what() const noexcept {
    return message_.c_str();
}

void throwInsufficientMemory() {
    throw g_error(kInsufficientMemoryCode, kInsufficientMemoryMessage);
}

g_timeout_error::g_timeout_error() : g_error(kTimeoutCode, kTimeoutMessage) {}

g_rollback_error::g_rollback_error() : g_error(kRollbackCode, kRollbackMessage) {}

}  // namespace orv
