/*
 * Tests how a stream format keeps its version table, finds entries in it and maps a class to one
 * of its registrations. The table is a list of namespaces, each holding a list of class versions,
 * and every lookup here is checked for its answer and for the order it leaves behind. Fixed cases
 * compare the table as text or the mapped descriptor by address. The random test applies the same
 * operations to a format and to a plain list model, then compares the two tables after each step.
 * Because lookups reorder the lists, the model has to search in the same sequence as the format.
 */
#include "orv/store/stream_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "tests/support/move_to_front_model.h"
#include "tests/support/shape_atoms.h"

namespace orv {
namespace {

using testing::CircleAtom;
using testing::elsewhere;
using testing::lowerCase;
using testing::modelFindToFront;
using testing::renamedShape;
using testing::ShapeAtom;
using testing::ShapeTest;
using testing::shapeV1;
using testing::shapeV2;

// The stream format's table as "NS{tag:version ...}", front first.
std::string tableOf(const GStreamFormat& format) {
    std::string text;
    for (const GNamespaceEntry& nameSpace : format.classTable()) {
        if (!text.empty()) text += ' ';
        text += nameSpace.nameSpace + '{';
        // Reset for each namespace, so spaces separate classes but never follow the opening brace.
        // Entries with version 0 are printed too, which keeps a listed zero distinct from an
        // absent class.
        bool first = true;
        for (const GClassVersionEntry& entry : nameSpace.classes) {
            if (!first) text += ' ';
            first = false;
            text += std::string(entry.descriptor->tag()) + ':' + std::to_string(entry.version);
        }
        text += '}';
    }
    return text;
}

TEST_F(ShapeTest, AStreamFormatStartsWithFormatVersionSixAndNoName) {
    // The reference taken next points into the atom that held refers to, so held has to stay in
    // scope while format is used.
    GAtomPtr held(new GStreamFormat);
    auto& format = as<GStreamFormat>(held);
    EXPECT_EQ(format.formatVersion(), 6);
    EXPECT_EQ(format.name(), "");
    EXPECT_TRUE(format.classTable().empty());
    format.setFormatVersion(9);
    format.setName("nine");
    format.setClassVersion(shapeV1, 2);
    // Copied only after all three values have left their defaults, so a clone that dropped one of
    // them would fail below.
    GAtomPtr copy(format.clone());
    EXPECT_EQ(as<GStreamFormat>(copy).formatVersion(), 9);
    EXPECT_EQ(as<GStreamFormat>(copy).name(), "nine");
    EXPECT_EQ(tableOf(as<GStreamFormat>(copy)), "TEST{Shp1:2}");
}

TEST_F(ShapeTest, StreamFormatLookupsGoByNamespaceThenClassAndMoveBothToTheFront) {
    GAtomPtr held(new GStreamFormat);
    auto& format = as<GStreamFormat>(held);
    format.setClassVersion(shapeV1, 2);
    format.setClassVersion(elsewhere, 5);
    format.setClassVersion(lowerCase, 3);
    format.setClassVersion(CircleAtom::classDescriptor, 0);
    EXPECT_EQ(tableOf(format), "TEST{Cir:0 Lc:3 Shp1:2} ELSE{Els:5}")
        << "namespaces are found without regard to case and keep the first spelling";

    struct Case {
        const GClassInfo* asked;
        std::uint16_t version;
        std::string tableAfter;
    };
    // The rows run in order on one format, so each expected table starts from the one before it.
    // For example, asking for shapeV1 after elsewhere brings TEST back in front of ELSE and Shp1
    // in front of Cir and Lc. Inserting or moving a row changes the tables expected after it.
    const Case cases[] = {
        {&elsewhere, 5, "ELSE{Els:5} TEST{Cir:0 Lc:3 Shp1:2}"},
        {&shapeV1, 2, "TEST{Shp1:2 Cir:0 Lc:3} ELSE{Els:5}"},
        // Not listed: its namespace was found and moves, the class list stays.
        {&shapeV2, 0, "TEST{Shp1:2 Cir:0 Lc:3} ELSE{Els:5}"},
        {&renamedShape, 0, "TEST{Shp1:2 Cir:0 Lc:3} ELSE{Els:5}"},
        {&CircleAtom::classDescriptor, 0, "TEST{Cir:0 Shp1:2 Lc:3} ELSE{Els:5}"},
        {&lowerCase, 3, "TEST{Lc:3 Cir:0 Shp1:2} ELSE{Els:5}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked->tag());
        EXPECT_EQ(format.classVersion(*c.asked), c.version);
        EXPECT_EQ(tableOf(format), c.tableAfter);
    }
}

// Each case fills a new format, so no order carries over. In the three-way tie shapeV2 is set last
// and the asked class still wins, so the most recently set entry does not decide a tie.
TEST_F(ShapeTest, MapPicksTheHighestNonZeroVersionAmongTheClassRegistrations) {
    struct Case {
        const char* what;
        std::vector<std::pair<const GClassInfo*, std::uint16_t>> listed;
        const GClassInfo* asked;
        const GClassInfo* mapped;
    };
    const GClassInfo* current = &ShapeAtom::classDescriptor;
    const Case cases[] = {
        {"nothing listed", {}, current, nullptr},
        {"only zero versions", {{current, 0}, {&shapeV1, 0}}, current, nullptr},
        {"itself alone", {{current, 2}}, current, current},
        {"an older registration higher", {{current, 2}, {&shapeV1, 3}}, current, &shapeV1},
        {"an older one when itself is zero", {{current, 0}, {&shapeV2, 1}}, current, &shapeV2},
        {"itself wins a tie", {{current, 3}, {&shapeV1, 3}, {&shapeV2, 3}}, current, current},
        {"the newer wins a tie among others", {{&shapeV1, 3}, {&shapeV2, 3}}, current, &shapeV2},
        {"asked for an older one", {{current, 3}, {&shapeV1, 3}}, &shapeV1, &shapeV1},
        {"another class is not looked at", {{&CircleAtom::classDescriptor, 9}}, current, nullptr},
        {"a bare descriptor has only itself", {{&renamedShape, 1}}, &renamedShape, &renamedShape},
        {"null", {{current, 1}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GAtomPtr held(new GStreamFormat);
        auto& format = as<GStreamFormat>(held);
        for (const auto& [descriptor, version] : c.listed)
            format.setClassVersion(*descriptor, version);
        EXPECT_EQ(format.map(c.asked), c.mapped);
    }
}

struct ModelNamespace {
    std::string name;
    std::list<GClassVersionEntry> classes;
};

bool sameNamespaceName(std::string_view a, std::string_view b) {
    return equalsIgnoringAsciiCase(a, b);
}

// Returns 0 both for an unlisted class and for one listed with 0. The search also changes the
// model: a namespace that is found moves to the front even when the class is then missing from it.
std::uint16_t modelClassVersion(std::list<ModelNamespace>& model, const GClassInfo* d) {
    ModelNamespace* ns = modelFindToFront(model, [d](const ModelNamespace& n) {
        return sameNamespaceName(n.name, d->namespaceName());
    });
    if (ns == nullptr) return 0;
    const GClassVersionEntry* entry = modelFindToFront(
        ns->classes, [d](const GClassVersionEntry& e) { return e.descriptor == d; });
    return entry == nullptr ? 0 : entry->version;
}

// The sizes are asserted before the lists are walked, so the expected iterators cannot run past
// their end. A failed ASSERT returns from this function only, not from the test that called it.
void checkTable(const GStreamFormat& format, const std::list<ModelNamespace>& model) {
    ASSERT_EQ(format.classTable().size(), model.size());
    auto expected = model.begin();
    for (const GNamespaceEntry& nameSpace : format.classTable()) {
        EXPECT_EQ(nameSpace.nameSpace, expected->name);
        ASSERT_EQ(nameSpace.classes.size(), expected->classes.size());
        auto entry = expected->classes.begin();
        for (const GClassVersionEntry& listed : nameSpace.classes) {
            EXPECT_EQ(listed.descriptor, entry->descriptor);
            EXPECT_EQ(listed.version, entry->version);
            ++entry;
        }
        ++expected;
    }
}

TEST_F(ShapeTest, RandomStreamFormatUseMatchesAListModel) {
    const GClassInfo* pool[] = {
        &shapeV1,   &shapeV2,  &ShapeAtom::classDescriptor, &CircleAtom::classDescriptor,
        &lowerCase, &elsewhere};
    const GClassInfo* shapesNewestFirst[] = {&ShapeAtom::classDescriptor, &shapeV2, &shapeV1};
    for (std::uint32_t seed : {3u, 19u, 2024u}) {
        SCOPED_TRACE(seed);
        // The standard fixes the output of mt19937 for a given seed, so a failure under a traced
        // seed can be replayed.
        std::mt19937 random(seed);
        GAtomPtr held(new GStreamFormat);
        auto& format = as<GStreamFormat>(held);
        std::list<ModelNamespace> model;
        for (int step = 0; step < 400; ++step) {
            const GClassInfo* d = pool[random() % std::size(pool)];
            // Only 0 to 3 are drawn, so ties and zero versions come up often, and those are the
            // cases where map has to choose.
            const auto value = static_cast<std::uint16_t>(random() % 4);
            switch (random() % 3) {
                case 0: {
                    format.setClassVersion(*d, value);
                    ModelNamespace* ns = modelFindToFront(model, [d](const ModelNamespace& n) {
                        return sameNamespaceName(n.name, d->namespaceName());
                    });
                    if (ns == nullptr) {
                        // The name is stored as the first descriptor spells it. Later descriptors
                        // that differ only in case find this entry and leave the spelling alone,
                        // and checkTable compares it exactly.
                        model.push_front(ModelNamespace{std::string(d->namespaceName()), {}});
                        ns = &model.front();
                    }
                    GClassVersionEntry* entry = modelFindToFront(
                        ns->classes,
                        [d](const GClassVersionEntry& e) { return e.descriptor == d; });
                    if (entry != nullptr) {
                        // A value of 0 is stored like any other; the entry stays in the list.
                        entry->version = value;
                    } else {
                        ns->classes.push_front(GClassVersionEntry{d, value});
                    }
                    break;
                }
                case 1:
                    ASSERT_EQ(format.classVersion(*d), modelClassVersion(model, d));
                    break;
                default: {
                    // The asked descriptor first, then the others newest first.
                    const GClassInfo* asked =
                        shapesNewestFirst[random() % std::size(shapesNewestFirst)];
                    const GClassInfo* best = asked;
                    // These lookups reorder the model, so their sequence matters as much as their
                    // results. With all three shapes listed and shapeV2 asked, the searches go
                    // shapeV2, ShapeAtom, shapeV1, which leaves shapeV1 in front, then ShapeAtom,
                    // then shapeV2.
                    std::uint16_t bestVersion = modelClassVersion(model, asked);
                    for (const GClassInfo* other : shapesNewestFirst) {
                        // Searching for the asked descriptor a second time would move it to the
                        // front again and spoil the expected order.
                        if (other == asked) continue;
                        const std::uint16_t version = modelClassVersion(model, other);
                        // Strictly greater, so a tie stays with the earlier candidate: the asked
                        // one first, then the newer. With versions 3, 3 and 2 the first 3 is kept.
                        if (version > bestVersion) {
                            best = other;
                            bestVersion = version;
                        }
                    }
                    ASSERT_EQ(format.map(asked), bestVersion == 0 ? nullptr : best);
                    break;
                }
            }
            checkTable(format, model);
        }
    }
}

}  // namespace
}  // namespace orv
