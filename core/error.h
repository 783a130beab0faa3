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

}  // namespace orv
