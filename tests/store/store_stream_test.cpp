#include "orv/store/store_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv/containers/keyed/hash_table_node.h"
#include "orv/core/atom_extension.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/graph/atom_closure.h"
#include "orv/graph/closure_archive.h"
#include "orv/graph/swizzle_archive.h"
#include "orv/graph/unswizzle_archive.h"
#include "orv/store/memory_sink.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/build_scale.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {

/// Two classes whose descriptors spell one namespace two ways; the upper-case one registers
/// first, so the namespace record, and every store, spells it "PROBE".
class UpperProbeAtom : public GAtom {
public:
    static GClassDescriptor<UpperProbeAtom> classDescriptor;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
};
class MixedProbeAtom : public GAtom {
public:
    static GClassDescriptor<MixedProbeAtom> classDescriptor;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
};
constinit GClassDescriptor<UpperProbeAtom> UpperProbeAtom::classDescriptor{
    "PROBE", "UpperProbeAtom", "PU", &GAtom::classDescriptor, 1};
constinit GClassDescriptor<MixedProbeAtom> MixedProbeAtom::classDescriptor{
    "Probe", "MixedProbeAtom", "PS", &GAtom::classDescriptor, 1};

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

const GClassRegistration registerUpperProbe(UpperProbeAtom::classDescriptor);
const GClassRegistration registerMixedProbe(MixedProbeAtom::classDescriptor);

TEST(StoreHeaderTest, ANamespaceIsWrittenAsItsRecordSpellsIt) {
    ASSERT_EQ(MixedProbeAtom::classDescriptor.namespaceNode(),
              UpperProbeAtom::classDescriptor.namespaceNode());
    GAtomPtr probe(new MixedProbeAtom(), GMode::normal);
    GAtom* roots[] = {probe.get()};
    struct Case {
        const char* mode;
        std::string_view header;
    };
    // Text: "[PROBE]PS:1"; binary: the namespace's length and bytes, the tag's, the version.
    for (const Case c : {Case{"w", "[PROBE]PS:1"sv}, Case{"wb", "\x05PROBE\x02PS\x01\x00"sv}}) {
        SCOPED_TRACE(c.mode);
        GMemorySink sink;
        GStoreStream stream(sink, c.mode);
        ASSERT_EQ(stream.write(roots), 0);
        EXPECT_NE(sink.bytes().find(c.header), std::string::npos) << sink.bytes();
        EXPECT_EQ(sink.bytes().find("Probe"), std::string::npos) << sink.bytes();
    }
}

/// A small graph of every reference kind, owned by the fixture's handles:
///
///   a --handle--> c (reached only through references)   b --handle--> a (a cycle)
///   a --handles--> [b, null, c]   a --set--> {b, d}   a --hash--> {5: d}
///   a --link--> outside (in no handle: not in the closure)   a --pointer--> b
///   c --handle--> d              d is an atom of another namespace
class StoreGraphTest : public AtomTest {
protected:
    void SetUp() override {
        AtomTest::SetUp();
        liveGraphAtStart_ = GraphAtom::liveCount();
        a = make<GraphAtom>("a");
        b = make<GraphAtom>("b");
        c = make<GraphAtom>("c");
        d = make<OtherGraphAtom>("d");
        outside = make<GraphAtom>("outside");
        graph(a).handle = c.get();
        graph(a).handles.resize(3);
        graph(a).handles[0] = b.get();
        graph(a).handles[2] = c.get();
        graph(a).set.insertElement(b.get());
        graph(a).set.insertElement(d.get());
        graph(a).hash.insertElement(5, d.get());
        graph(a).link = outside.get();
        graph(a).pointer = b.get();
        graph(b).handle = a.get();
        graph(c).handle = d.get();
        // Only the fields hold c and d from here on.
        c = GAtomPtr();
        d = GAtomPtr();
    }

    void TearDown() override {
        // Break the cycle so everything can die.
        if (b) graph(b).handle = nullptr;
        a = GAtomPtr();
        b = GAtomPtr();
        outside = GAtomPtr();
        EXPECT_EQ(GraphAtom::liveCount(), liveGraphAtStart_) << "graph atoms leaked";
        AtomTest::TearDown();
    }

    template <class T>
    static GAtomPtr make(const char* name) {
        return GAtomPtr(new T(name));
    }
    static GraphAtom& graph(const GAtomPtr& handle) { return static_cast<GraphAtom&>(*handle); }
    static GraphAtom& graph(GAtom* atom) { return static_cast<GraphAtom&>(*atom); }

    std::vector<GAtom*> roots() const { return {a.get(), b.get()}; }

    /// Every atom of the graph, found by walking it.
    std::vector<GraphAtom*> everyAtom() {
        GClosureArchive collector;
        GAtom* start[] = {a.get(), b.get(), outside.get()};
        collector.collect(start);
        std::vector<GraphAtom*> atoms;
        for (std::uint32_t i = 0; i < collector.result().size(); ++i)
            atoms.push_back(&graph(collector.result().at(i)));
        return atoms;
    }

    /// What a write must leave as it was: each atom's counts, the handles in its ring, and
    /// where every reference of every atom leads.
    std::string snapshot() {
        std::ostringstream out;
        const auto nameOf = [](GAtom* atom) {
            return atom == nullptr ? std::string("-") : graph(atom).name;
        };
        for (GraphAtom* atom : everyAtom()) {
            out << atom->name << " access " << atom->accessCount() << " readOnly "
                << atom->readOnlyCount() << " ring {";
            std::vector<const GAtomPtr*> ring;
            if (GAtomPtr* first = atom->ring()) {
                const GAtomPtr* h = first;
                do {
                    ring.push_back(h);
                    h = h->next();
                } while (h != first);
            }
            std::sort(ring.begin(), ring.end());
            for (const GAtomPtr* h : ring) out << ' ' << h;
            out << " } handle " << nameOf(atom->handle.get()) << " handles";
            for (GAtomPtr& entry : atom->handles) out << ' ' << nameOf(entry.get());
            out << " set";
            for (GIterator it = atom->set.begin(); it.node(); it.step())
                out << ' ' << nameOf(it.element());
            out << " hash";
            for (GIterator it = atom->hash.begin(); it.node(); it.step()) {
                GHashTableNode* node = it.node();
                out << ' ' << node->key() << ':' << nameOf(node->pairElement());
            }
            out << " pointer " << nameOf(atom->pointer) << " link " << nameOf(atom->link.get())
                << '\n';
        }
        return out.str();
    }

