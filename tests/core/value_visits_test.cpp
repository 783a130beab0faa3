/*
 * Checks the adapter that turns an archive's separately named virtual visits into two templates,
 * one for scalars and one for arrays, each chosen by value kind. KindLog stands in for a real
 * archive: it logs the kind, the shape and the field's address, then changes the field. A table
 * pairs each named visit with the kind it must arrive as, and the tests send its rows through the
 * GArchive interface. The static assertions pin the type behind each kind, and the last test goes
 * the other way, from a kind to its scalar visit.
 */
#include "orv/core/value_visits.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/core/value_kind.h"

namespace orv {
namespace {

static_assert(std::is_same_v<GValueType<GValueKind::LongDouble>, GLongDouble>);
static_assert(std::is_same_v<GValueType<GValueKind::Double>, double>);
static_assert(std::is_same_v<GValueType<GValueKind::Float>, float>);
static_assert(std::is_same_v<GValueType<GValueKind::Bool>, bool>);
static_assert(std::is_same_v<GValueType<GValueKind::UChar>, std::uint8_t>);
static_assert(std::is_same_v<GValueType<GValueKind::SChar>, std::int8_t>);
static_assert(std::is_same_v<GValueType<GValueKind::UShort>, std::uint16_t>);
static_assert(std::is_same_v<GValueType<GValueKind::Short>, std::int16_t>);
static_assert(std::is_same_v<GValueType<GValueKind::UInt>, std::uint32_t>);
static_assert(std::is_same_v<GValueType<GValueKind::Int>, std::int32_t>);
// ULong and Long are 32 bits wide here whatever the platform's long is. They share their types
// with UInt and Int, so a type alone does not identify a kind.
static_assert(std::is_same_v<GValueType<GValueKind::ULong>, std::uint32_t>);
static_assert(std::is_same_v<GValueType<GValueKind::Long>, std::int32_t>);

TEST(ValueKindTest, EveryKindHasABitOfItsOwn) {
    GValueKinds seen = 0;
    for (std::size_t i = 0; i < kValueKindCount; ++i) {
        const GValueKinds bit = kindBit(static_cast<GValueKind>(i));
        // Subtracting one and masking clears the lowest set bit, so a value with two bits leaves a
        // rest: 12 & 11 is 8, while 8 & 7 is 0.
        EXPECT_EQ(bit & (bit - 1), 0) << "one bit for kind " << i;
        EXPECT_EQ(seen & bit, 0) << "kind " << i << " shares its bit";
        seen |= bit;
    }
    // These two pin the ends of the numbering, index 0 and index 11. Reordering the kinds would
    // change the bits even if they stayed distinct.
    EXPECT_EQ(kindBit(GValueKind::LongDouble), 1);
    EXPECT_EQ(kindBit(GValueKind::Long), 1 << 11);
}

// One visit as the log of `KindLog` holds it.
struct Visit {
    // The kind is logged as well as the address because UInt and ULong visits carry the same C++
    // type, and a mix-up between them would show nowhere else.
    GValueKind kind;
    bool array;
    const void* field;

    bool operator==(const Visit&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Visit. It leaves out the address, so two visits that differ in the field alone print alike.
void PrintTo(const Visit& visit, std::ostream* out) {
    *out << "kind " << kindIndex(visit.kind) << (visit.array ? " array" : " scalar");
}

// Logs which template each visit reached, and changes the field as a reader would.
class KindLog : public GValueVisits<KindLog> {
public:
    KindLog() : GValueVisits(GArchiveKind::player, GVisitMode::structural) {}

    std::vector<Visit> log;

private:
    // The two templates below are private, and this friendship is what lets GValueVisitAccess
    // reach them.
    friend GValueVisitAccess;

    // K has to be named by the caller: a std::uint32_t field could be UInt or ULong, so it can't
    // be worked out from the argument.
    template <GValueKind K>
    void visitValue(GValueType<K>& value) {
        log.push_back({K, false, &value});
        value = static_cast<GValueType<K>>(1);
    }
    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array) {
        log.push_back({K, true, &array});
        // Resizing may replace the array's block, but the logged address is that of the array
        // object and stays valid.
        array.resize(3);
    }
};

// An archive built on the adapter and derived further still overrides a single visit.
class LongCounter : public KindLog {
public:
    // Replaces the adapter's version outright, so a Long visit here leaves no log entry. The value
    // -5 differs from the 1 that the template would store, which shows which of the two ran.
    GArchive& visitLong(std::int32_t& value) override {
        ++longs;
        value = -5;
        return *this;
    }

