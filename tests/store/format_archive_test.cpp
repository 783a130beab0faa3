/*
 * Pins down the order in which GArchive breaks arrays, strings, handle arrays and a whole atom
 * into scalar visits. A RecordingArchive logs the visits as text such as "ULong 2" and can answer
 * a count with another one, the way a reader changes the object it visits. The log keeps the value
 * from before the replacement, so a run shows what was offered, and the changed object shows what
 * came back. RewritingArchive adds answers for the mode and for string bytes.
 */
#include "orv/store/format_archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/core/handle_mode.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::RecordingArchive;
using testing::TestAtom;
using Log = std::vector<std::string>;

// A reader that also answers the next mode byte and rewrites every string byte.
class RewritingArchive : public RecordingArchive {
public:
    GArchive& visitUChar(std::uint8_t& value) override {
        // Base first, so that the log holds the old mode and the caller receives the new one.
        RecordingArchive::visitUChar(value);
        // exchange empties nextMode, so one byte is answered and later ones pass unchanged.
        if (nextMode) value = *std::exchange(nextMode, std::nullopt);
        return *this;
    }
    GArchive& visitSChar(std::int8_t& value) override {
        RecordingArchive::visitSChar(value);
        // Lower case letters lie 32 above the capitals: 97 becomes 65. Digits and the 0 terminator
        // are outside the range and pass unchanged.
        if (upperCase && value >= 'a' && value <= 'z') value = static_cast<std::int8_t>(value - 32);
        return *this;
    }

    std::optional<std::uint8_t> nextMode;
    bool upperCase = false;
};

using FormatArchiveTest = testing::AtomTest;

// One array visit of each kind: the count, then every element through the matching scalar
// visit; a changed count resizes the array before its elements are visited.
template <class T>
void checkArrayVisit(GArchive& (GArchive::*visit)(GValueArray<T>&), const std::string& scalar) {
    SCOPED_TRACE(scalar);
    GValueArray<T> array(2);
    array[0] = static_cast<T>(1);
    array[1] = static_cast<T>(0);  // 1 and 0: the only two values every kind, bool too, has

    // The three archives visit the same array in turn, so its count runs 2, 4, 0 and the order of
    // the blocks matters.
    RecordingArchive plain;
    (plain.*visit)(array);
    EXPECT_EQ(plain.log, (Log{"ULong 2", scalar + " 1", scalar + " 0"}));
    EXPECT_EQ(array.count(), 2u);

    RecordingArchive growing;
    // The log still says 2, the count offered; the answer 4 then adds two elements that visit as
    // 0.
    growing.replaceCounts = {4};
    (growing.*visit)(array);
    EXPECT_EQ(growing.log,
              (Log{"ULong 2", scalar + " 1", scalar + " 0", scalar + " 0", scalar + " 0"}));
    EXPECT_EQ(array.count(), 4u);
    EXPECT_EQ(array.capacity(), 4u);

    RecordingArchive shrinking;
    shrinking.replaceCounts = {0};
    (shrinking.*visit)(array);
    EXPECT_EQ(shrinking.log, (Log{"ULong 4"}));
    EXPECT_EQ(array.count(), 0u);
}

TEST_F(FormatArchiveTest, ArraysVisitTheirCountThenEachElement) {
    checkArrayVisit<GLongDouble>(&GArchive::visitLongDoubleArray, "LongDouble");
    checkArrayVisit<double>(&GArchive::visitDoubleArray, "Double");
    checkArrayVisit<float>(&GArchive::visitFloatArray, "Float");
    checkArrayVisit<bool>(&GArchive::visitBoolArray, "Bool");
    checkArrayVisit<std::uint8_t>(&GArchive::visitUCharArray, "UChar");
    checkArrayVisit<std::int8_t>(&GArchive::visitSCharArray, "SChar");
    checkArrayVisit<std::uint16_t>(&GArchive::visitUShortArray, "UShort");
    checkArrayVisit<std::int16_t>(&GArchive::visitShortArray, "Short");
    checkArrayVisit<std::uint32_t>(&GArchive::visitUIntArray, "UInt");
    checkArrayVisit<std::int32_t>(&GArchive::visitIntArray, "Int");
    // Same element types as the UInt and Int arrays above, so only the logged name tells whether
    // the right scalar visit was called.
    checkArrayVisit<std::uint32_t>(&GArchive::visitULongArray, "ULong");
    checkArrayVisit<std::int32_t>(&GArchive::visitLongArray, "Long");
}

