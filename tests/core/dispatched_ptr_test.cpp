/*
 * Checks how dispatched pointers hear about the atom they refer to. Their handles are held by a
 * shared dispatcher atom, so an event on the referent goes to the dispatcher, which passes it to
 * the pointer whose handle the event names. The tests follow that path from both ends: some build
 * an event by hand and send it to a dispatcher, others change, close, detach or destroy the
 * referent and look at what the subclass recorded. A fixture supplies a live referent and compares
 * the number of live test atoms before and after each test.
 */
#include "orv/core/dispatched_ptr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/holder_walks.h"
#include "orv/core/member.h"
#include "orv/core/ptr_dispatcher.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::TestAtom;

// Ring-linked but not counted, so a pointer in this mode does not keep its referent alive. The
// readOnly bit also decides which of the two handlers the tests below expect to run.
constexpr std::uint8_t kJournalMode = GMode::ringLinked | GMode::readOnly;  // 0x12

/// What a `RecordingPtr` handler saw.
struct Call {
    bool readOnly;
    // Serves as an address to compare; the atom may already be dead when a test looks at it.
    GAtom* referent;
};

/// Records every event it is told about, with the referent it still had then, and drops the
/// reference as the default handlers do.
class RecordingPtr : public GDispatchedPtr {
public:
    using GDispatchedPtr::GDispatchedPtr;

    void onReferentEvent() override {
        // Recorded before the base handler runs, because that handler empties the handle and get()
        // would then return null.
        calls.push_back({false, get()});
        GDispatchedPtr::onReferentEvent();
    }
    void onReadOnlyReferentEvent() override {
        calls.push_back({true, get()});
        GDispatchedPtr::onReadOnlyReferentEvent();
    }

    std::vector<Call> calls;
};

/// The handle `handle` as its referent's ring holds it, so a test can send it an event itself.
GAtomPtr* ringEntry(const GAtomPtr& handle) {
    // The handle must have a referent and be linked in its ring. Going through the ring also
    // yields the non-const pointer that an event needs, although the parameter is const.
    GAtomPtr* first = handle.get()->ring();
    GAtomPtr* entry = first;
    do {
        if (entry == &handle) return entry;
        entry = entry->next();
    } while (entry != first);
    ADD_FAILURE() << "handle is not in its referent's ring";
    return nullptr;
}

/// A referent kept alive by a stack handle, and a check that no test atom outlives the test.
class DispatchedPtrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The baseline is taken before the referent exists, so TearDown must release keep_ before
        // it compares, or the referent itself would count as a leak.
        liveAtStart_ = TestAtom::liveCount();
        referent_ = new TestAtom();
        keep_.assign(referent_);
    }
    void TearDown() override {
        keep_.assign(nullptr);
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked";
    }

    TestAtom* referent_ = nullptr;
    // Counted mode keeps the referent alive without entering its ring, which is why a test can
    // expect a null ring once its one ring-linked pointer has moved away.
    GAtomPtr keep_{nullptr, GMode::counted};

private:
    std::int64_t liveAtStart_ = 0;
};

TEST_F(DispatchedPtrTest, PointersShareOneDispatcherAndHoldIt) {
    GDispatchedPtr first(referent_);
    GAtom* dispatcher = sharedDispatcher().get();
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(dispatcher->classInfo(), &GPtrDispatcher::classDescriptor);
    EXPECT_EQ(sharedDispatcher().mode(), GMode::normal);
    const std::int32_t accessesWithFirst = dispatcher->accessCount();
    {
        // Ring-only towards the referent, yet it still adds one access to the dispatcher: the hold
        // on the dispatcher does not depend on the pointer's own mode.
        GDispatchedPtr second(referent_, GMode::ringOnly);
        EXPECT_EQ(sharedDispatcher().get(), dispatcher) << "a second dispatcher was made";
        EXPECT_EQ(first.handle().holder(), dispatcher);
        EXPECT_EQ(second.handle().holder(), dispatcher);
        EXPECT_EQ(dispatcher->accessCount(), accessesWithFirst + 1);
    }
    EXPECT_EQ(dispatcher->accessCount(), accessesWithFirst);
    EXPECT_EQ(first.get(), referent_);
}

