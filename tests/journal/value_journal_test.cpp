/*
 * Tests recording an atom's fields into a byte buffer and playing them back into another atom of
 * the same class. The first part checks the recorder alone, byte by byte, and the settings that a
 * journal's recorder and player share or differ in. The rest calls copyState, which records the
 * source, plays the record into the target and leaves the buffer empty, then checks values,
 * reference counts, rings and open accesses on both atoms. Failures while recording or playing are
 * provoked as well, and a whole copy afterwards must still succeed. Extensions and containers are
 * covered last, since the target must get its own instances of them.
 */
#include "orv/journal/value_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/error.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/hash_table_node.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom_extension.h"
#include "orv/core/detail/atom_internals.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/container_invariants.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

// A recorded reference takes two pointer-sized words: the pointer, then the mode byte with the
// rest of its word as filler.
constexpr std::size_t kReferenceBytes = sizeof(void*) == 8 ? 16 : 8;

/// The bytes one visit leaves in a fresh buffer.
std::size_t recordedBytes(const std::function<void(GArchive&)>& visit) {
    // The buffer is declared before the recorder that is attached to it, so it is destroyed after
    // it.
    GJournalBuffer buffer;
    GJournalRecorder recorder;
    recorder.attach(buffer);
    visit(recorder);
    return buffer.size();
}

TEST(JournalRecorderTest, EachValueTakesItsSlots) {
    struct Case {
        const char* name;
        std::function<void(GArchive&)> visit;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"bool",
         [](GArchive& a) {
             bool v = true;
             a.visitBool(v);
         },
         4},
        {"unsigned char",
         [](GArchive& a) {
             std::uint8_t v = 1;
             a.visitUChar(v);
         },
         4},
        {"signed char",
         [](GArchive& a) {
             std::int8_t v = -1;
             a.visitSChar(v);
         },
         4},
        {"unsigned short",
         [](GArchive& a) {
             std::uint16_t v = 1;
             a.visitUShort(v);
         },
         4},
        {"short",
         [](GArchive& a) {
             std::int16_t v = -1;
             a.visitShort(v);
         },
         4},
        {"float",
         [](GArchive& a) {
             float v = 1;
             a.visitFloat(v);
         },
         4},
        {"int",
         [](GArchive& a) {
             std::int32_t v = 1;
             a.visitInt(v);
         },
         4},
        {"unsigned int",
         [](GArchive& a) {
             std::uint32_t v = 1;
             a.visitUInt(v);
         },
         4},
        {"long",
         [](GArchive& a) {
             std::int32_t v = 1;
             a.visitLong(v);
         },
         4},
        {"unsigned long",
         [](GArchive& a) {
             std::uint32_t v = 1;
             a.visitULong(v);
         },
         4},
        {"double",
         [](GArchive& a) {
             double v = 1;
             a.visitDouble(v);
         },
         8},
        {"long double",
         [](GArchive& a) {
             // GLongDouble is recorded in 8 bytes, the same as a double.
             GLongDouble v = 1;
             a.visitLongDouble(v);
         },
         8},
        {"empty string",
         [](GArchive& a) {
             std::string v;
             a.visitString(v);
         },
         4},
        {"string of 3",
         [](GArchive& a) {
             // A string is stored with its terminating zero as one item: "abc" makes 4 bytes and
             // fills a slot, while "abcd" makes 5 and needs two.
             std::string v = "abc";
             a.visitString(v);
         },
         4},
        {"string of 4",
         [](GArchive& a) {
             std::string v = "abcd";
             a.visitString(v);
         },
         8},
        {"string cut at its zero byte",
         [](GArchive& a) {
             // The length of 9 is passed explicitly, as a plain literal would already end at the
             // zero. Only "ab" and one zero byte are recorded, 3 bytes in one slot, so a string
             // with an embedded zero does not survive a copy whole.
             std::string v("ab\0cdefgh", 9);
             a.visitString(v);
         },
         4},
        {"plain pointer",
         [](GArchive& a) {
             GAtom* v = nullptr;
             a.visitPointer(v);
         },
         sizeof(void*)},
        {"handle",
         [](GArchive& a) {
             GAtomPtr v;
             a.visitHandle(v);
         },
         kReferenceBytes},
        {"link",
         [](GArchive& a) {
             GAtomLink v;
             a.visitLink(v);
         },
         kReferenceBytes},
        {"empty array",
         [](GArchive& a) {
             GValueArray<double> v;
             a.visitDoubleArray(v);
         },
         4},
        {"three bools",
         [](GArchive& a) {
             // An array is a 4-byte count followed by its elements packed together and padded once
             // at the end: 4 + 3 bytes rounded to 4 gives 8.
             GValueArray<bool> v(3);
             a.visitBoolArray(v);
         },
         8},
        {"five shorts",
         [](GArchive& a) {
             // The ten bytes of elements round up to 12, and with the count that makes 16. Giving
             // each short its own slot would make 24.
             GValueArray<std::int16_t> v(5);
             a.visitShortArray(v);
         },
         16},
        {"two doubles",
         [](GArchive& a) {
             // The count is not padded to 8, so the doubles start at offset 4 and the total is 20
             // rather than 24. Whoever reads them from the buffer can't rely on 8-byte alignment.
             GValueArray<double> v(2);
             a.visitDoubleArray(v);
         },
         20},
        {"handle array of two",
         [](GArchive& a) {
             // A handle array has 8 bytes ahead of its entries, 4 more than a value array, and
             // each entry is then a full reference.
             GHandleArray v(2);
             a.visitHandleArray(v);
         },
         8 + 2 * kReferenceBytes},
        {"empty collection",
         [](GArchive& a) {
             // Mode and count take a slot each, and endCollection adds nothing to the record.
             std::uint8_t mode = GMode::normal;
             std::uint32_t count = 0;
             a.beginCollection(mode, count);
             a.endCollection();
         },
         8},
    };
    for (const Case& c : cases) EXPECT_EQ(recordedBytes(c.visit), c.bytes) << c.name;
}

