/*
 * Compares what writeStoreByTokens makes of a store's bytes with what GStoreStream writes from the
 * atoms themselves, and the verdicts of checkStoreStructure with those of GStoreReader. Databases
 * are filled by the build functions, written by writerStore as the expected bytes, and converted
 * by tokenStore. Some binary tokens fit two text forms; ClassChoices settles these from queues it
 * fills by visiting the loaded atoms, so its answers hold only for the store it was built from,
 * asked in store order, once. Two element classes stay unregistered except where a test registers
 * one, to show which conversions need no class and which are refused.
 */
#include "orv/tool/token_store_writer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/containers/iterator.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/archive.h"
#include "orv/core/class_info.h"
#include "orv/database/database.h"
#include "orv/graph/closure_archive.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_error.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "orv/tool/store_structure.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/label_formats.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

using namespace std::string_view_literals;
using storetool::TokenChoices;
using storetool::writeStoreByTokens;

// Gives the expected bytes: the store as the atoms' own classes write it, in either form. They are
// read while the stream still exists, so write() alone must have brought all of them to the sink.
std::string writerStore(GDatabase& database, bool binary) {
    GMemorySink sink;
    GStoreStream stream(sink, binary ? "wb" : "w");
    EXPECT_EQ(stream.write(database), 0);
    return sink.bytes();
}

// Without `choices` the registered classes have to settle what the binary form leaves open. A
// refusal is not caught here and reaches the caller as a GStoreError.
std::string tokenStore(std::string_view bytes, GStoreFormat target,
                       TokenChoices* choices = nullptr) {
    GMemorySink sink;
    EXPECT_TRUE(writeStoreByTokens(bytes, sink, target, choices));
    return sink.bytes();
}

/// What the classes of a loaded store visit where the binary form is shared, in store order:
/// the answers a program with those classes would give.
class ClassChoices final : public GArchive, public TokenChoices {
public:
    // Loads its own copy of the store and passes itself as the archive to every atom, so that the
    // visits below fill the queues. The members are initialised before this body runs, and the
    // class is final, so the calls reach these overrides even during construction. The atoms are
    // released at the end because only the queues are needed.
    explicit ClassChoices(std::string_view binary)
        : GArchive(GArchiveKind::closure, GVisitMode::contents) {
        GStoreReader reader(binary);
        std::vector<GAtomPtr> atoms = reader.load();
        for (GAtomPtr& atom : atoms) atom->describeAll(*this);
        GStoreReader::release(atoms);
    }

    // A bool is stored as 0 or 1, which a signed byte may be too, so each one visited queues the
    // answer true.
    GArchive& visitBool(bool&) override {
        if (!inMapBegin_) byte(true);
        return *this;
    }
    // The writer knows a signed byte by any value but 0 and 1 and asks only for those.
    GArchive& visitSChar(std::int8_t& value) override {
        // A value of 1 queues false, while -128 queues nothing; an answer queued for it would be
        // handed to the next byte asked about and shift all later ones.
        if (value == 0 || value == 1) byte(false);
        return *this;
    }
    // Both kinds of array have 32-bit elements and look alike in the binary form; the answer tells
    // only int from long, not signed from unsigned. The elements raise no question, so the base is
    // not called.
    GArchive& visitIntArray(GValueArray<std::int32_t>&) override { return array(false); }
    GArchive& visitUIntArray(GValueArray<std::uint32_t>&) override { return array(false); }
    GArchive& visitLongArray(GValueArray<std::int32_t>&) override { return array(true); }
    GArchive& visitULongArray(GValueArray<std::uint32_t>&) override { return array(true); }
    GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode, bool& mapFlag,
                                 std::uint32_t& count) override {
        // An empty map or a map proper asks nothing.
        if (!mapFlag && count != 0) maps_.emplace_back(keyMode, valueMode);
        // The base visits the flag as a bool of its own, which no token stands for.
        inMapBegin_ = true;
        GArchive::beginMapCollection(keyMode, valueMode, mapFlag, count);
        inMapBegin_ = false;
        return *this;
    }

    bool byteIsBool(const GStoreToken& token) override {
        EXPECT_FALSE(bytes_.empty()) << "asked at " << token.offset;
        // An empty queue means the writer asked more often than the classes visited. That is
        // reported with the token's offset, and a plain answer lets the conversion go on, since
        // front() of an empty deque is undefined.
        if (bytes_.empty()) return false;
        bool answer = bytes_.front();
        bytes_.pop_front();
        return answer;
    }
    // Long arrays answer true. They have a queue apart from the bytes, so one question too many of
    // one kind does not disturb the answers to the other.
    bool arrayIsLong(const GStoreToken& token) override {
        EXPECT_FALSE(arrays_.empty()) << "asked at " << token.offset;
        if (arrays_.empty()) return false;
        bool answer = arrays_.front();
        arrays_.pop_front();
        return answer;
    }
    void mapModes(const GStoreToken& token, std::uint8_t& keyMode,
                  std::uint8_t& valueMode) override {
        EXPECT_FALSE(maps_.empty()) << "asked at " << token.offset;
        // With nothing queued the caller's modes stay as they were passed in.
        if (maps_.empty()) return;
        keyMode = maps_.front().first;
        valueMode = maps_.front().second;
        maps_.pop_front();
    }