TEST_F(DispatchedPtrTest, ConstructsAndAssignsWithItsMode) {
    GDispatchedPtr empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.handle().mode(), GMode::normal);

    GDispatchedPtr journal(referent_, kJournalMode);
    EXPECT_EQ(journal.handle().mode(), kJournalMode);
    // Taken while journal already points at the referent. Journal is uncounted, so its departure
    // leaves this number as it is, and assigning the normal-mode pointer later raises it by
    // exactly one.
    const std::int32_t accesses = referent_->accessCount();
    EXPECT_EQ(ringEntry(journal.handle()), &journal.handle()) << "ring-linked, uncounted";

    auto* other = new TestAtom();
    // Journal does not count its referent, so this handle is what keeps the second atom alive.
    GAtomPtr keepOther(other);
    journal.assign(other);
    EXPECT_EQ(journal.get(), other);
    EXPECT_EQ(referent_->accessCount(), accesses);
    EXPECT_EQ(referent_->ring(), nullptr) << "left the old referent's ring";
    empty.assign(referent_);
    EXPECT_EQ(referent_->accessCount(), accesses + 1);
}

// The dispatcher tells exactly the pointer whose handle the event names; the default handler
// empties that handle and nothing else on the atom.
TEST_F(DispatchedPtrTest, DefaultHandlersEmptyOnlyTheNamedHandle) {
    struct Case {
        const char* name;
        std::uint8_t mode;
    };
    const Case cases[] = {{"referent event", GMode::normal}, {"read-only event", kJournalMode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* holder = new TestAtom();
        GAtomPtr keepHolder(holder);
        holder->handle.assign(referent_);
        // Shares the target's referent, mode and dispatcher, so the handle named in the event is
        // all that tells the two apart.
        RecordingPtr neighbour(referent_, c.mode);
        GDispatchedPtr target(referent_, c.mode);

        GReferentEvent event{referent_, nullptr, ringEntry(target.handle())};
        GAtom* dispatcher = target.handle().holder();
        // The event is sent by hand, so the test picks the method that suits the mode: 0x12
        // contains readOnly and takes the first branch, normal mode takes the second.
        if ((c.mode & GMode::readOnly) != 0) {
            dispatcher->onReadOnlyReferentEvent(event);
        } else {
            dispatcher->onReferentEvent(event);
        }

        EXPECT_EQ(target.get(), nullptr);
        EXPECT_EQ(neighbour.get(), referent_);
        EXPECT_TRUE(neighbour.calls.empty());
        EXPECT_EQ(holder->handle.get(), referent_);
        EXPECT_TRUE(holder->events.empty());
    }
}

// Both dispatcher classes pass events on alike, and ignore an event that names no handle.
TEST_F(DispatchedPtrTest, EveryDispatcherClassPassesEventsOn) {
    // This dispatcher holds none of the pointers. The event still arrives, since the route to the
    // pointer comes from the handle in the event and not from who holds it.
    GAtomPtr dyn(GDynPtrDispatcher::classDescriptor.CreateInstance());
    RecordingPtr pointer(referent_);
    GAtom* dispatchers[] = {pointer.handle().holder(), dyn.get()};
    for (GAtom* dispatcher : dispatchers) {
        SCOPED_TRACE(std::string(dispatcher->classInfo()->className()));
        pointer.calls.clear();
        // The event at the end of the previous round emptied the pointer, so it needs its referent
        // again.
        pointer.assign(referent_);

        GReferentEvent withoutHandle{referent_, nullptr, nullptr};
        dispatcher->onReferentEvent(withoutHandle);
        dispatcher->onReadOnlyReferentEvent(withoutHandle);
        EXPECT_TRUE(pointer.calls.empty());
        EXPECT_EQ(pointer.get(), referent_);

        GReferentEvent event{referent_, nullptr, ringEntry(pointer.handle())};
        // The pointer is in normal mode but its read-only handler runs: the dispatcher method that
        // is called selects the handler, not the mode of the handle.
        dispatcher->onReadOnlyReferentEvent(event);
        ASSERT_EQ(pointer.calls.size(), 1u);
        EXPECT_TRUE(pointer.calls[0].readOnly);
        EXPECT_EQ(pointer.calls[0].referent, referent_);
        EXPECT_EQ(pointer.get(), nullptr);
    }
}

enum class Trigger { change, close, detach, death };

// The walks over the referent's ring reach a subclass's handlers through the dispatcher: the
// first for handles without readOnly, the second for read-only ones.
TEST_F(DispatchedPtrTest, WalksReachTheSubclassHandlers) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        Trigger trigger;
        bool readOnlyHandler;
    };
    const Case cases[] = {
        {"change, mode 3", GMode::normal, Trigger::change, false},
        {"close, ring only", GMode::ringOnly, Trigger::close, false},
        {"death walk, mode 3", GMode::normal, Trigger::detach, false},
        {"death, ring only", GMode::ringOnly, Trigger::death, false},
        {"death, mode 0x12", kJournalMode, Trigger::death, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new atom for each case, because the death cases destroy theirs.
        auto* atom = new TestAtom();
        GAtomPtr keep(atom);
        RecordingPtr pointer(atom, c.mode);
        switch (c.trigger) {
            case Trigger::change:
                propagateChange(atom);
                break;
            case Trigger::close:
                notifyHoldersOnClose(*atom);
                break;
            case Trigger::detach:
                detachHolders(*atom);
                break;
            case Trigger::death:
                // In the death cases the pointer does not count the atom, so dropping this handle
                // releases the last hold and destroys it.
                keep.assign(nullptr);
                break;
        }
        // One call per trigger, even for death: the default handler empties the pointer at the
        // first event.
        ASSERT_EQ(pointer.calls.size(), 1u);
        EXPECT_EQ(pointer.calls[0].readOnly, c.readOnlyHandler);
        // After a death trigger the atom no longer exists, so its address is compared and never
        // dereferenced.
        EXPECT_EQ(pointer.calls[0].referent, atom);
        EXPECT_EQ(pointer.get(), nullptr);
    }
}