TEST(JournalRecorderTest, LaysValuesDownAsTheyAre) {
    GJournalBuffer buffer;
    GJournalRecorder recorder;
    recorder.attach(buffer);
    bool flag = true;
    std::uint16_t number = 0x1234;
    std::string text = "ab";
    GValueArray<std::uint8_t> bytes(2);
    bytes[0] = 9;
    bytes[1] = 8;
    recorder.visitBool(flag).visitUShort(number).visitString(text).visitUCharArray(bytes);
    std::uint32_t count = 2;
    // Slot by slot: the bool at 0, the short at 4, "ab" with its zero at 8, the array count at 12
    // and the two elements at 16. The gaps are zero because padding is cleared, which is what
    // allows the whole block to be compared with memcmp.
    std::uint8_t expected[20] = {1, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 9, 8, 0, 0};
    // The multi-byte numbers are copied from memory instead of being written out as bytes, so the
    // expectation holds for either byte order of the host.
    std::memcpy(expected + 4, &number, sizeof number);
    std::memcpy(expected + 12, &count, sizeof count);
    ASSERT_EQ(buffer.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(buffer.data(), expected, sizeof expected), 0);
}

TEST(JournalRecorderTest, RecordsAReferenceWithoutItsNoticedBit) {
    // This handle keeps the atom alive, and the second one, with the mode under test, is the one
    // recorded.
    GAtomPtr atom(new TestAtom());
    GAtomPtr handle(atom.get(), GMode::normal);
    detail::AtomInternals::setNoticed(handle);
    GJournalBuffer buffer;
    GJournalRecorder recorder;
    recorder.attach(buffer);
    recorder.visitHandle(handle);
    // Read with memcpy, since the buffer holds raw bytes and not a GAtom* object.
    GAtom* recorded = nullptr;
    std::memcpy(&recorded, buffer.data(), sizeof recorded);
    EXPECT_EQ(recorded, atom.get());
    // The mode byte follows the pointer directly. The bit was set on the handle just before, so a
    // mode equal to normal proves that it was masked out of the record.
    EXPECT_EQ(static_cast<std::uint8_t>(buffer.data()[sizeof(void*)]), GMode::normal);
}

TEST(JournalRecorderTest, RefusesToRecordWithoutABuffer) {
    GJournalRecorder recorder;
    std::int32_t value = 1;
    EXPECT_THROW(recorder.visitLong(value), std::logic_error);
}

