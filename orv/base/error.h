#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orv {

/// The framework's exception: an integer code and a message, which `what()` gives.
class g_error : public std::exception {
public:
    g_error(std::int32_t code, std::string message);

    std::int32_t code() const noexcept { return code_; }
    const char* what() const noexcept override;

private:
    std::int32_t code_;
    std::string message_;
};

/// Code and text of the error raised when a framework array or block cannot be allocated.
inline constexpr std::int32_t kInsufficientMemoryCode = 3;
inline constexpr const char* kInsufficientMemoryMessage = "Insufficient Memory";

/// Throws g_error(3, "Insufficient Memory").
[[noreturn]] void throwInsufficientMemory();

/// Code and text of the error raised when the platform cannot create a mutex.
inline constexpr std::int32_t kMutexCreationCode = 5;
inline constexpr const char* kMutexCreationMessage = "Could not create mutex";

/// Code and text of `g_timeout_error`.
inline constexpr std::int32_t kTimeoutCode = 8;
inline constexpr const char* kTimeoutMessage = "Single lock attempt timed out.";

/// A lock attempt that waited as long as it was allowed to: g_error(8, "Single lock attempt
/// timed out.").
class g_timeout_error : public g_error {
public:
    g_timeout_error();
};

/// Code and text of `g_rollback_error`; the text ends in a line feed.
inline constexpr std::int32_t kRollbackCode = 3;
inline constexpr const char* kRollbackMessage = "Insufficient memory to support undo/redo.\n";

/// The value journal's buffer could not grow: g_error(3, "Insufficient memory to support
/// undo/redo.\n").
class g_rollback_error : public g_error {
public:
    g_rollback_error();
};

}  // namespace orv
