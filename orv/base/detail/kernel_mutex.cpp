#include "orv/base/detail/kernel_mutex.h"

// Some thread sanitizers do not see a lock taken against a steady-clock deadline and then report
// every access it guards as a race. Under them the deadline is set on the system clock, whose
// lock they do see; only the clock that measures the wait differs.
#if defined(__SANITIZE_THREAD__)
#define ORV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORV_THREAD_SANITIZER 1
#endif
#endif

namespace orv::detail {
namespace {

bool tryLockWithin(std::recursive_timed_mutex& mutex, std::chrono::milliseconds limit) {
#if defined(ORV_THREAD_SANITIZER)
    return mutex.try_lock_until(std::chrono::system_clock::now() + limit);
#else
    return mutex.try_lock_for(limit);
#endif
}

}  // namespace

std::optional<std::chrono::milliseconds> waitLimit(std::int32_t timeoutMs) noexcept {
    if (timeoutMs == -1) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::uint32_t>(timeoutMs));
}

WaitResult KernelMutex::wait(std::int32_t timeoutMs) {
    const std::optional<std::chrono::milliseconds> limit = waitLimit(timeoutMs);
    if (!limit) {
        mutex_.lock();
    } else if (limit->count() == 0) {
        if (!mutex_.try_lock()) return WaitResult::timedOut;
    } else if (!tryLockWithin(mutex_, *limit)) {
        return WaitResult::timedOut;
    }
    noteAcquired();
    return WaitResult::acquired;
}

void KernelMutex::noteAcquired() noexcept {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool KernelMutex::release() noexcept {
    if (!ownedByCaller()) return false;
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
    return true;
}

bool KernelMutex::ownedByCaller() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

MutexHandle createKernelMutex() {
    return guardedCreate([] { return std::make_shared<KernelMutex>(); });
}

}  // namespace orv::detail
