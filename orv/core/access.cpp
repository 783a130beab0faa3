#include "orv/core/access.h"

#include <cassert>
#include <exception>
#include <typeinfo>

#include "orv/core/atom.h"
#include "orv/core/atom_database.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/core/handle_mode.h"
#include "orv/core/holder_walks.h"
#include "orv/core/process_notifications.h"

namespace orv {
namespace {

using detail::AtomInternals;

// What a queued atom waits for. A start step pushes its finish step before it runs its hooks,
// and whatever the hooks ask for lands above that finish: the queue keeps the depth-first order
// a recursive cascade would have, while the stack stays flat.
enum class Step : std::uint8_t {
    none = 0,
    closeStart,       // close lists, change report and `onClose`; holds the close pin
    closeFinish,      // holders told; the close pin goes
    reopenStart,      // `onReopen`; holds a pin, so the atom outlives its turn
    reopenFinish,     // the reopened list fires; the pin goes
    destroyStart,     // holders detached
    destroyFinish,    // database told, object deleted
    cancelledClose,   // opened again before its close began: only the pin goes
    cancelledReopen,  // closed again before its reopen began: only the pin goes
};

struct WalkQueue {
    GAtom* top = nullptr;          // steps waiting, the next one first
    GAtom* segmentHead = nullptr;  // steps the running step asked for, in order
    GAtom* segmentTail = nullptr;
    bool running = false;
};

constinit thread_local WalkQueue queue;

Step stepOf(GAtom& atom) noexcept {
    return static_cast<Step>(AtomInternals::walkStep(atom));
}

void setStep(GAtom& atom, Step step) noexcept {
    AtomInternals::walkStep(atom) = static_cast<std::uint8_t>(step);
}

// Cascades nest as plain calls up to this depth, so for every structure of ordinary depth each
// hook runs exactly where a recursive cascade runs it, code after a nested release included.
// Deeper, they go on the queue, so a chain of any length still runs on a bounded stack.
constexpr int kInlineDepth = 100;
constinit thread_local int inlineDepth = 0;

bool runsInline() noexcept {
    return !queue.running && inlineDepth < kInlineDepth;
}

class InlineLevel {
public:
    InlineLevel() noexcept { ++inlineDepth; }
    ~InlineLevel() { --inlineDepth; }
    InlineLevel(const InlineLevel&) = delete;
    InlineLevel& operator=(const InlineLevel&) = delete;
};

bool hasNormalAccess(GAtom& atom) noexcept {
    return AtomInternals::accessCount(atom) != AtomInternals::readOnlyCount(atom);
}

void fireProcessList(GProcessEvent event, GAtom& atom) {
    if (GNotifyList* list = processNotifyList(event)) list->fire(&atom);
}

void pin(GAtom& atom) noexcept {
    ++AtomInternals::accessCount(atom);
    ++AtomInternals::readOnlyCount(atom);
}

void append(GAtom& atom, Step step) noexcept {
    setStep(atom, step);
    AtomInternals::walkNext(atom) = nullptr;
    if (queue.segmentTail == nullptr) {
        queue.segmentHead = &atom;
    } else {
        AtomInternals::walkNext(*queue.segmentTail) = &atom;
    }
    queue.segmentTail = &atom;
}

void pushFinish(GAtom& atom, Step step) noexcept {
    setStep(atom, step);
    AtomInternals::walkNext(atom) = queue.top;
    queue.top = &atom;
}

void spliceSegment() noexcept {
    if (queue.segmentHead == nullptr) return;
    AtomInternals::walkNext(*queue.segmentTail) = queue.top;
    queue.top = queue.segmentHead;
    queue.segmentHead = queue.segmentTail = nullptr;
}

void runStep(GAtom& atom, Step step);

// The first failure of any step since the outermost run began; raised when that run ends.
thread_local std::exception_ptr firstFailure;

// Runs the queue down to `floor`, the steps that were waiting before, which stay for later. A
// step that throws does not strand the others: their pins still go and their atoms still die.
void drainAbove(GAtom* floor) noexcept {
    queue.top = nullptr;
    for (;;) {
        spliceSegment();
        GAtom* atom = queue.top;
        if (atom == nullptr) break;
        queue.top = AtomInternals::walkNext(*atom);
        const Step step = stepOf(*atom);
        AtomInternals::walkNext(*atom) = nullptr;
        setStep(*atom, Step::none);
        try {
            runStep(*atom, step);
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    queue.top = floor;
}

void drain() {
    queue.running = true;
    drainAbove(nullptr);
    queue.running = false;
    if (!firstFailure) return;
    std::exception_ptr failure = std::move(firstFailure);
    firstFailure = nullptr;
    std::rethrow_exception(failure);
}

void request(GAtom& atom, Step step) {
    append(atom, step);
    if (!queue.running) drain();
}

// The dying flag goes up first on every path: an access taken and dropped while the atom waits
// for its turn, or by a holder or the database during its detachment, must not start a second
// destruction.
// The end of every life: holders first, so none of them is left pointing at a deleted atom,
// then the database, then the object itself.
void destroyInline(GAtom& atom) {
    InlineLevel level;
    if (atom.ring() != nullptr) detachHolders(atom);
    if (GAtomDatabase* target = atom.reportTarget()) target->removed(atom);
    delete &atom;
}

void requestDestroy(GAtom& atom) {
    atom.setFlag(GAtomFlag::dying);
    if (runsInline()) {
        destroyInline(atom);
        return;
    }
    request(atom, Step::destroyStart);
}

void unpin(GAtom& atom) {
    --AtomInternals::accessCount(atom);
    --AtomInternals::readOnlyCount(atom);
    if (AtomInternals::accessCount(atom) == 0) requestDestroy(atom);
}

/// Drops a step's pin even when the step's hooks throw.
class PinRelease {
public:
    explicit PinRelease(GAtom& atom) noexcept : atom_(atom) {}
    ~PinRelease() {
        // Inside a running queue the release only queues the destruction, which cannot throw.
        unpin(atom_);
    }
    PinRelease(const PinRelease&) = delete;
    PinRelease& operator=(const PinRelease&) = delete;

private:
    GAtom& atom_;
};

void runCloseHooks(GAtom& atom) {
    if (GNotifyList* list = atom.existingClosedList()) list->fire(&atom);
    fireProcessList(GProcessEvent::closed, atom);
    if (!atom.hasFlag(GAtomFlag::changed | GAtomFlag::quiet)) atom.beforeChange();
    atom.onClose();
}

void runStep(GAtom& atom, Step step) {
    switch (step) {
        case Step::closeStart:
            pushFinish(atom, Step::closeFinish);
            runCloseHooks(atom);
            return;
        case Step::closeFinish: {
            PinRelease release(atom);
            if (atom.ring() != nullptr) notifyHoldersOnClose(atom);
            return;
        }
        case Step::reopenStart:
            pushFinish(atom, Step::reopenFinish);
            atom.onReopen();
            return;
        case Step::reopenFinish: {
            PinRelease release(atom);
            fireProcessList(GProcessEvent::reopened, atom);
            return;
        }
        case Step::destroyStart:
            // Holders first, so none of them is left pointing at a deleted atom.
            pushFinish(atom, Step::destroyFinish);
            if (atom.ring() != nullptr) detachHolders(atom);
            return;
        case Step::destroyFinish:
            if (GAtomDatabase* target = atom.reportTarget()) target->removed(atom);
            delete &atom;
            return;
        case Step::cancelledClose:
        case Step::cancelledReopen:
            unpin(atom);
            return;
        case Step::none:
            return;
    }
}

// An atom already in the queue cannot be queued twice; its close or reopen runs at once, and
// whatever that asks for is queued as usual.
void closeInPlace(GAtom& atom) {
    pin(atom);
    PinRelease release(atom);
    runCloseHooks(atom);
    if (atom.ring() != nullptr) notifyHoldersOnClose(atom);
}

void reopenInPlace(GAtom& atom) {
    pin(atom);
    PinRelease release(atom);
    atom.onReopen();
    fireProcessList(GProcessEvent::reopened, atom);
}

// Held by a pin through the close sequence, so hooks that take and drop accesses cannot destroy
// it; dropping the pin at the end destroys an atom nothing else holds.
void closeInline(GAtom& atom) {
    InlineLevel level;
    pin(atom);
    try {
        runCloseHooks(atom);
        if (atom.ring() != nullptr) notifyHoldersOnClose(atom);
    } catch (...) {
        unpin(atom);
        throw;
    }
    unpin(atom);
}

void reopenInline(GAtom& atom) {
    InlineLevel level;
    atom.onReopen();
    fireProcessList(GProcessEvent::reopened, atom);
}

}  // namespace

namespace detail {

int nestedWalkDepth() noexcept {
    return queue.running ? -1 : inlineDepth;
}

bool nestsAtDepth(int depth) noexcept {
    return depth < kInlineDepth;
}

void releaseNormalUnheard(GAtom& atom) {
    std::int32_t& count = AtomInternals::accessCount(atom);
    assert(count > AtomInternals::readOnlyCount(atom) &&
           "releasing a normal access the atom does not have");
    if (count - 1 != AtomInternals::readOnlyCount(atom)) {
        --count;
        return;
    }
    if (typeid(atom) != typeid(GAtom) || AtomInternals::hasSide(atom) || atom.ring() != nullptr ||
        atom.hasFlag(GAtomFlag::dying) || !runsInline() ||
        processNotifyList(GProcessEvent::closed) != nullptr) {
        releaseNormal(atom);
        return;
    }
    // `closeInline` with the base hooks spelled out: no closed list to fire, and a close walk
    // over no field, which leaves the describing flag as it found it.
    --count;
    if (count == 0) atom.setFlag(GAtomFlag::dying);
    InlineLevel level;
    pin(atom);
    if (!atom.hasFlag(GAtomFlag::changed | GAtomFlag::quiet)) {
        try {
            atom.beforeChange();
        } catch (...) {
            unpin(atom);
            throw;
        }
    }
    unpin(atom);
}

WalkDepthScope::WalkDepthScope(int depth) noexcept : saved_(inlineDepth) {
    inlineDepth = depth;
}

WalkDepthScope::~WalkDepthScope() {
    inlineDepth = saved_;
}

}  // namespace detail

void acquireNormal(GAtom& atom) {
    const bool wasOpen = hasNormalAccess(atom);
    ++AtomInternals::accessCount(atom);
    if (wasOpen) return;

    if (!atom.hasFlag(GAtomFlag::opened)) {
        atom.setFlag(GAtomFlag::opened);
        atom.onFirstOpen();
        atom.beforeChange();
        return;
    }
    if (atom.hasFlag(GAtomFlag::dying)) {
        // Reopened by its holders or its database while it dies: at once and unpinned, since a
        // queued step could outlive the atom, and dropping a pin would destroy it again.
        atom.onReopen();
        fireProcessList(GProcessEvent::reopened, atom);
        return;
    }
    if (runsInline()) {
        reopenInline(atom);
        return;
    }
    switch (stepOf(atom)) {
        case Step::none:
            pin(atom);
            request(atom, Step::reopenStart);
            return;
        case Step::closeStart:
            // Its references were never switched, so there is nothing to switch back.
            setStep(atom, Step::cancelledClose);
            return;
        case Step::cancelledReopen:
            setStep(atom, Step::reopenStart);
            return;
        default:
            reopenInPlace(atom);
            return;
    }
}

void releaseNormal(GAtom& atom) {
    std::int32_t& count = AtomInternals::accessCount(atom);
    std::int32_t& readOnly = AtomInternals::readOnlyCount(atom);
    assert(count > readOnly && "releasing a normal access the atom does not have");
    --count;
    if (count != readOnly) return;
    if (atom.hasFlag(GAtomFlag::dying)) return;

    if (runsInline()) {
        if (count == 0) atom.setFlag(GAtomFlag::dying);
        closeInline(atom);
        return;
    }
    switch (stepOf(atom)) {
        case Step::none:
            if (count == 0) atom.setFlag(GAtomFlag::dying);
            // Held through the close sequence, so hooks that take and drop accesses cannot
            // destroy it.
            pin(atom);
            request(atom, Step::closeStart);
            return;
        case Step::reopenStart:
            // Its references are still switched from the last close.
            setStep(atom, Step::cancelledReopen);
            return;
        case Step::cancelledClose:
            // The close pin is still held; only the loss of every other access means death.
            if (count == 1) atom.setFlag(GAtomFlag::dying);
            setStep(atom, Step::closeStart);
            return;
        default:
            closeInPlace(atom);
            return;
    }
}

void acquireReadOnly(GAtom& atom) noexcept {
    ++AtomInternals::accessCount(atom);
    ++AtomInternals::readOnlyCount(atom);
}

void releaseReadOnly(GAtom& atom) {
    std::int32_t& count = AtomInternals::accessCount(atom);
    assert(AtomInternals::readOnlyCount(atom) > 0 &&
           "releasing a read-only access the atom does not have");
    assert(AtomInternals::readOnlyCount(atom) <= count &&
           "more read-only accesses than accesses in all");
    --count;
    --AtomInternals::readOnlyCount(atom);
    if (count != 0 || atom.hasFlag(GAtomFlag::dying)) return;
    requestDestroy(atom);
}

void acquireFor(GAtom& atom, std::uint8_t mode) {
    if ((mode & GMode::readOnly) != 0) {
        acquireReadOnly(atom);
        return;
    }
    acquireNormal(atom);
}

void releaseFor(GAtom& atom, std::uint8_t mode) {
    if ((mode & GMode::readOnly) != 0) {
        releaseReadOnly(atom);
        return;
    }
    releaseNormal(atom);
}

void runQueuedWalks() noexcept {
    if (!queue.running) return;
    drainAbove(queue.top);
}

bool isClosed(const GAtom& atom) noexcept {
    if (atom.hasFlag(GAtomFlag::forcedClosed)) return true;
    return atom.hasFlag(GAtomFlag::opened) && atom.accessCount() == atom.readOnlyCount();
}

}  // namespace orv