TEST(PtrDispatcherClassTest, DescriptorsNameAndMakeTheirClasses) {
    struct Case {
        const GClassInfo* descriptor;
        const char* className;
        const char* tag;
    };
    const Case cases[] = {
        {&GPtrDispatcher::classDescriptor, "GPtrDispatcher", "PDsp"},
        {&GDynPtrDispatcher::classDescriptor, "GDynPtrDispatcher", "DPDsp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const GClassInfo& info = *c.descriptor;
        EXPECT_EQ(info.className(), c.className);
        EXPECT_EQ(info.tag(), c.tag);
        EXPECT_EQ(info.version(), 1);
        EXPECT_EQ(info.base(), &GAtom::classDescriptor);
        EXPECT_FALSE(info.ClassFlagB());
        ASSERT_TRUE(info.isRegistered());
        EXPECT_EQ(info.namespaceNode()->name(), "ORV");
        EXPECT_TRUE(info.IsKindOf(&GAtom::classDescriptor));

        GAtomPtr instance(info.CreateInstance());
        ASSERT_NE(instance.get(), nullptr);
        EXPECT_EQ(instance->classInfo(), &info);
        // A clone made through the base class must report the same descriptor object, not merely
        // an equal name.
        GAtomPtr copy(instance->clone());
        EXPECT_EQ(copy->classInfo(), &info);
    }
    // Both classes derive directly from GAtom, so they are siblings, and a kind test for one does
    // not accept the other.
    EXPECT_FALSE(GDynPtrDispatcher::classDescriptor.IsKindOf(&GPtrDispatcher::classDescriptor));
}

}  // namespace
}  // namespace orv
