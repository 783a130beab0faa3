/*
 * Checks the store reader and the store scanner with stores that are either written by a stream
 * from graphs built in code or spelled out by hand as text and bytes. The main path runs from a
 * filled database through writeStore to a reader and a second database, whose own store must match
 * the first byte for byte. Two tables of cases drive the parameterised suites, one for round trips
 * and one for refused stores, where the target must also keep the member it had. Several tests
 * compare live counts of graph atoms, so cycles have to be broken before those counts are taken.
 */
#include "orv/store/store_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/auto_label_compiler.h"
#include "app/auto_label_database.h"
#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/map_member.h"
#include "orv/containers/keyed/ptr_map_node.h"
#include "orv/containers/list/list_member.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/class_info.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/graph/closure_archive.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_scanner.h"
#include "orv/store/store_stream.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/build_scale.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/label_formats.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/shape_atoms.h"

namespace orv::testing {

/// A class at version 2 that reads its version-1 records too: version 1 had no `extra`.
class VersionedAtom : public GAtom {
public:
    static GClassDescriptor<VersionedAtom> classDescriptor;

    // One body serves each kind of archive, so the order of the visits is the order of the fields
    // in a record: size first, then extra. The version stays in the atom, so a later walk by an
    // archive that is not a reader goes by what the last read found.
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        // Other walks (adoption, fix-ups) ask too; only the reading is of interest here.
        if (dynamic_cast<GStoreReader*>(&archive) != nullptr)
            seenVersion = archive.classVersion(classDescriptor);
        archive.visitLong(size);
        // A version-1 record such as "5;" ends after size. Visiting extra there would ask for a
        // field the record does not have, so the visit is skipped and extra keeps its initial
        // value.
        if (seenVersion >= 2) archive.visitLong(extra);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new VersionedAtom(*this); }

    std::int32_t size = 0;
    // The -1 appears in no test store, so finding it after a read shows that the field was left
    // alone.
    std::int32_t extra = -1;
    // Stays 0 until a store reader has described the atom.
    std::uint16_t seenVersion = 0;
};

/// An atom holding a list and a map, the containers the graph atoms lack.
class ContainerAtom : public GAtom {
public:
    static GClassDescriptor<ContainerAtom> classDescriptor;

    // The visit order also numbers the containers in error messages: the list is container 1 and
    // the map container 2. The hand-written store of the "map repeating a key" case relies on it,
    // with "~" for the empty list before the map's "m!!".
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitStruct(list);
        archive.visitStruct(map);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    GListMember list;
    GMapMember map;
};

// Being constinit, the descriptor is ready before the registration objects further down run their
// constructors. "Cont" is the tag that hand-written stores use in "[TEST]Cont:1".
constinit GClassDescriptor<ContainerAtom> ContainerAtom::classDescriptor{
    "TEST", "ContainerAtom", "Cont", &GAtom::classDescriptor, 1};

// The last argument is the class version. With 2 registered here, records marked "Ver:1" and
// "Ver:2" can both be read, while a record with a version above the registered one is refused, as
// the "newer class version" case shows for another class.
constinit GClassDescriptor<VersionedAtom> VersionedAtom::classDescriptor{
    "TEST", "VersionedAtom", "Ver", &GAtom::classDescriptor, 2};

