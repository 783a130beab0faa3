// An atom keeps its extension and notify lists in a block made on first use: when that block
// cannot be had, the atom is left exactly as it was, without a block, and nothing leaks.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "orv/core/atom.h"
#include "orv/core/atom_extension.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/notify_list.h"
#include "tests/support/allocation_failure.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using Error = AllocationFailureOutcome::Error;

class EmptyExtension : public GAtomExtension {
public:
    std::unique_ptr<GAtomExtension> clone() const override {
        return std::make_unique<EmptyExtension>();
    }
    void describe(GArchive&) override {}
};

struct Lone {
    GAtomPtr pin{new GAtom(), GMode::pin};
    GAtom& atom() { return *pin; }
};

TEST(AtomSideAllocationFailure, AnAtomWithoutRoomForItsBlockStaysWithoutOne) {
    struct Case {
        const char* what;
        void (*make)(GAtom&);
        bool (*made)(const GAtom&);
        bool mayHaveItAfterFailing;  // a failure may come after what is checked was made
    };
    const Case cases[] = {
        {"closed list", [](GAtom& atom) { GNotifyList::ensure(atom.closedList(), 1); },
         [](const GAtom& atom) { return atom.existingClosedList() != nullptr; }, false},
        {"committed list", [](GAtom& atom) { GNotifyList::ensure(atom.committedList(), 1); },
         [](const GAtom& atom) { return atom.existingCommittedList() != nullptr; }, false},
        {"extension",
         [](GAtom& atom) {
             ASSERT_EQ(atom.setExtension(std::make_unique<EmptyExtension>()), nullptr);
         },
         [](const GAtom& atom) { return atom.extension() != nullptr; }, false},
        {"copy with an extension",
         [](GAtom& atom) {
             ASSERT_EQ(atom.setExtension(std::make_unique<EmptyExtension>()), nullptr);
             GAtomPtr copy(atom.clone(), GMode::pin);
             ASSERT_NE(copy->extension(), nullptr);
         },
         [](const GAtom& atom) { return atom.extension() != nullptr; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t steps = testing::sweepAllocationFailures(
            [] { return std::make_unique<Lone>(); },
            [&](std::unique_ptr<Lone>& state) { c.make(state->atom()); },
            [&](std::unique_ptr<Lone>& state, const AllocationFailureOutcome& outcome) {
                if (outcome.error == Error::none) {
                    EXPECT_TRUE(c.made(state->atom()));
                    return;
                }
                EXPECT_EQ(outcome.error, Error::badAlloc);
                if (!c.mayHaveItAfterFailing) {
                    EXPECT_FALSE(c.made(state->atom()));
                }
                // A later try succeeds on the same atom.
                if (!c.made(state->atom())) c.make(state->atom());
                EXPECT_TRUE(c.made(state->atom()));
            });
        EXPECT_GT(steps, 2u) << "the block and its contents are allocations of their own";
    }
}

}  // namespace
}  // namespace orv
