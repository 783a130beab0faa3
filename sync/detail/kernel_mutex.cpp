/*
 * Adds an owner and a nesting depth to a lock, so that a thread can ask whether it holds it and
 * others cannot release it. depth_ changes only while mutex_ is held.
 */
#include "sync/detail/kernel_mutex.h"

namespace orv::detail {

std::optional<std::chrono::milliseconds> waitLimit(std::int32_t timeoutMs) noexcept {
    if (timeoutMs == -1) return std::nullopt;
    // Other negative values become long waits: -2 turns into 4294967294 ms, about 49.7 days.
    return std::chrono::milliseconds(static_cast<std::uint32_t>(timeoutMs));
}

WaitResult KernelMutex::wait(std::int32_t timeoutMs) {
    const std::optional<std::chrono::milliseconds> limit = waitLimit(timeoutMs);
    if (!limit) {
        mutex_.lock();
    } else if (limit->count() == 0) {
        if (!mutex_.try_lock()) return WaitResult::timedOut;
    } else if (!mutex_.try_lock_for(*limit)) {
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
    // The owner is cleared before the unlock; afterwards this store could overwrite the next
    // owner's id.
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
    return true;
}

bool KernelMutex::ownedByCaller() const noexcept {
    // Relaxed order is enough, since a thread's own id is stored and cleared by that thread alone.
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

MutexHandle createKernelMutex() noexcept {
    return guardedCreate([] { return std::make_shared<KernelMutex>(); });
}

}  // namespace orv::detail
