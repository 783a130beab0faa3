#include "orv/base/mutex.h"

#include <cassert>
#include <new>
#include <utility>

#include "orv/base/detail/never_destroyed.h"
#include "orv/base/error.h"
#include "orv/base/mutex_lock.h"

namespace orv {

GMutex::GMutex() : GMutex(detail::createKernelMutex()) {}

GMutex::GMutex(detail::MutexHandle handle) : handle_(std::move(handle)) {
    if (!handle_) throw g_error(kMutexCreationCode, kMutexCreationMessage);
}

GMutex::~GMutex() {
    // Empty when `release` destroyed this mutex: it takes the link out first, to stay flat.
    if (GMutex* next = forward_.exchange(nullptr, std::memory_order_relaxed)) next->release();
}

void GMutex::addRef() noexcept {
    count_.fetch_add(1, std::memory_order_relaxed);
}

void GMutex::release() noexcept {
    GMutex* mutex = this;
    while (mutex != nullptr) {
        const std::int32_t before = mutex->count_.fetch_sub(1, std::memory_order_acq_rel);
        assert(before > 0 && "released a mutex that has no references");
        if (before != 1) return;
        // Taken out before the mutex dies, so a long chain that only its predecessors held dies
        // in this loop rather than in nested destructors.
        GMutex* next = mutex->forward_.exchange(nullptr, std::memory_order_relaxed);
        delete mutex;
        mutex = next;
    }
}

bool GMutex::forwardTo(GMutex& target) {
    GMutexLock guard(processLock().get());
    GMutex* from = findRoot();
    GMutex* to = target.findRoot();
    // The same root would make a cycle that no walk leaves; a forwarded process lock would need
    // itself to be resolved.
    if (from == to || from == processLock().get()) return false;
    to->addRef();
    from->forward_.store(to, std::memory_order_release);
    return true;
}

GMutex* GMutex::findRoot() noexcept {
    GMutex* mutex = this;
    while (GMutex* next = mutex->forward_.load(std::memory_order_acquire)) mutex = next;
    return mutex;
}

// Every mutex on the way is pointed at the root. The reference a mutex's old `forward` held is
// kept until the walk has left the mutex it named, so a mutex that only its predecessor held
// dies only once its own `forward` is the root, which `this` keeps alive:
//
//   this -> a -> b -> root     becomes     this -> root,  a -> root,  b -> root
void GMutex::compressTo(GMutex* root) noexcept {
    GMutex* current = this;
    GMutex* held = nullptr;
    for (;;) {
        GMutex* next = current->forward_.load(std::memory_order_relaxed);
        assert(next != nullptr && "the root lies on the chain being compressed");
        if (next == root) break;
        root->addRef();
        current->forward_.store(root, std::memory_order_release);
        if (held != nullptr) held->release();
        held = next;
        current = next;
    }
    if (held != nullptr) held->release();
}

GMutex* GMutex::resolveLocked() noexcept {
    GMutex* root = findRoot();
    if (root != this) compressTo(root);
    return root;
}

detail::MutexHandle GMutex::resolve() {
    if (forward_.load(std::memory_order_acquire) == nullptr) return handle_;
    GMutexLock guard(processLock().get());
    return resolveLocked()->handle_;
}

GMutexRef GMutex::resolveMutex() {
    if (forward_.load(std::memory_order_acquire) == nullptr) return GMutexRef(this);
    GMutexLock guard(processLock().get());
    return GMutexRef(resolveLocked());
}

GMutexRef::GMutexRef() {
    GMutex* mutex = new (std::nothrow) GMutex();
    if (mutex == nullptr) throwInsufficientMemory();
    mutex->addRef();
    mutex_ = mutex;
}

GMutexRef::GMutexRef(GMutex* mutex) noexcept : mutex_(mutex) {
    if (mutex_ != nullptr) mutex_->addRef();
}

GMutexRef::GMutexRef(const GMutexRef& other) noexcept : GMutexRef(other.mutex_) {}

GMutexRef::GMutexRef(GMutexRef&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

GMutexRef& GMutexRef::operator=(const GMutexRef& other) noexcept {
    // Take the new reference before dropping the old one: both may name the same mutex.
    if (other.mutex_ != nullptr) other.mutex_->addRef();
    GMutex* old = std::exchange(mutex_, other.mutex_);
    if (old != nullptr) old->release();
    return *this;
}

GMutexRef& GMutexRef::operator=(GMutexRef&& other) noexcept {
    if (this == &other) return *this;
    GMutex* old = std::exchange(mutex_, std::exchange(other.mutex_, nullptr));
    if (old != nullptr) old->release();
    return *this;
}

GMutexRef::~GMutexRef() {
    reset();
}

void GMutexRef::reset() noexcept {
    if (GMutex* old = std::exchange(mutex_, nullptr)) old->release();
}

const GMutexRef& processLock() {
    static detail::NeverDestroyed<GMutexRef> lock;
    return lock.get();
}

namespace {
// Made during static initialisation, so a platform that cannot give a mutex fails before the
// program's entry runs rather than at the first lock.
[[maybe_unused]] const bool processLockMade = (processLock(), true);
}  // namespace

}  // namespace orv
