/*
 * Routes a referent event from the holder back to the pointer that embeds the event's handle. Both
 * dispatcher classes share two helpers, which recover that pointer from the handle and call its
 * normal or read-only reaction. Nothing is stored between events.
 */
#include "orv/core/ptr_dispatcher.h"

#include <cassert>

#include "orv/core/atom_ptr.h"
#include "orv/core/dispatched_ptr.h"

namespace orv {

constinit GClassDescriptor<GPtrDispatcher> GPtrDispatcher::classDescriptor{
    "ORV", "GPtrDispatcher", "PDsp", &GAtom::classDescriptor, 1};
constinit GClassDescriptor<GDynPtrDispatcher> GDynPtrDispatcher::classDescriptor{
    "ORV", "GDynPtrDispatcher", "DPDsp", &GAtom::classDescriptor, 1};

namespace {

// The descriptors are constinit, so they are initialized before these dynamic initializers run,
// whatever the order of source files.
const GClassRegistration dispatcherRegistration(GPtrDispatcher::classDescriptor);
const GClassRegistration dynDispatcherRegistration(GDynPtrDispatcher::classDescriptor);

// Called only inside an assert, hence maybe_unused for NDEBUG builds; a null holder counts as no
// dispatcher.
[[maybe_unused]] bool isDispatcher(const GAtom* atom) noexcept {
    if (atom == nullptr) return false;
    const GClassInfo* info = atom->classInfo();
    return info->IsKindOf(&GPtrDispatcher::classDescriptor) ||
           info->IsKindOf(&GDynPtrDispatcher::classDescriptor);
}

/// The pointer that embeds the event's handle, or null for an event without one.
GDispatchedPtr* embeddingPointer(const GReferentEvent& event) noexcept {
    if (event.handle == nullptr) return nullptr;
    // Only a GDispatchedPtr names a dispatcher as the holder of its handle, so the downcast is
    // sound whenever this holds.
    assert(isDispatcher(event.handle->holder()) &&
           "a dispatcher got an event for a handle "
           "that is not a GDispatchedPtr's");
    return &static_cast<detail::DispatchedHandle*>(event.handle)->owner();
}

// The pointer receives no event, only the call.
void dispatch(GReferentEvent& event) {
    if (GDispatchedPtr* pointer = embeddingPointer(event)) pointer->onReferentEvent();
}

void dispatchReadOnly(GReferentEvent& event) {
    if (GDispatchedPtr* pointer = embeddingPointer(event)) pointer->onReadOnlyReferentEvent();
}

}  // namespace

void GPtrDispatcher::onReferentEvent(GReferentEvent& event) {
    dispatch(event);
}

void GPtrDispatcher::onReadOnlyReferentEvent(GReferentEvent& event) {
    dispatchReadOnly(event);
}

// Derives from GAtom, not GPtrDispatcher, so it needs its own overrides and its own test in
// isDispatcher.
void GDynPtrDispatcher::onReferentEvent(GReferentEvent& event) {
    dispatch(event);
}

void GDynPtrDispatcher::onReadOnlyReferentEvent(GReferentEvent& event) {
    dispatchReadOnly(event);
}

}  // namespace orv