private:
    GArchive& byte(bool isBool) {
        bytes_.push_back(isBool);
        return *this;
    }
    GArchive& array(bool isLong) {
        arrays_.push_back(isLong);
        return *this;
    }

    // True only while the base's beginMapCollection runs, to keep the map flag out of `bytes_`.
    bool inMapBegin_ = false;
    // One answer for each ambiguous byte in visiting order, true for a bool and false for a signed
    // byte.
    std::deque<bool> bytes_;
    // One answer for each 32-bit array in visiting order, true for long.
    std::deque<bool> arrays_;
    // Key mode first, value mode second, for each map that has entries and is not a map proper.
    std::deque<std::pair<std::uint8_t, std::uint8_t>> maps_;
};

/// An atom holding the framework's containers as atoms of their own, maps proper or not.
void buildContainerAtoms(GDatabase& database) {
    GAtomPtr a(new TestAtom(), GMode::normal);
    GAtomPtr b(new TestAtom(), GMode::normal);
    GAtomPtr set(new GPtrSet(GMode::counted), GMode::normal);
    static_cast<GPtrSet&>(*set).insertElement(a.get());
    static_cast<GPtrSet&>(*set).insertElement(b.get());
    // The last argument is the map flag that beginMapCollection sees. With it false and one entry,
    // this is the map whose modes the writer has to ask for.
    GAtomPtr plain(new GPtrMap(GMode::counted, GMode::counted | GMode::notifyOnRelease, false),
                   GMode::normal);
    static_cast<GPtrMap&>(*plain).insert(a.get(), b.get());
    GAtomPtr proper(new GPtrMap(GMode::counted, GMode::counted, true), GMode::normal);
    // One atom is the value of both entries and also a key, so the store refers to the same record
    // several times.
    static_cast<GPtrMap&>(*proper).insert(b.get(), a.get());
    static_cast<GPtrMap&>(*proper).insert(a.get(), a.get());
    // Not a map proper, but without entries, so it covers the case where no modes are asked for.
    GAtomPtr empty(new GPtrMap(GMode::counted, GMode::counted, false), GMode::normal);
    // The local pointers end with this function, so from here on the database keeps the
    // containers, and the containers their elements.
    for (GAtom* atom : {set.get(), plain.get(), proper.get(), empty.get()}) database.add(atom);
}

/// One atom with a field of every kind, bools and signed bytes of 0 and 1 among them.
void buildEveryValueKind(GDatabase& database) {
    GAtomPtr held(new TestAtom(), GMode::normal);
    auto& atom = static_cast<TestAtom&>(*held);
    // The quote, the backslash, the tab and the line end each mean something in text, so they must
    // come through the conversion unharmed.
    atom.text = "quote\" back\\ tab\t line\n ?";
    atom.doubles.resize(2);
    // 0.1 has no exact binary value and 1e300 needs an exponent, so the digits printed from the
    // binary bytes must match the writer's own.
    atom.doubles[0] = 0.1;
    atom.doubles[1] = 1e300;
    atom.floats.resize(2);
    atom.floats[0] = 0.05F;
    atom.floats[1] = 9999.5F;
    atom.bools.resize(2);
    atom.bools[1] = true;
    atom.uchars.resize(1);
    atom.uchars[0] = 255;
    atom.schars.resize(2);
    // The first value can only be a signed byte; the second could be a bool as well and needs an
    // answer.
    atom.schars[0] = -128;
    atom.schars[1] = 1;
    atom.shorts.resize(1);
    atom.shorts[0] = -32768;
    atom.ushorts.resize(1);
    atom.ushorts[0] = 65535;
    atom.uints.resize(1);
    // The largest unsigned 32-bit value, which would come out as -1 if it were taken as signed.
    atom.uints[0] = 4294967295U;
    atom.ints.resize(1);
    atom.ints[0] = -7;
    atom.longs.resize(2);
    atom.longs[1] = 7;
    atom.doubleValue = 10000.5;
    atom.longDoubleValue = 2.5;
    atom.floatValue = 0.0001F;
    atom.boolValue = true;
    atom.ucharValue = '\'';
    atom.scharValue = 1;
    atom.shortValue = -2;
    atom.intValue = -4;
    atom.ulongValue = 5;
    GAtomPtr other(new TestAtom(), GMode::normal);
    // The same atom is held by the single handle and by the second array element, so both must
    // refer to one record.
    atom.handle = other.get();
    atom.handles.resize(2);
    atom.handles[1] = other.get();
    database.add(held.get());
}