TEST(JournalPlayerTest, SettingItsVisitModeSetsTheRecordersToo) {
    GValueJournal journal;
    // Only the player is set. The recorder must follow, because both describe the same fields and
    // a different mode on one side could make them visit different ones, which would put the
    // record out of step.
    journal.player().setVisitMode(GVisitMode::structural);
    EXPECT_EQ(journal.player().visitMode(), GVisitMode::structural);
    EXPECT_EQ(journal.recorder().visitMode(), GVisitMode::structural);
    EXPECT_EQ(journal.player().archiveKind(), GArchiveKind::player);
    EXPECT_EQ(journal.recorder().archiveKind(), GArchiveKind::recorder);
}

TEST(JournalPlayerTest, IsAPlainVisitAfterWhichSortedContainersReSort) {
    GValueJournal journal;
    EXPECT_TRUE(journal.player().isPlainVisit());
    EXPECT_TRUE(journal.player().asksForResort());
    EXPECT_TRUE(journal.recorder().isPlainVisit());
    // Recording only reads the source, so there is nothing to sort again. Playing writes values
    // that a sorted container may be ordered by.
    EXPECT_FALSE(journal.recorder().asksForResort());
}

// --- Copying one atom into another ---------------------------------------------------------

class ValueJournalTest : public AtomTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the atoms are created and let go
        // while it is in place.
        AtomTest::SetUp();
        source_.assign(named("source"));
        target_.assign(named("target"));
    }
    void TearDown() override {
        // The handles are emptied here and not left to the member destructors, which run only
        // after the base's TearDown.
        for (GAtomPtr& atom : pool_) atom.assign(nullptr);
        source_.assign(nullptr);
        target_.assign(nullptr);
        AtomTest::TearDown();
    }

    TestAtom& source() { return as(source_); }
    TestAtom& target() { return as(target_); }

    std::vector<GAtomPtr> pool_;
    GAtomPtr source_{nullptr, GMode::normal};
    GAtomPtr target_{nullptr, GMode::normal};
};