    GAtomPtr a, b, c, d, outside;

private:
    std::int64_t liveGraphAtStart_ = 0;
};

// One test atom with a field of every kind: each visit reaches the formatter operation of its
// kind (a long double as a double), and long double arrays are not stored.
class StoreValueTest : public AtomTest {
protected:
    static void fill(TestAtom& t) {
        t.member.value = 1;
        t.text = "t";
        t.longDoubles = GValueArray<GLongDouble>(1);
        t.longDoubles[0] = 0.5;
        t.doubles = GValueArray<double>(1);
        t.doubles[0] = 1.5;
        t.floats = GValueArray<float>(1);
        t.floats[0] = 2.5F;
        t.bools = GValueArray<bool>(1);
        t.bools[0] = true;
        t.uchars = GValueArray<std::uint8_t>(1);
        t.uchars[0] = 250;
        t.schars = GValueArray<std::int8_t>(1);
        t.schars[0] = -2;
        t.ushorts = GValueArray<std::uint16_t>(1);
        t.ushorts[0] = 65000;
        t.shorts = GValueArray<std::int16_t>(1);
        t.shorts[0] = -300;
        t.uints = GValueArray<std::uint32_t>(1);
        t.uints[0] = 4000000000U;
        t.ints = GValueArray<std::int32_t>(1);
        t.ints[0] = -5;
        t.ulongs = GValueArray<std::uint32_t>(1);
        t.ulongs[0] = 6;
        t.longs = GValueArray<std::int32_t>(1);
        t.longs[0] = -7;
        t.longDoubleValue = 8.25;
        t.doubleValue = 9.5;
        t.floatValue = 10.75F;
        t.boolValue = true;
        t.ucharValue = 11;
        t.scharValue = -12;
        t.ushortValue = 13;
        t.shortValue = -14;
        t.uintValue = 15;
        t.intValue = -16;
        t.ulongValue = 17;
        t.longValue = -18;
    }
};

