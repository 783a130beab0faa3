#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/auto_label_format.h"
#include "orv/core/archive.h"
#include "orv/core/atom_ptr.h"
#include "orv/graph/atom_closure.h"
#include "orv/graph/closure_archive.h"
#include "orv/graph/swizzle_archive.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_stream.h"

namespace orv {
namespace {

// The reference walks leave a format's items unvisited; forced through every value visit,
// everything a store, a count or a walk shows must be the same.
class ForcedValueVisits {
public:
    explicit ForcedValueVisits(bool forced) { detail::forceValueVisits(forced); }
    ~ForcedValueVisits() { detail::forceValueVisits(false); }
};

std::string randomText(std::mt19937& random) {
    // Short texts stay in the string, long ones (past its inline room) do not.
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 40)(random);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>(std::uniform_int_distribution<int>(32, 126)(random)));
    return text;
}

std::vector<GAtomPtr> randomFormats(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::vector<GAtomPtr> formats;
    for (int i = 0; i < count; ++i) {
        auto* format = new TNAutoLabelFormat;
        formats.emplace_back(format, GMode::normal);
        format->setFirstWord(randomText(random));
        format->setSecondWord(randomText(random));
        const int items = std::uniform_int_distribution<int>(0, 12)(random);
        for (int j = 0; j < items; ++j)
            format->items().append(static_cast<std::uint8_t>(random() % 9), randomText(random));
    }
    return formats;
}

std::vector<GAtom*> rootsOf(const std::vector<GAtomPtr>& formats) {
    std::vector<GAtom*> roots;
    for (const GAtomPtr& format : formats) roots.push_back(format.get());
    return roots;
}

std::string storeOf(const std::vector<GAtomPtr>& formats, const char* mode) {
    GMemorySink sink;
    GStoreStream stream(sink, mode);
    EXPECT_EQ(stream.write(rootsOf(formats)), 0);
    return sink.bytes();
}

// Counts the values a walk hears: a class derived from the closure walk may listen, so it must
// hear every item.
class ListeningClosure : public GClosureArchive {
public:
    using GClosureArchive::GClosureArchive;
    GArchive& visitString(std::string&) override {
        ++strings;
        return *this;
    }
    GArchive& visitUChar(std::uint8_t&) override {
        ++kinds;
        return *this;
    }
    int strings = 0;
    int kinds = 0;
};

TEST(LabelItemWalkTest, StoresAndCountsAreTheSameWithEveryValueVisited) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<GAtomPtr> formats = randomFormats(seed, 300);
        for (const char* mode : {"w", "wb"}) {
            SCOPED_TRACE(mode);
            const std::string direct = storeOf(formats, mode);
            std::string full;
            {
                const ForcedValueVisits forced(true);
                full = storeOf(formats, mode);
            }
            EXPECT_EQ(direct, full);
        }
        for (const GAtomPtr& format : formats) {
            EXPECT_EQ(format->accessCount(), 1) << "only the test's handle";
            EXPECT_EQ(format->readOnlyCount(), 0);
            EXPECT_EQ(format->ring(), &format) << "the ring holds the test's handle alone";
        }
    }
}

TEST(LabelItemWalkTest, OnlyTheFrameworkWalksThemselvesLeaveItemsUnvisited) {
    const std::vector<GAtomPtr> formats = randomFormats(7, 50);
    int items = 0;
    for (const GAtomPtr& format : formats)
        items += static_cast<int>(static_cast<TNAutoLabelFormat&>(*format).items().count());

    GAtomClosure closure;
    GClosureArchive closureWalk(closure);
    GSwizzleArchive swizzleWalk(closure);
    EXPECT_TRUE(closureWalk.ignoresValues());
    EXPECT_TRUE(swizzleWalk.ignoresValues());
    {
        const ForcedValueVisits forced(true);
        EXPECT_FALSE(closureWalk.ignoresValues());
        EXPECT_FALSE(swizzleWalk.ignoresValues());
    }

    ListeningClosure listening;
    EXPECT_FALSE(listening.ignoresValues());
    listening.collect(rootsOf(formats));
    EXPECT_EQ(listening.strings, 2 * 50 + items) << "both words and every item's text";
    EXPECT_EQ(listening.kinds, items);
}

// The record loop prefetches the far member the closure noted: with the items unvisited it is
// the item block itself, when the block lies beyond the atom's prefetched lines; visited, the
// first item that does. Only the block may ever be noted.
TEST(LabelItemWalkTest, TheClosureNotesOnlyTheItemBlock) {
    const std::vector<GAtomPtr> formats = randomFormats(11, 40);
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "every value visited" : "items unvisited");
        const ForcedValueVisits forcing(forced);
        GAtomClosure closure;
        GClosureArchive walk(closure);
        walk.collect(rootsOf(formats));
        ASSERT_EQ(closure.size(), formats.size());
        int noted = 0;
        for (std::uint32_t i = 0; i < closure.size(); ++i) {
            const auto& items = static_cast<const TNAutoLabelFormat&>(*closure.at(i)).items();
            const void* far = closure.farMember(i);
            if (far == nullptr) continue;
            ++noted;
            if (!forced) {
                EXPECT_EQ(far, items.begin()) << "format " << i;
                continue;
            }
            const auto* item = static_cast<const TNLabelItem*>(far);
            EXPECT_TRUE(item >= items.begin() && item < items.end()) << "format " << i;
        }
        EXPECT_GT(noted, 0) << "blocks apart from their formats were noted";
    }
}

}  // namespace
}  // namespace orv