    int longs = 0;
};

// A field of every kind, one at a time and as arrays.
struct Fields {
    // Each visit has a member of its own, so an address in the log identifies the field. The
    // scalars start at zero and the arrays empty, which makes a change by the visit visible.
    GLongDouble longDoubleValue = 0;
    double doubleValue = 0;
    float floatValue = 0;
    bool boolValue = false;
    std::uint8_t ucharValue = 0;
    std::int8_t scharValue = 0;
    std::uint16_t ushortValue = 0;
    std::int16_t shortValue = 0;
    std::uint32_t uintValue = 0;
    std::int32_t intValue = 0;
    std::uint32_t ulongValue = 0;
    std::int32_t longValue = 0;
    GValueArray<GLongDouble> longDoubles;
    GValueArray<double> doubles;
    GValueArray<float> floats;
    GValueArray<bool> bools;
    GValueArray<std::uint8_t> uchars;
    GValueArray<std::int8_t> schars;
    GValueArray<std::uint16_t> ushorts;
    GValueArray<std::int16_t> shorts;
    GValueArray<std::uint32_t> uints;
    GValueArray<std::int32_t> ints;
    GValueArray<std::uint32_t> ulongs;
    GValueArray<std::int32_t> longs;
};

// One table row: `visit` labels failures, while `kind` and `array` are what the log must show
// after `call` has run.
struct Case {
    const char* visit;
    GValueKind kind;
    bool array;
    // Calls the visit on the field it takes and answers that field.
    std::function<const void*(GArchive&, Fields&)> call;
};

// A call through a pointer to a virtual member still dispatches to the override in the actual
// archive. Naming the member also keeps apart visits with equal signatures, such as visitInt and
// visitLong.
template <class T>
const void* through(GArchive& (GArchive::*visit)(T&), GArchive& archive, T& field) {
    GArchive& returned = (archive.*visit)(field);
    EXPECT_EQ(&returned, &archive) << "a visit returns its archive";
    return &field;
}

// There are 24 rows, a scalar and an array visit for each of the 12 kinds. A new kind needs two
// rows here and two members in Fields.
const Case kCases[] = {
    {"visitLongDouble", GValueKind::LongDouble, false,
     [](GArchive& a, Fields& f) {
         return through(&GArchive::visitLongDouble, a, f.longDoubleValue);
     }},
    {"visitDouble", GValueKind::Double, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitDouble, a, f.doubleValue); }},
    {"visitFloat", GValueKind::Float, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitFloat, a, f.floatValue); }},
    {"visitBool", GValueKind::Bool, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitBool, a, f.boolValue); }},
    {"visitUChar", GValueKind::UChar, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitUChar, a, f.ucharValue); }},
    {"visitSChar", GValueKind::SChar, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitSChar, a, f.scharValue); }},
    {"visitUShort", GValueKind::UShort, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitUShort, a, f.ushortValue); }},
    {"visitShort", GValueKind::Short, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitShort, a, f.shortValue); }},
    {"visitUInt", GValueKind::UInt, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitUInt, a, f.uintValue); }},
    {"visitInt", GValueKind::Int, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitInt, a, f.intValue); }},
    {"visitULong", GValueKind::ULong, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitULong, a, f.ulongValue); }},
    {"visitLong", GValueKind::Long, false,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitLong, a, f.longValue); }},
    {"visitLongDoubleArray", GValueKind::LongDouble, true,
     [](GArchive& a, Fields& f) {
         return through(&GArchive::visitLongDoubleArray, a, f.longDoubles);
     }},
    {"visitDoubleArray", GValueKind::Double, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitDoubleArray, a, f.doubles); }},
    {"visitFloatArray", GValueKind::Float, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitFloatArray, a, f.floats); }},
    {"visitBoolArray", GValueKind::Bool, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitBoolArray, a, f.bools); }},
    {"visitUCharArray", GValueKind::UChar, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitUCharArray, a, f.uchars); }},
    {"visitSCharArray", GValueKind::SChar, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitSCharArray, a, f.schars); }},
    {"visitUShortArray", GValueKind::UShort, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitUShortArray, a, f.ushorts); }},
    {"visitShortArray", GValueKind::Short, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitShortArray, a, f.shorts); }},
    {"visitUIntArray", GValueKind::UInt, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitUIntArray, a, f.uints); }},
    {"visitIntArray", GValueKind::Int, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitIntArray, a, f.ints); }},
    {"visitULongArray", GValueKind::ULong, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitULongArray, a, f.ulongs); }},
    {"visitLongArray", GValueKind::Long, true,
     [](GArchive& a, Fields& f) { return through(&GArchive::visitLongArray, a, f.longs); }},
};