TEST_F(StoreValueTest, EveryValueKindIsWrittenByTheFormatterOperationOfItsKind) {
    struct Case {
        const char* mode;
        std::string bytes;
    };
    const Case cases[] = {
        {"w",
         "BEGIN_DATA  6\n"
         "[TEST]TAtom:1::!0 1a![0]()\"t\"d[1](1.5)f[1](2.5)b[1](1)n[1](250)n[1](-2)"
         "s[1](65000)s[1](-300)i[1](4000000000)i[1](-5)l[1](6)l[1](-7)!0 8.25 9.5 10.75 1"
         "'\\v''\xF4'13 -14 15 -16 17 -18;\n"
         "END_DATA"},
        {"wb",
         "BEGIN_ORVA\x0F\x06\x00"
         "\x04\x04TEST\x05TAtom\x01\x00\x06"
         "\x19\x00\x00\x00\x00\x03\x00\x00\x00"                  // member.handle
         "\x11\x01\x00\x00\x00"                                  // member.value
         "\x1A\x00\x00\x00\x00\x03\x00\x00\x00"                  // handles
         "\x1F\x01\x00\x00\x00t\x00"                             // text
         "\x18\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF8\x3F"  // doubles
         "\x16\x01\x00\x00\x00\x00\x00\x20\x40"                  // floats
         "\x08\x01\x00\x00\x00\x01"                              // bools
         "\x0C\x01\x00\x00\x00\xFA"                              // uchars
         "\x0A\x01\x00\x00\x00\xFE"                              // schars
         "\x10\x01\x00\x00\x00\xE8\xFD"                          // ushorts
         "\x0E\x01\x00\x00\x00\xD4\xFE"                          // shorts
         "\x14\x01\x00\x00\x00\x00\x28\x6B\xEE"                  // uints
         "\x12\x01\x00\x00\x00\xFB\xFF\xFF\xFF"                  // ints
         "\x14\x01\x00\x00\x00\x06\x00\x00\x00"                  // ulongs
         "\x12\x01\x00\x00\x00\xF9\xFF\xFF\xFF"                  // longs
         "\x19\x00\x00\x00\x00\x03\x00\x00\x00"                  // handle
         "\x17\x00\x00\x00\x00\x00\x80\x20\x40"                  // longDoubleValue
         "\x17\x00\x00\x00\x00\x00\x00\x23\x40"                  // doubleValue
         "\x15\x00\x00\x2C\x41"                                  // floatValue
         "\x09\x01"                                              // boolValue
         "\x0B\x0B"                                              // ucharValue
         "\x09\xF4"                                              // scharValue
         "\x0F\x0D\x00"                                          // ushortValue
         "\x0D\xF2\xFF"                                          // shortValue
         "\x13\x0F\x00\x00\x00"                                  // uintValue
         "\x11\xF0\xFF\xFF\xFF"                                  // intValue
         "\x13\x11\x00\x00\x00"                                  // ulongValue
         "\x11\xEE\xFF\xFF\xFF"                                  // longValue
         "\x07"
         "END;\x03"
         "END_ORVA"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        GAtomPtr atom = makeAtom("t");
        fill(as(atom));
        GMemorySink sink;
        GStoreStream stream(sink, c.mode);
        GAtom* roots[] = {atom.get()};
        ASSERT_EQ(stream.write(roots), 0);
        EXPECT_EQ(sink.bytes(), c.bytes);
    }
}

TEST_F(StoreGraphTest, TheClosureNumbersRootsFirstThenAtomsInTheOrderReached) {
    GClosureArchive collector;
    collector.collect(roots());
    const GAtomClosure& closure = collector.result();
    ASSERT_EQ(closure.size(), 4u);
    std::string names;
    for (std::uint32_t i = 0; i < closure.size(); ++i) names += graph(closure.at(i)).name;
    EXPECT_EQ(names, "abcd");
    EXPECT_EQ(closure.number(a.get()), 1u);
    EXPECT_EQ(closure.number(outside.get()), 0u) << "a link is not followed in contents mode";
    EXPECT_EQ(closure.number(nullptr), 0u);
    EXPECT_EQ(collector.currentAtom(), nullptr);
}

TEST_F(StoreGraphTest, ClosureVariantsStartFromOneAtomAHandleArrayOrARange) {
    const auto names = [](GClosureArchive& collector) {
        std::string joined;
        for (std::uint32_t i = 0; i < collector.result().size(); ++i)
            joined += graph(collector.result().at(i)).name;
        return joined;
    };
    GClosureArchive collector;
    collector.collect(graph(a).handle.get());
    EXPECT_EQ(names(collector), "cd");
    collector.collect(graph(a).handles);
    EXPECT_EQ(names(collector), "bcad");
    collector.collect(graph(a).set.begin(), GIterator());
    EXPECT_EQ(names(collector), "bdac");
    GIterator second = graph(a).set.begin();
    second.step();
    collector.collect(graph(a).set.begin(), second);
    EXPECT_EQ(names(collector), "bacd");

    GClosureArchive structural(GVisitMode::structural);
    structural.collect(outside.get());
    EXPECT_EQ(names(structural), "outside");
    GAtom* start[] = {a.get()};
    structural.collect(start);
    EXPECT_NE(structural.result().number(outside.get()), 0u)
        << "a structural walk follows counted links";
}

TEST_F(StoreGraphTest, SwizzlingAndRestoringLeaveEveryReferenceCountAndRingAsItWas) {
    const std::string before = snapshot();
    GAtomClosure closure;
    GClosureArchive collector(closure);
    collector.collect(roots());
    GSwizzleArchive swizzler(closure);
    for (std::uint32_t i = 0; i < closure.size(); ++i) swizzler.swizzle(*closure.at(i));
    EXPECT_EQ(graph(a).handle.placeholder(), 3u);
    EXPECT_EQ(graph(a).handles[0].placeholder(), 2u);
    EXPECT_FALSE(graph(a).handles[1].isUnbound());
    EXPECT_EQ(graph(a).pointer, reinterpret_cast<GAtom*>(std::uintptr_t{2}));
    EXPECT_EQ(graph(a).link.get(), outside.get()) << "a link outside the closure is kept";
    GUnswizzleArchive restorer(closure);
    restorer.setRestoreFlag(true);
    EXPECT_FALSE(restorer.asksForResort());
    for (std::uint32_t i = 0; i < closure.size(); ++i) restorer.restore(*closure.at(i));
    EXPECT_EQ(restorer.unresolvedCount(), 0u);
    closure.clear();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(StoreGraphTest, ANumberPastTheRecordListComesBackNullAndIsCounted) {
    GAtomClosure records;
    records.insert(b.get());
    graph(b).handle.unbind(7);
    GUnswizzleArchive restorer(records);
    restorer.restore(*b);
    EXPECT_EQ(graph(b).handle.get(), nullptr);
    EXPECT_FALSE(graph(b).handle.isUnbound());
    EXPECT_EQ(restorer.unresolvedCount(), 1u);
    EXPECT_TRUE(restorer.asksForResort()) << "without the restore flag, sorted containers re-sort";
}

// The record of a graph atom: name, handle, handle array, set, hash (an empty container is "~");
// pointer and link are not stored. d's header names its own class and namespace, then its base
// in another namespace.
constexpr std::string_view kGraphText =
    "BEGIN_DATA  6\n"
    "[TEST]Graph:2::\"a\"!3a![3](!2!0!3)c![2](!2~!4~)h![1]((5!4~));\n"
    "[TEST]Graph:2::\"b\"!1a![0]()~~;\n"
    "[TEST]Graph:2::\"c\"!4a![0]()~~;\n"
    "[OTHER]Other:3-[TEST]Graph:2::\"d\"!0a![0]()~~7;\n"
    "END_DATA";

TEST_F(StoreGraphTest, WritesOneRecordPerAtomAndRestoresEverything) {
    const std::string before = snapshot();
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.archiveKind(), GArchiveKind::stream);
    EXPECT_EQ(stream.write(roots()), 0);
    EXPECT_EQ(sink.bytes(), kGraphText);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(sink.flushCount(), 5u) << "one flush per record and one at the end";
}

TEST_F(StoreGraphTest, TheHooksRunOncePerAtomInStoreOrderWithTheAtomCurrent) {
    std::vector<std::string> log;
    for (GraphAtom* atom : everyAtom()) atom->hookLog = &log;
    GMemorySink sink;
    GStoreStream stream(sink);
    stream.write(roots());
    const std::vector<std::string> expected = {"before a", "before b", "before c", "before d",
                                               "after a",  "after b",  "after c",  "after d"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(stream.currentAtom(), nullptr);
}

TEST_F(StoreGraphTest, CommentsCarryRecordNumbersAndClassNames) {
    GMemorySink sink;
    GStoreStream stream(sink);
    stream.commentNumbers = true;
    stream.commentClassNames = true;
    stream.write(std::vector<GAtom*>{b.get()});
    const std::string& text = sink.bytes();
    EXPECT_NE(text.find("GraphAtom"), std::string::npos) << text;
    EXPECT_NE(text.find("OtherGraphAtom"), std::string::npos) << text;
    EXPECT_EQ(text.find("Graph:2::"), text.find("[TEST]Graph:2::") + 6);
    GMemorySink plain;
    GStoreStream quiet(plain);
    quiet.write(std::vector<GAtom*>{b.get()});
    EXPECT_LT(plain.bytes().size(), text.size());
    EXPECT_EQ(plain.bytes().find("GraphAtom"), std::string::npos);
}

TEST_F(StoreGraphTest, TheHeaderIsSwizzledWrittenAndRestoredWithTheRecords) {
    // A holder outside the store whose set names atoms inside it, as a database header does.
    GAtomPtr holder(new GraphAtom("holder"));
    graph(holder).set.insertElement(b.get());
    graph(holder).set.insertElement(a.get());
    const std::string before = snapshot();
    std::vector<std::uint16_t> levels;
    GMemorySink sink;
    GStoreStream stream(sink);
    const int result = stream.write(roots(), [&](GArchive& archive, std::uint16_t level) {
        levels.push_back(level);
        archive.visitStruct(graph(holder).set);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(levels, (std::vector<std::uint16_t>{6, 6, 6}));
    EXPECT_EQ(sink.bytes().substr(0, 28), "BEGIN_DATA  6c![2](!2~!1~)\n[");
    EXPECT_EQ(snapshot(), before);
    std::string order;
    for (GIterator it = graph(holder).set.begin(); it.node(); it.step())
        order += graph(it.element()).name;
    EXPECT_EQ(order, "ba");
}

TEST_F(StoreGraphTest, ShortWritesGiveOneAndStillRestore) {
    const std::string before = snapshot();
    for (std::size_t capacity : {std::size_t{0}, std::size_t{10}, kGraphText.size() - 1}) {
        SCOPED_TRACE(capacity);
        GMemorySink sink(capacity);
        GStoreStream stream(sink);
        EXPECT_EQ(stream.write(roots()), 1);
        EXPECT_EQ(snapshot(), before);
        sink.setCapacity(GMemorySink::kUnlimited);
        sink.clear();
        EXPECT_EQ(stream.write(roots()), 0) << "the failed flag is cleared by the next write";
    }
}

TEST_F(StoreGraphTest, TheModePicksTheFormatter) {
    struct Case {
        std::string_view mode;
        bool binary;
    };
    for (const Case& c : {Case{"", false}, Case{"w", false}, Case{"wb", true}, Case{"bw", true}}) {
        GMemorySink sink;
        GStoreStream stream(sink, c.mode);
        EXPECT_EQ(stream.isBinary(), c.binary) << c.mode;
        GTokenFormatter* first = stream.formatter();
        stream.selectFormatter(c.binary);
        EXPECT_EQ(stream.formatter(), first) << "the same kind keeps its formatter";
        stream.selectFormatter(!c.binary);
        EXPECT_NE(stream.formatter(), nullptr);
        EXPECT_EQ(stream.isBinary(), !c.binary);
    }
    GMemorySink sink;
    GStoreStream binary(sink, "wb");
    binary.write(std::vector<GAtom*>{b.get()});
    EXPECT_EQ(sink.bytes().substr(0, 10), "BEGIN_ORVA");
    EXPECT_EQ(sink.bytes().substr(sink.bytes().size() - 8), "END_ORVA");
}

TEST_F(StoreGraphTest, MapClassIsTheIdentity) {
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.mapClass(&GraphAtom::classDescriptor), &GraphAtom::classDescriptor);
    EXPECT_EQ(stream.mapClass(nullptr), nullptr);
}

class EntryExtension : public GAtomExtension {
public:
    std::unique_ptr<GAtomExtension> clone() const override {
        return std::make_unique<EntryExtension>(*this);
    }
    void describe(GArchive& archive) override { archive.visitLong(value); }
    std::span<const GClassEntry> classEntries() const override { return entries; }

    std::vector<GClassEntry> entries{{"EXT", "Tag", 4}, {"", "Bare", 5}};
    std::int32_t value = 9;
};

TEST_F(StoreGraphTest, ExtensionEntriesComeFirstAndItsFieldsLast) {
    GAtomPtr lone(new GraphAtom("e"));
    lone->setExtension(std::make_unique<EntryExtension>());
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.write(std::vector<GAtom*>{lone.get()}), 0);
    EXPECT_EQ(sink.bytes(),
              "BEGIN_DATA  6\n"
              "[EXT]Tag:4-Bare:5-[TEST]Graph:2::\"e\"!0a![0]()~~9;\n"
              "END_DATA");
}

// Headers are worked out once per class: an atom with class entries of its own between atoms of
// its class, and a class change, must each still get their own header.
TEST_F(StoreGraphTest, EachAtomGetsItsOwnHeaderAmongAtomsOfOneClass) {
    std::vector<GAtomPtr> atoms;
    for (const char* name : {"p", "q", "r"}) atoms.emplace_back(new GraphAtom(name));
    atoms.emplace_back(new OtherGraphAtom("s"));
    atoms.emplace_back(new GraphAtom("t"));
    atoms[1]->setExtension(std::make_unique<EntryExtension>());
    std::vector<GAtom*> stored;
    for (const GAtomPtr& atom : atoms) stored.push_back(atom.get());
    GMemorySink sink;
    GStoreStream stream(sink);
    // Twice, so the second write starts with what the first one worked out.
    for (int round = 0; round < 2; ++round) {
        sink.clear();
        EXPECT_EQ(stream.write(stored), 0);
        // The records, after the header line.
        const std::string& bytes = sink.bytes();
        EXPECT_EQ(bytes.substr(bytes.find('\n') + 1),
                  "[TEST]Graph:2::\"p\"!0a![0]()~~;\n"
                  "[EXT]Tag:4-Bare:5-[TEST]Graph:2::\"q\"!0a![0]()~~9;\n"
                  "[TEST]Graph:2::\"r\"!0a![0]()~~;\n"
                  "[OTHER]Other:3-[TEST]Graph:2::\"s\"!0a![0]()~~7;\n"
                  "[TEST]Graph:2::\"t\"!0a![0]()~~;\n"
                  "END_DATA");
    }
}

TEST_F(StoreGraphTest, WithoutASinkWriteAnswersMinusOneAndTouchesNothing) {
    ScratchDir dir;
    std::vector<std::string> log;
    graph(a).hookLog = &log;
    GStoreStream stream((dir / "no" / "such.dat").string());
    EXPECT_FALSE(stream.hasSink());
    EXPECT_EQ(stream.sinkError(), ENOENT);
    EXPECT_EQ(stream.write(roots()), -1);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(stream.close());
}

TEST_F(StoreGraphTest, AFileStreamWritesLineEndPairsInTextMode) {
    ScratchDir dir;
    GStoreStream stream((dir / "s.dat").string());
    EXPECT_EQ(stream.write(roots()), 0);
    EXPECT_TRUE(stream.sync());
    EXPECT_TRUE(stream.close());
    EXPECT_EQ(stream.write(roots()), -1) << "a closed stream has no sink";
    std::string expected;
    for (char ch : kGraphText) {
        if (ch == '\n') expected += '\r';
        expected += ch;
    }
    EXPECT_EQ(dir.read("s.dat"), expected);
}

TEST_F(StoreGraphTest, AnEmptyStoreHasItsHeaderLineAndNoRecords) {
    GMemorySink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.write({}), 0);
    EXPECT_EQ(sink.bytes(), "BEGIN_DATA  6\nEND_DATA");
}

TEST_F(StoreGraphTest, EveryStoreOfOneStreamStartsAsTheFirstDoes) {
    // The formatter's blank state after one store must not leak into the next one's header.
    for (const char* mode : {"", "b"}) {
        SCOPED_TRACE(*mode == 0 ? "text" : "binary");
        GMemorySink sink;
        GStoreStream stream(sink, mode);
        ASSERT_EQ(stream.write(roots()), 0);
        const std::string first = sink.bytes();
        ASSERT_EQ(stream.write(roots()), 0);
        EXPECT_EQ(sink.bytes().substr(first.size()), first);
    }
}

// A chain of a million atoms, each holding the next: collecting, swizzling, writing and
// restoring must all run on the default stack.
// d holds a null handle and a link outside the store: the swizzle pass changes nothing in it,
// so it has nothing to restore and is not walked again; a is.
TEST_F(StoreGraphTest, OnlyAtomsTheSwizzlePassChangedAreWalkedToRestore) {
    const std::string before = snapshot();
    std::vector<std::uint16_t> aWalks;
    std::vector<std::uint16_t> dWalks;
    // c and d are held only by the graph: d is c's handle, c is a's.
    GraphAtom& dAtom = static_cast<GraphAtom&>(*static_cast<GraphAtom&>(*graph(a).handle).handle);
    graph(a).describeLog = &aWalks;
    dAtom.describeLog = &dWalks;
    GMemorySink sink;
    GStoreStream stream(sink);
    const int result = stream.write(roots());
    graph(a).describeLog = nullptr;
    dAtom.describeLog = nullptr;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(sink.bytes(), kGraphText);
    EXPECT_EQ(snapshot(), before);
    // The restore walk's kind carries the restore flag beside the unswizzle bit.
    const auto restores = [](const std::vector<std::uint16_t>& walks) {
        return std::count_if(walks.begin(), walks.end(), [](std::uint16_t kind) {
            return (kind & GArchiveKind::unswizzle) != 0;
        });
    };
    EXPECT_EQ(aWalks.size(), 4u);
    EXPECT_EQ(restores(aWalks), 1);
    EXPECT_EQ(dWalks.size(), 3u);
    EXPECT_EQ(restores(dWalks), 0);
}

// A sink that keeps every write and flush apart, to see what reaches it when.
class RecordingSink : public GMemorySink {
public:
    std::size_t write(std::size_t length, const void* data) override {
        events.emplace_back(static_cast<const char*>(data), length);
        return GMemorySink::write(length, data);
    }
    bool flush() override {
        events.emplace_back("<flush>");
        return GMemorySink::flush();
    }
    std::vector<std::string> events;
};

TEST_F(StoreGraphTest, EachRecordReachesTheSinkInOneWriteBeforeItsFlush) {
    RecordingSink sink;
    GStoreStream stream(sink);
    ASSERT_EQ(stream.write(roots()), 0);
    // The header line travels with the first record; every record is whole before its flush.
    const std::vector<std::string> expected = {
        "BEGIN_DATA  6\n[TEST]Graph:2::\"a\"!3a![3](!2!0!3)c![2](!2~!4~)h![1]((5!4~));\n",
        "<flush>",
        "[TEST]Graph:2::\"b\"!1a![0]()~~;\n",
        "<flush>",
        "[TEST]Graph:2::\"c\"!4a![0]()~~;\n",
        "<flush>",
        "[OTHER]Other:3-[TEST]Graph:2::\"d\"!0a![0]()~~7;\n",
        "<flush>",
        "END_DATA",
        "<flush>",
    };
    EXPECT_EQ(sink.events, expected);
}

// A sink that takes everything but cannot flush: the store is still reported as lost.
class UnflushableSink : public GMemorySink {
public:
    bool flush() override { return false; }
};

TEST_F(StoreGraphTest, AFailedFlushGivesOneThoughEveryWriteWasWhole) {
    const std::string before = snapshot();
    UnflushableSink sink;
    GStoreStream stream(sink);
    EXPECT_EQ(stream.write(roots()), 1);
    EXPECT_EQ(sink.bytes(), kGraphText);
    EXPECT_EQ(snapshot(), before);
}

// The writer swizzles each atom just before its record, where swizzling every atom first and
// restoring every atom last is the plain order. Both must leave the same graph: every ring in the
// same order, every count and reference as it was. Random graphs of every reference kind, built
// twice from one seed; one copy is written (text and binary), the other swizzled and restored in
// the plain order.
class WriteOrderTest : public AtomTest {
protected:
    struct Graph {
        std::vector<GAtomPtr> atoms;
        std::vector<GAtom*> roots;
    };

    static GraphAtom& at(const Graph& g, std::size_t i) {
        return static_cast<GraphAtom&>(*g.atoms[i]);
    }

    static Graph build(std::uint32_t seed) {
        constexpr std::size_t kAtoms = 12;
        std::mt19937 random(seed);
        Graph g;
        for (std::size_t i = 0; i < kAtoms; ++i)
            g.atoms.emplace_back(new GraphAtom(std::string(1, static_cast<char>('a' + i))));
        const auto pick = [&]() -> GAtom* {
            const std::size_t n = random() % (kAtoms + 2);
            return n < kAtoms ? g.atoms[n].get() : nullptr;
        };
        for (std::size_t i = 0; i < kAtoms; ++i) {
            GraphAtom& atom = at(g, i);
            atom.handle = pick();
            atom.handles.resize(random() % 4);
            for (GAtomPtr& entry : atom.handles) entry = pick();
            for (std::uint32_t n = random() % 3; n > 0; --n)
                if (GAtom* element = pick()) atom.set.insertElement(element);
            // Hash elements only point forward: no cycle runs through a hash, which has no clear.
            const std::size_t later = i + 1 + random() % kAtoms;
            if (later < kAtoms)
                atom.hash.insertElement(static_cast<std::int32_t>(i), g.atoms[later].get());
            atom.pointer = pick();
            atom.link = pick();
        }
        for (std::size_t i = 0; i < kAtoms; i += 1 + random() % 5)
            g.roots.push_back(g.atoms[i].get());
        return g;
    }

    static void dismantle(Graph& g) {
        for (std::size_t i = 0; i < g.atoms.size(); ++i) {
            GraphAtom& atom = at(g, i);
            atom.handle = nullptr;
            atom.handles.resize(0);
            atom.set.clear();
            atom.link = nullptr;
        }
        g.atoms.clear();
    }

    // Each atom's counts and its ring in order, every handle named by where it sits.
    static std::string rings(const Graph& g) {
        std::map<const GAtomPtr*, std::string> names;
        for (std::size_t i = 0; i < g.atoms.size(); ++i) {
            GraphAtom& atom = at(g, i);
            names[&atom.handle] = atom.name + ".handle";
            for (std::uint32_t k = 0; k < atom.handles.count(); ++k)
                names[&atom.handles[k]] = atom.name + ".handles" + std::to_string(k);
        }
        std::ostringstream out;
        for (std::size_t i = 0; i < g.atoms.size(); ++i) {
            const GraphAtom& atom = at(g, i);
            out << atom.name << ' ' << atom.accessCount() << '/' << atom.readOnlyCount() << " {";
            if (GAtomPtr* first = atom.ring()) {
                const GAtomPtr* h = first;
                do {
                    const auto found = names.find(h);
                    out << ' ' << (found == names.end() ? "other" : found->second);
                    h = h->next();
                } while (h != first);
            }
            out << " } -> " << (atom.handle ? static_cast<GraphAtom&>(*atom.handle).name : "-")
                << '\n';
        }
        return out.str();
    }
};

TEST_F(WriteOrderTest, WritingLeavesTheGraphAsSwizzlingAllThenRestoringAllDoes) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        for (const char* mode : {"w", "wb"}) {
            SCOPED_TRACE(std::to_string(seed) + " " + mode);
            Graph written = build(seed);
            Graph plain = build(seed);
            ASSERT_EQ(rings(written), rings(plain));

            GMemorySink sink;
            GStoreStream stream(sink, mode);
            ASSERT_EQ(stream.write(written.roots), 0);
            ASSERT_EQ(stream.write(written.roots), 0) << "and again from the order it left";

            for (int round = 0; round < 2; ++round) {
                GAtomClosure closure;
                GClosureArchive collector(closure);
                collector.collect(plain.roots);
                GSwizzleArchive swizzler(closure);
                for (std::uint32_t i = 0; i < closure.size(); ++i) swizzler.swizzle(*closure.at(i));
                GUnswizzleArchive restorer(closure);
                restorer.setRestoreFlag(true);
                for (std::uint32_t i = 0; i < closure.size(); ++i) restorer.restore(*closure.at(i));
            }
            EXPECT_EQ(rings(written), rings(plain));
            dismantle(written);
            dismantle(plain);
        }
    }
}

