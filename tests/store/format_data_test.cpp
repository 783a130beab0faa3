/*
 * Tests how GFormatData answers two questions about an atom and a class: which version to use and
 * which note is kept. A version comes from the stream format, then from the atom's type sequence,
 * then from the class itself, and a 0 on the way counts as no answer. Notes live in the entries of
 * a type sequence and have no such fallback. GArchive's hooks reach the same data through the
 * current or a given atom. Reference counts are checked along the way, since the format data holds
 * its stream format and the atoms that key its sequences.
 */
#include "orv/store/format_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/atom_ptr.h"
#include "orv/store/stream_format.h"
#include "orv/store/type_sequence.h"
#include "tests/support/recording_archive.h"
#include "tests/support/shape_atoms.h"

namespace orv {
namespace {

using testing::CircleAtom;
using testing::elsewhere;
using testing::lowerCase;
using testing::RecordingArchive;
using testing::renamedShape;
using testing::ShapeAtom;
using testing::ShapeTest;
using testing::shapeV1;
using testing::shapeV2;

TEST_F(ShapeTest, TheThreeClassesRegisterUnderTheFrameworkNamespace) {
    struct Case {
        const GClassInfo* descriptor;
        std::string_view className;
        std::string_view tag;
    };
    const Case cases[] = {
        {&GTypeSequence::classDescriptor, "GTypeSequence", "GTypeSeq"},
        {&GStreamFormat::classDescriptor, "GStreamFormat", "GStrFormat"},
        {&GFormatData::classDescriptor, "GFormatData", "GFormData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const GClassInfo& info = *c.descriptor;
        EXPECT_TRUE(info.isRegistered());
        EXPECT_EQ(info.namespaceName(), "ORV");
        EXPECT_EQ(info.className(), c.className);
        EXPECT_EQ(info.tag(), c.tag);
        EXPECT_EQ(info.base(), &GAtom::classDescriptor);
        EXPECT_EQ(info.version(), 1);
        EXPECT_EQ(info.alias(), nullptr);
        EXPECT_FALSE(info.ClassFlagA());
        EXPECT_TRUE(info.ClassFlagB());

        GAtomPtr instance(info.CreateInstance());
        ASSERT_NE(instance.get(), nullptr);
        // classInfo has to name the exact descriptor, also on the clone; a class that inherited
        // the answer of its base would fail here.
        EXPECT_EQ(instance->classInfo(), &info);
        GAtomPtr copy(instance->clone());
        EXPECT_EQ(copy->classInfo(), &info);
        // Nothing beyond the atom part is described, to any archive.
        RecordingArchive archive;
        instance->describeAll(archive);
        EXPECT_TRUE(archive.log.empty()) << archive.joined();
    }
}

TEST_F(ShapeTest, FormatDataVersionsComeFromTheStreamFormatThenTheClass) {
    GAtomPtr atom = makeAtom("a");
    GAtomPtr heldData(new GFormatData);
    auto& data = as<GFormatData>(heldData);
    EXPECT_EQ(data.streamFormat(), nullptr);
    EXPECT_EQ(data.version(atom.get(), lowerCase), 2) << "without a stream format, the class's own";

    GAtomPtr heldFormat(new GStreamFormat);
    auto& format = as<GStreamFormat>(heldFormat);
    format.setClassVersion(shapeV1, 7);
    format.setClassVersion(lowerCase, 0);
    data.setStreamFormat(&format);
    EXPECT_EQ(data.streamFormat(), &format);
    // One access from heldFormat and one from the format data, which holds the stream format
    // rather than borrowing it.
    EXPECT_EQ(format.accessCount(), 2);

    struct Case {
        const GClassInfo* asked;
        std::uint16_t version;
    };
    const Case cases[] = {
        {&shapeV1, 7},
        {&lowerCase, 2},  // listed with 0: falls through to the class
        {&elsewhere, 4},  // namespace not listed
        {&shapeV2, 1},    // namespace listed, class not
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data.version(atom.get(), *c.asked), c.version) << c.asked->tag();
        // With no type sequence entered yet, the atom cannot change the answer, so null gives the
        // same version.
        EXPECT_EQ(data.version(nullptr, *c.asked), c.version) << c.asked->tag();
    }

    GAtomPtr copy(data.clone());
    EXPECT_EQ(as<GFormatData>(copy).streamFormat(), &format) << "a copy shares the format";
    copy = GAtomPtr();
    data.setStreamFormat(nullptr);
    EXPECT_EQ(format.accessCount(), 1) << "the format data lets go of its stream format";
}

TEST_F(ShapeTest, TheArchiveAsksTheFormatDataOnlyForTheCurrentAtom) {
    GAtomPtr atom = makeAtom("a");
    GAtomPtr heldFormat(new GStreamFormat);
    auto& format = as<GStreamFormat>(heldFormat);
    format.setClassVersion(shapeV1, 7);
    {
        // The inner block ends both archives before the last check, so that the count of format
        // shows whether their format data was released.
        RecordingArchive archive;
        EXPECT_EQ(archive.formatData(), nullptr);
        EXPECT_EQ(archive.classVersion(shapeV1), 1) << "no format data";
        archive.setCurrentAtom(atom.get());
        EXPECT_EQ(archive.classVersion(shapeV1), 1) << "no format data";

        GFormatData& data = archive.ensureFormatData();
        EXPECT_EQ(&archive.ensureFormatData(), &data) << "created once";
        EXPECT_EQ(archive.formatData(), &data);
        data.setStreamFormat(&format);
        // The 7 needs both parts: format data that lists the class, and a current atom to ask
        // about. Lacking either, the hook answers with the class's own version 1.
        EXPECT_EQ(archive.classVersion(shapeV1), 7);
        archive.setCurrentAtom(nullptr);
        EXPECT_EQ(archive.classVersion(shapeV1), 1) << "no current atom";

        RecordingArchive sharing;
        sharing.setFormatData(&data);
        sharing.setCurrentAtom(atom.get());
        EXPECT_EQ(sharing.classVersion(shapeV1), 7);
        EXPECT_EQ(data.accessCount(), 2);
        EXPECT_TRUE(archive.log.empty() && sharing.log.empty()) << "the hooks visit nothing";
    }
    EXPECT_EQ(format.accessCount(), 1) << "the archives' format data died with them";
}

// a: shapeV1 5, shapeV2 0, lowerCase 8, renamedShape 6 (answering for the shape class too).
// The stream format lists shapeV1 with 7 and lowerCase with 0; b has no sequence.
TEST_F(ShapeTest, VersionsFallThroughStreamFormatThenTypeSequenceThenClass) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr b = makeAtom("b");
    GAtomPtr heldData(new GFormatData);
    auto& data = as<GFormatData>(heldData);
    GTypeSequence& sequence = data.addTypeSequence(a.get());
    EXPECT_EQ(&data.addTypeSequence(a.get()), &sequence) << "one sequence per atom";
    sequence.setVersion(shapeV1, 5);
    // Kept as an entry, yet passed over on lookup: the case below expects the class's own 1.
    sequence.setVersion(shapeV2, 0);
    sequence.setVersion(lowerCase, 8);
    sequence.setVersion(renamedShape, 6);
    EXPECT_EQ(data.typeSequence(a.get()), &sequence);
    EXPECT_EQ(data.typeSequence(b.get()), nullptr);
    EXPECT_EQ(data.typeSequences().count(), 1u);

