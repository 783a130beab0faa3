#pragma once

#include <utility>

namespace orv::detail {

/// Holds a process-wide object that is constant-initialised and never destroyed, so that it
/// stays usable from every static constructor and destructor, whatever their order.
template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit constexpr NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
    ~NeverDestroyed() {}

    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() noexcept { return value_; }

private:
    union {
        T value_;
    };
};

}  // namespace orv::detail
