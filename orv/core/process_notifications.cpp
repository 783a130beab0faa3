#include "orv/core/process_notifications.h"

#include <memory>

namespace orv {
namespace {

// Plain pointers rather than smart ones: they stay readable (and null once destroyed) during
// every static destructor, whichever runs first.
constinit GNotifyList* processLists[3] = {nullptr, nullptr, nullptr};

GNotifyList*& slotFor(GProcessEvent event) noexcept {
    return processLists[static_cast<int>(event)];
}

struct DestroyAtExit {
    ~DestroyAtExit() {
        destroyProcessNotifyList(GProcessEvent::firstOpened);
        destroyProcessNotifyList(GProcessEvent::closed);
        destroyProcessNotifyList(GProcessEvent::reopened);
    }
} destroyAtExit;

}  // namespace

GNotifyList* processNotifyList(GProcessEvent event) noexcept {
    return slotFor(event);
}

GNotifyList& ensureProcessNotifyList(GProcessEvent event, std::int32_t sender) {
    GNotifyList*& slot = slotFor(event);
    if (slot == nullptr) slot = std::make_unique<GNotifyList>().release();
    slot->setSender(sender);
    return *slot;
}

void destroyProcessNotifyList(GProcessEvent event) noexcept {
    std::unique_ptr<GNotifyList> list(slotFor(event));
    slotFor(event) = nullptr;
}

}  // namespace orv
