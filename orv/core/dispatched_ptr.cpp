#include "orv/core/dispatched_ptr.h"

#include "orv/base/detail/never_destroyed.h"
#include "orv/base/error.h"
#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/ptr_dispatcher.h"

namespace orv {
namespace {

// Never destroyed, so pointers may be made and dropped from any static constructor or
// destructor; the dispatcher it holds is let go by `ReleaseAtExit` instead.
GAtomPtr& sharedHandle() noexcept {
    static detail::NeverDestroyed<GAtomPtr> handle{nullptr, GMode::normal};
    return handle.get();
}

// Set once the shared handle has been emptied at exit; a dispatcher made after that is kept
// alive only by the pointers that use it, so it still goes when the last of them does.
bool releasedAtExit = false;

struct ReleaseAtExit {
    ReleaseAtExit() = default;
    ReleaseAtExit(const ReleaseAtExit&) = delete;
    ReleaseAtExit& operator=(const ReleaseAtExit&) = delete;
    ~ReleaseAtExit() {
        releasedAtExit = true;
        sharedHandle().assign(nullptr);
    }
};

GAtom* createDispatcher() {
    GAtom* dispatcher = GPtrDispatcher::classDescriptor.CreateInstance();
    if (dispatcher == nullptr) throwInsufficientMemory();
    return dispatcher;
}

}  // namespace

const GAtomPtr& sharedDispatcher() noexcept {
    return sharedHandle();
}

GDispatchedPtr::DispatcherHold::DispatcherHold() {
    GAtomPtr& shared = sharedHandle();
    if (GAtom* existing = shared.get()) {
        dispatcher_ = existing;
        acquireNormal(*dispatcher_);
        return;
    }
    dispatcher_ = createDispatcher();
    acquireNormal(*dispatcher_);
    if (releasedAtExit) return;
    // Made at the first creation, so it is destroyed before every static object that existed
    // by then; objects made later that still hold pointers keep the dispatcher through their
    // own holds.
    static ReleaseAtExit releaseAtExit;
    shared.assign(dispatcher_);
}

GDispatchedPtr::DispatcherHold::~DispatcherHold() {
    releaseNormal(*dispatcher_);
}

// The handle starts empty and takes the atom only once it knows its owner, so no event can
// reach the dispatcher before the owner can be found from the handle.
GDispatchedPtr::GDispatchedPtr(GAtom* atom, std::uint8_t mode) : handle_(*this, hold_.get(), mode) {
    handle_.assign(atom);
}

GDispatchedPtr::~GDispatchedPtr() = default;

void GDispatchedPtr::onReferentEvent() {
    handle_.assign(nullptr);
}

void GDispatchedPtr::onReadOnlyReferentEvent() {
    handle_.assign(nullptr);
}

}  // namespace orv