/// Every binary store the tests hold that reads through the classes: the fuzz corpus's and
/// ones written from databases of every container family and of label formats.
std::vector<std::pair<std::string, std::string>> binaryStores() {
    std::vector<std::pair<std::string, std::string>> stores;
    // Chosen by their opening bytes, not by name. They may be malformed, so a caller that reads
    // them must expect a GStoreError.
    for (const CorpusFile& file : fuzzCorpus("store_reader"))
        if (file.bytes.starts_with("BEGIN_ORVA")) stores.emplace_back(file.name, file.bytes);
    const std::pair<const char*, std::function<void(GDatabase&)>> builds[] = {
        {"every value kind", buildEveryValueKind},
        {"every reference kind", buildEveryReferenceKind},
        {"container atoms", buildContainerAtoms},
        {"empty", [](GDatabase&) {}},
    };
    for (const auto& [name, build] : builds) {
        GDatabase database;
        build(database);
        stores.emplace_back(name, writerStore(database, true));
        // Called once the bytes are copied out, so whatever it changes in the graph cannot show in
        // the store.
        breakGraphCycles(database);
    }
    stores.emplace_back("label formats", compiledStoreOf(generateLabelList(300, 7), true));
    return stores;
}

TEST(TokenStoreWriterTest, ABinaryStoreByItsTokensIsTheWritersTextOfItsAtoms) {
    std::size_t compared = 0;
    for (const auto& [name, bytes] : binaryStores()) {
        SCOPED_TRACE(name);
        GDatabase database;
        try {
            GStoreReader(bytes).read(database);
        } catch (const GStoreError&) {
            // A store the reader refuses has no atoms to compare with; the count at the end keeps
            // such skips from emptying the test.
            continue;
        }
        // A store the writer did not write (records in another order, say) is compared as
        // the writer writes its atoms.
        const std::string binary = writerStore(database, true);
        const std::string text = writerStore(database, false);
        // Built from the rewritten bytes, not from the original ones, because the queued answers
        // must follow the order of the records being converted.
        ClassChoices choices(binary);
        EXPECT_EQ(tokenStore(binary, GStoreFormat::text, &choices), text);
        // The program's classes answer the same.
        EXPECT_EQ(tokenStore(binary, GStoreFormat::text), text);
        // Written back to its own form, a binary store must come out unchanged.
        EXPECT_EQ(tokenStore(binary, GStoreFormat::binary), binary);
        breakGraphCycles(database);
        ++compared;
    }
    // binaryStores adds five stores of its own, four builds and the label formats, so with all of
    // those read at least three corpus files must have been compared too.
    EXPECT_GE(compared, 8u);
}

TEST(TokenStoreWriterTest, TheWorkedExampleIsWrittenByteForByte) {
    const std::string binary =
        compiledStoreOf("LBL1 A4 \"$Lot no.$ 4 Name\"\nLBL2 A5 \"10 Date\"\n", true);
    // The expected text spells its escapes out, a backslash followed by 0 or a, so it holds no
    // real NUL or bell byte. The header lists !1 and !2 for the two records below it, one per
    // label.
    EXPECT_EQ(tokenStore(binary, GStoreFormat::text),
              "BEGIN_DATA  6c![2](!1~!2~)1~\n"
              "[TN]ALF:1::\"LBL1\"\"A4\"3'\\0'\"Lot no. \"'\\a'\"\"'\\0'\"$Name \";\n"
              "[TN]ALF:1::\"LBL2\"\"A5\"2'3'\"\"'\\0'\"$Date \";\n"
              "END_DATA"sv);
}

