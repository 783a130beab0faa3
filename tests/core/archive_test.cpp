/*
 * Pins down what GArchive does by itself when a subclass overrides little or nothing. PlainArchive
 * overrides no visit, while ScalarLog records scalar visits, so a container call shows up as the
 * mode, count and elements it breaks into. Begin calls for collections, hash collections and maps
 * push a frame, element visits raise that frame's seen count, and the matching end pops it; the
 * tests read this through peekFrame and hasOpenFrame. Later tests cover readers that replace a
 * header, frames left open at destruction, the kind bits and the class hooks.
 */
#include "orv/core/archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_mode.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

// The begin operations take their header by reference, as a reader replaces it; these pass
// literal headers.
void beginCollection(GArchive& archive, std::uint8_t mode, std::uint32_t count) {
    // The parameters are copies, so a count or mode that an archive writes back is lost here. A
    // test that checks replacement has to call the archive method directly with its own variables.
    archive.beginCollection(mode, count);
}
void beginHashCollection(GArchive& archive, std::uint8_t mode, std::uint32_t count) {
    archive.beginHashCollection(mode, count);
}
void beginHandleArray(GArchive& archive, std::uint8_t mode, std::uint32_t count) {
    archive.beginHandleArray(mode, count);
}
void beginMapCollection(GArchive& archive, std::uint8_t keyMode, std::uint8_t valueMode,
                        bool mapFlag, std::uint32_t count) {
    archive.beginMapCollection(keyMode, valueMode, mapFlag, count);
}

using testing::TestAtom;

// Overrides nothing: every visit takes the base's default.
class PlainArchive : public GArchive {
public:
    // Kind 1 counts as a plain visit, as the case table in PlainVisitAndRestoreFlag shows.
    explicit PlainArchive(std::uint16_t kind = 1) : GArchive(kind, GVisitMode::contents) {}
};

// Logs only the scalar visits, so the container defaults show what they decompose into.
class ScalarLog : public GArchive {
public:
    ScalarLog() : GArchive(1, GVisitMode::contents) {}

    GArchive& visitHandle(GAtomPtr& handle) override {
        log.push_back("Handle " + testing::atomName(handle.get()));
        return *this;
    }
    GArchive& visitBool(bool& value) override { return add("Bool", value); }
    GArchive& visitUChar(std::uint8_t& value) override { return add("UChar", value); }
    GArchive& visitULong(std::uint32_t& value) override { return add("ULong", value); }
    GArchive& visitLong(std::int32_t& value) override { return add("Long", value); }

    std::vector<std::string> log;

private:
    // Widening to long long holds every bool, uint8, int32 and uint32 value, and makes to_string
    // print a byte as a number: mode 0x07 is logged as "UChar 7", not as a control character.
    GArchive& add(const char* what, long long value) {
        log.push_back(std::string(what) + " " + std::to_string(value));
        return *this;
    }
};

using Log = std::vector<std::string>;

// Checks that each test leaves as many live TestAtoms as it found. TearDown runs after the locals
// of the test body are destroyed, so handles held there have already let go of their atoms.
class ArchiveTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(TestAtom::liveCount(), liveBefore_); }

    GAtomPtr makeAtom(const char* name) {
        auto* atom = new TestAtom();
        atom->name = name;
        return GAtomPtr(atom);
    }

private:
    // GoogleTest builds a new fixture object for each test, so this baseline is taken before the
    // test body creates its atoms.
    std::int64_t liveBefore_ = TestAtom::liveCount();
};

TEST_F(ArchiveTest, AnArchiveThatOverridesNothingChangesNothing) {
    GAtomPtr referent = makeAtom("r");
    GAtomPtr holder = makeAtom("t");
    auto& atom = static_cast<TestAtom&>(*holder);
    atom.member.handle = referent.get();
    atom.member.value = 4;
    atom.handles.resize(2);
    atom.handles[1] = referent.get();
    // The explicit length 3 keeps the embedded zero; built from the literal alone, the string
    // would end after "a" and the check below would not cover it.
    atom.text = std::string("a\0b", 3);
    atom.doubles.resize(3);
    atom.doubles[2] = 2.5;
    atom.ulongs.resize(1);
    atom.ulongs[0] = 9;
    atom.pointer = referent.get();
    atom.back = &atom;
    atom.link = referent.get();
    atom.handle = referent.get();
    atom.longValue = -6;
    atom.floatValue = 1.25f;
    // Read after the last assignment through the referent, so a later difference could only come
    // from describing the atom.
    const std::int32_t accesses = referent->accessCount();

    PlainArchive archive;
    atom.describeAll(archive);

    EXPECT_EQ(atom.member.handle.get(), referent.get());
    EXPECT_EQ(atom.member.value, 4);
    EXPECT_EQ(atom.handles.count(), 2u);
    EXPECT_EQ(atom.handles[0].get(), nullptr);
    EXPECT_EQ(atom.handles[1].get(), referent.get());
    EXPECT_EQ(atom.text, std::string("a\0b", 3));
    EXPECT_EQ(atom.doubles.count(), 3u);
    EXPECT_EQ(atom.doubles[2], 2.5);
    EXPECT_EQ(atom.ulongs[0], 9u);
    EXPECT_EQ(atom.pointer, referent.get());
    EXPECT_EQ(atom.back, &atom);
    EXPECT_EQ(atom.link.get(), referent.get());
    EXPECT_EQ(atom.handle.get(), referent.get());
    EXPECT_EQ(atom.longValue, -6);
    EXPECT_EQ(atom.floatValue, 1.25f);
    EXPECT_EQ(referent->accessCount(), accesses);
    // describeAll must leave the describing mark cleared once it returns, as well as leaving the
    // fields alone.
    EXPECT_FALSE(atom.hasFlag(GAtomFlag::describing));
    EXPECT_FALSE(archive.hasOpenFrame());
}