TEST_F(FormatArchiveTest, StringsVisitLengthBytesAndTerminator) {
    struct Case {
        std::string text;
        std::vector<std::uint32_t> replaceCounts;
        Log log;
        std::string after;
    };
    // A string's count goes through UInt, where arrays use ULong, and leaves out the terminator,
    // which is visited after the bytes as SChar 0. Bytes are logged signed: 0xC3 is 195, and 195 -
    // 256 = -61. When the count 2 is answered by 4, the string gains two zero bytes, and the
    // terminator makes a third SChar 0.
    const Case cases[] = {
        {"abc", {}, {"UInt 3", "SChar 97", "SChar 98", "SChar 99", "SChar 0"}, "abc"},
        {"", {}, {"UInt 0", "SChar 0"}, ""},
        {std::string("a\0b", 3),
         {},
         {"UInt 3", "SChar 97", "SChar 0", "SChar 98", "SChar 0"},
         std::string("a\0b", 3)},
        {"\xC3\xA9", {}, {"UInt 2", "SChar -61", "SChar -87", "SChar 0"}, "\xC3\xA9"},
        {"ab",
         {4},
         {"UInt 2", "SChar 97", "SChar 98", "SChar 0", "SChar 0", "SChar 0"},
         std::string("ab\0\0", 4)},
        {"abc", {1}, {"UInt 3", "SChar 97", "SChar 0"}, "a"},
        {"abc", {0}, {"UInt 3", "SChar 0"}, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        RecordingArchive archive;
        archive.replaceCounts = c.replaceCounts;
        archive.visitString(text);
        EXPECT_EQ(archive.log, c.log) << "from \"" << c.text << "\"";
        EXPECT_EQ(text, c.after);
    }
}

TEST_F(FormatArchiveTest, StringBytesComeBackFromAReader) {
    std::string text = "ab1";
    RewritingArchive archive;
    archive.upperCase = true;
    archive.visitString(text);
    EXPECT_EQ(text, "AB1");
    EXPECT_EQ(text.size(), 3u) << "the terminator is not written into the string";
}

TEST_F(FormatArchiveTest, HandleArraysVisitModeCountAndEntries) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr b = makeAtom("b");
    GHandleArray array(2, GMode::normal);
    array[0] = a.get();
    array[1] = b.get();

    RecordingArchive plain;
    plain.visitHandleArray(array);
    EXPECT_EQ(plain.log, (Log{"UChar 3", "ULong 2", "Handle 3 a", "Handle 3 b"}));

    RecordingArchive growing;
    growing.replaceCounts = {3};
    growing.visitHandleArray(array);
    EXPECT_EQ(growing.log, (Log{"UChar 3", "ULong 2", "Handle 3 a", "Handle 3 b", "Handle 3 -"}));
    EXPECT_EQ(array.count(), 3u);
    EXPECT_EQ(a->accessCount(), 2) << "the kept reference is still counted once";

    RewritingArchive pinning;
    // The mode is visited before the entries, so the surviving entry already goes out as a pin
    // handle: the log has 3 for the old mode and 17 on the entry. The count offered is 3, left by
    // the growing run.
    pinning.nextMode = GMode::pin;
    pinning.replaceCounts = {1};
    pinning.visitHandleArray(array);
    EXPECT_EQ(pinning.log, (Log{"UChar 3", "ULong 3", "Handle 17 a"}));
    EXPECT_EQ(array.mode(), GMode::pin);
    EXPECT_EQ(array.count(), 1u);
    // The kept entry was carried over into the new mode, so it now counts as a read-only access.
    EXPECT_EQ(a->readOnlyCount(), 1);
    EXPECT_EQ(b->accessCount(), 1) << "the cut entry let go";
}

TEST_F(FormatArchiveTest, CurrentAtomIsKeptForTheWriter) {
    GAtomPtr a = makeAtom("a");
    RecordingArchive archive;
    EXPECT_EQ(archive.currentAtom(), nullptr);
    archive.setCurrentAtom(a.get());
    EXPECT_EQ(archive.currentAtom(), a.get());
    archive.setCurrentAtom(nullptr);
    EXPECT_EQ(archive.currentAtom(), nullptr);
}