namespace {

// Registration happens while the program's static objects are built, before a test runs. Without
// it the reader would meet the tag "Ver" in a store and report an unknown class.
const GClassRegistration registerVersioned(VersionedAtom::classDescriptor);
const GClassRegistration registerContainer(ContainerAtom::classDescriptor);

using namespace std::string_view_literals;

// Gives the bytes of the database's store, in binary or text form. The check is EXPECT and not
// ASSERT because ASSERT needs a function that returns void, so after a failed write the caller
// still gets whatever reached the sink. The sink is declared before the stream and so outlives it.
std::string writeStore(GDatabase& database, bool binary) {
    GMemorySink sink;
    GStoreStream stream(sink, binary ? "wb" : "w");
    EXPECT_EQ(stream.write(database), 0);
    return sink.bytes();
}

// One graph to send through the round trips. The name becomes part of the test's name with
// everything but letters and digits dropped, so names must still differ after that.
struct RoundTripCase {
    const char* name;
    // Runs on a new database each time, and twice in the test that covers both formats, so it must
    // create its atoms itself and keep no state between calls.
    std::function<void(GDatabase&)> build;
};

// Fills one atom with a value for each field type, mostly at the edges of the type's range, so
// that a value cut short, rounded or given the wrong sign changes the bytes written the second
// time.
void buildEveryTokenKind(GDatabase& database) {
    GAtomPtr held(new TestAtom(), GMode::normal);
    auto& atom = static_cast<TestAtom&>(*held);
    // Holds the characters that a text string cannot carry as they stand: a bare quote would close
    // the string, a bare line end is an error, and a backslash starts an escape.
    atom.text = "quote\" back\\ tab\t line\n ?";
    atom.doubles.resize(3);
    // 0.1 has no exact binary form, so the text store must write enough digits to find the same
    // double again.
    atom.doubles[0] = 0.1;
    atom.doubles[1] = -12345.678;
    // Far beyond the range of a float, so it comes back right only if it is handled as a double
    // the whole way.
    atom.doubles[2] = 1e300;
    atom.floats.resize(3);
    atom.floats[0] = 0.05F;
    atom.floats[1] = 9999.5F;
    atom.floats[2] = -3.0F;
    atom.bools.resize(2);
    atom.bools[1] = true;
    atom.uchars.resize(2);
    // From here on the arrays hold the extremes of their types: 255, -128, 65535, -32768 and
    // 4294967295. Reading one with the wrong sign or width gives another number or a range error.
    atom.uchars[0] = 255;
    atom.schars.resize(1);
    atom.schars[0] = -128;
    atom.ushorts.resize(1);
    atom.ushorts[0] = 65535;
    atom.shorts.resize(1);
    atom.shorts[0] = -32768;
    atom.uints.resize(1);
    atom.uints[0] = 4294967295U;
    atom.ints.resize(2);
    // Spelled as a subtraction because 2147483648 does not fit a 32-bit int, so writing
    // -2147483648 would negate a literal of a wider type.
    atom.ints[0] = -2147483647 - 1;
    // An empty array between filled ones checks that a count of 0 is stored and that the fields
    // after it still line up.
    atom.ulongs.resize(0);
    atom.longs.resize(1);
    atom.longs[0] = 7;
    atom.doubleValue = 10000.5;
    atom.longDoubleValue = 2.5;
    atom.floatValue = 0.0001F;
    atom.boolValue = true;
    // The single quote also delimits a character in the text store, as in 'x', which makes it the
    // value most likely to end its own token too early.
    atom.ucharValue = '\'';
    atom.scharValue = -1;
    atom.ushortValue = 1;
    atom.shortValue = -2;
    atom.uintValue = 3;
    atom.intValue = -4;
    atom.ulongValue = 5;
    atom.longValue = -6;
    GAtomPtr other(new TestAtom(), GMode::normal);
    // The second atom is reached through two handles but must become a single record, with both
    // references giving the same record number.
    atom.handle = other.get();
    atom.member.handle = other.get();
    atom.member.value = 9;
    atom.handles.resize(2);
    // The atom refers to itself, so the reader has to resolve a number that belongs to the very
    // record it is filling. Entry 0 is left as resize made it.
    atom.handles[1] = held.get();
    // Just the first atom becomes a member. The other one gets into the store because the member
    // refers to it.
    database.add(held.get());
}

// The stamp is the number that follows the members in the header. The hand-written stores here use
// 1, so 42 shows that the stored number is carried over.
void buildEveryReferenceKindStamped(GDatabase& database) {
    buildEveryReferenceKind(database);
    database.rootMolecule()->setStamp(42);
}

const RoundTripCase kRoundTrips[] = {
    {"empty", [](GDatabase&) {}},
    {"worked example",
     [](GDatabase& database) {
         addLabelFormat(database, "LBL1", "A4", "$Lot no.$ 4 Name");
         addLabelFormat(database, "LBL2", "A5", "10 Date");
     }},
    {"every token kind", buildEveryTokenKind},
    {"every reference kind with cycles", buildEveryReferenceKindStamped},
    {"a list",
     [](GDatabase& database) {
         GAtomPtr holder(new ContainerAtom());
         GAtomPtr x(new ShapeAtom(1));
         GAtomPtr y(new ShapeAtom(2));
         auto& atom = static_cast<ContainerAtom&>(*holder);
         GListIterator at;
         atom.list.insertAt(at, x.get(), GInsertPosition::atEnd);
         atom.list.insertAt(at, y.get(), GInsertPosition::atEnd);
         // The same element goes in a second time. A list keeps repeats and the order given, so x,
         // y, x must come back, whereas a set in the error table is refused for a repeated
         // element.
         atom.list.insertAt(at, x.get(), GInsertPosition::atEnd);
         database.add(holder.get());
     }},
    {"shapes of two classes",
     [](GDatabase& database) {
         GAtomPtr shape(new ShapeAtom(3));
         // A circle's class has a base class, so its record holds a chain of class entries.
         // Writing it beside a plain shape puts records with different chains into one store.
         GAtomPtr circle(new CircleAtom(4, 5));
         database.add(shape.get());
         database.add(circle.get());
     }},
};

// Adds a leak check for graph atoms to the base fixture. The databases are locals of the test body
// and are gone by the time TearDown runs, so an atom still counted there is held by a cycle or by
// a reference that was not given back.
class StoreReaderRoundTripTest : public AtomTest,
                                 public ::testing::WithParamInterface<RoundTripCase> {
protected:
    void TearDown() override {
        EXPECT_EQ(GraphAtom::liveCount(), graphsAtStart_) << "graph atoms leaked";
        AtomTest::TearDown();
    }

    // Set when the fixture is constructed. The test framework makes a new fixture for each test,
    // so the count is taken before that test creates its atoms.
    std::int64_t graphsAtStart_ = GraphAtom::liveCount();
};

// Compares bytes and not graphs: a lost field, a changed order, a different record number or
// another handle mode shown by the format each alters the second store.
TEST_P(StoreReaderRoundTripTest, ReadingAndWritingAgainGivesTheSameBytes) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        GDatabase original;
        GetParam().build(original);
        const std::string store = writeStore(original, binary);
        // Has to come after the store is taken, because the references it breaks are part of what
        // was written. Without it, atoms that hold each other would outlive the database and fail
        // the count in TearDown.
        breakGraphCycles(original);

        GDatabase loaded;
        GStoreReader reader(store);
        // Asked before read is called, so the constructor must already have recognised the start
        // marker.
        EXPECT_EQ(reader.format(), binary ? GStoreFormat::binary : GStoreFormat::text);
        reader.read(loaded);
        EXPECT_EQ(writeStore(loaded, binary), store);
        breakGraphCycles(loaded);
    }
}

// Sends one graph from text to binary and back to text. The opposite trip need not give equal
// bytes: text does not show the ring bit of a handle, so a binary store taken through text may
// return with the mode its field was declared with.
TEST_P(StoreReaderRoundTripTest, TextThroughBinaryGivesTheOriginalText) {
    GDatabase original;
    GetParam().build(original);
    const std::string text = writeStore(original, false);
    breakGraphCycles(original);

    GDatabase viaText;
    GStoreReader(text).read(viaText);
    const std::string binary = writeStore(viaText, true);
    breakGraphCycles(viaText);
    GDatabase viaBinary;
    GStoreReader(binary).read(viaBinary);
    EXPECT_EQ(writeStore(viaBinary, false), text);
    breakGraphCycles(viaBinary);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreReaderRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) {
                             // The test framework accepts only letters, digits and underscores in
                             // these names, so "every token kind" becomes "everytokenkind". The
                             // cast to unsigned char matters because isalnum is undefined for
                             // negative char values.
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// A map orders its pairs by the addresses of their keys, which differ from load to load: its
// pairs come back, their order in a store written again may not.
TEST(StoreReaderTest, AMapReadsBackItsPairs) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        GDatabase original;
        {
            // The handles in this block end before the store is written. From then on the database
            // keeps the holder, and the holder's map keeps both shapes.
            GAtomPtr holder(new ContainerAtom());
            GAtomPtr x(new ShapeAtom(1));
            GAtomPtr y(new ShapeAtom(2));
            auto& atom = static_cast<ContainerAtom&>(*holder);
            atom.map.insertElement(x.get(), y.get());
            atom.map.insertElement(y.get(), x.get());
            original.add(holder.get());
        }
        GDatabase loaded;
        GStoreReader(writeStore(original, binary)).read(loaded);
        auto* atom = static_cast<ContainerAtom*>(loaded.members().begin().element());
        ASSERT_NE(atom, nullptr);
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
        for (GIterator it = atom->map.begin(); it.node() != nullptr; it.step()) {
            auto* node = static_cast<GPtrMapNode*>(it.node());
            pairs.emplace_back(static_cast<ShapeAtom*>(node->recordKey())->size,
                               static_cast<ShapeAtom*>(node->pairElement())->size);
        }
        // Sorting by size removes the dependence on addresses: whether the map yields (2,1) or
        // (1,2) first, the list compared is (1,2), (2,1).
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(pairs, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {2, 1}}));
    }
}