// Atoms whose write hooks are the base's, and one derived class that hears them while keeping
// its base's descriptor: the writer may leave out the hook passes only where none is heard.
class QuietNodeAtom : public GAtom {
public:
    static GClassDescriptor<QuietNodeAtom> classDescriptor;

    explicit QuietNodeAtom(std::string atomName = {}, std::vector<std::string>* eventLog = nullptr)
        : name(std::move(atomName)), log(eventLog) {
        ++live;
    }
    ~QuietNodeAtom() override {
        --live;
        if (log != nullptr) log->push_back("gone " + name);
    }

    void describe(GArchive& archive) override {
        if (log != nullptr)
            log->push_back("describe " + name + " by " + std::to_string(archive.archiveKind()));
        GAtom::describe(archive);
        archive.visitString(name);
        archive.visitHandle(handle);
        archive.visitHandleArray(handles);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    static inline std::int64_t live = 0;
    std::string name;
    std::vector<std::string>* log;
    GAtomPtr handle{nullptr, GMode::normal};
    GHandleArray handles{0, GMode::normal};
};
constinit GClassDescriptor<QuietNodeAtom> QuietNodeAtom::classDescriptor{
    "TEST", "QuietNodeAtom", "Quiet", &GAtom::classDescriptor, 1};

class ForgetfulNodeAtom : public QuietNodeAtom {
public:
    using QuietNodeAtom::QuietNodeAtom;
    void beforeWrite(GArchive&) override { log->push_back("before " + name); }
    // Lets go of its handle, so that the closure's releases may be the last.
    void afterWrite(GArchive&) override {
        log->push_back("after " + name);
        handle = nullptr;
    }
};

class WriteHookTest : public AtomTest {
protected:
    void SetUp() override {
        AtomTest::SetUp();
        liveQuiet_ = QuietNodeAtom::live;
    }
    void TearDown() override {
        detail::forceWriteHooks(false);
        EXPECT_EQ(QuietNodeAtom::live, liveQuiet_) << "quiet atoms leaked or died twice";
        AtomTest::TearDown();
    }

