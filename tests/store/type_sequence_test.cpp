/*
 * Checks how a type sequence stores a version and a note per class descriptor, which entry answers
 * a lookup, and how lookups reorder the entries. Two tests follow short fixed scripts and compare
 * the order as text. The last one drives the sequence and a plain list model through the same
 * random operations and compares them after each step. Lookups change the order, so the sequence
 * of calls within a test is part of what it expects.
 */
#include "orv/store/type_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <random>
#include <string>

#include "orv/core/atom_ptr.h"
#include "tests/support/move_to_front_model.h"
#include "tests/support/shape_atoms.h"

namespace orv {
namespace {

using testing::CircleAtom;
using testing::elsewhere;
using testing::modelFindToFront;
using testing::renamedShape;
using testing::ShapeAtom;
using testing::ShapeTest;
using testing::shapeV1;
using testing::shapeV2;

// The type sequence's entries as "tag:version/note", front first.
std::string entriesOf(const GTypeSequence& sequence) {
    std::string text;
    for (const GTypeEntry& entry : sequence.entries()) {
        if (!text.empty()) text += ' ';
        text += std::string(entry.descriptor->tag()) + ':' + std::to_string(entry.version) + '/' +
                std::to_string(entry.note);
    }
    return text;
}

TEST_F(ShapeTest, ATypeSequenceAnswersForADescriptorOrItsAlias) {
    // The counted handle keeps the sequence alive for the whole test; the reference taken from it
    // only borrows.
    GAtomPtr held(new GTypeSequence);
    auto& sequence = as<GTypeSequence>(held);
    sequence.setVersion(CircleAtom::classDescriptor, 4);
    sequence.setVersion(renamedShape, 6);
    EXPECT_TRUE(sequence.setNote(renamedShape, 11));
    // The entry set last stands in front, and the note went to it alone: the circle entry keeps
    // its initial note 0.
    EXPECT_EQ(entriesOf(sequence), "RShp:6/11 Cir:4/0");

    struct Case {
        const GClassInfo* asked;
        std::uint16_t version;
        std::int32_t note;
    };
    const Case cases[] = {
        {&CircleAtom::classDescriptor, 4, 0},
        {&renamedShape, 6, 11},
        // The entry's alias is the shape class, so the entry answers for it.
        {&ShapeAtom::classDescriptor, 6, 11},
        // An alias is not followed the other way, nor to the other registrations of a class.
        {&shapeV1, 0, 0},
        {&elsewhere, 0, 0},
    };
    // These lookups may reorder the two entries, but the answers do not depend on the order,
    // because no descriptor asked for here matches both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked->tag());
        EXPECT_EQ(sequence.version(*c.asked), c.version);
        EXPECT_EQ(sequence.note(*c.asked), c.note);
        // Both entries have a nonzero version, so 0 in the table stands for "no entry answers" and
        // find must then give null.
        EXPECT_EQ(sequence.find(*c.asked) != nullptr, c.version != 0);
    }
    EXPECT_FALSE(sequence.setNote(elsewhere, 3)) << "no entry answers, nothing is stored";
    EXPECT_EQ(sequence.entries().size(), 2u);
}

TEST_F(ShapeTest, TypeSequenceLookupsMoveTheEntryFoundToTheFront) {
    GAtomPtr held(new GTypeSequence);
    auto& sequence = as<GTypeSequence>(held);
    // Each of the three versions equals its place in the order of insertion, so the strings below
    // show directly how the entries move.
    sequence.setVersion(shapeV1, 1);
    sequence.setVersion(shapeV2, 2);
    sequence.setVersion(CircleAtom::classDescriptor, 3);
    EXPECT_EQ(entriesOf(sequence), "Cir:3/0 Shp2:2/0 Shp1:1/0") << "new entries go in front";
    EXPECT_EQ(sequence.version(shapeV1), 1);
    EXPECT_EQ(entriesOf(sequence), "Shp1:1/0 Cir:3/0 Shp2:2/0");
    // Asking for a note moves the entry just as asking for a version does: Shp2 goes from last to
    // first, while the other two keep their relative order.
    EXPECT_EQ(sequence.note(shapeV2), 0);
    EXPECT_EQ(entriesOf(sequence), "Shp2:2/0 Shp1:1/0 Cir:3/0");
    EXPECT_EQ(sequence.version(elsewhere), 0);
    EXPECT_EQ(entriesOf(sequence), "Shp2:2/0 Shp1:1/0 Cir:3/0") << "a miss moves nothing";
}

void checkSequence(const GTypeSequence& sequence, const std::list<GTypeEntry>& model) {
    // The sizes must match before the walk, because the loop advances the model's iterator once
    // per entry of the sequence and would otherwise run past the model's end. A mismatch leaves
    // this helper only, not the calling test.
    ASSERT_EQ(sequence.entries().size(), model.size());
    auto expected = model.begin();
    for (const GTypeEntry& entry : sequence.entries()) {
        EXPECT_EQ(entry.descriptor, expected->descriptor);
        EXPECT_EQ(entry.version, expected->version);
        EXPECT_EQ(entry.note, expected->note);
        ++expected;
    }
}

TEST_F(ShapeTest, RandomTypeSequenceUseMatchesAListModel) {
    const GClassInfo* pool[] = {
        &shapeV1,      &shapeV2,  &ShapeAtom::classDescriptor, &CircleAtom::classDescriptor,
        &renamedShape, &elsewhere};
    // Fixed seeds make each run repeat the same operations, so a failure can be reproduced from
    // the seed in the trace.
    for (std::uint32_t seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        GAtomPtr held(new GTypeSequence);
        auto& sequence = as<GTypeSequence>(held);
        std::list<GTypeEntry> model;
        // The lookup rule of the model: an entry answers for its own descriptor and for its
        // descriptor's alias, never the other way round.
        const auto answersFor = [](const GClassInfo* asked) {
            return [asked](const GTypeEntry& e) {
                return e.descriptor == asked || e.descriptor->alias() == asked;
            };
        };
        for (int step = 0; step < 400; ++step) {
            const GClassInfo* d = pool[random() % std::size(pool)];
            // Only the values 0 to 3 occur, so stored zeros turn up often and must behave like any
            // other value, although a missing entry also reads as 0.
            const auto value = static_cast<std::uint16_t>(random() % 4);
            switch (random() % 4) {
                case 0: {
                    sequence.setVersion(*d, value);
                    // Setting a version matches the descriptor itself and ignores aliases. With
                    // only renamedShape stored, setting the shape class therefore adds a second
                    // entry. Both then answer for the shape class, and sequence and model must
                    // agree on which one does.
                    GTypeEntry* own = modelFindToFront(
                        model, [d](const GTypeEntry& e) { return e.descriptor == d; });
                    if (own != nullptr) {
                        own->version = value;
                    } else {
                        model.push_front(GTypeEntry{d, value, 0});
                    }
                    break;
                }
                case 1: {
                    const GTypeEntry* entry = modelFindToFront(model, answersFor(d));
                    ASSERT_EQ(sequence.version(*d), entry == nullptr ? 0 : entry->version);
                    break;
                }
                case 2: {
                    GTypeEntry* entry = modelFindToFront(model, answersFor(d));
                    // On a miss the model stays as it was, and setNote must answer false.
                    if (entry != nullptr) entry->note = value;
                    ASSERT_EQ(sequence.setNote(*d, value), entry != nullptr);
                    break;
                }
                default: {
                    const GTypeEntry* entry = modelFindToFront(model, answersFor(d));
                    ASSERT_EQ(sequence.note(*d), entry == nullptr ? 0 : entry->note);
                    break;
                }
            }
            // Comparing after every step reports a wrong order at the operation that caused it,
            // not many steps later.
            checkSequence(sequence, model);
        }
    }
}

}  // namespace
}  // namespace orv