TEST_F(FormatArchiveTest, TestAtomVisitsEveryFieldKindInOrder) {
    GAtomPtr m = makeAtom("m");
    GAtomPtr h = makeAtom("h");
    GAtomPtr p = makeAtom("p");
    GAtomPtr l = makeAtom("l");
    GAtomPtr x = makeAtom("x");
    GAtomPtr holder = makeAtom("t");
    auto& t = static_cast<TestAtom&>(*holder);
    t.member.handle = m.get();
    t.member.value = 5;
    // The atom names itself as its holder, which the log shows as "Holder t".
    t.back = &t;
    t.handles.resize(1);
    t.handles[0] = h.get();
    t.text = "hi";
    t.longDoubles = GValueArray<GLongDouble>(1);
    // The fractions used here are exact in binary, so their text in the log stays short whatever
    // the width of the type.
    t.longDoubles[0] = 0.5;
    t.doubles = GValueArray<double>(1);
    t.doubles[0] = 1.5;
    t.floats = GValueArray<float>(1);
    t.floats[0] = 2.5f;
    t.bools = GValueArray<bool>(1);
    t.bools[0] = true;
    t.uchars = GValueArray<std::uint8_t>(1);
    // 250, like 65000 and 4000000000 below, does not fit the signed type of its width, so a visit
    // through the wrong signedness would change the log.
    t.uchars[0] = 250;
    t.schars = GValueArray<std::int8_t>(1);
    t.schars[0] = -2;
    t.ushorts = GValueArray<std::uint16_t>(1);
    t.ushorts[0] = 65000;
    t.shorts = GValueArray<std::int16_t>(1);
    t.shorts[0] = -300;
    t.uints = GValueArray<std::uint32_t>(1);
    t.uints[0] = 4000000000u;
    t.ints = GValueArray<std::int32_t>(1);
    t.ints[0] = -5;
    t.ulongs = GValueArray<std::uint32_t>(1);
    t.ulongs[0] = 6;
    t.longs = GValueArray<std::int32_t>(1);
    t.longs[0] = -7;
    t.pointer = p.get();
    t.link = l.get();
    t.handle = x.get();
    t.longDoubleValue = 8.25;
    t.doubleValue = 9.5;
    t.floatValue = 10.75f;
    t.boolValue = true;
    t.ucharValue = 11;
    t.scharValue = -12;
    t.ushortValue = 13;
    t.shortValue = -14;
    t.uintValue = 15;
    t.intValue = -16;
    t.ulongValue = 17;
    t.longValue = -18;

    RecordingArchive archive;
    t.describeAll(archive);
    // Compared as a whole, so a field visited twice, left out or out of turn fails. The member
    // logs "Struct" and then its own fields, the handle array its mode, count and entry, and a
    // value array "ULong 1" and its element. The link carries 1 where the handles carry 3.
    const Log expected = {
        "Struct",      "Handle 3 m", "Long 5",         "Holder t",        "UChar 3",
        "ULong 1",     "Handle 3 h", "UInt 2",         "SChar 104",       "SChar 105",
        "SChar 0",     "ULong 1",    "LongDouble 0.5", "ULong 1",         "Double 1.5",
        "ULong 1",     "Float 2.5",  "ULong 1",        "Bool 1",          "ULong 1",
        "UChar 250",   "ULong 1",    "SChar -2",       "ULong 1",         "UShort 65000",
        "ULong 1",     "Short -300", "ULong 1",        "UInt 4000000000", "ULong 1",
        "Int -5",      "ULong 1",    "ULong 6",        "ULong 1",         "Long -7",
        "Pointer p",   "Link 1 l",   "Handle 3 x",     "LongDouble 8.25", "Double 9.5",
        "Float 10.75", "Bool 1",     "UChar 11",       "SChar -12",       "UShort 13",
        "Short -14",   "UInt 15",    "Int -16",        "ULong 17",        "Long -18",
    };
    EXPECT_EQ(archive.log, expected);
}

}  // namespace
}  // namespace orv