TEST_F(ArchiveTest, VisitStructDescribesTheMember) {
    GAtomPtr referent = makeAtom("m");
    testing::TestMember member;
    member.handle = referent.get();
    member.value = 12;
    ScalarLog archive;
    archive.visitStruct(member);
    // The struct adds no entry of its own: only its fields appear, handle first and then value.
    EXPECT_EQ(archive.log, (Log{"Handle m", "Long 12"}));
}

TEST_F(ArchiveTest, CollectionDefaultsVisitModeCountAndElements) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr b = makeAtom("b");
    GAtomPtr element(a.get(), GMode::normal);
    GAtomPtr other(b.get(), GMode::normal);
    std::int32_t key = -4;

    ScalarLog archive;
    beginCollection(archive, 0x07, 3);
    // A copy, not a live view: its seen stays 0 while elements are visited, which is why the frame
    // is peeked again below.
    GFrameInfo frame = archive.peekFrame();
    EXPECT_TRUE(frame.isCollection);
    EXPECT_EQ(frame.mode, 0x07);
    EXPECT_EQ(frame.count, 3u);
    EXPECT_EQ(frame.seen, 0u);
    // A collection has a single mode, so the fields used by maps read as 0 and false.
    EXPECT_EQ(frame.valueMode, 0);
    EXPECT_FALSE(frame.mapFlag);

    archive.visitCollectionElement(element);
    // A hash element logs two visits, key then handle, but counts as one. With the plain element
    // before it, seen becomes 2 although three entries were logged.
    archive.visitHashElement(key, other);
    EXPECT_EQ(archive.peekFrame().seen, 2u);
    // Three elements were announced and two visited; the end closes the frame without requiring
    // the numbers to agree.
    archive.endCollection();
    EXPECT_FALSE(archive.hasOpenFrame());
    EXPECT_EQ(archive.log, (Log{"UChar 7", "ULong 3", "Handle a", "Long -4", "Handle b"}));
}

TEST_F(ArchiveTest, HashCollectionDefaultsMatchCollections) {
    ScalarLog archive;
    // A count of 0 still opens a frame and still logs the header.
    beginHashCollection(archive, 0x05, 0);
    GFrameInfo frame = archive.peekFrame();
    EXPECT_TRUE(frame.isCollection);
    EXPECT_EQ(frame.mode, 0x05);
    EXPECT_EQ(frame.count, 0u);
    archive.endHashCollection();
    EXPECT_FALSE(archive.hasOpenFrame());
    EXPECT_EQ(archive.log, (Log{"UChar 5", "ULong 0"}));
}

TEST_F(ArchiveTest, HashCollectionBeginIsNotAlsoACollectionBegin) {
    testing::RecordingArchive archive;
    beginHashCollection(archive, 0x07, 2);
    GFrameInfo frame = archive.peekFrame();
    EXPECT_TRUE(frame.isCollection);
    EXPECT_EQ(frame.mode, 0x07);
    EXPECT_EQ(frame.count, 2u);
    archive.endHashCollection();
    EXPECT_FALSE(archive.hasOpenFrame());
    // Had the hash begin been routed through beginCollection, the recording would hold an extra
    // line for that call.
    EXPECT_EQ(archive.joined(), "BeginHashCollection 7 2\nUChar 7\nULong 2\nEndHashCollection");
}