    struct Run {
        std::vector<std::string> log;
        std::vector<std::unique_ptr<GAtomPtr>> held;
        std::vector<GAtom*> roots;
        bool reachedHooks = false;
    };

    // Twelve atoms with random references, all quiet for even seeds; odd seeds mix in graph
    // atoms and forgetful ones.
    static void build(std::uint32_t seed, Run& run) {
        constexpr std::size_t kAtoms = 12;
        std::mt19937 random(seed);
        std::vector<GAtom*> atoms;
        for (std::size_t i = 0; i < kAtoms; ++i) {
            const std::string name(1, static_cast<char>('a' + i));
            const std::uint32_t kind = seed % 2 == 0 ? 0 : random() % 4;
            GAtom* atom = nullptr;
            if (kind == 2) {
                auto* graph = new GraphAtom(name);
                graph->hookLog = &run.log;
                atom = graph;
            } else if (kind == 3) {
                atom = new ForgetfulNodeAtom(name, &run.log);
            } else {
                atom = new QuietNodeAtom(name, &run.log);
            }
            run.held.push_back(std::make_unique<GAtomPtr>(atom, GMode::normal));
            atoms.push_back(atom);
        }
        // References point forward only, so the atoms die with their last holder, some of them
        // at the closure's releases.
        std::size_t from = 0;
        const auto pick = [&]() -> GAtom* {
            const std::size_t n = from + 1 + random() % (kAtoms / 2);
            return n < kAtoms ? atoms[n] : nullptr;
        };
        for (; from < kAtoms; ++from) {
            GAtom* atom = atoms[from];
            if (auto* graph = dynamic_cast<GraphAtom*>(atom)) {
                graph->handle = pick();
                continue;
            }
            auto& node = static_cast<QuietNodeAtom&>(*atom);
            node.handle = pick();
            node.handles.resize(random() % 3);
            for (GAtomPtr& entry : node.handles) entry = pick();
        }
        for (std::size_t i = 0; i < kAtoms; i += 1 + random() % 4) run.roots.push_back(atoms[i]);
        // Only the roots stay held from outside; the rest live by their references.
        for (std::size_t i = 0; i < kAtoms; ++i) {
            if (std::find(run.roots.begin(), run.roots.end(), atoms[i]) == run.roots.end())
                run.held[i].reset();
        }
    }

