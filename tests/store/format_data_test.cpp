#include "store/format_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/atom_ptr.h"
#include "store/stream_format.h"
#include "store/type_sequence.h"
#include "tests/support/recording_archive.h"
#include "tests/support/shape_atoms.h"

namespace orv {
namespace {

using testing::elsewhere;
using testing::lowerCase;
using testing::RecordingArchive;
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
        RecordingArchive archive;
        EXPECT_EQ(archive.formatData(), nullptr);
        EXPECT_EQ(archive.classVersion(shapeV1), 1) << "no format data";
        archive.setCurrentAtom(atom.get());
        EXPECT_EQ(archive.classVersion(shapeV1), 1) << "no format data";

        GFormatData& data = archive.ensureFormatData();
        EXPECT_EQ(&archive.ensureFormatData(), &data) << "created once";
        EXPECT_EQ(archive.formatData(), &data);
        data.setStreamFormat(&format);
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

}  // namespace
}  // namespace orv