TEST_F(ArchiveTest, MapDefaultsVisitBothModesFlagAndCount) {
    GAtomPtr k = makeAtom("k");
    GAtomPtr v = makeAtom("v");
    GAtomPtr key(k.get(), GMode::normal);
    GAtomPtr value(v.get(), GMode::normal);

    ScalarLog archive;
    beginMapCollection(archive, 0x05, 0x17, true, 2);
    GFrameInfo frame = archive.peekFrame();
    EXPECT_FALSE(frame.isCollection);
    EXPECT_EQ(frame.mode, 0x05) << "map mode bytes keep propagate";
    EXPECT_EQ(frame.valueMode, 0x17);
    EXPECT_TRUE(frame.mapFlag);
    EXPECT_EQ(frame.count, 2u);
    archive.visitMapElement(key, value);
    // Key and value together count as one element.
    EXPECT_EQ(archive.peekFrame().seen, 1u);
    archive.endMapCollection();
    EXPECT_FALSE(archive.hasOpenFrame());
    EXPECT_EQ(archive.log,
              (Log{"UChar 5", "UChar 23", "Bool 1", "ULong 2", "Handle k", "Handle v"}));
}

TEST_F(ArchiveTest, EveryModeByteComesBackAsItWentIn) {
    PlainArchive archive;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int mode = 0; mode < 256; ++mode) {
        const auto byte = static_cast<std::uint8_t>(mode);
        archive.pushCollectionFrame(byte, 1);
        // The map frame lies on top of a collection frame with the same byte, and its value mode
        // is the complement: for mode 5 that is 0xFA. Bits mixed up between the two modes, the
        // flag or the frame below would therefore show. The cast is needed because ~ promotes to
        // int.
        archive.pushMapFrame(byte, static_cast<std::uint8_t>(~byte), mode % 2 == 0, 2);
        GFrameInfo map = archive.peekFrame();
        EXPECT_EQ(map.mode, byte);
        EXPECT_EQ(map.valueMode, static_cast<std::uint8_t>(~byte));
        EXPECT_EQ(map.mapFlag, mode % 2 == 0);
        archive.popFrame();
        GFrameInfo collection = archive.peekFrame();
        EXPECT_EQ(collection.mode, byte) << "mode " << mode;
        EXPECT_TRUE(collection.isCollection);
        archive.popFrame();
    }
    EXPECT_FALSE(archive.hasOpenFrame());
}

TEST_F(ArchiveTest, ReaderReplacesTheHeaderThatBeginHandsOver) {
    testing::RecordingArchive reader;
    // One entry is used per begin, in order: the collection gets 7 and the map gets 0.
    reader.replaceCounts = {7, 0};
    std::uint8_t mode = 0x03;
    std::uint32_t count = 2;
    reader.beginCollection(mode, count);
    EXPECT_EQ(count, 7u) << "the container follows the count the reader gave";
    EXPECT_EQ(reader.peekFrame().count, 7u);
    reader.endCollection();

    std::uint8_t keyMode = 1;
    std::uint8_t valueMode = 2;
    bool mapFlag = true;
    std::uint32_t pairs = 5;
    reader.beginMapCollection(keyMode, valueMode, mapFlag, pairs);
    // A replacement of 0 is taken as a real count, not as a sign to keep the 5.
    EXPECT_EQ(pairs, 0u);
    EXPECT_EQ(reader.peekFrame().count, 0u);
    reader.endMapCollection();
}

TEST_F(ArchiveTest, NestedContainersCloseInOrderAndCountApart) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr element(a.get(), GMode::normal);
    std::int32_t key = 1;

    ScalarLog archive;
    beginCollection(archive, 0x03, 5);
    archive.visitCollectionElement(element);
    beginMapCollection(archive, 0x01, 0x02, false, 4);
    archive.visitMapElement(element, element);
    beginHashCollection(archive, 0x07, 3);
    archive.visitHashElement(key, element);
    archive.visitHashElement(key, element);
    // A handle array opens no frame, so its end must not close the hash collection.
    beginHandleArray(archive, 0x03, 2);
    archive.endHandleArray();

    struct Expected {
        bool isCollection;
        std::uint8_t mode;
        std::uint32_t count;
        std::uint32_t seen;
    };
    // Listed innermost first, the order in which frames close. Each seen covers only that
    // container's own elements: the two hash visits leave the map at 1, and the map's pair leaves
    // the outer collection at 1.
    const Expected layers[] = {{true, 0x07, 3, 2}, {false, 0x01, 4, 1}, {true, 0x03, 5, 1}};
    for (const Expected& layer : layers) {
        ASSERT_TRUE(archive.hasOpenFrame());
        GFrameInfo frame = archive.peekFrame();
        EXPECT_EQ(frame.isCollection, layer.isCollection);
        EXPECT_EQ(frame.mode, layer.mode);
        EXPECT_EQ(frame.count, layer.count);
        EXPECT_EQ(frame.seen, layer.seen);
        if (layer.isCollection) {
            // This also closes the hash collection, whose frame reports isCollection just as a
            // plain collection's does.
            archive.endCollection();
        } else {
            archive.endMapCollection();
        }
    }
    EXPECT_FALSE(archive.hasOpenFrame());
}