    // Every event of writing the store twice, its bytes, then each root's counts and targets.
    static std::vector<std::string> write(std::uint32_t seed, const char* mode, bool forced) {
        Run run;
        build(seed, run);
        GClosureArchive collector;
        collector.collect(run.roots);
        run.reachedHooks = collector.reachedWriteHooks();
        collector.result().clear();
        // What building and probing logged is the same for both runs.
        run.log.clear();
        run.log.push_back(run.reachedHooks ? "hooks heard" : "hooks quiet");

        detail::forceWriteHooks(forced);
        for (int round = 0; round < 2; ++round) {
            GMemorySink sink;
            GStoreStream stream(sink, mode);
            run.log.push_back("write " + std::to_string(stream.write(run.roots)));
            run.log.push_back(sink.bytes());
        }
        detail::forceWriteHooks(false);
        for (GAtom* root : run.roots) {
            run.log.push_back(std::to_string(root->accessCount()) + "/" +
                              std::to_string(root->readOnlyCount()));
        }
        run.held.clear();
        run.log.push_back("alive " + std::to_string(QuietNodeAtom::live) + " " +
                          std::to_string(GraphAtom::liveCount()));
        return run.log;
    }

private:
    std::int64_t liveQuiet_ = 0;
};

TEST_F(WriteHookTest, AClassTellsItsWriteHooksApartFromTheBasesForItsExactAtomsOnly) {
    std::vector<std::string> log;
    const GAtom plain;
    QuietNodeAtom quiet("q", &log);
    ForgetfulNodeAtom forgetful("f", &log);
    GraphAtom hooked("h");
    EXPECT_TRUE(plain.classInfo()->writeHooksAreBase(plain));
    EXPECT_TRUE(quiet.classInfo()->writeHooksAreBase(quiet));
    EXPECT_FALSE(forgetful.classInfo()->writeHooksAreBase(forgetful));
    EXPECT_FALSE(hooked.classInfo()->writeHooksAreBase(hooked));
}

TEST_F(WriteHookTest, LeavingOutQuietHookPassesChangesNothingTheFullProtocolShows) {
    int quietStores = 0;
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        for (const char* mode : {"w", "wb"}) {
            SCOPED_TRACE(std::to_string(seed) + " " + mode);
            const std::vector<std::string> direct = write(seed, mode, false);
            const std::vector<std::string> full = write(seed, mode, true);
            ASSERT_EQ(direct, full);
            if (direct.front() == "hooks quiet") ++quietStores;
            if (seed % 2 == 0) {
                EXPECT_EQ(direct.front(), "hooks quiet");
            }
        }
    }
    EXPECT_GT(quietStores, 150) << "the passes were left out for most quiet graphs";
}

