#include <gtest/gtest.h>

#include <cstdint>

#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/access.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "tests/support/build_scale.h"

namespace orv {
namespace {

// A tenth as many under the sanitizers.
constexpr auto kElements = static_cast<std::uint32_t>(testing::scaledToBuild(1'000'000));

std::int64_t liveElements = 0;

/// The smallest element there is, counted for the leak check.
class Element : public GAtom {
public:
    Element() noexcept { ++liveElements; }
    ~Element() override { --liveElements; }
};

// Every walk over a big set (filling, iterating, closing, reopening, destroying) recurses no
// deeper than the tree's height, so the default stack is enough.
TEST(ContainerScaleTest, ABigSetLivesAndDiesOnTheDefaultStack) {
    {
        GAtomPtr pin(new GPtrSet(), GMode::pin);
        auto* set = static_cast<GPtrSet*>(pin.get());
        {
            GAtomPtr open(set, GMode::normal);
            for (std::uint32_t i = 0; i < kElements; ++i) {
                GAtomPtr element(new Element(), GMode::normal);
                ASSERT_TRUE(set->insertElement(element.get()).inserted);
            }
            std::uint32_t walked = 0;
            for (GAvlTreeNode* node = set->first(); node != nullptr; node = node->next()) ++walked;
            EXPECT_EQ(walked, kElements);
        }
        EXPECT_TRUE(isClosed(*set));
        EXPECT_TRUE(isClosed(*set->first()->element()));
        {
            GAtomPtr reopen(set, GMode::normal);
            EXPECT_FALSE(isClosed(*set->last()->element()));
            EXPECT_EQ(set->count(), kElements);
        }
        EXPECT_EQ(liveElements, kElements);
    }
    EXPECT_EQ(liveElements, 0);
}

// The list's walks (adoption, closing, reopening, destruction) move one node at a time, so a
// list far longer than the stack is deep lives its whole life on the default stack.
TEST(ContainerScaleTest, ABigListInADatabaseLivesAndDiesOnTheDefaultStack) {
    {
        GDatabase database;
        GPtrList* list = nullptr;
        {
            GAtomPtr hold(new GPtrList(), GMode::normal);
            list = static_cast<GPtrList*>(hold.get());
            for (std::uint32_t i = 0; i < kElements; ++i) {
                GAtomPtr element(new Element(), GMode::normal);
                GListIterator at;
                ASSERT_TRUE(list->insertAt(at, element.get(), GInsertPosition::atEnd));
            }
            database.add(list);
        }
        ASSERT_NE(list->database(), nullptr);
        EXPECT_EQ(list->tail()->database(), list->database());
        EXPECT_EQ(list->head()->element()->database(), list->database());
        database.members().toReadOnly();
        EXPECT_TRUE(isClosed(*list));
        EXPECT_TRUE(isClosed(*list->head()));
        EXPECT_TRUE(isClosed(*list->tail()->element()));
        database.members().toNormal();
        EXPECT_FALSE(isClosed(*list->head()->element()));
        EXPECT_FALSE(isClosed(*list->tail()));
        EXPECT_EQ(list->count(), kElements);
        EXPECT_EQ(liveElements, kElements);
    }
    EXPECT_EQ(liveElements, 0);
}

}  // namespace
}  // namespace orv
