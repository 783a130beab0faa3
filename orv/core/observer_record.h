#pragma once

#include <cstdint>
#include <memory>

#include "orv/core/notify_list.h"

namespace orv {

/// The three notification lists of a container: inserted, before-removal and removed.
class GObserverRecord {
public:
    enum class List { inserted = 0, beforeRemoval = 1, removed = 2 };

    GObserverRecord() = default;
    /// Destroys the lists in the order removed, before-removal, inserted.
    ~GObserverRecord();

    GObserverRecord(const GObserverRecord&) = delete;
    GObserverRecord& operator=(const GObserverRecord&) = delete;

    std::unique_ptr<GNotifyList>& list(List which) noexcept {
        return lists_[static_cast<int>(which)];
    }

    /// Fires one list of `record` with `sender`; does nothing when the record or the list is
    /// missing or the list has no entries.
    static void fire(GObserverRecord* record, List which, std::int32_t sender, void* argument);

private:
    std::unique_ptr<GNotifyList> lists_[3];
};

}  // namespace orv