TEST(ValueVisitsTest, EveryTypedVisitReachesTheTemplateOfItsKindWithItsField) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.visit);
        // A fresh archive per row means the log must hold exactly one visit, so a visit that
        // reached a second template would fail too.
        KindLog archive;
        Fields fields;
        const void* field = c.call(archive, fields);
        EXPECT_EQ(archive.log, (std::vector<Visit>{{c.kind, c.array, field}}));
    }
}

TEST(ValueVisitsTest, WhatTheTemplateDoesToTheFieldStays) {
    KindLog archive;
    Fields fields;
    // One archive and one set of fields take all the rows, and the checks below sample the
    // results: scalars became 1 and arrays have 3 elements.
    for (const Case& c : kCases) c.call(archive, fields);
    EXPECT_EQ(fields.longDoubleValue, 1.0);
    EXPECT_EQ(fields.floatValue, 1.0F);
    EXPECT_TRUE(fields.boolValue);
    EXPECT_EQ(fields.scharValue, 1);
    EXPECT_EQ(fields.ulongValue, 1U);
    EXPECT_EQ(fields.longValue, 1);
    EXPECT_EQ(fields.doubles.count(), 3U);
    EXPECT_EQ(fields.ushorts.count(), 3U);
    EXPECT_EQ(fields.longs.count(), 3U);
}

TEST(ValueVisitsTest, TheBaseKeepsItsKindAndVisitMode) {
    KindLog archive;
    EXPECT_EQ(archive.archiveKind(), GArchiveKind::player);
    EXPECT_EQ(archive.visitMode(), GVisitMode::structural);
}

TEST(ValueVisitsTest, AnArchiveDerivedFurtherOverridesOneVisitAndKeepsTheOthers) {
    LongCounter archive;
    Fields fields;
    // Calling through the base class makes the virtual dispatch choose, as it would for code that
    // knows just GArchive.
    GArchive& base = archive;
    base.visitLong(fields.longValue);
    base.visitInt(fields.intValue);
    EXPECT_EQ(archive.longs, 1);
    EXPECT_EQ(fields.longValue, -5);
    // The overridden Long visit is missing from the log, while the Int visit still arrives through
    // the adapter.
    EXPECT_EQ(archive.log, (std::vector<Visit>{{GValueKind::Int, false, &fields.intValue}}));
}

template <std::size_t... I>
void checkVisitTyped(std::index_sequence<I...>) {
    KindLog archive;
    // The tuple has one zeroed slot per kind. Slots are fetched by index, since types repeat and
    // std::get by type would not compile for them.
    std::tuple<GValueType<static_cast<GValueKind>(I)>...> values{};
    // Elements of a braced list are evaluated from left to right, so the visits run in kind order
    // and the log can be compared with a list expanded the same way.
    const GArchive* returned[] = {
        &visitTyped<static_cast<GValueKind>(I)>(archive, std::get<I>(values))...};
    for (const GArchive* each : returned) EXPECT_EQ(each, &archive);
    EXPECT_EQ(archive.log,
              (std::vector<Visit>{{static_cast<GValueKind>(I), false, &std::get<I>(values)}...}));
}

TEST(ValueVisitsTest, VisitTypedCallsTheScalarVisitOfItsKind) {
    // The sequence runs from 0 to kValueKindCount - 1, so a kind added to the enumeration and
    // counted there is covered without a change here.
    checkVisitTyped(std::make_index_sequence<kValueKindCount>{});
}

}  // namespace
}  // namespace orv
