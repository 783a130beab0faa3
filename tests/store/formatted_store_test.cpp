/*
 * Checks which class tags and version numbers a store stream writes when a stream format, type
 * sequences, both or neither have a say. The fixture builds two atoms and one format object; each
 * test makes its own memory sink and stream, applies its settings and looks at the stream's
 * answers or at the bytes in the sink. The roots stay the same throughout, so a difference between
 * two expected stores comes from the settings alone. The last test changes the format object
 * itself, which does not reach the others because SetUp builds a new one each time.
 */
#include "orv/store/store_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/store/format_data.h"
#include "orv/store/memory_sink.h"
#include "orv/store/stream_format.h"
#include "orv/store/type_sequence.h"
#include "tests/support/shape_atoms.h"

namespace orv {
namespace {

using namespace std::string_literals;
using testing::CircleAtom;
using testing::elsewhere;
using testing::ShapeAtom;
using testing::ShapeTest;
using testing::shapeV1;
using testing::shapeV2;

// Roots: a circle (size 5, radius 2), then a shape (size 4). The stream format maps the shape
// class to its first registration at version 7, lists the circle with 0 (so its own 1 is
// written) and asks for format version 9.
class FormattedStoreTest : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        circle = GAtomPtr(new CircleAtom(5, 2));
        shape = GAtomPtr(new ShapeAtom(4));
        formatHandle = GAtomPtr(new GStreamFormat);
        auto& format = as<GStreamFormat>(formatHandle);
        // Three descriptors compete for the shape class with 0, 3 and 7. The tests expect the
        // entry with 7 to win, so a shape is written as Shp1:7 and not as Shp:1.
        format.setClassVersion(ShapeAtom::classDescriptor, 0);
        format.setClassVersion(shapeV2, 3);
        format.setClassVersion(shapeV1, 7);
        format.setClassVersion(CircleAtom::classDescriptor, 0);
        format.setFormatVersion(9);
    }

    void TearDown() override {
        // The handles are emptied before the base class tears down, so the fixture no longer holds
        // an atom by then.
        circle = GAtomPtr();
        shape = GAtomPtr();
        formatHandle = GAtomPtr();
        ShapeTest::TearDown();
    }

    // The pointers are borrowed from the fixture's handles. Their order is the order of the
    // records in the expected stores.
    std::vector<GAtom*> roots() const { return {circle.get(), shape.get()}; }
    // The cast is unchecked and relies on SetUp having put a GStreamFormat in the handle.
    GStreamFormat* streamFormat() const { return static_cast<GStreamFormat*>(formatHandle.get()); }

    GAtomPtr circle, shape, formatHandle;
};

TEST_F(FormattedStoreTest, MapClassFollowsTheStreamFormatAndKeepsWhatItDoesNotMap) {
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.streamFormat(), nullptr);
    EXPECT_EQ(stream.formatVersion(), 6);
    EXPECT_EQ(stream.mapClass(&ShapeAtom::classDescriptor), &ShapeAtom::classDescriptor);
    // Setting null on a stream that never had a format must not create format data as a side
    // effect.
    stream.setStreamFormat(nullptr);
    EXPECT_EQ(stream.formatData(), nullptr) << "no format, no format data";

    stream.setStreamFormat(streamFormat());
    ASSERT_NE(stream.formatData(), nullptr);
    EXPECT_EQ(stream.streamFormat(), streamFormat());
    EXPECT_EQ(stream.formatVersion(), 9);
    EXPECT_EQ(stream.mapClass(&ShapeAtom::classDescriptor), &shapeV1);
    EXPECT_EQ(stream.mapClass(&CircleAtom::classDescriptor), &CircleAtom::classDescriptor);
    EXPECT_EQ(stream.mapClass(&elsewhere), &elsewhere);
    EXPECT_EQ(stream.mapClass(nullptr), nullptr);

    // Taking the format away must undo its effect: the version falls from 9 back to 6, and the
    // shape class maps to itself again.
    stream.setStreamFormat(nullptr);
    EXPECT_EQ(stream.formatVersion(), 6);
    EXPECT_EQ(stream.mapClass(&ShapeAtom::classDescriptor), &ShapeAtom::classDescriptor);
}

