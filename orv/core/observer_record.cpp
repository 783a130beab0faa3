/*
 * Fires one chosen callback list of a record, treating a missing record or list as nothing to do.
 */
#include "orv/core/observer_record.h"

namespace orv {

GObserverRecord::~GObserverRecord() {
    list(List::removed).reset();
    list(List::beforeRemoval).reset();
    list(List::inserted).reset();
}

void GObserverRecord::fire(GObserverRecord* record, List which, std::int32_t sender,
                           void* argument) {
    if (record == nullptr) return;
    GNotifyList* target = record->list(which).get();
    if (target == nullptr || target->count() == 0) return;
    // Last use of `target`: a callback may destroy the list.
    target->fireAs(sender, argument);
}

}  // namespace orv
