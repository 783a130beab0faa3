#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "orv/base/detail/kernel_mutex.h"

namespace orv {

class GMutexLock;
class GMutexRef;

/// A platform mutex shared by counted references, which can stand for another `GMutex` through
/// its `forward` link. A mutex and the mutexes reachable through `forward` form a chain; the
/// last of them (the one without `forward`) is the one whose platform mutex is waited on.
///
/// Made only through `GMutexRef`, so every mutex lives on the heap and dies when its last
/// reference goes. Locked only through `GMutexLock`.
class GMutex {
public:
    GMutex(const GMutex&) = delete;
    GMutex& operator=(const GMutex&) = delete;

    /// Takes one more reference; safe from any thread.
    void addRef() noexcept;
    /// Drops one reference; the last one destroys the mutex, and with it every mutex along
    /// `forward` that only its predecessor held (one after another, not nested). Safe from any
    /// thread.
    void release() noexcept;
    std::int32_t referenceCount() const noexcept { return count_.load(std::memory_order_relaxed); }

    /// Locks held on this mutex through guards, counted modulo 2^16.
    std::uint16_t lockDepth() const noexcept { return depth_.load(std::memory_order_relaxed); }

    /// The mutex this one stands for, or null. Holds nothing; stays valid only while this mutex
    /// lives and no other thread resolves or merges its chain.
    GMutex* forward() const noexcept { return forward_.load(std::memory_order_acquire); }

    /// Merges: the last mutex of this chain takes a counted `forward` to the last mutex of
    /// `target`'s chain, so both chains stand for that one from now on. Runs under `processLock`
    /// (default wait; throws `g_timeout_error` when it cannot be had). Answers false, changing
    /// nothing, when both chains already end in the same mutex or when this chain ends in
    /// `processLock`, which must never stand for another mutex.
    bool forwardTo(GMutex& target);

    /// The platform handle of the last mutex of the chain. A mutex without `forward` answers its
    /// own without touching `processLock`; otherwise the walk runs under `processLock` (default
    /// wait; throws `g_timeout_error`) and points every mutex it passes straight at the last one.
    detail::MutexHandle resolve();
    /// The last mutex of the chain, with a reference for the caller; walks and compresses as
    /// `resolve` does.
    GMutexRef resolveMutex();

protected:
    /// Creates the platform mutex, not owned by any thread; no references yet (the creator takes
    /// the first). Throws g_error(5, "Could not create mutex") when the platform has none, and
    /// `std::bad_alloc` when memory runs out.
    GMutex();
    /// Takes over `handle`; an empty handle means the platform could not create the mutex and
    /// throws g_error(5, "Could not create mutex").
    explicit GMutex(detail::MutexHandle handle);
    /// Drops the reference held by `forward` and closes the platform handle; neither can fail.
    virtual ~GMutex();

private:
    friend class GMutexLock;
    friend class GMutexRef;

    /// The last mutex of the chain; called with `processLock` held or on a chain no other thread
    /// changes.
    GMutex* findRoot() noexcept;
    /// Points every mutex from this one to `root` straight at `root`; `processLock` held.
    void compressTo(GMutex* root) noexcept;
    /// The last mutex of the chain, compressing on the way; `processLock` held.
    GMutex* resolveLocked() noexcept;

    detail::MutexHandle handle_;
    std::atomic<std::uint16_t> depth_{0};
    std::atomic<std::int32_t> count_{0};
    // Changed only while `processLock` is held; a non-null value owns one reference.
    std::atomic<GMutex*> forward_{nullptr};
};

/// A counted reference to a `GMutex`.
class GMutexRef {
public:
    /// Creates a new mutex and holds its first reference. Throws g_error(5, "Could not create
    /// mutex") when the platform has none, g_error(3, "Insufficient Memory") when the object
    /// cannot be allocated; nothing is left behind either way.
    GMutexRef();
    /// Holds nothing.
    GMutexRef(std::nullptr_t) noexcept {}
    /// Holds one more reference on `mutex` (null holds nothing).
    explicit GMutexRef(GMutex* mutex) noexcept;
    GMutexRef(const GMutexRef& other) noexcept;
    GMutexRef(GMutexRef&& other) noexcept;
    GMutexRef& operator=(const GMutexRef& other) noexcept;
    GMutexRef& operator=(GMutexRef&& other) noexcept;
    ~GMutexRef();

    GMutex* get() const noexcept { return mutex_; }
    GMutex* operator->() const noexcept { return mutex_; }
    GMutex& operator*() const noexcept { return *mutex_; }
    explicit operator bool() const noexcept { return mutex_ != nullptr; }

    /// Drops the reference, if any.
    void reset() noexcept;

private:
    GMutex* mutex_ = nullptr;
};

/// The process-wide mutex that guards changes of shared lock state (`forward` links, lazily
/// created shared mutexes). Created during static initialisation, so a platform without mutexes
/// fails before the program's entry runs; never destroyed, so guards and merges stay safe in
/// every static destructor.
const GMutexRef& processLock();

}  // namespace orv
