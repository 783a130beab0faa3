#pragma once

#include <cstdint>

#include "orv/base/detail/kernel_mutex.h"
#include "orv/base/mutex.h"

namespace orv {

/// Time-outs in milliseconds: wait `GMutexLock::defaultWait`, or wait without limit. Every
/// other value goes to the platform's wait unchanged (0 only tests).
inline constexpr std::int32_t kUseDefaultWait = -2;
inline constexpr std::int32_t kWaitForever = -1;

/// Whether a guard locks its mutex as it is made.
enum class GLockStart : std::uint8_t { deferred, now };

/// A scoped lock on a `GMutex`. It holds a reference on its mutex for as long as it names it and
/// at most one acquisition of the platform mutex, which it gives back when unlocked or
/// destroyed. A guard belongs to the thread that locked it.
///
/// A guard on a null mutex locks and unlocks without effect.
class GMutexLock {
public:
    /// The wait that `kUseDefaultWait` stands for, in milliseconds.
    static constexpr std::int32_t defaultWait = 10000;

    /// The time-out a wait of `timeoutMs` passes to the platform.
    static constexpr std::int32_t effectiveTimeout(std::int32_t timeoutMs) noexcept {
        return timeoutMs == kUseDefaultWait ? defaultWait : timeoutMs;
    }

    /// Takes a reference on `mutex` (may be null) and resolves its handle; with
    /// `GLockStart::now` it then locks as `lock(timeoutMs)` does and throws what that throws.
    explicit GMutexLock(GMutex* mutex, GLockStart start = GLockStart::now,
                        std::int32_t timeoutMs = kUseDefaultWait);
    /// Unlocks if locked, then drops the reference.
    virtual ~GMutexLock();

    GMutexLock(const GMutexLock&) = delete;
    GMutexLock& operator=(const GMutexLock&) = delete;

    // Every lock and tryLock first gives back an acquisition the guard holds, so a guard never
    // holds two. When the platform refuses that (another thread owns the mutex), nothing
    // changes: tryLock answers false and lock returns with the guard still locked.

    /// Switches to `mutex` (dropping the old reference, taking one on the new) and tries once
    /// without waiting, as `tryLock()` does.
    virtual bool tryLock(GMutex* mutex);
    /// Tries once without waiting and without following a redirection; answers true when locked
    /// or when the mutex is null, false when another thread owns it.
    virtual bool tryLock();
    /// Switches to `mutex` as `tryLock(mutex)` does, then locks as `lock(timeoutMs)` does.
    virtual void lock(GMutex* mutex, std::int32_t timeoutMs = kUseDefaultWait);
    /// Waits up to `timeoutMs` for the mutex the chain ends in; if the chain was merged while
    /// this guard waited, gives that mutex back and waits for the new one. Throws
    /// `g_timeout_error` when a wait times out, leaving the guard unlocked with its reference
    /// kept; `g_timeout_error` also when `processLock` cannot be had to follow a `forward`.
    virtual void lock(std::int32_t timeoutMs = kUseDefaultWait);
    /// Gives the acquisition back. Does nothing when not locked; when the platform refuses the
    /// release (this thread does not own the mutex) the guard stays locked and says nothing.
    virtual void unlock();

    bool isLocked() const noexcept { return locked_; }
    GMutex* mutex() const noexcept { return mutex_.get(); }

private:
    /// Makes this guard name `mutex`; false when a held acquisition could not be given back
    /// first, in which case nothing changed.
    bool switchTo(GMutex* mutex);
    /// Gives back a held acquisition before a new one; false when the platform refused.
    bool releaseHeld();
    /// Gives one acquisition of `handle_` back and takes it off `lockDepth`; false, with both
    /// unchanged, when the platform refuses.
    bool giveBack() noexcept;

    detail::MutexHandle handle_;
    GMutexRef mutex_;
    bool locked_ = false;
};

}  // namespace orv
