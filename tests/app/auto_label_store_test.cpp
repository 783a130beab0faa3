/*
 * Builds a small label-format database, writes it through a store stream and compares the
 * resulting bytes with the expected text and binary forms. addWorkedExample supplies the records,
 * and a memory sink takes the output wherever bytes are compared. The remaining tests look at what
 * surrounds a write: the teardown count, the header of an empty database, and the members' state
 * before and after. A write gives 0 on success and -1 when its file could not be opened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/auto_label_database.h"
#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/database/molecule.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_stream.h"
#include "tests/support/scratch_dir.h"

namespace orv {
namespace {

using namespace std::string_view_literals;

/// The database the compiler builds from the two lines of the worked example.
void addWorkedExample(TNAutoLabelDatabase& database) {
    struct Line {
        const char* first;
        const char* second;
        const char* label;
    };
    for (const Line& line :
         {Line{"LBL1", "A4", "$Lot no.$ 4 Name"}, Line{"LBL2", "A5", "10 Date"}}) {
        // `format` refers into the object that `held` holds, so `held` has to stay alive through
        // the filling and the call to add.
        GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
        auto& format = static_cast<TNAutoLabelFormat&>(*held);
        format.setFirstWord(line.first);
        format.setSecondWord(line.second);
        // Splits the label into items: "10 Date" gives two, one for the number and one for the
        // text "$Date ", while "$Lot no.$ 4 Name" gives three.
        ParseLabelFormat(line.label, format.items());
        database.add(held.get(), GInsertPosition::appendIfAbsent);
    }
}

TEST(AutoLabelStoreTest, TheWorkedExampleAsATextStore) {
    TNAutoLabelDatabase database;
    addWorkedExample(database);
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.write(database), 0);
    EXPECT_EQ(sink.bytes(),
              "BEGIN_DATA  6c![2](!1~!2~)1~\n"
              "[TN]ALF:1::\"LBL1\"\"A4\"3'\\0'\"Lot no. \"'\\a'\"\"'\\0'\"$Name \";\n"
              "[TN]ALF:1::\"LBL2\"\"A5\"2'3'\"\"'\\0'\"$Date \";\n"
              "END_DATA");
}

// The pieces of the literal stay apart because a hex escape takes in all hex digits that follow:
// \x03 joined to END_ORVA would swallow the E. The sv suffix keeps the full length, since the
// zeros among the bytes would end a plain C string.
TEST(AutoLabelStoreTest, TheWorkedExampleAsABinaryStore) {
    TNAutoLabelDatabase database;
    addWorkedExample(database);
    GMemorySink sink;
    GStoreStream stream(sink, "wb");
    EXPECT_EQ(stream.write(database), 0);
    // Little-endian numbers; a string carries its length, then its bytes and a zero.
    // clang-format off
    constexpr std::string_view expected =
        "BEGIN_ORVA"
        "\x0F" "\x06\x00"                                 // format version 6
        "\x1B" "\x02\x00\x00\x00" "\x03\x00\x00\x00"       // members: 2 elements, mode 3
        "\x01\x00\x00\x00" "\x03\x00\x00\x00" " "            // record 1, mode 3, terminator
        "\x02\x00\x00\x00" "\x03\x00\x00\x00" " "            // record 2, mode 3, terminator
        "\x13" "\x01\x00\x00\x00"                         // stamp 1
        "\x1C" "\x00\x00\x00\x00" "\x02\x00\x00\x00"       // index: empty, mode 2
        "\x04" "\x02" "TN" "\x03" "ALF" "\x01\x00" "\x06"     // [TN]ALF:1::
        "\x1F" "\x04\x00\x00\x00" "LBL1\0"
        "\x1F" "\x02\x00\x00\x00" "A4\0"
        "\x13" "\x03\x00\x00\x00"                         // 3 items
        "\x0B" "\x00" "\x1F" "\x08\x00\x00\x00" "Lot no. \0"
        "\x0B" "\x07" "\x1F" "\x00\x00\x00\x00" "\0"
        "\x0B" "\x00" "\x1F" "\x06\x00\x00\x00" "$Name \0"
        "\x07" "END;"
        "\x04" "\x02" "TN" "\x03" "ALF" "\x01\x00" "\x06"
        "\x1F" "\x04\x00\x00\x00" "LBL2\0"
        "\x1F" "\x02\x00\x00\x00" "A5\0"
        "\x13" "\x02\x00\x00\x00"                         // 2 items
        "\x0B" "\x33" "\x1F" "\x00\x00\x00\x00" "\0"
        "\x0B" "\x00" "\x1F" "\x06\x00\x00\x00" "$Date \0"
        "\x07" "END;"
        "\x03" "END_ORVA"sv;
    // clang-format on
    EXPECT_EQ(sink.bytes(), expected);
}

// The compiler's database overrides no report, and once its own destructor has run it is
// torn down as the plain database it then is: its containers take the direct paths.
TEST(AutoLabelStoreTest, TheCompilersDatabaseTearsDownAsAPlainOne) {
    // Read before the inner block opens, so that the database's destructor, run at the closing
    // brace, falls between the two readings. The check asks for growth, not for an exact count.
    const std::uint64_t before = detail::directTeardownCount();
    {
        TNAutoLabelDatabase database;
        addWorkedExample(database);
    }
    EXPECT_GT(detail::directTeardownCount(), before);
}

// Without members the header has no list: "6~1~" stands where two members give "6c![2](!1~!2~)1~".
TEST(AutoLabelStoreTest, AnEmptyDatabaseWritesItsHeaderOnly) {
    TNAutoLabelDatabase database;
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.write(database), 0);
    EXPECT_EQ(sink.bytes(), "BEGIN_DATA  6~1~\nEND_DATA");
}

// What is noted of one member. The pointers are compared as addresses, so an equal state means the
// same object in the same place, not one that looks alike.
struct MemberState {
    GAtom* atom;
    std::int32_t accessCount;
    GAtomPtr* ring;
    bool operator==(const MemberState&) const = default;
};

std::vector<MemberState> memberStates(TNAutoLabelDatabase& database) {
    std::vector<MemberState> states;
    for (GIterator it = database.members().begin(); it.element() != nullptr; it.step())
        states.push_back({it.element(), it.element()->accessCount(), it.element()->ring()});
    return states;
}

TEST(AutoLabelStoreTest, WritingLeavesTheMembersAsTheyWere) {
    TNAutoLabelDatabase database;
    addWorkedExample(database);
    const std::vector<MemberState> before = memberStates(database);
    const std::uint32_t stamp = static_cast<std::uint32_t>(database.rootMolecule()->stamp());
    // Both modes write the same database in turn, and `before` is not taken again, so the binary
    // pass also shows what the text pass left behind.
    for (std::string_view mode : {"w"sv, "wb"sv}) {
        SCOPED_TRACE(mode);
        GMemorySink sink;
        GStoreStream stream(sink, mode);
        ASSERT_EQ(stream.write(database), 0);
        EXPECT_EQ(memberStates(database), before);
        EXPECT_EQ(static_cast<std::uint32_t>(database.rootMolecule()->stamp()), stamp);
    }
}

TEST(AutoLabelStoreTest, AStreamWithoutAFileWritesNothing) {
    testing::ScratchDir dir;
    TNAutoLabelDatabase database;
    addWorkedExample(database);
    // The directory "missing" does not exist, so the file cannot be opened. The empty listing also
    // shows that the directory was not created on the way.
    GStoreStream stream((dir / "missing" / "AutoLabel.dat").string());
    EXPECT_EQ(stream.write(database), -1);
    EXPECT_EQ(dir.listing(), "");
}

}  // namespace
}  // namespace orv