    GAtomPtr heldFormat(new GStreamFormat);
    auto& format = as<GStreamFormat>(heldFormat);
    format.setClassVersion(shapeV1, 7);
    format.setClassVersion(lowerCase, 0);

    struct Case {
        const char* what;
        bool withFormat;
        GAtom* atom;
        const GClassInfo* asked;
        std::uint16_t version;
    };
    // lowerCase shows the whole chain: the format lists 0 and is passed over, the sequence of a
    // has 8 and answers, and without an atom or a sequence the class's own 2 remains. shapeV1
    // shows the order of the first two: 5 from the sequence until a format listing 7 is set.
    const Case cases[] = {
        {"sequence", false, a.get(), &shapeV1, 5},
        {"format before sequence", true, a.get(), &shapeV1, 7},
        {"format lists 0: sequence", true, a.get(), &lowerCase, 8},
        {"sequence has 0: class", true, a.get(), &shapeV2, 1},
        {"sequence entry by alias", true, a.get(), &ShapeAtom::classDescriptor, 6},
        {"no entry: class", true, a.get(), &elsewhere, 4},
        {"no sequence: class", false, b.get(), &lowerCase, 2},
        {"no sequence: format", true, b.get(), &shapeV1, 7},
        {"no atom: format", true, nullptr, &shapeV1, 7},
        {"no atom: class", true, nullptr, &lowerCase, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data.setStreamFormat(c.withFormat ? &format : nullptr);
        EXPECT_EQ(data.version(c.atom, *c.asked), c.version);
    }
}

TEST_F(ShapeTest, NotesGoIntoTheEntryThatAnswersAndAnEmptySequenceTakesNone) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr heldData(new GFormatData);
    auto& data = as<GFormatData>(heldData);
    EXPECT_EQ(data.getNote(a.get(), shapeV1), 0) << "no sequence";