template <class T>
std::vector<T> valuesOf(const GValueArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

::testing::AssertionResult sameValues(TestAtom& a, TestAtom& b) {
    auto failure = [](const char* field) { return ::testing::AssertionFailure() << field; };
    if (a.member.handle.get() != b.member.handle.get()) return failure("member handle");
    if (a.member.value != b.member.value) return failure("member value");
    // The counts must match before the loop, which indexes both arrays by the length of the first.
    if (a.handles.count() != b.handles.count()) return failure("handle count");
    for (std::uint32_t i = 0; i < a.handles.count(); ++i) {
        if (a.handles[i].get() != b.handles[i].get()) return failure("handle entry");
    }
    if (a.text != b.text) return failure("text");
    if (valuesOf(a.longDoubles) != valuesOf(b.longDoubles)) return failure("long doubles");
    if (valuesOf(a.doubles) != valuesOf(b.doubles)) return failure("doubles");
    if (valuesOf(a.floats) != valuesOf(b.floats)) return failure("floats");
    if (valuesOf(a.bools) != valuesOf(b.bools)) return failure("bools");
    if (valuesOf(a.uchars) != valuesOf(b.uchars)) return failure("uchars");
    if (valuesOf(a.schars) != valuesOf(b.schars)) return failure("schars");
    if (valuesOf(a.ushorts) != valuesOf(b.ushorts)) return failure("ushorts");
    if (valuesOf(a.shorts) != valuesOf(b.shorts)) return failure("shorts");
    if (valuesOf(a.uints) != valuesOf(b.uints)) return failure("uints");
    if (valuesOf(a.ints) != valuesOf(b.ints)) return failure("ints");
    if (valuesOf(a.ulongs) != valuesOf(b.ulongs)) return failure("ulongs");
    if (valuesOf(a.longs) != valuesOf(b.longs)) return failure("longs");
    if (a.pointer != b.pointer) return failure("pointer");
    if (a.link.get() != b.link.get()) return failure("link");
    if (a.handle.get() != b.handle.get()) return failure("handle");
    if (a.longDoubleValue != b.longDoubleValue) return failure("long double");
    if (a.doubleValue != b.doubleValue) return failure("double");
    if (a.floatValue != b.floatValue) return failure("float");
    if (a.boolValue != b.boolValue) return failure("bool");
    if (a.ucharValue != b.ucharValue) return failure("uchar");
    if (a.scharValue != b.scharValue) return failure("schar");
    if (a.ushortValue != b.ushortValue) return failure("ushort");
    if (a.shortValue != b.shortValue) return failure("short");
    if (a.uintValue != b.uintValue) return failure("uint");
    if (a.intValue != b.intValue) return failure("int");
    if (a.ulongValue != b.ulongValue) return failure("ulong");
    if (a.longValue != b.longValue) return failure("long");
    return ::testing::AssertionSuccess();
}

/// Every referent's counts and ring agree with the counted and ring-linked references that
/// `holders` (and the pool's plain counted handle) have on it.
::testing::AssertionResult countsAgree(const std::vector<GAtomPtr>& pool,
                                       std::initializer_list<TestAtom*> holders) {
    // Looking up an absent atom yields 0, so pool atoms that no holder refers to are checked for
    // having no references too.
    std::map<const GAtom*, std::int32_t> accesses, rings;
    auto handle = [&](const GAtomPtr& h) {
        if (h.get() == nullptr) return;
        // Being counted and being in the ring are separate properties of a mode, so one handle may
        // add to both totals, to one or to none.
        if (h.hasMode(GMode::counted)) ++accesses[h.get()];
        if (belongsInRing(h.mode())) ++rings[h.get()];
    };
    for (TestAtom* holder : holders) {
        handle(holder->member.handle);
        handle(holder->handle);
        for (GAtomPtr& entry : holder->handles) handle(entry);
        // A link counts as an access but has no place in the ring. The plain pointer field adds to
        // neither, so it is left out of the tally.
        if (holder->link.get() != nullptr) ++accesses[holder->link.get()];
    }
    for (const GAtomPtr& atom : pool) {
        // The pool's own handle accounts for one access and is taken off. It is not in the ring,
        // so the ring size is compared as it is.
        const std::int32_t access = atom->accessCount() - 1;
        const std::int32_t ring = detail::AtomInternals::ringSize(*atom);
        if (access != accesses[atom.get()] || ring != rings[atom.get()]) {
            return ::testing::AssertionFailure()
                   << static_cast<TestAtom&>(*atom).name << ": " << access
                   << " accesses and a ring of " << ring << ", expected " << accesses[atom.get()]
                   << " and " << rings[atom.get()];
        }
    }
    return ::testing::AssertionSuccess();
}

template <class T, class Draw>
void refill(GValueArray<T>& array, std::mt19937& random, Draw draw) {
    // Lengths run from 0 to 6, so over many steps an array grows, shrinks and becomes empty, and
    // the target has to resize in both directions.
    array.resize(std::uniform_int_distribution<std::uint32_t>(0, 6)(random));
    for (T& element : array) element = draw();
}

// One random change of one field of `atom`, referring to atoms of `pool` or to none.
void changeAField(TestAtom& atom, const std::vector<GAtomPtr>& pool, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> small(-1000, 1000);
    auto referent = [&]() -> GAtom* {
        // The upper bound is the pool's size itself, one past the last index, and that extra value
        // stands for null. With four atoms, one reference in five is empty.
        const auto pick = std::uniform_int_distribution<std::size_t>(0, pool.size())(random);
        return pick == pool.size() ? nullptr : pool[pick].get();
    };
    // Twenty equally likely outcomes, the last of which falls to the default and clears the text.
    // Several cases change related fields together, such as the signed and unsigned arrays of one
    // width.
    switch (std::uniform_int_distribution<int>(0, 19)(random)) {
        case 0:
            atom.member.handle.assign(referent());
            atom.member.value = small(random);
            break;
        case 1: {
            atom.handles.resize(std::uniform_int_distribution<std::uint32_t>(0, 5)(random));
            for (GAtomPtr& entry : atom.handles) entry.assign(referent());
            break;
        }
        case 2: {
            atom.text.assign(std::uniform_int_distribution<std::size_t>(0, 12)(random), 'a');
            for (char& ch : atom.text) ch = static_cast<char>('a' + byte(random) % 26);
            break;
        }
        case 3:
            refill(atom.longDoubles, random, [&] { return small(random) / 8.0; });
            break;
        case 4:
            refill(atom.doubles, random, [&] { return small(random) / 4.0; });
            break;
        case 5:
            refill(atom.floats, random, [&] { return small(random) / 2.0f; });
            break;
        case 6:
            refill(atom.bools, random, [&] { return byte(random) % 2 == 0; });
            break;
        case 7:
            refill(atom.uchars, random, [&] { return static_cast<std::uint8_t>(byte(random)); });
            refill(atom.schars, random, [&] { return static_cast<std::int8_t>(byte(random)); });
            break;
        case 8:
            // Negative draws wrap when cast to an unsigned type, -1000 becoming 64536 here, so
            // large values with the top bit set are copied as well.
            refill(atom.ushorts, random, [&] { return static_cast<std::uint16_t>(small(random)); });
            refill(atom.shorts, random, [&] { return static_cast<std::int16_t>(small(random)); });
            break;
        case 9:
            refill(atom.uints, random, [&] { return static_cast<std::uint32_t>(small(random)); });
            refill(atom.ints, random, [&] { return small(random); });
            break;
        case 10:
            refill(atom.ulongs, random, [&] { return static_cast<std::uint32_t>(small(random)); });
            refill(atom.longs, random, [&] { return small(random); });
            break;
        case 11:
            // The plain pointer holds no reference, so what it points to stays alive only through
            // the pool.
            atom.pointer = referent();
            break;
        case 12:
            atom.link.assign(referent());
            break;
        case 13:
            atom.handle.assign(referent());
            break;
        case 14:
            // Thirds, fifths and sevenths have no exact binary form, so these values use the full
            // precision of their types and would show any rounding on the way through the buffer.
            atom.longDoubleValue = small(random) / 3.0;
            atom.doubleValue = small(random) / 5.0;
            atom.floatValue = static_cast<float>(small(random)) / 7.0f;
            break;
        case 15:
            atom.boolValue = !atom.boolValue;
            atom.ucharValue = static_cast<std::uint8_t>(byte(random));
            atom.scharValue = static_cast<std::int8_t>(byte(random));
            break;
        case 16:
            atom.ushortValue = static_cast<std::uint16_t>(small(random));
            atom.shortValue = static_cast<std::int16_t>(small(random));
            break;
        case 17:
            atom.uintValue = static_cast<std::uint32_t>(small(random));
            atom.intValue = small(random);
            break;
        case 18:
            atom.ulongValue = static_cast<std::uint32_t>(small(random));
            atom.longValue = small(random);
            break;
        default:
            atom.text.clear();
            break;
    }
}

// A source changed one field at a time, copied into the same target after every change: the
// target then has the source's values, every referent's counts and ring agree with the
// references, and the buffer is empty again.
TEST_F(ValueJournalTest, RandomChangesAreCopiedFieldByField) {
    for (const char* name : {"a", "b", "c", "d"}) pool_.emplace_back(named(name));
    for (std::uint32_t seed : {3u, 11u, 97u}) {
        std::mt19937 random(seed);
        // One journal serves all 400 copies of a seed, so its buffer also goes through its
        // adaptation between them. The source and target carry on from seed to seed with the
        // values they had.
        GValueJournal journal;
        for (int step = 0; step < 400; ++step) {
            changeAField(source(), pool_, random);
            // The target is not reset between steps, so each copy must also undo whatever the
            // previous state left there, such as longer arrays or references that are now gone.
            journal.copyState(source(), target());
            ASSERT_TRUE(sameValues(source(), target())) << "seed " << seed << " step " << step;
            ASSERT_TRUE(countsAgree(pool_, {&source(), &target()}))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(journal.buffer().size(), 0u);
            ASSERT_EQ(journal.buffer().cursor(), 0u);
        }
    }
}

TEST_F(ValueJournalTest, ACopyOfAnAtomIntoItselfChangesNothing) {
    pool_.emplace_back(named("a"));
    source().handle.assign(pool_[0].get());
    // Entry 0 stays null, so the copy meets an empty and a set handle in the same array.
    source().handles.resize(2);
    source().handles[1].assign(pool_[0].get());
    source().text = "same";
    GValueJournal journal;
    // The record is complete before playing starts, so it does not matter that the fields being
    // written are the ones it was taken from.
    journal.copyState(source(), source());
    EXPECT_EQ(source().handle.get(), pool_[0].get());
    EXPECT_EQ(source().handles[1].get(), pool_[0].get());
    EXPECT_EQ(source().text, "same");
    EXPECT_TRUE(countsAgree(pool_, {&source()}));
}

// The target's handle is set before a bystander's, so the bystander leads the ring; a handle
// that is emptied and set again comes to lead it instead.
TEST_F(ValueJournalTest, ACopiedReferenceFollowsTheModeRules) {
    struct Case {
        const char* name;
        std::uint8_t fieldMode;
        bool fieldNoticed;
        std::uint8_t recordedMode;
        bool recordedNoticed;
        bool sameAtom;
        bool recordedNull;
        bool force;
        std::uint8_t expectedMode;
        bool untouched;
    };
    // When the field changes, its new mode is the recorded one without the noticed and read-only
    // bits, plus read-only if the field already had it or the journal forces it. A field of mode
    // pin that receives normal thus becomes normal and read-only, while a normal field that
    // receives pin becomes merely counted.
    constexpr std::uint8_t normal = GMode::normal;
    constexpr std::uint8_t readOnlyNormal = GMode::normal | GMode::readOnly;
    constexpr std::uint8_t propagating = GMode::normal | GMode::propagate;
    const Case cases[] = {
        {"same atom and mode: untouched", normal, false, normal, false, true, false, false, normal,
         true},
        {"a recorded noticed bit is not copied", normal, false, normal, true, true, false, false,
         normal, true},
        {"the field's noticed bit stays", normal, true, normal, false, true, false, false,
         normal | GMode::noticed, true},
        {"same atom, other mode: switched in place", normal, false, propagating, false, true, false,
         false, propagating, false},
        {"another atom: the recorded one is taken", normal, false, normal, false, false, false,
         false, normal, false},
        {"a read-only field stays read-only", GMode::pin, false, normal, false, false, false, false,
         readOnlyNormal, false},
        {"a read-only source does not make the field read-only", normal, false, GMode::pin, false,
         false, false, false, GMode::counted, false},
        {"forced read-only", normal, false, normal, false, false, false, true, readOnlyNormal,
         false},
        {"a recorded null empties the field", normal, false, normal, false, false, true, false,
         normal, false},
    };
    pool_.emplace_back(named("x"));
    pool_.emplace_back(named("y"));
    GAtom* x = pool_[0].get();
    GAtom* y = pool_[1].get();
    for (const Case& c : cases) {
        // The handle is emptied before its mode is set, so the atom is then taken under the new
        // mode and nothing is left over from the previous case.
        source().handle.assign(nullptr);
        source().handle.setMode(c.recordedMode);
        if (!c.recordedNull) source().handle.assign(x);
        if (c.recordedNoticed) detail::AtomInternals::setNoticed(source().handle);
        target().handle.assign(nullptr);
        target().handle.setMode(c.fieldMode);
        // Starting from y when the atoms differ makes the copy release one atom and take another,
        // so the counts of both are checked below.
        target().handle.assign(c.sameAtom ? x : y);
        if (c.fieldNoticed) detail::AtomInternals::setNoticed(target().handle);
        GAtomPtr bystander(x, GMode::normal);
        const std::int32_t accessesBefore = x->accessCount();

        GValueJournal journal;
        journal.setForceReadOnly(c.force);
        journal.copyState(source(), target());

        EXPECT_EQ(target().handle.get(), c.recordedNull ? nullptr : x) << c.name;
        EXPECT_EQ(target().handle.mode(), c.expectedMode) << c.name;
        if (c.untouched) {
            // The access count alone could not tell an untouched handle from one that was released
            // and taken again, since both end at the same number. The ring can, because the
            // bystander would have lost its place at the front.
            EXPECT_EQ(detail::AtomInternals::ring(*x), &bystander) << c.name;
            EXPECT_EQ(x->accessCount(), accessesBefore) << c.name;
        }
        // The bystander is not among the holders passed to countsAgree, so it has to let go first
        // or x would show one reference too many.
        bystander.assign(nullptr);
        EXPECT_TRUE(countsAgree(pool_, {&source(), &target()})) << c.name;
    }
}

// The target's array holds its atom's only open access, the source's only pins it; the copy
// moves the atom to another place in the array without closing it on the way.
TEST_F(ValueJournalTest, AHandleArrayKeepsItsAtomsOpenWhileItIsRewritten) {
    pool_.emplace_back(named("x"));
    pool_.emplace_back(named("y"));
    source().handles.setMode(GMode::pin);
    source().handles.resize(2);
    source().handles[0].assign(pool_[1].get());
    // The source holds y, x and the target x alone. Writing y into the target's first entry gives
    // up its hold on x before the second entry has taken x, and without another hold in the
    // meantime x would close.
    source().handles[1].assign(pool_[0].get());
    target().handles.resize(1);
    target().handles[0].assign(pool_[0].get());
    // Only closes that happen during the copy count, so the number so far is taken as the
    // baseline.
    const int closesBefore = as(pool_[0]).closes;

    GValueJournal journal;
    journal.copyState(source(), target());
    EXPECT_EQ(target().handles[0].get(), pool_[1].get());
    EXPECT_EQ(target().handles[1].get(), pool_[0].get());
    EXPECT_EQ(as(pool_[0]).closes, closesBefore) << "x closed while the array was rewritten";
    EXPECT_EQ(target().handles.mode(), GMode::counted)
        << "the array keeps its own read-only bit and takes the rest of the recorded mode";
}

TEST_F(ValueJournalTest, RefusesAtomsOfDifferentClassesAndChangesNothing) {
    GAtomPtr other(new GraphAtom("g"), GMode::normal);
    source().text = "kept";
    GValueJournal journal;
    // source() is the destination here. Its text and the empty buffer together show that the
    // classes are compared before anything is written to it and that no partial record stays
    // behind.
    EXPECT_THROW(journal.copyState(*other, source()), std::invalid_argument);
    EXPECT_EQ(source().text, "kept");
    EXPECT_EQ(journal.buffer().size(), 0u);
}

TEST_F(ValueJournalTest, AShorterRecordIsAnErrorAndLeavesTheJournalUsable) {
    GJournalBuffer buffer;
    GJournalRecorder recorder;
    recorder.attach(buffer);
    std::int32_t value = 5;
    // The record holds a single 4-byte value, far less than a TestAtom's fields need, so
    // describeAll runs past its end.
    recorder.visitLong(value);
    buffer.rewind();
    GJournalPlayer player(buffer);
    EXPECT_THROW(target().describeAll(player), std::out_of_range);

    GValueJournal journal;
    source().text = "after";
    // The journal brings its own buffer, separate from the short record above. The copy goes into
    // the same atom the failed playback was aimed at and must still set its text.
    journal.copyState(source(), target());
    EXPECT_EQ(target().text, "after");
}

// Blocks of at most 1 KiB.
void* reallocateSmall(void* block, std::size_t size) noexcept {
    return size > 1024 ? nullptr : std::realloc(block, size);
}
void releaseSmall(void* block) noexcept {
    std::free(block);
}

TEST_F(ValueJournalTest, ABufferThatCannotGrowFailsTheCopyAndTheJournalGoesOn) {
    GValueJournal journal({reallocateSmall, releaseSmall});
    // With its terminating zero the text needs 2004 bytes, and the first doubling of 512 that
    // holds them is 2048, above the 1024 allowed here.
    source().text.assign(2000, 'x');
    target().text = "before";
    try {
        journal.copyState(source(), target());
        ADD_FAILURE() << "nothing thrown";
    } catch (const g_rollback_error& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Insufficient memory to support undo/redo.\n");
    }
    EXPECT_EQ(target().text, "before") << "the recording failed before anything was played";
    EXPECT_EQ(journal.buffer().size(), 0u);
    EXPECT_EQ(journal.buffer().cursor(), 0u);
    // The recorder is attached to the buffer only for the length of a copy and must be detached
    // when the copy fails too.
    EXPECT_EQ(journal.recorder().buffer(), nullptr);
    // The refused growth is not retried: the shorter text makes the next record fit into what the
    // source is willing to give.
    source().text = "small";
    journal.copyState(source(), target());
    EXPECT_EQ(target().text, "small");
}

class CountingExtension : public GAtomExtension {
public:
    explicit CountingExtension(std::int32_t start) : value(start) {}
    std::unique_ptr<GAtomExtension> clone() const override {
        // The copy constructor brings the current value along, so a fresh clone matches its
        // original even before the record is played.
        return std::make_unique<CountingExtension>(*this);
    }
    // The same method serves both directions: the recorder reads the value and the player writes
    // it.
    void describe(GArchive& archive) override { archive.visitLong(value); }
    std::int32_t value;
};

TEST_F(ValueJournalTest, TheTargetGetsACloneOfTheExtensionAndItsValues) {
    source().setExtension(std::make_unique<CountingExtension>(1));
    // 41 differs from the starting value of 1, so the target can't match by merely having a newly
    // started extension.
    static_cast<CountingExtension*>(source().extension())->value = 41;
    GValueJournal journal;
    journal.copyState(source(), target());
    auto* copied = dynamic_cast<CountingExtension*>(target().extension());
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, source().extension());
    EXPECT_EQ(copied->value, 41);

    static_cast<CountingExtension*>(source().extension())->value = 42;
    journal.copyState(source(), target());
    // Because the extension is the same object as before, no new clone was made, and the 42 can
    // only have come through the record.
    EXPECT_EQ(target().extension(), copied) << "an extension the target has is kept";
    EXPECT_EQ(copied->value, 42);
}