// The closure's table of numbers against a map from address to position, over inserts of new,
// repeated and null atoms, with the table growing several times on the way.
class AtomClosureTest : public AtomTest {};

TEST_F(AtomClosureTest, NumbersMatchAMapOfFirstPositions) {
    std::vector<GAtomPtr> pool;
    for (int i = 0; i < 300; ++i) pool.push_back(makeAtom("pooled"));
    std::mt19937 random(20261215);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        GAtomClosure closure;
        std::unordered_map<const GAtom*, std::uint32_t> model;
        std::vector<const GAtom*> order;
        for (int step = 0; step < 600; ++step) {
            const std::size_t pick = random() % (pool.size() + 1);
            GAtom* atom = pick == pool.size() ? nullptr : pool[pick].get();
            const bool fresh = atom != nullptr && !model.contains(atom);
            if (fresh) {
                order.push_back(atom);
                model.emplace(atom, static_cast<std::uint32_t>(order.size()));
            }
            ASSERT_EQ(closure.insert(atom), fresh);
            ASSERT_EQ(closure.size(), order.size());
        }
        for (const GAtomPtr& held : pool) {
            const auto found = model.find(held.get());
            EXPECT_EQ(closure.number(held.get()), found == model.end() ? 0u : found->second);
        }
        for (std::uint32_t i = 0; i < closure.size(); ++i) EXPECT_EQ(closure.at(i), order[i]);
        EXPECT_EQ(closure.number(nullptr), 0u);
        closure.clear();
        EXPECT_TRUE(closure.empty());
        EXPECT_EQ(closure.number(pool.front().get()), 0u) << "a cleared closure numbers nothing";
    }
}