TEST_F(ArchiveTest, EndsWithoutAnOpenFrameDoNothing) {
    GAtomPtr a = makeAtom("a");
    GAtomPtr element(a.get(), GMode::normal);
    ScalarLog archive;
    archive.endCollection();
    archive.endHashCollection();
    archive.endMapCollection();
    archive.endHandleArray();
    archive.popFrame();
    archive.countElement();
    archive.visitCollectionElement(element);  // counts nothing without a frame
    EXPECT_FALSE(archive.hasOpenFrame());
    // With nothing open, peekFrame gives an empty description instead of failing.
    GFrameInfo none = archive.peekFrame();
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.seen, 0u);
    EXPECT_FALSE(none.isCollection);
    // The element's handle is still visited without a frame; only the counting is skipped, and the
    // ends log nothing.
    EXPECT_EQ(archive.log, (Log{"Handle a"}));
}

TEST_F(ArchiveTest, DestructorReleasesOpenFrames) {
    // With the pool caching, the frames a destroyed archive gives back can be seen in its lists;
    // without the destructor's release the sanitizers report the frames as leaked.
    GBlockPool& pool = sharedPool();
    // Caching has to be off at the start, since the test turns it on and later switches it off
    // again for the other users of this shared pool.
    ASSERT_FALSE(pool.isCaching());
    pool.setCaching(true, 4096);
    {
        PlainArchive archive;
        beginCollection(archive, 0x01, 1);
        beginMapCollection(archive, 0x01, 0x01, true, 1);
        beginHashCollection(archive, 0x01, 1);
    }
    // Has to run while caching is still on and after the scope above has destroyed the archive
    // with its three open frames.
    const bool framesCameBack = pool.releaseCachedBlocks();
    pool.setCaching(false, 4096);
    EXPECT_TRUE(framesCameBack);
}

TEST(ArchiveKind, PlainVisitAndRestoreFlag) {
    struct Case {
        std::uint16_t kind;
        bool plain;
    };
    // A kind is plain when none of the bits 2, 4 and 8 is set: 9 is 8 + 1 and so is not plain,
    // while 16 and 128 lie outside those bits.
    const Case cases[] = {{1, true}, {2, false}, {4, false}, {9, false}, {16, true}, {128, true}};
    for (const Case& c : cases) {
        PlainArchive archive(c.kind);
        EXPECT_EQ(archive.isPlainVisit(), c.plain) << "kind " << c.kind;
        archive.setRestoreFlag(true);
        // The flag lives in the kind word itself, so kind 1 reads as 65 while it is set. None of
        // the cases contains 0x40, so clearing the flag gives back the exact kind.
        EXPECT_EQ(archive.archiveKind(), c.kind | 0x40);
        EXPECT_EQ(archive.isPlainVisit(), c.plain) << "the marker is not one of bits 2, 4, 8";
        archive.setRestoreFlag(false);
        EXPECT_EQ(archive.archiveKind(), c.kind);
    }

    PlainArchive allBits(0xFFFF);
    // Here the bit came in with the constructor's kind, and clearing removes it all the same
    // without touching the other fifteen.
    allBits.setRestoreFlag(false);
    EXPECT_EQ(allBits.archiveKind(), 0xFFBF);
    allBits.setRestoreFlag(true);
    EXPECT_EQ(allBits.archiveKind(), 0xFFFF);
}

// constinit makes the compiler reject this descriptor if it would need initialising at run time.
// The last value is the version that classVersion is expected to report.
constinit GClassInfo versionSeven{"ArchiveTest", "Versioned", "V", nullptr, 7};

TEST(ArchiveKind, ClassHooksHaveNeutralDefaults) {
    PlainArchive archive;
    EXPECT_EQ(archive.visitMode(), GVisitMode::contents);
    // Comparing addresses proves that the setter returns the same archive, so calls can be
    // chained.
    EXPECT_EQ(&archive.setVisitMode(GVisitMode::structural), &archive);
    EXPECT_EQ(archive.visitMode(), GVisitMode::structural);
    EXPECT_EQ(archive.classVersion(versionSeven), 7);
    EXPECT_EQ(archive.classVersion(GAtom::classDescriptor), 1);
    EXPECT_EQ(&archive.setClassNote(5, versionSeven, nullptr), &archive);
    // The 5 set just above is accepted and dropped, so reading the note back gives 0.
    EXPECT_EQ(archive.classNote(versionSeven, nullptr), 0) << "notes are not kept by default";
}

}  // namespace
}  // namespace orv
