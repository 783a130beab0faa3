/*
 * Checks a label format as an atom: its registration, the order in which it describes its values,
 * its cloning, and when it reports a change to its database. Recording archives and a recording
 * database turn those calls into text or lists that can be compared exactly. The later tests
 * concern the shortcut by which certain walks pass over a format's values;
 * `detail::forceValueVisits` turns it off for the whole process, so it is reset after each use.
 * `formatLife` then runs the same seeded sequence with the shortcut off and on, and both
 * transcripts must match.
 */
#include "app/auto_label_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orv/core/access_mode_archive.h"
#include "orv/core/adopt_archive.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_mode.h"
#include "orv/core/holder_fixup_archive.h"
#include "orv/database/change_tracker.h"
#include "orv/database/database.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "tests/support/recording_archive.h"
#include "tests/support/recording_database.h"

namespace orv {
namespace {

using testing::RecordingArchive;
using testing::RecordingDatabase;

TEST(AutoLabelFormatTest, IsRegisteredUnderTnAsAlf) {
    const GClassNamespace* space = GClassNamespace::find("TN");
    ASSERT_NE(space, nullptr);
    const GClassInfo* found = nullptr;
    // The search goes by class name through the namespace's own chain; the address comparison
    // after it then proves that the entry found is this descriptor and not another of the same
    // name, and stops the test before a null `found` is used.
    for (GClassInfo* info = space->firstClass(); info != nullptr; info = info->nextInNamespace()) {
        if (info->className() == "TNAutoLabelFormat") found = info;
    }
    ASSERT_EQ(found, &TNAutoLabelFormat::classDescriptor);
    EXPECT_EQ(found->tag(), "ALF");
    EXPECT_EQ(found->version(), 1);
    EXPECT_EQ(found->base(), &GAtom::classDescriptor);
    EXPECT_EQ(found->alias(), nullptr);
    EXPECT_FALSE(found->ClassFlagA());
    EXPECT_FALSE(found->ClassFlagB());
    EXPECT_TRUE(found->IsKindOf(&GAtom::classDescriptor));
    ASSERT_NE(found->RegistrationList(), nullptr);
    EXPECT_EQ(found->RegistrationList()->newest(), found);
    EXPECT_NE(found->RegistrationList(), GAtom::classDescriptor.RegistrationList());

    GAtomPtr handle(found->CreateInstance(), GMode::normal);
    const auto* format = dynamic_cast<const TNAutoLabelFormat*>(handle.get());
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->classInfo(), found);
    EXPECT_EQ(format->firstWord(), "");
    EXPECT_EQ(format->secondWord(), "");
    EXPECT_EQ(format->items().capacity(), 0u);
}

TEST(AutoLabelFormatTest, EmptyFormatDescribesTwoEmptyStringsAndNoItems) {
    GAtomPtr handle(new TNAutoLabelFormat, GMode::normal);
    RecordingArchive archive;
    handle->describeAll(archive);
    // Each string is described as its length, its characters and a closing zero, so an empty one
    // still gives two entries. The items follow as a structure that begins with their count.
    EXPECT_EQ(archive.joined(), "UInt 0\nSChar 0\nUInt 0\nSChar 0\nStruct\nULong 0");
}

TEST(AutoLabelFormatTest, DescribesWordsThenItemsInOrder) {
    auto* format = new TNAutoLabelFormat;
    GAtomPtr handle(format, GMode::normal);
    format->setFirstWord("A");
    format->setSecondWord("bc");
    format->items().append(7, "");
    format->items().append(0, "x ");

    RecordingArchive archive;
    format->describeAll(archive);
    // The word `A` becomes length 1, 65 and the closing zero, which the length does not count. The
    // item with kind 7 and empty text becomes its own `Struct`, then 7, 0 and 0; the `Struct` with
    // 2 before it belongs to the item list.
    EXPECT_EQ(archive.joined(),
              "UInt 1\nSChar 65\nSChar 0\n"
              "UInt 2\nSChar 98\nSChar 99\nSChar 0\n"
              "Struct\nULong 2\n"
              "Struct\nUChar 7\nUInt 0\nSChar 0\n"
              "Struct\nUChar 0\nUInt 2\nSChar 120\nSChar 32\nSChar 0");
}

TEST(AutoLabelFormatTest, CloneCopiesWordsAndExactlyTheItemsInUse) {
    RecordingDatabase database;
    auto* format = new TNAutoLabelFormat;
    GAtomPtr handle(format, GMode::normal);
    format->setDatabase(&database);
    format->setFirstWord("LOT");
    format->setSecondWord("BOX");
    for (int i = 0; i < 5; ++i) format->items().append(static_cast<std::uint8_t>(i), "t");
    ASSERT_EQ(format->items().capacity(), 8u);

    GAtomPtr copyHandle(format->clone(), GMode::normal);
    auto* copy = dynamic_cast<TNAutoLabelFormat*>(copyHandle.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->firstWord(), "LOT");
    EXPECT_EQ(copy->secondWord(), "BOX");
    EXPECT_EQ(copy->items().capacity(), 5u);
    ASSERT_EQ(copy->items().count(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(copy->items()[i], format->items()[i]);
    EXPECT_EQ(copy->database(), nullptr);
    EXPECT_EQ(copy->accessCount(), 1) << "only the new handle's access";

    // The copy's items report to the copy, not to the original.
    EXPECT_EQ(copy->items().owner(), copy);
    copy->items().append(9, "new");
    EXPECT_EQ(format->items().count(), 5u);
}

TEST(AutoLabelFormatTest, ChangesAreReportedOnlyWhenAValueChanges) {
    RecordingDatabase database;
    auto* format = new TNAutoLabelFormat;
    GAtomPtr handle(format, GMode::normal);
    format->setDatabase(&database);
    format->setFirstWord("A");
    format->items().append(0, "$x ");
    format->items().reserve(2);
    database.entries.clear();

    struct Step {
        const char* name;
        void (*apply)(TNAutoLabelFormat&);
        bool reported;
    };
    // The steps act on one format in turn, so their order matters. It starts with one item, the
    // append makes two, and 9 then lies above that count and 1 below it. The second word was never
    // set, so setting it to empty changes nothing.
    const Step steps[] = {
        {"same first word", [](TNAutoLabelFormat& f) { f.setFirstWord("A"); }, false},
        {"new first word", [](TNAutoLabelFormat& f) { f.setFirstWord("B"); }, true},
        {"same second word", [](TNAutoLabelFormat& f) { f.setSecondWord(""); }, false},
        {"new second word", [](TNAutoLabelFormat& f) { f.setSecondWord("C"); }, true},
        {"append", [](TNAutoLabelFormat& f) { f.items().append(7, ""); }, true},
        {"reserve above the count", [](TNAutoLabelFormat& f) { f.items().reserve(9); }, false},
        {"reserve below the count", [](TNAutoLabelFormat& f) { f.items().reserve(1); }, true},
        {"discard the items",
         [](TNAutoLabelFormat& f) { f.items().reserve(3, TNReserveMode::discardItems); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        database.entries.clear();
        step.apply(*format);
        const std::vector<GAtom*> expected =
            step.reported ? std::vector<GAtom*>{format} : std::vector<GAtom*>{};
        EXPECT_EQ(database.atoms(RecordingDatabase::Report::changed), expected);
    }
}

/// A close walk that hears every value it passes.
class ListeningClose final : public GAccessModeArchive {
public:
    ListeningClose() noexcept : GAccessModeArchive(true, GVisitMode::structural) {}
    GArchive& visitString(std::string& value) override {
        heard.push_back(value);
        return *this;
    }
    std::vector<std::string> heard;
};

TEST(AutoLabelFormatTest, OnlyTheKernelsOwnWalksPassOverItsValues) {
    GAtomPtr handle(new TNAutoLabelFormat, GMode::normal);
    auto& format = static_cast<TNAutoLabelFormat&>(*handle);
    format.setFirstWord("A");
    format.items().append(0, "$x ");
    RecordingDatabase database;
    GAdoptArchive adopt(database);
    GHolderFixupArchive fixup;
    for (GArchive* walk : {static_cast<GArchive*>(&adopt), static_cast<GArchive*>(&fixup),
                           static_cast<GArchive*>(&GAccessModeArchive::closeArchive()),
                           static_cast<GArchive*>(&GAccessModeArchive::reopenArchive())}) {
        EXPECT_TRUE(walk->ignoresValues());
        // The switch acts on archives that already exist, and has to be off again before the next
        // walk, whose first expectation relies on the shortcut.
        detail::forceValueVisits(true);
        EXPECT_FALSE(walk->ignoresValues());
        detail::forceValueVisits(false);
    }
    ListeningClose listening;
    // This is a close walk too, but a subclass may override a visit, so it must not count as a
    // walk that ignores values. `describeAll` then brings it the first word, the unset second word
    // as an empty string, and the item's text; the item's kind is no string and is not heard.
    EXPECT_FALSE(listening.ignoresValues());
    format.describeAll(listening);
    EXPECT_EQ(listening.heard, (std::vector<std::string>{"A", "", "$x "}));
    // Being of kind `kernelWalk` does not suffice either: this archive records values and must get
    // them.
    RecordingArchive recording(GArchiveKind::kernelWalk, GVisitMode::structural);
    EXPECT_FALSE(recording.ignoresValues());
}

/// Everything a random life of formats in a database shows: each format's counts, flags, words
/// and items, the order the tracker lists them in, and the store written at the end, read back
/// and written again.
std::string formatLife(std::uint32_t seed) {
    // The engine gives the same numbers for the same seed, so two calls take the same steps as
    // long as the formats behave alike. Some draws depend on state, such as `accessCount()`, so
    // one early difference can shift the steps after it and show in the transcript.
    std::mt19937 random(seed);
    std::string out;
    // The three vectors run in parallel: one index names a format, its pin and its handle. The
    // transcript names formats by index or by words, since addresses can differ between runs.
    std::vector<TNAutoLabelFormat*> formats;
    // Pins keep each format alive without opening it, so that letting go of its handle
    // closes it rather than killing it.
    std::vector<GAtomPtr> pins;
    std::vector<GAtomPtr> handles;
    GDatabase database;
    const auto note = [&] {
        for (const TNAutoLabelFormat* format : formats) {
            out += format->firstWord() + "/" + format->secondWord() + " " +
                   std::to_string(format->accessCount()) + "/" +
                   std::to_string(format->readOnlyCount()) + " flags " +
                   std::to_string(format->flags()) + ":";
            for (std::uint32_t i = 0; i < format->items().count(); ++i)
                out += " " + std::to_string(format->items()[i].kind) + format->items()[i].text;
            out += "\n";
        }
        if (GChangeTracker* tracker = database.tracker()) {
            out += "tracked:";
            for (GAtom* atom = tracker->firstChanged(); atom != nullptr;
                 atom = tracker->nextChanged(*atom)) {
                // The set's nodes take their shape from addresses: only formats are named.
                std::size_t at = 0;
                while (at < formats.size() && formats[at] != atom) ++at;
                if (at < formats.size()) out += " " + std::to_string(at);
            }
            out += "\n";
        }
    };
    for (int step = 0; step < 60; ++step) {
        // 0 creates a format, as does the first step whatever it draws. 2 and 3 change a format
        // only while its access count is above zero; otherwise they fall through to the last
        // branch and commit the tracker, as 5 does.
        const std::uint32_t pick = random() % 6;
        if (pick == 0 || formats.empty()) {
            auto* format = new TNAutoLabelFormat;
            pins.emplace_back(format, GMode::pin);
            handles.emplace_back(format, random() % 3 == 0 ? GMode::readOnly : GMode::normal);
            formats.push_back(format);
            format->setFirstWord("F" + std::to_string(formats.size()));
            if (random() % 2 == 0) database.add(format, GInsertPosition::atEnd);
            continue;
        }
        const std::size_t at = random() % formats.size();
        TNAutoLabelFormat& format = *formats[at];
        if (pick == 1) {
            // Closes it unless the database holds it too; taking it again reopens it.
            handles[at].assign(nullptr);
            handles[at].assign(&format);
        } else if (pick == 2 && format.accessCount() > 0) {
            format.items().append(static_cast<std::uint8_t>(random() % 8),
                                  std::string(1 + random() % 3, 'a'));
        } else if (pick == 3 && format.accessCount() > 0) {
            format.setSecondWord(std::to_string(random() % 5));
        } else if (pick == 4) {
            database.add(&format, GInsertPosition::appendIfAbsent);
        } else if (GChangeTracker* tracker = database.tracker()) {
            tracker->commit();
        }
        note();
    }
    GMemorySink sink;
    GStoreStream(sink, "w").write(database);
    GDatabase copy;
    GStoreReader(sink.bytes()).read(copy);
    GMemorySink again;
    GStoreStream(again, "w").write(copy);
    // The two stores are not compared with each other here; both join the transcript, so a
    // difference between two runs shows whether it arose in the first write or in the reading
    // back.
    out += sink.bytes() + again.bytes();
    // Handles go first, while the pins still keep the formats alive, so letting go closes formats
    // instead of destroying them. The raw pointers are dropped before the pins, after which a
    // format lives on only if the database holds it.
    handles.clear();
    formats.clear();
    pins.clear();
    return out;
}

TEST(AutoLabelFormatTest, ARandomLifeInADatabaseIsTheSameWithItsValuesPassedOver) {
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        // The switch is off again before the comparison, so a failing `ASSERT_EQ`, which leaves
        // the test at once, does not carry it into other tests.
        detail::forceValueVisits(true);
        const std::string full = formatLife(seed);
        detail::forceValueVisits(false);
        ASSERT_EQ(formatLife(seed), full) << "seed " << seed;
    }
}

}  // namespace
}  // namespace orv