    // setNote creates the sequence but no entry, so the 9 is dropped and reading gives 0. A
    // version has to be set for the class first.
    data.setNote(a.get(), shapeV1, 9);
    ASSERT_NE(data.typeSequence(a.get()), nullptr) << "the note entered a sequence";
    EXPECT_TRUE(data.typeSequence(a.get())->entries().empty()) << "which had no entry to hold it";
    EXPECT_EQ(data.getNote(a.get(), shapeV1), 0);

    data.typeSequence(a.get())->setVersion(renamedShape, 2);
    // The renamedShape entry answers for the shape class too, so asking under either descriptor
    // reaches one note. shapeV1 gets no answer from it.
    data.setNote(a.get(), ShapeAtom::classDescriptor, 9);
    EXPECT_EQ(data.getNote(a.get(), renamedShape), 9) << "stored through the alias";
    EXPECT_EQ(data.getNote(a.get(), ShapeAtom::classDescriptor), 9);
    EXPECT_EQ(data.getNote(a.get(), shapeV1), 0);
    EXPECT_EQ(data.getNote(nullptr, renamedShape), 0);
    // A null atom is ignored here and reads as 0 above, while addTypeSequence, which has no
    // sequence to return for it, throws.
    data.setNote(nullptr, renamedShape, 4);
    EXPECT_EQ(data.typeSequences().count(), 1u) << "no atom, no sequence";
    EXPECT_THROW(data.addTypeSequence(nullptr), std::invalid_argument);

    GAtomPtr copy(data.clone());
    // The same address, so the clone copies the map but not the sequences in it: a version set
    // through one is seen by the other.
    EXPECT_EQ(as<GFormatData>(copy).typeSequence(a.get()), data.typeSequence(a.get()))
        << "a copy knows the same sequences";
    EXPECT_EQ(a->accessCount(), 3) << "the handle and both maps hold the atom";
}

TEST_F(ShapeTest, ClosingFormatDataLetsItsFormatAndSequencesCloseAndReopeningUndoesIt) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr heldFormat(new GStreamFormat);
    GAtomPtr heldData(new GFormatData);
    auto& data = as<GFormatData>(heldData);
    EXPECT_EQ(data.typeSequences().owner(), &data) << "set though the map is not described";
    data.setStreamFormat(&as<GStreamFormat>(heldFormat));
    data.addTypeSequence(a.get());
    GAtom* map = data.typeSequences().linkedContainer();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->readOnlyCount(), 0);

    // The change reaches what the format data holds, so its stream format and the container of its
    // map each gain one read-only access.
    heldData.toReadOnly();
    EXPECT_EQ(heldFormat->readOnlyCount(), 1);
    EXPECT_EQ(map->readOnlyCount(), 1);
    heldData.toNormal();
    EXPECT_EQ(heldFormat->readOnlyCount(), 0);
    EXPECT_EQ(map->readOnlyCount(), 0);
    // Still heldFormat plus the format data, so the round trip neither lost nor added a holder.
    EXPECT_EQ(heldFormat->accessCount(), 2);
}