TEST(StoreReaderTest, ReadsTheStoredMembersInOrderAndReplacesThePreviousOnes) {
    GDatabase original;
    addLabelFormat(original, "B", "2", "1 x");
    addLabelFormat(original, "A", "1", "2 y");
    const std::string store = writeStore(original, false);

    TNAutoLabelDatabase target;
    // A member that is there before the read. If read appended to the members instead of replacing
    // them, "OLD" would turn up among the words.
    addLabelFormat(target, "OLD", "0", "3 z");
    GStoreReader(store).read(target);
    std::vector<std::string> words;
    for (GIterator it = target.members().begin(); it.element() != nullptr; it.step())
        words.push_back(static_cast<TNAutoLabelFormat*>(it.element())->firstWord());
    // B was added before A, so this order can come only from the stored sequence and not from
    // sorting by name.
    EXPECT_EQ(words, (std::vector<std::string>{"B", "A"}));
    // Being listed as a member is not enough: each atom must also name the target as its database,
    // which shows that the read adopted it.
    for (GIterator it = target.members().begin(); it.element() != nullptr; it.step())
        EXPECT_EQ(GDatabase::of(*it.element()), &target);
}

// b is the only member and holds a through a handle of `mode`, which does not count; only a
// handle outside the database keeps a alive, and a store cannot hold that. Once read, nothing
// keeps a alive. A ring-linked handle hears of its death and empties; any other kind would be
// left pointing at a dead atom, so such a store is refused. The text store does not show the
// ring bit: there the handle keeps the one its field was declared with (ring-linked here).
TEST(StoreReaderTest, AnUncountedReferenceToARecordNothingKeepsAliveIsEmptiedOrRefused) {
    // One handle mode, and whether a binary store that uses it must be refused. A text store of
    // the same graph is read in each case.
    struct Case {
        std::uint8_t mode;
        bool refused;
    };
    // Three modes in two formats make six reads. The two binary stores with plain and
    // notifyOnRelease are refused, and the other four are read with the handle emptied.
    for (const Case c : {Case{GMode::ringOnly, false}, Case{GMode::plain, true},
                         Case{GMode::notifyOnRelease, true}}) {
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << ", binary " << binary);
            const std::int64_t liveBefore = GraphAtom::liveCount();
            std::string store;
            {
                GDatabase original;
                GAtomPtr a(new GraphAtom("a"));
                GAtomPtr b(new GraphAtom("b"));
                auto& holder = static_cast<GraphAtom&>(*b);
                holder.handle.setMode(c.mode);
                holder.handle.assign(a.get());
                // As the only member, b becomes record 1 and a, reached through its handle, record
                // 2. The expected message names them by those numbers.
                original.add(b.get());
                store = writeStore(original, binary);
                // Locals die in reverse order, so a goes before the database that still holds b. A
                // handle that is not ring-linked would then point at a dead atom when b is
                // destroyed, so it is emptied first.
                holder.handle.assign(nullptr);
            }
            GDatabase target;
            if (c.refused && binary) {
                try {
                    GStoreReader(store).read(target);
                    // ADD_FAILURE lets the loops go on to the remaining modes, while FAIL would
                    // leave the test here.
                    ADD_FAILURE() << "the store was read";
                } catch (const GStoreError& error) {
                    EXPECT_NE(
                        std::string(error.what())
                            .find("record 1 holds record 2 through a reference that neither "
                                  "counts nor is ring-linked, and nothing counted keeps record 2 "
                                  "alive"),
                        std::string::npos)
                        << error.what();
                }
                EXPECT_EQ(target.members().count(), 0u);
            } else {
                GStoreReader(store).read(target);
                ASSERT_EQ(target.members().count(), 1u);
                auto& b = static_cast<GraphAtom&>(*target.members().begin().element());
                EXPECT_EQ(b.name, "b");
                EXPECT_EQ(b.handle.get(), nullptr) << "a died and its ring emptied the handle";
            }
            // The target is still in scope at the count below, so its member has to be let go
            // first or b would look like a leak.
            target.members().clear();
            EXPECT_EQ(GraphAtom::liveCount(), liveBefore);
        }
    }
}

TEST(StoreReaderTest, TheCompilersStoreOfTheShippedExampleRoundTrips) {
    ScratchDir dir;
    std::ostringstream diagnostics;
    ASSERT_EQ(CompileAutoLabel(ORV_EXAMPLE_INPUT, (dir / "AutoLabel.dat").string(), diagnostics),
              0);
    const std::string written = dir.read("AutoLabel.dat");
    TNAutoLabelDatabase database;
    // The path is wrapped in GStoreFile because a plain string given to the reader is taken as the
    // bytes of a store and not as a file name.
    GStoreReader(GStoreFile{(dir / "AutoLabel.dat").string()}).read(database);
    EXPECT_FALSE(database.isEmpty());
    {
        // The inner block destroys the stream before the file is read back, so nothing it might
        // still buffer or hold open can affect the comparison.
        GStoreStream stream((dir / "again.dat").string());
        ASSERT_EQ(stream.write(database), 0);
    }
    EXPECT_EQ(dir.read("again.dat"), written);
}

TEST(StoreReaderTest, ReadsFromASinkFromItsPosition) {
    GDatabase original;
    addLabelFormat(original, "LBL1", "A4", "$Lot no.$ 4 Name");
    GMemorySink sink;
    GStoreStream stream(sink, "wb");
    ASSERT_EQ(stream.write(original), 0);
    // Writing has moved the sink's position on, and the reader starts wherever the sink stands.
    // Without going back to 0 it would not find the start marker.
    ASSERT_EQ(sink.seek(0, SeekOrigin::begin), 0);
    GDatabase loaded;
    GStoreReader reader(sink);
    EXPECT_EQ(reader.format(), GStoreFormat::binary);
    reader.read(loaded);
    EXPECT_EQ(writeStore(loaded, true), sink.bytes());
}

TEST(StoreReaderTest, AMissingFileIsAStoreError) {
    ScratchDir dir;
    // The constructor alone must throw, since read is not called here.
    EXPECT_THROW(GStoreReader(GStoreFile{(dir / "none.dat").string()}), GStoreError);
}