// Numbers live in the atoms, except for an atom another closure numbers already or one whose
// walk link a waiting step uses: closures alive at once over a shared pool, some atoms posing
// as queued, against a map per closure. Every atom's link is as it was once all are gone.
TEST_F(AtomClosureTest, OverlappingClosuresAndQueuedAtomsKeepTheirNumbers) {
    using detail::AtomInternals;
    std::vector<GAtomPtr> pool;
    for (int i = 0; i < 200; ++i) pool.push_back(makeAtom("pooled"));
    // A waiting step's link, which no closure may touch; nothing runs the queue meanwhile, since
    // every atom stays open.
    GAtom* const waitingLink = pool.back().get();
    for (std::size_t i = 0; i < pool.size(); i += 7) {
        AtomInternals::walkStep(*pool[i]) = 1;
        AtomInternals::walkNext(*pool[i]) = waitingLink;
    }
    struct Modelled {
        std::unique_ptr<GAtomClosure> closure = std::make_unique<GAtomClosure>();
        std::unordered_map<const GAtom*, std::uint32_t> model;
    };
    const auto check = [&pool](const Modelled& m) {
        for (const GAtomPtr& held : pool) {
            const auto found = m.model.find(held.get());
            ASSERT_EQ(m.closure->number(held.get()), found == m.model.end() ? 0u : found->second);
        }
    };
    std::mt19937 random(20261220);
    std::vector<Modelled> closures(3);
    for (int step = 0; step < 6000; ++step) {
        Modelled& m = closures[random() % closures.size()];
        if (random() % 400 == 0) {
            // Cleared or replaced while the others keep the atoms they share with it.
            if (random() % 2 == 0) {
                m.closure->clear();
            } else {
                m.closure = std::make_unique<GAtomClosure>();
            }
            m.model.clear();
            for (const Modelled& other : closures) check(other);
            continue;
        }
        GAtom* atom = pool[random() % pool.size()].get();
        const bool fresh = !m.model.contains(atom);
        if (fresh) m.model.emplace(atom, static_cast<std::uint32_t>(m.model.size() + 1));
        ASSERT_EQ(m.closure->insert(atom), fresh);
        if (step % 500 == 0)
            for (const Modelled& other : closures) check(other);
    }
    for (const Modelled& m : closures) check(m);
    closures.clear();
    for (std::size_t i = 0; i < pool.size(); ++i) {
        GAtom& atom = *pool[i];
        EXPECT_FALSE(atom.hasFlag(GAtomFlag::numbered)) << "atom " << i;
        if (i % 7 == 0) {
            EXPECT_EQ(AtomInternals::walkNext(atom), waitingLink) << "atom " << i;
            AtomInternals::walkStep(atom) = 0;
            AtomInternals::walkNext(atom) = nullptr;
        }
        EXPECT_TRUE(AtomInternals::walkLinkIdle(atom)) << "atom " << i;
    }
}

// The closure's accesses may be the last ones: emptied, it lets its atoms go last to first;
// destroyed, first to last, as the handles it once held them by did.
TEST_F(AtomClosureTest, ReleasesLastToFirstWhenClearedAndFirstToLastWhenDestroyed) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cleared");
        std::vector<std::string> deaths;
        std::vector<std::string> closes;
        auto closure = std::make_unique<GAtomClosure>();
        for (const char* name : {"p", "q", "r"}) {
            GAtomPtr held(named(name));
            auto& atom = static_cast<TestAtom&>(*held);
            atom.deathLog = &deaths;
            atom.closeLog = &closes;
            closure->insert(held.get());
        }
        EXPECT_TRUE(deaths.empty()) << "the closure holds every atom";
        if (destroy) {
            closure.reset();
        } else {
            closure->clear();
        }
        const std::vector<std::string> expected = destroy ? std::vector<std::string>{"p", "q", "r"}
                                                          : std::vector<std::string>{"r", "q", "p"};
        EXPECT_EQ(deaths, expected);
        EXPECT_EQ(closes, expected);
    }
}

// A batch of atoms with repeats and nulls, into closures already holding some, numbers them as
// inserting them one at a time does, whether it comes as a list or gathered into the closure.
TEST_F(AtomClosureTest, InsertingABatchMatchesInsertingOneAtATime) {
    std::vector<GAtomPtr> pool;
    for (int i = 0; i < 200; ++i) pool.push_back(makeAtom("pooled"));
    std::mt19937 random(20261219);
    for (const bool gathered : {false, true}) {
        for (const std::size_t held : {0u, 1u, 37u}) {
            SCOPED_TRACE(::testing::Message() << (gathered ? "gathered " : "list ") << held);
            std::vector<GAtom*> batch;
            for (int i = 0; i < 500; ++i) {
                const std::size_t pick = random() % (pool.size() + 1);
                batch.push_back(pick == pool.size() ? nullptr : pool[pick].get());
            }
            GAtomClosure batched;
            GAtomClosure single;
            for (std::size_t i = 0; i < held; ++i) {
                batched.insert(pool[i].get());
                single.insert(pool[i].get());
            }
            if (gathered) {
                // Room for more than it hands: the staging left over goes.
                batched.insertGathered(batch.size() + 3, [&batch](auto put) {
                    for (GAtom* atom : batch) put(atom);
                });
            } else {
                batched.insertAll(batch);
            }
            for (GAtom* atom : batch) single.insert(atom);
            ASSERT_EQ(batched.size(), single.size());
            for (std::uint32_t i = 0; i < single.size(); ++i)
                EXPECT_EQ(batched.at(i), single.at(i));
            for (const GAtomPtr& atom : pool) {
                const bool in = single.contains(atom.get());
                EXPECT_EQ(batched.number(atom.get()), single.number(atom.get()));
                EXPECT_EQ(atom->accessCount(), in ? 3 : 1) << "the pool's, and one per closure";
            }
        }
    }
}

// A tenth as many under the sanitizers.
TEST(StoreStreamScaleTest, AMillionChainedAtomsAreWrittenWithoutRecursion) {
    constexpr auto kCount = static_cast<std::uint32_t>(testing::scaledToBuild(1'000'000));
    const std::int64_t liveAtStart = GraphAtom::liveCount();
    std::vector<GAtomPtr> atoms;
    atoms.reserve(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) atoms.emplace_back(new GraphAtom());
    for (std::uint32_t i = 0; i + 1 < kCount; ++i)
        static_cast<GraphAtom&>(*atoms[i]).handle = atoms[i + 1].get();
    GAtom* head[] = {atoms.front().get()};
    GMemorySink sink;
    GStoreStream stream(sink, "wb");
    EXPECT_EQ(stream.write(head), 0);
    EXPECT_GT(sink.bytes().size(), kCount * 8u);
    for (std::uint32_t i = 0; i + 1 < kCount; ++i) {
        auto& atom = static_cast<GraphAtom&>(*atoms[i]);
        ASSERT_EQ(atom.handle.get(), atoms[i + 1].get()) << i;
        ASSERT_EQ(atom.accessCount(), i == 0 ? 1 : 2) << i;
    }
    // Dismantled from the front, so no release runs down the chain.
    for (GAtomPtr& atom : atoms) static_cast<GraphAtom&>(*atom).handle = nullptr;
    atoms.clear();
    EXPECT_EQ(GraphAtom::liveCount(), liveAtStart);
}

}  // namespace
}  // namespace orv::testing