TEST_F(FormattedStoreTest, AStoreShowsTheMappedTagsVersionsAndFormatVersionByteForByte) {
    struct Case {
        const char* mode;
        bool withFormat;
        std::string bytes;
    };
    // The s suffix covers the whole run of adjacent literals, so embedded zero bytes count instead
    // of ending the string. Literals are split after escapes such as \x03 before "Cir" because C
    // is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"w", true,
         "BEGIN_DATA  9\n"
         "[TEST]Cir:1-Shp1:7::5 2;\n"
         "[TEST]Shp1:7::4;\n"
         "END_DATA"},
        {"w", false,
         "BEGIN_DATA  6\n"
         "[TEST]Cir:1-Shp:1::5 2;\n"
         "[TEST]Shp:1::4;\n"
         "END_DATA"},
        {"wb", true,
         "BEGIN_ORVA"
         "\x0F\x09\x00"s  // format version 9
         "\x04\x04TEST\x03"
         "Cir\x01\x00"s                                   // [TEST]Cir:1
         "\x05\x04\x00\x04Shp1\x07\x00"s                  // -Shp1:7
         "\x06\x11\x05\x00\x00\x00\x11\x02\x00\x00\x00"s  // :: 5 2
         "\x07"
         "END;"
         "\x04\x04TEST\x04Shp1\x07\x00"s  // [TEST]Shp1:7
         "\x06\x11\x04\x00\x00\x00"s      // :: 4
         "\x07"
         "END;"
         "\x03"
         "END_ORVA"},
        {"wb", false,
         "BEGIN_ORVA"
         "\x0F\x06\x00"s
         "\x04\x04TEST\x03"
         "Cir\x01\x00"s
         "\x05\x04\x00\x03Shp\x01\x00"s
         "\x06\x11\x05\x00\x00\x00\x11\x02\x00\x00\x00"s
         "\x07"
         "END;"
         "\x04\x04TEST\x03Shp\x01\x00"s
         "\x06\x11\x04\x00\x00\x00"s
         "\x07"
         "END;"
         "\x03"
         "END_ORVA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.withFormat ? " with format" : " without"));
        GMemorySink sink;
        GStoreStream stream(sink, c.mode);
        if (c.withFormat) stream.setStreamFormat(streamFormat());
        EXPECT_EQ(stream.write(roots()), 0);
        EXPECT_EQ(sink.bytes(), c.bytes);
        // A finished write must leave no atom marked as current.
        EXPECT_EQ(stream.currentAtom(), nullptr);
    }
}

// The circle's sequence lists its own class with 4 and the shape class with 0; the shape's lists
// the shape class with 2. The stream format decides first, and its 0 for the circle leaves the
// sequence to decide.
TEST_F(FormattedStoreTest, TypeSequencesGiveTheVersionsTheStreamFormatLeavesOpen) {
    struct Case {
        const char* mode;
        bool withFormat;
        std::string bytes;
    };
    // Without a format the shape class shows two versions in one store: 2 in the shape's own
    // record, from its sequence, and 1 in the circle's record, where the 0 falls back to the
    // class's own version. With the format both become Shp1:7, while the circle keeps 4.
    const Case cases[] = {
        {"w", false,
         "BEGIN_DATA  6\n"
         "[TEST]Cir:4-Shp:1::5 2;\n"
         "[TEST]Shp:2::4;\n"
         "END_DATA"},
        {"w", true,
         "BEGIN_DATA  9\n"
         "[TEST]Cir:4-Shp1:7::5 2;\n"
         "[TEST]Shp1:7::4;\n"
         "END_DATA"},
        {"wb", false,
         "BEGIN_ORVA"
         "\x0F\x06\x00"s
         "\x04\x04TEST\x03"
         "Cir\x04\x00"s                                   // [TEST]Cir:4
         "\x05\x04\x00\x03Shp\x01\x00"s                   // -Shp:1
         "\x06\x11\x05\x00\x00\x00\x11\x02\x00\x00\x00"s  // :: 5 2
         "\x07"
         "END;"
         "\x04\x04TEST\x03Shp\x02\x00"s  // [TEST]Shp:2
         "\x06\x11\x04\x00\x00\x00"s
         "\x07"
         "END;"
         "\x03"
         "END_ORVA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.withFormat ? " with format" : " without"));
        GMemorySink sink;
        GStoreStream stream(sink, c.mode);
        // The sequences are set up before a stream format is attached, so attaching one must not
        // discard them: Cir:4 in the second case depends on it.
        GFormatData& data = stream.ensureFormatData();
        GTypeSequence& circles = data.addTypeSequence(circle.get());
        circles.setVersion(CircleAtom::classDescriptor, 4);
        circles.setVersion(ShapeAtom::classDescriptor, 0);
        data.addTypeSequence(shape.get()).setVersion(ShapeAtom::classDescriptor, 2);
        if (c.withFormat) stream.setStreamFormat(streamFormat());
        EXPECT_EQ(stream.write(roots()), 0);
        EXPECT_EQ(sink.bytes(), c.bytes);
    }
}

TEST_F(FormattedStoreTest, TheHeaderIsDescribedAtTheStreamFormatsVersion) {
    std::vector<std::uint16_t> levels;
    GMemorySink sink;
    GStoreStream stream(sink);
    stream.setStreamFormat(streamFormat());
    // The version is changed after the format was attached, so the stream has to ask the format
    // when it writes and not keep the 9 from before.
    streamFormat()->setFormatVersion(4);
    EXPECT_EQ(
        stream.write(roots(), [&](GArchive&, std::uint16_t level) { levels.push_back(level); }), 0);
    EXPECT_EQ(levels, (std::vector<std::uint16_t>{4, 4, 4})) << "swizzle, write and restore";
    // 14 is the length of the whole header line: ten letters and underscore, two spaces, the digit
    // and the line feed.
    EXPECT_EQ(sink.bytes().substr(0, 14), "BEGIN_DATA  4\n");
}

}  // namespace
}  // namespace orv