// Format data as a model sees it: per atom, per class, a version and a note. No descriptor of
// the pool names another as alias, so the order of entries never decides a lookup.
struct ModelEntry {
    // Zero stands for unset in both fields, as in the type sequence: a version of 0 falls through
    // and an absent note reads as 0.
    std::uint16_t version = 0;
    std::int32_t note = 0;
};
using FormatModel = std::map<const GAtom*, std::map<const GClassInfo*, ModelEntry>>;

// Compares in both directions: equal counts, then each atom met on the walk is in the model, then
// each model entry against its sequence. Versions and notes are read from the entries directly, so
// a wrong lookup cannot hide them. A failed ASSERT leaves only this function, and the calling loop
// goes on.
void checkFormatData(GFormatData& data, const FormatModel& model) {
    ASSERT_EQ(data.typeSequences().count(), model.size());
    std::uint32_t keys = 0;
    for (GIterator it = data.typeSequences().begin(); it.node() != nullptr; it.step()) {
        ASSERT_TRUE(model.contains(GPtrMap::keyAt(it)));
        ++keys;
    }
    EXPECT_EQ(keys, model.size());
    for (const auto& [atom, classes] : model) {
        GTypeSequence* sequence = data.typeSequence(atom);
        ASSERT_NE(sequence, nullptr);
        // Equal sizes plus a find for each entry leave no room for a missing class, as long as no
        // class is entered twice.
        ASSERT_EQ(sequence->entries().size(), classes.size());
        for (const GTypeEntry& entry : sequence->entries()) {
            const auto found = classes.find(entry.descriptor);
            ASSERT_NE(found, classes.end());
            EXPECT_EQ(entry.version, found->second.version);
            EXPECT_EQ(entry.note, found->second.note);
        }
    }
}

