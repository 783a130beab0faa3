/*
 * Default reactions of an embedded member to referent events: pass a change up through the holder,
 * or drop the reference.
 */
#include "orv/core/member.h"

#include "orv/core/atom_ptr.h"
#include "orv/core/holder_walks.h"

namespace orv {

void GMember::describe(GArchive&) {}

void GMember::onReferentEvent(GReferentEvent& event) {
    if (event.handle == nullptr) return;
    if (event.handle->hasMode(GMode::propagate)) {
        // A null holder is harmless: `propagateChange` returns at once.
        propagateChange(event.handle->holder());
        return;
    }
    event.handle->assign(nullptr);
}

void GMember::onReadOnlyReferentEvent(GReferentEvent& event) {
    if (event.handle != nullptr) event.handle->assign(nullptr);
}

}  // namespace orv
