#pragma once

#include <cstdint>

#include "orv/base/detail/prefetch.h"

namespace orv::detail {

/// Atoms made one after another usually have their far members (item blocks, node blocks) made
/// one after another too, a fixed distance apart. A walk learns of an atom's far member only
/// once it is inside it, too late to ask for it; after two equal steps between the far members
/// of consecutive atoms, the one a few atoms on is asked for where that step puts it. A wrong
/// guess costs a wasted load and nothing else.
class StridePrefetch {
public:
    /// The far member of the atom just walked; null when it had none.
    void follow(const void* member) noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(member);
        const std::uintptr_t stride = at - last_;
        const bool steady = member != nullptr && last_ != 0 && stride == stride_;
        stride_ = member != nullptr && last_ != 0 ? stride : 0;
        last_ = member != nullptr ? at : 0;
        if (steady && stride != 0)
            prefetchObject(reinterpret_cast<const void*>(at + kStrideAhead * stride));
    }

private:
    static constexpr std::uintptr_t kStrideAhead = 4;
    std::uintptr_t last_ = 0;
    std::uintptr_t stride_ = 0;
};

}  // namespace orv::detail