TEST(StoreReaderTest, ManyLabelFormatsRoundTripInBothFormats) {
    constexpr auto kFormats = static_cast<int>(testing::scaledToBuild(100'000));
    GDatabase original;
    for (int i = 0; i < kFormats; ++i) {
        // Each format gets its own first word, LBL0, LBL1 and so on, so that two swapped or
        // mixed-up records change the bytes.
        const std::string first = "LBL" + std::to_string(i);
        addLabelFormat(original, first.c_str(), "A4", "$Lot no.$ 4 Name");
    }
    for (const bool binary : {false, true}) {
        const std::string store = writeStore(original, binary);
        GDatabase loaded;
        GStoreReader(store).read(loaded);
        EXPECT_EQ(writeStore(loaded, binary), store);
    }
}

TEST(StoreReaderTest, ACommentedTextStoreIsRead) {
    GDatabase original;
    addLabelFormat(original, "LBL1", "A4", "$Lot no.$ 4 Name");
    GMemorySink sink;
    GStoreStream stream(sink);
    stream.commentNumbers = true;
    stream.commentClassNames = true;
    ASSERT_EQ(stream.write(original), 0);
    GDatabase loaded;
    GStoreReader(sink.bytes()).read(loaded);
    GMemorySink again;
    GStoreStream second(again);
    // The second writer needs the same two settings as the first, because the comments are part of
    // the bytes compared. The reader has to pass over them, and the writer makes them anew from
    // the loaded atoms.
    second.commentNumbers = true;
    second.commentClassNames = true;
    ASSERT_EQ(second.write(loaded), 0);
    EXPECT_EQ(again.bytes(), sink.bytes());
}

TEST(StoreReaderTest, AFileWithCarriageReturnsIsRead) {
    // Carriage returns stand at both line ends, after the header and after the record, so neither
    // the header's end nor the gap between a record and the end marker may trip over them.
    const std::string store = "BEGIN_DATA  6c![1](!1~)1~\r\n[TEST]Shp:1:: 12;\r\nEND_DATA";
    GDatabase loaded;
    GStoreReader(store).read(loaded);
    ASSERT_EQ(loaded.members().count(), 1u);
    EXPECT_EQ(static_cast<ShapeAtom*>(loaded.members().begin().element())->size, 12);
}

// ---- versions ----

TEST(StoreReaderVersionTest, AClassReadsTheVersionItsRecordWasWrittenWith) {
    struct Case {
        const char* store;
        std::uint16_t version;
        std::int32_t size;
        std::int32_t extra;
    };
    // The first record holds 5 alone, so size is 5 and extra stays -1. The second holds 5 and 6
    // and fills both. The number after the tag is the one change that tells the reader how many
    // fields to expect.
    const Case cases[] = {
        {"BEGIN_DATA  6c![1](!1~)1~\n[TEST]Ver:1:: 5;\nEND_DATA", 1, 5, -1},
        {"BEGIN_DATA  6c![1](!1~)1~\n[TEST]Ver:2:: 5 6;\nEND_DATA", 2, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        GDatabase loaded;
        GStoreReader(c.store).read(loaded);
        auto* atom = static_cast<VersionedAtom*>(loaded.members().begin().element());
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(atom->seenVersion, c.version);
        EXPECT_EQ(atom->size, c.size);
        EXPECT_EQ(atom->extra, c.extra);
    }
}

// ---- errors ----

struct ErrorCase {
    // Reduced to letters and digits for the test's name, like the names of the round trips.
    const char* name;
    std::string store;
    // Part of the message, not the whole of it, so that the text around it can change.
    const char* fragment;
    // Counted in bytes from 0 at the start marker. In the "trailing garbage" case the header line
    // takes 17 bytes and the end marker 8, so the first byte too many is at 25.
    std::uint64_t offset;
};

// Puts a valid binary start of 13 bytes before the body: the marker, tag 15 and the version 6, low
// byte first. Body byte n is therefore at offset 13 + n. The length is passed explicitly because
// the last byte is zero, which a plain C string would lose. Bodies with zero bytes need the sv
// suffix for the same reason.
std::string binaryStore(std::string_view body) {
    return std::string("BEGIN_ORVA\x0f\x06\x00", 13) + std::string(body);
}

// In the text stores the header "BEGIN_DATA  6~1~" and its line end take 17 bytes, so the first
// record starts at 17. With one member, "c![1](!1~)1~", it starts at 26. A count is compared with
// the bytes that remain, so 4000000000 is refused at the container itself without reading items.
// Some binary literals are split after a hex escape because the E of "END" is a hex digit too and
// would otherwise be read as part of the escape.
const ErrorCase kErrors[] = {
    {"empty input", "", "expected \"BEGIN_DATA\" or \"BEGIN_ORVA\"", 0},
    {"neither marker", "BEGIN_XXXX", "expected \"BEGIN_DATA\" or \"BEGIN_ORVA\"", 0},
    {"truncated in a collection", "BEGIN_DATA  6c![2](!1~", "count 2 needs at least 6 bytes", 13},
    {"truncated record", "BEGIN_DATA  6~1~\n[TEST]Shp:1:: 5", "expected a field", 32},
    {"no end marker", "BEGIN_DATA  6~1~\n[TEST]Shp:1:: 5;\n", "expected a class tag", 34},
    {"unknown class", "BEGIN_DATA  6~1~\n[NOPE]X:1::;\nEND_DATA",
     "unknown class [NOPE]X: no class of the namespace \"NOPE\" is registered; a class registers "
     "only when the file defining it is linked in: link a static library holding it whole",
     17},
    {"unknown tag in a known namespace", "BEGIN_DATA  6~1~\n[TEST]Nope:1::;\nEND_DATA",
     "unknown class [TEST]Nope: the namespace \"TEST\" has no class tagged \"Nope\"", 17},
    {"newer class version", "BEGIN_DATA  6~1~\n[TEST]Shp:2:: 5;\nEND_DATA",
     "version 2 is newer than the registered version 1", 17},
    {"record number beyond the last", "BEGIN_DATA  6c![1](!2~)1~\n[TEST]Shp:1:: 5;\nEND_DATA",
     "store number 2 is beyond the last record (1)", 19},
    {"record no member reaches",
     "BEGIN_DATA  6c![1](!1~)1~\n[TEST]Shp:1:: 5;\n[TEST]Shp:1:: 6;\nEND_DATA",
     "record 2 is reached from no stored member", 43},
    {"negative count", "BEGIN_DATA  6c![-1](!1~)1~\n[TEST]Shp:1:: 5;\nEND_DATA",
     "out of range 0 to 4294967295", 16},
    {"absurd count", "BEGIN_DATA  6c![4000000000](", "count 4000000000 needs at least", 13},
    {"wrong field type", "BEGIN_DATA  6~1~\n[TEST]Shp:1::\"x\";\nEND_DATA",
     "expected a long, found string", 30},
    {"unknown escape", "BEGIN_DATA  6~1~\n[TEST]Ver:1::\"\\q\";\nEND_DATA", "unknown escape", 31},
    {"trailing garbage", "BEGIN_DATA  6~1~\nEND_DATAxyz", "trailing bytes after \"END_DATA\"", 25},
    {"chain not matching", "BEGIN_DATA  6~1~\n[TEST]Cir:1-Ver:2:: 1 2 3;\nEND_DATA",
     "is not the next base class", 29},
    {"missing base class", "BEGIN_DATA  6~1~\n[TEST]Cir:1:: 1 2;\nEND_DATA",
     "ends before the class chain does", 28},
    {"absurd item count", "BEGIN_DATA  6~1~\n[TN]ALF:1::\"A\"\"B\"4000000000;\nEND_DATA",
     "count 4000000000 needs at least", 34},
    // Each value is read the same way in both formats; the messages keep their own words.
    {"value array for a value", "BEGIN_DATA  6~1~\n[TEST]Shp:1::l[1](5);\nEND_DATA",
     "expected a long, found value array", 30},
    {"character for a long", "BEGIN_DATA  6~1~\n[TEST]Shp:1::'5';\nEND_DATA",
     "expected a long, found character", 30},
    {"number for a character", "BEGIN_DATA  6~1~\n[TN]ALF:1::\"A\"\"B\"1 5\"x\";\nEND_DATA",
     "expected a character, found integer", 36},
    {"float out of range",
     "BEGIN_DATA  6~1~\n[TEST]TAtom:1::!0 1a![0]()\"t\"d[0]()f[1](1e300);\nEND_DATA",
     "a float out of range", 57},
    {"array of another element type",
     "BEGIN_DATA  6~1~\n[TEST]TAtom:1::!0 1a![0]()\"t\"d[0]()f[0]()b[0]()n[0]()n[0]()s[0]()s["
     "0]()l[0]();\nEND_DATA",
     "value array of another element type", 88},
    {"real in a byte array",
     "BEGIN_DATA  6~1~\n[TEST]TAtom:1::!0 1a![0]()\"t\"d[0]()f[0]()b[0]()n[1](1.5);\nEND_DATA",
     "expected an unsigned byte, found real", 69},
    {"byte array element out of range",
     "BEGIN_DATA  6~1~\n[TEST]TAtom:1::!0 1a![0]()\"t\"d[0]()f[0]()b[0]()n[0]()n[1](200);\nEND_"
     "DATA",
     "a signed byte 200 out of range -128 to 127", 75},
    // A container keeps its own rules when it re-sorts what it read, so a store whose entries
    // they refuse is refused: reading must not lose an entry without a word.
    {"set repeating an element",
     "BEGIN_DATA  6c![1](!1~)1~\n[TEST]Graph:2::\"a\"!0a![0]()c![3](!2~!3~!2~)~;\n[TEST]Shp:1:: "
     "5;\n[TEST]Shp:1:: 6;\nEND_DATA",
     "record 1 (GraphAtom), container 2 (collection), entry 3 (record 2): the container allows "
     "no repeated elements",
     65},
    {"table repeating a key",
     "BEGIN_DATA  6c![1](!1~)1~\n[TEST]Graph:2::\"a\"!0a![0]()~h![3]((5!2~)(5!3~)(6!4~));\n[TEST]"
     "Shp:1:: 5;\n[TEST]Shp:1:: 6;\n[TEST]Shp:1:: 7;\nEND_DATA",
     "record 1 (GraphAtom), container 3 (hash collection), entry 2 (key 5, record 3): the "
     "container allows no repeated keys",
     66},
    {"map repeating a key",
     "BEGIN_DATA  6c![1](!1~)1~\n[TEST]Cont:1::~m!![2]((!2!3~)(!2!4~));\n[TEST]Shp:1:: "
     "5;\n[TEST]Shp:1:: 6;\n[TEST]Shp:1:: 7;\nEND_DATA",
     "record 1 (ContainerAtom), container 2 (map collection), entry 2 (key record 2, record 4): "
     "the container allows no repeated keys",
     55},
    {"header members repeating a record",
     "BEGIN_DATA  6c![2](!1~!1~)1~\n[TEST]Shp:1:: 5;\nEND_DATA",
     "the header, container 1 (collection), entry 2 (record 1): the container allows no "
     "repeated elements",
     22},
    {"binary absurd count", binaryStore("\x1b\x00\x28\x6b\xee\x00\x00\x00\x00"sv),
     "count 4000000000 needs at least", 13},
    {"binary over-long string", binaryStore("\x1f\x40\x42\x0f\x00\x00"sv),
     "string length 1000000 exceeds", 14},
    {"binary unknown tag", binaryStore("\x63"sv), "expected a field, found tag 99", 13},
    {"binary truncated", binaryStore("\x20\x13\x01\x00"sv), "expected an unsigned integer", 15},
    {"binary value array for a value",
     binaryStore("\x20\x13\x01\x00\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x00"
                 "\x04\x04TEST\x03Shp\x01\x00\x06\x12\x01\x00\x00\x00\x05\x00\x00\x00\x07"
                 "END;\x03"
                 "END_ORVA"sv),
     "expected a long, found value array", 41},
    {"binary value of another tag",
     binaryStore("\x20\x13\x01\x00\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x00"
                 "\x04\x04TEST\x03Shp\x01\x00\x06\x13\x05\x00\x00\x00\x07"
                 "END;\x03"
                 "END_ORVA"sv),
     "expected a long (tag 17), found tag 19", 41},
    {"binary format version of another tag", std::string("BEGIN_ORVA\x11\x06\x00", 13),
     "expected the format version (tag 15)", 10},
    {"binary record without a class entry",
     binaryStore("\x20\x13\x01\x00\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x00"
                 "\x04\x04TEST\x03Shp\x01\x00\x06\x11\x05\x00\x00\x00\x07"
                 "END;\x09"sv),
     "expected a class entry (tag 4), found tag 9", 51},
    {"binary class entry without fields",
     binaryStore("\x20\x13\x01\x00\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x00"
                 "\x04\x04TEST\x03Shp\x01\x00\x09"sv),
     "expected a class separator (tag 5) or fields start (tag 6), found tag 9", 40},
    {"binary reference array entry of another tag",
     binaryStore("\x20\x13\x01\x00\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x00"
                 "\x04\x04TEST\x05TAtom\x01\x00\x06"
                 "\x19\x00\x00\x00\x00\x03\x00\x00\x00\x11\x01\x00\x00\x00"
                 "\x1a\x01\x00\x00\x00\x03\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00"sv),
     "expected a reference (tag 25), found tag 17", 66},
    {"binary trailing garbage",
     binaryStore("\x20\x13\x01\x00\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x00\x03"
                 "END_ORVAx"sv),
     "trailing bytes after \"END_ORVA\"", 37},
};

class StoreReaderErrorTest : public ShapeTest, public ::testing::WithParamInterface<ErrorCase> {};

// The reader is constructed inside the try because a store may be refused there or in read, and
// both must report alike. The target starts with one member, so a read that changed the database
// before finding the error would be noticed.
TEST_P(StoreReaderErrorTest, ABadStoreNamesWhereAndWhatAndLeavesTheDatabaseAsItWas) {
    const ErrorCase& c = GetParam();
    GDatabase target;
    GAtomPtr kept(new ShapeAtom(99));
    target.add(kept.get());
    try {
        GStoreReader reader(c.store);
        reader.read(target);
        FAIL() << "no error for " << c.name;
    } catch (const GStoreError& error) {
        EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
        // The offset is checked as a number and again within the message, since callers can use
        // either.
        EXPECT_EQ(error.offset(), c.offset) << error.what();
        EXPECT_NE(std::string(error.what()).find("byte offset " + std::to_string(c.offset)),
                  std::string::npos)
            << error.what();
    }
    ASSERT_EQ(target.members().count(), 1u);
    // Compares the address, so the member must be the same atom as before and not an equal one put
    // back.
    EXPECT_EQ(target.members().begin().element(), kept.get());
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreReaderErrorTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) {
                             // Names that differ only in spaces or punctuation would become equal
                             // here, and the framework refuses duplicate test names.
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// The binary store says the same of an entry its container refuses: one key of a table written
// whole is changed into the other's in the bytes.
TEST_F(ShapeTest, ABinaryStoreWhoseTableRepeatsAKeyIsRefused) {
    // The key and its successor differ in the lowest byte alone, so changing one byte of the store
    // turns one key into the other. The length of the store and the offsets in it stay as they
    // were.
    constexpr std::int32_t kKey = 0x5A5A5A5A;
    GDatabase source;
    GAtomPtr table(new GraphAtom("a"));
    GAtomPtr first(new ShapeAtom(5));
    GAtomPtr second(new ShapeAtom(6));
    static_cast<GraphAtom&>(*table).hash.insertElement(kKey, first.get());
    static_cast<GraphAtom&>(*table).hash.insertElement(kKey + 1, second.get());
    source.add(table.get());
    std::string store = writeStore(source, true);
    // The larger key, 0x5A5A5A5B, as the store holds it, low byte first.
    const std::string later("\x5B\x5A\x5A\x5A", 4);
    const std::size_t at = store.find(later);
    ASSERT_NE(at, std::string::npos);
    // The pattern must occur just once, or the edit below might hit something other than the key.
    ASSERT_EQ(store.find(later, at + 1), std::string::npos);
    // Changes 5B to 5A, so the second entry now repeats the key of the first. The table is record
    // 1 and its elements are records 2 and 3, which is why the message names entry 2 and record 3.
    store[at] = '\x5A';
    GDatabase target;
    GAtomPtr kept(new ShapeAtom(99));
    target.add(kept.get());
    try {
        GStoreReader(store).read(target);
        FAIL() << "no error";
    } catch (const GStoreError& error) {
        EXPECT_NE(
            std::string(error.what())
                .find("record 1 (GraphAtom), container 3 (hash collection), entry 2 (key " +
                      std::to_string(kKey) + ", record 3): the container allows no repeated keys"),
            std::string::npos)
            << error.what();
        EXPECT_LE(error.offset(), at) << "the item, which starts at or before its key";
        // Together with the check above, this places the error no more than 7 bytes before the
        // key. The subtraction cannot wrap, because the 13 bytes of the binary start come before
        // it.
        EXPECT_GT(error.offset(), at - 8);
    }
    ASSERT_EQ(target.members().count(), 1u);
    EXPECT_EQ(target.members().begin().element(), kept.get());
}

// Declared with TEST, so it runs on the framework's plain fixture and not on the class of the same
// name above.
TEST(StoreReaderErrorTest, TextErrorsNameTheLineAndColumn) {
    try {
        GStoreReader("BEGIN_DATA  6~1~\n[TEST]Shp:1:: 5;\n[TEST]Shp:1::x;\nEND_DATA").load();
        FAIL() << "no error";
    } catch (const GStoreError& error) {
        EXPECT_EQ(error.line(), 3u);
        EXPECT_EQ(error.column(), 14u);
        EXPECT_NE(std::string(error.what()).find("(line 3, column 14)"), std::string::npos)
            << error.what();
    }
}

TEST(StoreReaderErrorTest, AFailedLoadReleasesEveryAtomItMadeCyclesIncluded) {
    const std::int64_t graphsAtStart = GraphAtom::liveCount();
    GDatabase original;
    buildEveryReferenceKindStamped(original);
    std::string store = writeStore(original, false);
    breakGraphCycles(original);
    // Cut before the store end, after every record has been filled.
    store.resize(store.size() - 3);
    // Taken after the cycles are broken but while the original database still holds its atoms, so
    // the failed load below is the only thing that could change the count.
    const std::int64_t graphsBefore = GraphAtom::liveCount();
    EXPECT_THROW(GStoreReader(store).load(), GStoreError);
    EXPECT_EQ(GraphAtom::liveCount(), graphsBefore);
    // Shows that the graph really contains graph atoms. Otherwise the equality above could hold
    // without testing anything.
    EXPECT_GT(graphsBefore, graphsAtStart);
}

// ---- scale ----

constexpr auto kChain = static_cast<std::uint32_t>(testing::scaledToBuild(1'000'000));

// Every atom holds the next: loading must neither recurse along the chain nor let a release
// run down it.
TEST(StoreReaderScaleTest, ALongChainLoadsOnTheDefaultStack) {
    const std::int64_t liveAtStart = GraphAtom::liveCount();
    std::string store;
    {
        std::vector<GAtomPtr> atoms;
        atoms.reserve(kChain);
        for (std::uint32_t i = 0; i < kChain; ++i) atoms.emplace_back(new GraphAtom());
        // Links each atom to the next, and the last one holds nothing. The vector holds the atoms
        // as well, so none depends on its predecessor yet.
        for (std::uint32_t i = 0; i + 1 < kChain; ++i)
            static_cast<GraphAtom&>(*atoms[i]).handle = atoms[i + 1].get();
        // Only the first atom is passed to the writer, which has to find the others by following
        // the handles.
        GAtom* head[] = {atoms.front().get()};
        GMemorySink sink;
        GStoreStream stream(sink, "wb");
        ASSERT_EQ(stream.write(head), 0);
        store = sink.bytes();
        // Emptied while the vector still holds each atom, so they die one by one. Left linked, the
        // end of the first atom would release the second, that one the third, and so on down the
        // whole chain in nested destructors.
        for (GAtomPtr& atom : atoms) static_cast<GraphAtom&>(*atom).handle = nullptr;
    }
    std::vector<GAtomPtr> loaded = GStoreReader(store).load();
    ASSERT_EQ(loaded.size(), kChain);
    // The atoms come back in record order, so entry i must hold entry i + 1. ASSERT stops at the
    // first wrong link and spares a report for each one after it.
    for (std::uint32_t i = 0; i + 1 < kChain; ++i)
        ASSERT_EQ(static_cast<GraphAtom&>(*loaded[i]).handle.get(), loaded[i + 1].get()) << i;
    // The same precaution as for the written atoms: unlink while the vector keeps them alive, then
    // let go.
    for (GAtomPtr& atom : loaded) static_cast<GraphAtom&>(*atom).handle = nullptr;
    loaded.clear();
    EXPECT_EQ(GraphAtom::liveCount(), liveAtStart);
}

// ---- scanner ----

TEST(StoreScannerTest, GivesEveryTokenWithItsKindAndOffset) {
    GStoreScanner scanner("BEGIN_DATA  6c![1](!1~)1~\n[TN]ALF:1::\"A\"2'3';\nEND_DATA");
    std::string seen;
    for (;;) {
        const GStoreToken& token = scanner.next();
        // Appended before the end is tested, so the closing token is part of the expected text
        // too.
        seen += std::string(tokenKindName(token.kind)) + "@" + std::to_string(token.offset) + ";";
        if (token.kind == GStoreTokenKind::endOfInput) break;
    }
    // The line end after the header is a token of its own, at 25, while the one after the record
    // at 45 gives none. The item "!1~" at 19 is a single token, so the next one is the closing
    // bracket at 22.
    EXPECT_EQ(seen,
              "store start@0;format version@12;collection@13;collection item@19;"
              "container end@22;integer@23;empty container@24;header end@25;class entry@26;"
              "fields start@35;string@37;integer@40;character@41;record end@44;store end@46;"
              "end of input@54;");
}

// A string's text whether it is its bytes as they stand or has escapes resolved, and where a
// string that does not close fails.
TEST(StoreScannerTest, AStringIsItsBytesWithEscapesResolvedOrFailsWhereItBreaks) {
    // Either text or error applies to a case. An empty error means that the string must scan, and
    // text may itself be empty, as for a pair of quotes.
    struct Case {
        std::string_view stored;  // between the header and the record end
        std::string_view text;    // empty with `error`
        std::string_view error;
    };
    const Case cases[] = {
        {R"("plain text")", "plain text", ""},
        {R"("")", "", ""},
        {R"("tab\tthen text")", "tab\tthen text", ""},
        {R"("\"quoted\"")", "\"quoted\"", ""},
        {R"("ends in a backslash\\")", "ends in a backslash\\", ""},
        {"\"broken\nline\"", "", "byte offset 37 (line 2, column 21): line end before the closing"},
        {R"("no end)", "", "byte offset 37 (line 2, column 21): expected \"\"\""},
        {R"("esc\q")", "", "byte offset 34 (line 2, column 18): unknown escape \\'q'"},
    };
    for (const Case& c : cases) {
        // A failing case gets neither record end nor end marker, so the string without a closing
        // quote runs straight into the end of the input.
        const std::string store = "BEGIN_DATA  6~1~\n[TEST]Ver:1::" + std::string(c.stored) +
                                  (c.error.empty() ? ";\nEND_DATA" : "");
        GStoreScanner scanner(store);
        // Skips the 8 tokens before the string: store start, format version, empty container,
        // integer, empty container, header end, class entry and fields start.
        for (int i = 0; i < 8; ++i) scanner.next();
        if (c.error.empty()) {
            const GStoreToken& token = scanner.next();
            EXPECT_EQ(token.kind, GStoreTokenKind::string) << c.stored;
            EXPECT_EQ(token.text, c.text) << c.stored;
            EXPECT_EQ(token.offset, 30u) << c.stored;
            continue;
        }
        try {
            scanner.next();
            ADD_FAILURE() << "no error for " << c.stored;
        } catch (const GStoreError& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with(c.error))
                << c.stored << ": " << error.what();
        }
    }
}

// The `index`-th token after the format version, as a copy: what a header holds is scanned as
// fields are.
GStoreToken headerToken(const std::string& store, int index) {
    // The first two tokens, store start and format version, are skipped, so index 0 is what
    // follows them. Index 1 after an array token is the array's first element. The result is a
    // copy because the scanner ends with this function.
    GStoreScanner scanner(store);
    scanner.next();
    scanner.next();
    for (int i = 0; i < index; ++i) scanner.next();
    return scanner.next();
}

TEST(StoreScannerTest, AValueTokenSaysWhatItFitsAsBothFormatsMeanIt) {
    using K = GValueKind;
    // The byte kinds are left out: in text a byte field is written as a character, and a bare
    // number there is refused, as the "number for a character" case shows.
    constexpr GValueKinds kIntegers = kindBit(K::Bool) | kindBit(K::UShort) | kindBit(K::Short) |
                                      kindBit(K::UInt) | kindBit(K::Int) | kindBit(K::ULong) |
                                      kindBit(K::Long);
    constexpr GValueKinds kReals = kindBit(K::LongDouble) | kindBit(K::Double) | kindBit(K::Float);
    constexpr GValueKinds kBytes = kindBit(K::UChar) | kindBit(K::SChar);
    struct Case {
        const char* name;
        std::string store;
        int index;
        GStoreTokenKind kind;
        // The field types that may take the token's value. 0 fits none, as for a real inside a
        // long array, so the mismatch is found when a field asks for it.
        GValueKinds kinds;
        GValueKinds elementKinds;
        // The value's size in bytes in a binary store, such as 4 for an int. Text numbers have 0,
        // and a text character has 1.
        std::uint8_t width;
        // The bits of a handle's mode that the format writes down. Text gives 0x0D and binary
        // 0x0F, and the bit between them, 0x02, is the ring bit that a text store leaves out.
        // Tokens that are not references have 0.
        std::uint8_t shownModes;
    };
    // A bare "5" in text fits ten kinds, the seven integer ones and the three real ones, because a
    // whole double is written without a point. Inside an array the letter before the count narrows
    // that, to Long and ULong for "l". A binary value is narrowed by its tag, so tag 17 fits Int
    // and Long but no real kind.
    const Case cases[] = {
        {"text integer", "BEGIN_DATA  6 5", 0, GStoreTokenKind::integer, kIntegers | kReals, 0, 0,
         0},
        {"text real", "BEGIN_DATA  6 1.5", 0, GStoreTokenKind::real, kReals, 0, 0, 0},
        {"text character", "BEGIN_DATA  6'x'", 0, GStoreTokenKind::character, kBytes, 0, 1, 0},
        {"text long array", "BEGIN_DATA  6l[1](5)", 0, GStoreTokenKind::valueArray, 0,
         kindBit(K::Long) | kindBit(K::ULong), 0, 0},
        {"text long element", "BEGIN_DATA  6l[1](5)", 1, GStoreTokenKind::integer,
         kindBit(K::Long) | kindBit(K::ULong), 0, 0, 0},
        {"text byte element", "BEGIN_DATA  6n[1](5)", 1, GStoreTokenKind::integer, kBytes, 0, 0, 0},
        {"text whole double element", "BEGIN_DATA  6d[1](2)", 1, GStoreTokenKind::integer,
         kindBit(K::Double), 0, 0, 0},
        {"text real in a long array", "BEGIN_DATA  6l[1](1.5)", 1, GStoreTokenKind::real, 0, 0, 0,
         0},
        {"text reference", "BEGIN_DATA  6&a5", 0, GStoreTokenKind::reference, 0, 0, 0, 0x0D},
        {"text reference array", "BEGIN_DATA  6a![1](@2)", 0, GStoreTokenKind::referenceArray, 0, 0,
         0, 0x0D},
        {"text string", "BEGIN_DATA  6\"s\"", 0, GStoreTokenKind::string, 0, 0, 0, 0},
        {"binary bool or signed byte", binaryStore("\x09\x01"sv), 0, GStoreTokenKind::integer,
         kindBit(K::Bool) | kindBit(K::SChar), 0, 1, 0},
        {"binary unsigned byte", binaryStore("\x0b\x01"sv), 0, GStoreTokenKind::integer,
         kindBit(K::UChar), 0, 1, 0},
        {"binary int or long", binaryStore("\x11\x01\x00\x00\x00"sv), 0, GStoreTokenKind::integer,
         kindBit(K::Int) | kindBit(K::Long), 0, 4, 0},
        {"binary double", binaryStore("\x17\x00\x00\x00\x00\x00\x00\xf0\x3f"sv), 0,
         GStoreTokenKind::real, kindBit(K::Double) | kindBit(K::LongDouble), 0, 8, 0},
        {"binary int array", binaryStore("\x12\x01\x00\x00\x00\x05\x00\x00\x00"sv), 0,
         GStoreTokenKind::valueArray, 0, kindBit(K::Int) | kindBit(K::Long), 0, 0},
        {"binary int element", binaryStore("\x12\x01\x00\x00\x00\x05\x00\x00\x00"sv), 1,
         GStoreTokenKind::integer, kindBit(K::Int) | kindBit(K::Long), 0, 4, 0},
        {"binary reference", binaryStore("\x19\x02\x00\x00\x00\x0b\x00\x00\x00"sv), 0,
         GStoreTokenKind::reference, 0, 0, 0, 0x0F},
        {"binary string", binaryStore("\x1f\x01\x00\x00\x00s\x00"sv), 0, GStoreTokenKind::string, 0,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GStoreToken token = headerToken(c.store, c.index);
        EXPECT_EQ(token.kind, c.kind);
        EXPECT_EQ(token.kinds, c.kinds);
        EXPECT_EQ(token.elementKinds, c.elementKinds);
        EXPECT_EQ(token.width, c.width);
        EXPECT_EQ(token.shownModes, c.shownModes);
        // Goes through each kind so that the two query functions are also tested for the kinds a
        // token must refuse.
        for (std::size_t i = 0; i < kValueKindCount; ++i) {
            const auto kind = static_cast<GValueKind>(i);
            EXPECT_EQ(token.carries(kind), (c.kinds & kindBit(kind)) != 0);
            EXPECT_EQ(token.carriesArrayOf(kind), (c.elementKinds & kindBit(kind)) != 0);
        }
    }
}

// A text store's digits are read at the field's precision, so that a float written as text
// reads back as the same float; a binary value is its image.
TEST(StoreScannerTest, ARealValueIsReadAtThePrecisionOfItsField) {
    // What one stored number gives when a float field and a double field read it. asFloat means
    // nothing where fitsFloat is false.
    struct Case {
        std::string store;
        float asFloat;
        double asDouble;
        bool fitsFloat;
    };
    // Text "0.1" read as a double is 0.1 itself, not a float widened afterwards. The binary float
    // holds the image of 0.1F, so as a double it gives the widened 0.1F, which differs from 0.1.
    // The binary double is rounded when a float asks for it, and 1e300 does not fit a float at
    // all.
    const Case cases[] = {
        {"BEGIN_DATA  6 0.1", 0.1F, 0.1, true},
        {"BEGIN_DATA  6 3", 3.0F, 3.0, true},
        {"BEGIN_DATA  6 1e300", 0.0F, 1e300, false},
        {binaryStore("\x15\xcd\xcc\xcc\x3d"sv), 0.1F, static_cast<double>(0.1F), true},
        {binaryStore("\x17\x9a\x99\x99\x99\x99\x99\xb9\x3f"sv), static_cast<float>(0.1), 0.1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        const GStoreToken token = headerToken(c.store, 0);
        float single = 0;
        double full = 0;
        // The return value reports whether the number fits, so single is compared only after a
        // success.
        EXPECT_EQ(token.realValue(single), c.fitsFloat);
        if (c.fitsFloat) {
            EXPECT_EQ(single, c.asFloat);
        }
        EXPECT_TRUE(token.realValue(full));
        // Compared exactly and not within a tolerance, since the point is that the same bits come
        // back.
        EXPECT_EQ(full, c.asDouble);
    }
}

}  // namespace
}  // namespace orv::testing