TEST_F(ShapeTest, RandomFormatDataUseMatchesAMapModel) {
    const GClassInfo* pool[] = {&shapeV1, &shapeV2, &CircleAtom::classDescriptor, &lowerCase,
                                &elsewhere};
    for (std::uint32_t seed : {5u, 11u, 77u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        GAtomPtr atoms[] = {makeAtom("a"), makeAtom("b"), makeAtom("c")};
        GAtomPtr heldData(new GFormatData);
        auto& data = as<GFormatData>(heldData);
        GAtomPtr heldFormat(new GStreamFormat);
        auto& format = as<GStreamFormat>(heldFormat);
        data.setStreamFormat(&format);
        FormatModel model;
        std::map<const GClassInfo*, std::uint16_t> listed;
        for (int step = 0; step < 300; ++step) {
            GAtom* atom = atoms[random() % std::size(atoms)].get();
            const GClassInfo* d = pool[random() % std::size(pool)];
            // Draws 0, 1 or 2, so that about a third of the versions are 0 and exercise the
            // fall-through.
            const auto value = static_cast<std::uint16_t>(random() % 3);
            switch (random() % 5) {
                case 0:
                    // Touches the version alone; a note already kept in the entry has to survive,
                    // which the model states by assigning one field.
                    data.addTypeSequence(atom).setVersion(*d, value);
                    model[atom][d].version = value;
                    break;
                case 1: {
                    data.setNote(atom, *d, value);
                    // operator[] may add an empty class map, mirroring setNote, which enters a
                    // sequence even where no entry can hold the note.
                    auto& classes = model[atom];
                    if (classes.contains(d)) classes[d].note = value;
                    break;
                }
                case 2: {
                    // find and at, not operator[]: reading a note must not enter a sequence, and
                    // the count check after the step would notice one.
                    const auto sequence = model.find(atom);
                    const bool has = sequence != model.end() && sequence->second.contains(d);
                    ASSERT_EQ(data.getNote(atom, *d), has ? sequence->second.at(d).note : 0);
                    break;
                }
                case 3:
                    format.setClassVersion(*d, value);
                    listed[d] = value;
                    break;
                default: {
                    // Built from the weakest source up, so the last one to assign wins: class,
                    // then sequence, then format, with 0 skipped. With 2 in the sequence and 1 in
                    // the format the answer is 1.
                    std::uint16_t expected = d->version();
                    const auto sequence = model.find(atom);
                    if (sequence != model.end() && sequence->second.contains(d) &&
                        sequence->second.at(d).version != 0)
                        expected = sequence->second.at(d).version;
                    if (listed.contains(d) && listed[d] != 0) expected = listed[d];
                    ASSERT_EQ(data.version(atom, *d), expected);
                    break;
                }
            }
            checkFormatData(data, model);
        }
    }
}

TEST_F(ShapeTest, SetClassNoteNeedsAnAtomAndCreatesTheFormatData) {
    GAtomPtr current = makeAtom("current");
    GAtomPtr given = makeAtom("given");
    struct Case {
        const char* what;
        bool withCurrent;
        bool withGiven;
        GAtom* sequenceFor;
    };
    const Case cases[] = {
        {"neither", false, false, nullptr},
        {"current atom", true, false, current.get()},
        {"given atom", false, true, given.get()},
        {"the given atom before the current", true, true, given.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingArchive archive;
        archive.setCurrentAtom(c.withCurrent ? current.get() : nullptr);
        GAtom* atom = c.withGiven ? given.get() : nullptr;
        EXPECT_EQ(&archive.setClassNote(3, shapeV1, atom), &archive);
        EXPECT_EQ(archive.classNote(shapeV1, atom), 0) << "an empty sequence holds no note";
        // With neither atom there is nowhere to put a note, so the archive does not even create
        // its format data; the remaining checks need it and are skipped.
        if (c.sequenceFor == nullptr) {
            EXPECT_EQ(archive.formatData(), nullptr);
            continue;
        }
        ASSERT_NE(archive.formatData(), nullptr);
        EXPECT_EQ(archive.formatData()->typeSequences().count(), 1u);
        // The given atom wins over the current one, and the count of 1 shows that the other got no
        // sequence.
        EXPECT_NE(archive.formatData()->typeSequence(c.sequenceFor), nullptr);
        EXPECT_TRUE(archive.log.empty());
    }
}

TEST_F(ShapeTest, ClassNotesGoToTheGivenAtomElseTheCurrentOne) {
    GAtomPtr current = makeAtom("current");
    GAtomPtr given = makeAtom("given");
    struct Case {
        const char* what;
        bool withCurrent;
        bool withGiven;
        std::int32_t currentNote;
        std::int32_t givenNote;
    };
    const Case cases[] = {
        {"neither", false, false, 0, 0},
        {"current atom", true, false, 5, 0},
        {"given atom", false, true, 0, 5},
        {"both", true, true, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingArchive archive;
        GFormatData& data = archive.ensureFormatData();
        // Both atoms need an entry for shapeV1 first, or the note would be dropped as in the test
        // above and each case would read 0.
        data.addTypeSequence(current.get()).setVersion(shapeV1, 1);
        data.addTypeSequence(given.get()).setVersion(shapeV1, 1);
        archive.setCurrentAtom(c.withCurrent ? current.get() : nullptr);
        GAtom* atom = c.withGiven ? given.get() : nullptr;
        archive.setClassNote(5, shapeV1, atom);
        EXPECT_EQ(data.getNote(current.get(), shapeV1), c.currentNote);
        EXPECT_EQ(data.getNote(given.get(), shapeV1), c.givenNote);
        // Reading picks its atom the way writing does, so 5 comes back unless there is no atom at
        // all.
        EXPECT_EQ(archive.classNote(shapeV1, atom), c.withCurrent || c.withGiven ? 5 : 0);
    }
    EXPECT_EQ(current->accessCount(), 1) << "the archives' format data let go of the atoms";
}

}  // namespace
}  // namespace orv