/// An element class only some tests register: while it is not, a store of it reads through no
/// class, and its records have no shared binary form.
class LooseElement final : public GAtom {
public:
    static GClassDescriptor<LooseElement> classDescriptor;
    void describe(GArchive& archive) override {
        // The base class's part comes first, then the weight and the label; the order of the
        // visits is the order of the fields in the record.
        GAtom::describe(archive);
        archive.visitLong(weight);
        archive.visitString(label);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new LooseElement(*this); }
    std::int32_t weight = 0;
    std::string label;
};
// constinit makes the descriptor a compile-time constant, so it does not depend on the order in
// which other files' statics start up. Defining it does not register the class; a
// GClassRegistration does.
constinit GClassDescriptor<LooseElement> LooseElement::classDescriptor{
    "TKN", "LooseElement", "Loose", &GAtom::classDescriptor, 1};

/// A class never registered whose fields take the shared binary forms.
class LooseShared final : public GAtom {
public:
    static GClassDescriptor<LooseShared> classDescriptor;
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        // The two visits take the two ambiguous forms in turn, so a level of 0 or 1 is met before
        // the array is.
        archive.visitSChar(level);
        archive.visitLongArray(longs);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new LooseShared(*this); }
    std::int8_t level = 0;
    GValueArray<std::int32_t> longs;
};
// A store names the class by the first and third arguments, hence the [TKN]Shared in the messages
// expected further down.
constinit GClassDescriptor<LooseShared> LooseShared::classDescriptor{"TKN", "LooseShared", "Shared",
                                                                     &GAtom::classDescriptor, 1};

// Weight and label both come from the number, so an element of weight 2 is labelled "e2" and each
// can be told apart in the text.
GAtomPtr looseElement(std::int32_t weight) {
    GAtomPtr held(new LooseElement(), GMode::normal);
    static_cast<LooseElement&>(*held).weight = weight;
    static_cast<LooseElement&>(*held).label = "e" + std::to_string(weight);
    return held;
}

struct FamilyCase {
    const char* name;
    /// Puts a container of the family holding `elements` into `database`.
    std::function<void(GDatabase&, const std::vector<GAtomPtr>& elements)> build;
};

template <class Tree>
void addTree(GDatabase& database, const std::vector<GAtomPtr>& elements) {
    // Works for any container that is built from a mode and has insertElement; the set and the
    // multiset cases share it.
    GAtomPtr tree(new Tree(GMode::counted), GMode::normal);
    for (const GAtomPtr& element : elements) static_cast<Tree&>(*tree).insertElement(element.get());
    database.add(tree.get());
}

void addMap(GDatabase& database, const std::vector<GAtomPtr>& elements, bool proper) {
    GAtomPtr map(new GPtrMap(GMode::counted, GMode::counted | GMode::notifyOnRelease, proper),
                 GMode::normal);
    // Each element maps to the next and the last to the first: with three, 1 to 2, 2 to 3 and, as
    // (2 + 1) % 3 is 0, 3 to 1. Every element is thus both key and value. With no elements the
    // loop does not run, so the remainder is never taken by zero.
    for (std::size_t i = 0; i < elements.size(); ++i)
        static_cast<GPtrMap&>(*map).insert(elements[i].get(),
                                           elements[(i + 1) % elements.size()].get());
    database.add(map.get());
}

