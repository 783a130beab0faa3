/*
 * Locks the platform mutex at the end of a mutex's forward chain. Each attempt first gives up what
 * the guard holds, then resolves the chain, waits on that handle and raises the mutex's depth.
 * Unlocking uses the kept handle, so a merge in between cannot redirect the release.
 */
#include "orv/base/mutex_lock.h"

#include "orv/base/error.h"

namespace orv {

GMutexLock::GMutexLock(GMutex* mutex, GLockStart start, std::int32_t timeoutMs) : mutex_(mutex) {
    if (mutex_) handle_ = mutex_->resolve();
    if (start == GLockStart::now) lock(timeoutMs);
}

GMutexLock::~GMutexLock() {
    if (locked_) unlock();
}

bool GMutexLock::tryLock(GMutex* mutex) {
    if (!switchTo(mutex)) return false;
    return tryLock();
}

bool GMutexLock::tryLock() {
    if (!releaseHeld()) return false;
    if (!mutex_) {
        locked_ = true;
        return true;
    }
    handle_ = mutex_->resolve();
    if (handle_->wait(0) == detail::WaitResult::timedOut) return false;
    mutex_->depth_.fetch_add(1, std::memory_order_relaxed);
    locked_ = true;
    return true;
}

void GMutexLock::lock(GMutex* mutex, std::int32_t timeoutMs) {
    if (!switchTo(mutex)) return;
    lock(timeoutMs);
}

void GMutexLock::lock(std::int32_t timeoutMs) {
    if (!releaseHeld()) return;
    // A guard without a mutex counts as locked at once, with nothing to wait for.
    if (!mutex_) {
        locked_ = true;
        return;
    }
    const std::int32_t timeout = effectiveTimeout(timeoutMs);
    // If A is forwarded to B while this waits on A's handle, the second resolve answers B's
    // handle, so A's is given back and the next round waits on B with the full timeout again.
    for (;;) {
        handle_ = mutex_->resolve();
        if (handle_->wait(timeout) == detail::WaitResult::timedOut) throw g_timeout_error();
        mutex_->depth_.fetch_add(1, std::memory_order_relaxed);
        detail::MutexHandle current;
        try {
            current = mutex_->resolve();
        } catch (...) {
            // Without this the platform mutex would stay owned by a guard that says it is not.
            giveBack();
            throw;
        }
        if (current == handle_) break;
        // The chain was merged while this guard waited: what it won no longer guards the mutex.
        giveBack();
    }
    locked_ = true;
}

void GMutexLock::unlock() {
    if (!locked_) return;
    // A release refused because another thread owns the handle leaves the guard locked and its
    // depth count restored.
    if (mutex_ && !giveBack()) return;
    locked_ = false;
}

bool GMutexLock::giveBack() noexcept {
    mutex_->depth_.fetch_sub(1, std::memory_order_relaxed);
    if (handle_->release()) return true;
    mutex_->depth_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool GMutexLock::switchTo(GMutex* mutex) {
    if (!releaseHeld()) return false;
    handle_.reset();
    mutex_ = GMutexRef(mutex);
    return true;
}

bool GMutexLock::releaseHeld() {
    if (locked_) unlock();
    return !locked_;
}

}  // namespace orv
