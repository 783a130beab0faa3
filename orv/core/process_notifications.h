#pragma once

#include <cstdint>

#include "orv/core/notify_list.h"

namespace orv {

/// The process-wide lists fired for every atom, each with the atom as argument. No list exists
/// until a client creates one; whatever exists at exit is destroyed then.
enum class GProcessEvent {
    firstOpened,  ///< fired by the default `onFirstOpen`
    closed,       ///< fired whenever an atom closes
    reopened,     ///< fired whenever a closed atom opens again
};

/// The list for `event`, or null while none has been created.
GNotifyList* processNotifyList(GProcessEvent event) noexcept;
/// Creates the list for `event` if it is missing, sets its sender and returns it.
GNotifyList& ensureProcessNotifyList(GProcessEvent event, std::int32_t sender);
/// Destroys the list for `event` if it exists.
void destroyProcessNotifyList(GProcessEvent event) noexcept;

}  // namespace orv
