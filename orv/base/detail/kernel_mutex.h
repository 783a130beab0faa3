#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace orv::detail {

/// What a wait on a kernel mutex came to.
enum class WaitResult : std::uint8_t { acquired, timedOut };

/// The longest a wait of `timeoutMs` may last: none for -1 (no limit); every other value is
/// read as an unsigned count of milliseconds, so -3 waits almost 50 days rather than not at all.
std::optional<std::chrono::milliseconds> waitLimit(std::int32_t timeoutMs) noexcept;

/// The platform's mutex: recursive for the thread that owns it, waited on with a time-out in
/// milliseconds. It knows its owner, so a release from a thread that does not own it is refused
/// instead of reaching the standard mutex, where it would be undefined.
class KernelMutex {
public:
    /// May throw `std::system_error` when the platform has no mutex to give.
    KernelMutex() = default;
    KernelMutex(const KernelMutex&) = delete;
    KernelMutex& operator=(const KernelMutex&) = delete;

    /// Waits until this thread owns the mutex or `timeoutMs` has passed (-1 waits without limit,
    /// 0 only tests). Owning it already counts as acquiring it once more.
    WaitResult wait(std::int32_t timeoutMs);
    /// Gives up one acquisition; answers false, changing nothing, when this thread does not own
    /// the mutex.
    bool release() noexcept;
    bool ownedByCaller() const noexcept;

private:
    void noteAcquired() noexcept;

    std::recursive_timed_mutex mutex_;
    // Written only by the owning thread, so a thread that reads its own id here owns the mutex.
    std::atomic<std::thread::id> owner_{};
    // Touched only while `mutex_` is held.
    std::uint32_t depth_ = 0;
};

/// An open handle on a kernel mutex. Copies are further handles on the same mutex, which lives
/// until the last handle closes, so a guard that holds a mutex keeps it even if every
/// `GMutex` that named it is gone.
using MutexHandle = std::shared_ptr<KernelMutex>;

/// Answers what `make` returns, or an empty handle when the platform refused
/// (`std::system_error`). Running out of memory is no refusal of the platform: that
/// `std::bad_alloc` goes on to the caller.
template <class Make>
MutexHandle guardedCreate(Make make) {
    try {
        return make();
    } catch (const std::system_error&) {
        return {};
    }
}

/// A handle on a new kernel mutex that no thread owns, or an empty handle when the platform has
/// none to give. Throws `std::bad_alloc` when memory runs out.
MutexHandle createKernelMutex();

}  // namespace orv::detail