// A store whose elements are of a class the program does not know converts by its tokens, the
// containers' own shared forms answered by their registered classes, to the text the classes
// write of the same atoms.
TEST(TokenStoreWriterTest, ContainersOfUnknownElementsConvertAsTheirClassesWriteThem) {
    const FamilyCase cases[] = {
        {"set", addTree<GPtrSet>},
        {"multiset", addTree<GPtrMultiset>},
        {"list",
         [](GDatabase& database, const std::vector<GAtomPtr>& elements) {
             GAtomPtr list(new GPtrList(GMode::counted), GMode::normal);
             GListIterator at;
             for (const GAtomPtr& element : elements)
                 static_cast<GPtrList&>(*list).insertAt(at, element.get(), GInsertPosition::atEnd);
             database.add(list.get());
         }},
        {"hash table",
         [](GDatabase& database, const std::vector<GAtomPtr>& elements) {
             GAtomPtr table(new GHashTable(GMode::counted), GMode::normal);
             // Keys run from 1, one above the index.
             for (std::size_t i = 0; i < elements.size(); ++i)
                 static_cast<GHashTable&>(*table).insert(static_cast<std::int32_t>(i) + 1,
                                                         elements[i].get());
             database.add(table.get());
         }},
        {"map", [](GDatabase& d, const std::vector<GAtomPtr>& e) { addMap(d, e, false); }},
        {"map proper", [](GDatabase& d, const std::vector<GAtomPtr>& e) { addMap(d, e, true); }},
        {"members of a registered class",
         [](GDatabase& database, const std::vector<GAtomPtr>& elements) {
             // Here the containers are members of a known atom instead of atoms of their own, and
             // each element sits in both the set and the hash.
             GAtomPtr held(new GraphAtom("holder"), GMode::normal);
             auto& graph = static_cast<GraphAtom&>(*held);
             for (std::size_t i = 0; i < elements.size(); ++i) {
                 graph.set.insertElement(elements[i].get());
                 graph.hash.insertElement(static_cast<std::int32_t>(i) + 1, elements[i].get());
             }
             database.add(held.get());
         }},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string binary;
        std::string text;
        {
            // The class is known only inside this block, where the reader needs it to load the
            // store. Being declared first, the registration is destroyed last, after the databases
            // and elements that use the class.
            std::optional<GClassRegistration> known(std::in_place, LooseElement::classDescriptor);
            GDatabase built;
            std::vector<GAtomPtr> elements;
            for (std::int32_t i = 1; i <= 3; ++i) elements.push_back(looseElement(i));
            c.build(built, elements);
            // As the classes write what they read: a map read back takes its class's modes.
            GDatabase database;
            GStoreReader(writerStore(built, true)).read(database);
            binary = writerStore(database, true);
            text = writerStore(database, false);
            breakGraphCycles(database);
            breakGraphCycles(built);
        }
        // Shows first that the class really is unknown again; otherwise the conversion below could
        // be leaning on it.
        GDatabase unknown;
        EXPECT_THROW(GStoreReader(binary).read(unknown), GStoreError);
        // No choices are passed, so whatever the containers leave open must be settled by their
        // own registered classes.
        EXPECT_EQ(tokenStore(binary, GStoreFormat::text), text);
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(GDatabase&)> build;
    bool binary;
    // A part of the expected message; the offset in front of it is checked only by its wording.
    std::string_view says;
    GStoreFormat target = GStoreFormat::text;
};

// The level picks the refusal: 1 could be a bool, so the conversion stops at that byte, while -3
// can only be a signed byte and lets it go on to the one-element array.
void addLooseShared(GDatabase& database, std::int8_t level) {
    GAtomPtr held(new LooseShared(), GMode::normal);
    auto& atom = static_cast<LooseShared&>(*held);
    atom.level = level;
    atom.longs.resize(1);
    database.add(held.get());
}

TEST(TokenStoreWriterTest, WhatTheTokensLeaveOpenIsRefusedWithWhereAndWhy) {
    const RefusalCase cases[] = {
        {"a byte of an unknown class", [](GDatabase& d) { addLooseShared(d, 1); }, true,
         "is a bool or a signed 8-bit value, which the text store writes differently, and the "
         "binary store does not say which; no class for [TKN]Shared (in record 1, [TKN]Shared)"},
        {"a 32-bit array of an unknown class", [](GDatabase& d) { addLooseShared(d, -3); }, true,
         "is an int or a long array, which the text store opens differently, and the binary "
         "store does not say which; no class for [TKN]Shared (in record 1, [TKN]Shared)"},
        {"a text store to a binary one", buildEveryReferenceKind, false, "a text store's tokens",
         GStoreFormat::binary},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        GDatabase database;
        c.build(database);
        const std::string bytes = writerStore(database, c.binary);
        breakGraphCycles(database);
        GMemorySink sink;
        try {
            writeStoreByTokens(bytes, sink, c.target);
            ADD_FAILURE() << "not refused";
        } catch (const GStoreError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
            EXPECT_TRUE(std::string(error.what()).starts_with("byte offset ")) << error.what();
        }
    }
}

// The structure check needs no class, and the reader checks everything it does: a store it
// refuses the reader refuses, and one the reader takes it takes, over every store the tests
// and fuzz corpora hold, text ones too.
TEST(StoreStructureTest, RefusesNoStoreTheReaderTakesAndTakesNoneTheReaderRefusesForIt) {
    std::vector<std::pair<std::string, std::string>> stores = binaryStores();
    for (const CorpusFile& file : fuzzCorpus("store_reader"))
        if (!file.bytes.starts_with("BEGIN_ORVA")) stores.emplace_back(file.name, file.bytes);
    std::size_t refused = 0;
    for (const auto& [name, bytes] : stores) {
        SCOPED_TRACE(name);
        // Filled by the check as it goes; this test looks only at whether the check throws.
        storetool::StoreStructure found;
        std::string structureFault;
        try {
            storetool::checkStoreStructure(bytes, found);
        } catch (const GStoreError& error) {
            structureFault = error.what();
        }
        std::string readerFault;
        try {
            GDatabase database;
            GStoreReader(bytes).read(database);
            breakGraphCycles(database);
        } catch (const GStoreError& error) {
            readerFault = error.what();
        }
        // The reader may refuse a store the structure check takes, for a fault in what a class
        // reads, say. Only the reverse is an error, and the two messages need not agree.
        if (readerFault.empty()) {
            EXPECT_EQ(structureFault, "");
        }
        if (!structureFault.empty()) {
            EXPECT_NE(readerFault, "") << structureFault;
            ++refused;
        }
    }
    // Without a store that the check refuses, the comparison above would prove nothing about
    // refusals.
    EXPECT_GE(refused, 1u);
}

struct StructureCase {
    const char* name;
    std::string_view store;
    // The beginning of the expected message, or empty for a sound store.
    std::string_view fault;
    /// What the check met of the program's classes before it stopped.
    std::string_view unregistered = "[X]A";
};

TEST(StoreStructureTest, NamesTheFirstFaultOfAStoreOfUnknownClasses) {
    const StructureCase cases[] = {
        {"sound", "BEGIN_DATA  6c![2](!1~!2~)1~\n[X]A:1-B:1::!2;\n[X]C:1-B:1::;\nEND_DATA", ""},
        {"a number beyond the records", "BEGIN_DATA  6c![1](!1~)1~\n[X]A:1::!2;\nEND_DATA",
         "byte offset 34 (line 2, column 9): store number 2 is beyond the last record (1)"},
        {"a record nothing reaches", "BEGIN_DATA  6c![1](!1~)1~\n[X]A:1::;\n[X]A:1::;\nEND_DATA",
         "byte offset 36 (line 3, column 1): record 2 is reached from no stored member"},
        {"a class with two bases",
         "BEGIN_DATA  6c![2](!1~!2~)1~\n[X]A:1-B:1::;\n[X]A:1-C:1::;\nEND_DATA",
         "byte offset 50 (line 3, column 8): the class header gives [X]C where record 1 gave the "
         "base class [X]B"},
        {"a class as its own last",
         "BEGIN_DATA  6c![2](!1~!2~)1~\n[X]A:1-B:1::;\n[X]A:1::;\nEND_DATA",
         "byte offset 49 (line 3, column 7): the class header gives no base class where record 1 "
         "gave the base class [X]B"},
        {"a first entry without its namespace", "BEGIN_DATA  6c![1](!1~)1~\nA:1::;\nEND_DATA",
         "byte offset 26 (line 2, column 1): the first class entry must name its namespace", ""},
        {"a header of another level", "BEGIN_DATA  6c![1](!1~)\"s\"~\n[X]A:1::;\nEND_DATA",
         "byte offset 23 (line 1, column 24): expected the stamp (an unsigned integer)", ""},
    };
    for (const StructureCase& c : cases) {
        SCOPED_TRACE(c.name);
        storetool::StoreStructure found;
        std::string fault;
        try {
            storetool::checkStoreStructure(c.store, found);
        } catch (const GStoreError& error) {
            fault = error.what();
        }
        EXPECT_TRUE(fault.starts_with(c.fault)) << fault;
        // Needed because every string starts with an empty one: for the sound store the line above
        // would pass whatever the fault was.
        EXPECT_EQ(fault.empty(), c.fault.empty()) << fault;
        // Compared after a refusal too, so the check must record the class before it throws. The
        // sound store has further unknown classes, yet the first one met is the one kept.
        EXPECT_EQ(found.unregisteredClass, c.unregistered);
    }
}

}  // namespace
}  // namespace orv::testing