// Lists the pairs by walking from the first key to its successors, so two tables compare equal
// whatever order they were filled in. A member that has no table yet gives an empty list.
std::vector<std::pair<std::int32_t, GAtom*>> pairsOf(GHashMember& member) {
    std::vector<std::pair<std::int32_t, GAtom*>> pairs;
    GHashTable* table = member.existingTable();
    if (table == nullptr) return pairs;
    for (GPairNode* node = table->firstByKey(); node != nullptr; node = node->keySuccessor()) {
        auto* pair = static_cast<GHashTableNode*>(node);
        pairs.emplace_back(pair->key(), pair->pairElement());
    }
    return pairs;
}

std::vector<GAtom*> elementsOf(GSetMember& member) {
    GAvlTree* tree = member.existingContainer();
    // A member whose container does not exist yet counts as an empty set.
    return tree == nullptr ? std::vector<GAtom*>{} : elementsInOrder(*tree);
}

TEST(ValueJournalContainersTest, ContainersAreCopiedInTheirOrderAndStaySound) {
    // The inner scope ends before the count is taken again, so the handles, both graph atoms and
    // the journal are gone by then. A container that kept a reference too many would leave an atom
    // alive.
    const std::int64_t liveAtStart = GraphAtom::liveCount();
    {
        std::vector<GAtomPtr> atoms;
        for (const char* name : {"a", "b", "c", "d"}) atoms.emplace_back(new GraphAtom(name));
        GAtomPtr source(new GraphAtom("source"), GMode::normal);
        GAtomPtr target(new GraphAtom("target"), GMode::normal);
        auto& from = static_cast<GraphAtom&>(*source);
        auto& to = static_cast<GraphAtom&>(*target);
        // The set keeps this order, c, a, b, as the expected list after the second copy shows.
        // Inserting out of name order makes a copy that sorted the elements stand out.
        for (int i : {2, 0, 1}) from.set.insertElement(atoms[i].get());
        from.hash.insertElement(7, atoms[0].get());
        from.hash.insertElement(3, atoms[3].get());

        GValueJournal journal;
        journal.copyState(from, to);
        EXPECT_EQ(elementsOf(to.set), elementsOf(from.set));
        EXPECT_EQ(pairsOf(to.hash), pairsOf(from.hash));
        // The elements are shared but the container is not, so later changes to the source's set
        // reach the target only through another copy.
        ASSERT_NE(to.set.existingContainer(), from.set.existingContainer());
        EXPECT_TRUE(checkContainer(*to.set.existingContainer()));
        EXPECT_TRUE(checkHashTable(*to.hash.existingTable()));

        // The target now has containers of its own, so the second copy must drop a from its set,
        // add d and add a pair to its table, not only fill empty ones.
        static_cast<GPtrSet*>(from.set.existingContainer())->removeElement(atoms[0].get());
        from.set.insertElement(atoms[3].get());
        from.hash.insertElement(9, atoms[1].get());
        journal.copyState(from, to);
        EXPECT_EQ(elementsOf(to.set),
                  (std::vector<GAtom*>{atoms[2].get(), atoms[1].get(), atoms[3].get()}));
        EXPECT_EQ(pairsOf(to.hash), pairsOf(from.hash));
        EXPECT_TRUE(checkContainer(*to.set.existingContainer()));
        EXPECT_TRUE(checkHashTable(*to.hash.existingTable()));
        // The test's handle, then one element reference in each of the two sets and tables.
        const auto pairs = pairsOf(from.hash);
        for (const GAtomPtr& atom : atoms) {
            std::int32_t expected = 1;
            if (from.set.contains(atom.get())) expected += 2;
            // b is in the sets and under key 9, which makes 1 + 2 + 2 = 5, while c is only in the
            // sets and has 3. The journal still exists at this point, so these counts also show
            // that it keeps no references of its own.
            for (const auto& pair : pairs) {
                if (pair.second == atom.get()) expected += 2;
            }
            EXPECT_EQ(atom->accessCount(), expected) << static_cast<GraphAtom&>(*atom).name;
        }
    }
    EXPECT_EQ(GraphAtom::liveCount(), liveAtStart);
}

}  // namespace
}  // namespace orv::testing
