// Proves that the shared dispatcher is let go at exit, and that a dispatched pointer which
// outlives that release still hears about its referent and is destroyed safely: under the
// sanitizers a dispatcher freed too early is a use after free and one never freed is a leak.

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "orv/core/atom_ptr.h"
#include "orv/core/dispatched_ptr.h"
#include "tests/support/test_atoms.h"

namespace {

void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    _exit(1);
}

class CountingPtr : public orv::GDispatchedPtr {
public:
    using GDispatchedPtr::GDispatchedPtr;
    void onReferentEvent() override {
        ++events;
        GDispatchedPtr::onReferentEvent();
    }
    int events = 0;
};

// Constructed before the first dispatched pointer, so destroyed after the shared dispatcher
// has been released.
struct LateOwner {
    std::unique_ptr<CountingPtr> pointer;
    orv::GAtomPtr referent{nullptr, orv::GMode::counted};

    ~LateOwner() {
        if (orv::sharedDispatcher().get() != nullptr) fail("shared dispatcher still held at exit");
        if (pointer->handle().holder() == nullptr) fail("late pointer lost its dispatcher");
        referent.assign(nullptr);  // the referent dies; its ring-only pointer is told
        if (pointer->events != 1) fail("late pointer was not told that its referent died");
        pointer.reset();
        if (orv::testing::TestAtom::liveCount() != 0) fail("test atoms leaked");
    }
} lateOwner;

}  // namespace

int main() {
    auto* atom = new orv::testing::TestAtom();
    lateOwner.referent.assign(atom);
    lateOwner.pointer = std::make_unique<CountingPtr>(atom, orv::GMode::ringOnly);
    if (orv::sharedDispatcher().get() == nullptr) {
        std::fprintf(stderr, "the first dispatched pointer made no shared dispatcher\n");
        return 1;
    }
    return 0;
}
