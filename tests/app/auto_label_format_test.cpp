#include "app/auto_label_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_mode.h"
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

}  // namespace
}  // namespace orv
