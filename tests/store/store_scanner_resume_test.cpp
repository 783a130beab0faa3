#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_scanner.h"
#include "orv/store/store_stream.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/label_formats.h"
#include "tests/support/shape_atoms.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// A copy of a store in a buffer of exactly its size, so that a scan that reads past the end
/// is caught by the address checker instead of finding a string's terminator there.
class ExactBytes {
public:
    explicit ExactBytes(std::string_view bytes)
        : data_(std::make_unique<char[]>(bytes.size())), size_(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

/// Everything a token says, its offset moved by `shift`.
std::string describe(const GStoreToken& token, std::int64_t shift = 0) {
    return std::string(tokenKindName(token.kind)) + "@" +
           std::to_string(static_cast<std::int64_t>(token.offset) + shift) + " tag" +
           std::to_string(token.tag) + " array" + std::to_string(token.arrayType) + " mode" +
           std::to_string(token.mode) + "/" + std::to_string(token.valueMode) + "/" +
           std::to_string(token.shownModes) + (token.mapFlag ? " flag" : "") + " kinds" +
           std::to_string(token.kinds) + "/" + std::to_string(token.elementKinds) + " int" +
           std::to_string(token.integer) + " real" +
           std::to_string(std::bit_cast<std::uint64_t>(token.real)) + " count" +
           std::to_string(token.count) + " ref" + std::to_string(token.number) + "/" +
           std::to_string(token.valueNumber) + " width" + std::to_string(token.width) + " [" +
           std::string(token.nameSpace) + "]" + std::string(token.name) + " \"" +
           std::string(token.text) + "\"";
}

/// What a scan gave: its tokens up to the end of the input or the error that stopped it.
struct Scan {
    std::vector<std::string> tokens;
    bool failed = false;
    std::uint64_t errorAt = 0;
    /// The message without its position, which in a text store names a line and column.
    std::string what;
};

Scan scanRest(GStoreScanner& scanner, std::int64_t shift = 0) {
    Scan scan;
    try {
        for (;;) {
            const GStoreToken& token = scanner.next();
            scan.tokens.push_back(describe(token, shift));
            if (token.kind == GStoreTokenKind::endOfInput) return scan;
        }
    } catch (const GStoreError& error) {
        scan.failed = true;
        scan.errorAt =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(error.offset()) + shift);
        const std::string_view message = error.what();
        const std::size_t close = message.find("): ");
        scan.what = close != std::string_view::npos ? message.substr(close + 3)
                                                    : message.substr(message.find(": ") + 2);
    }
    return scan;
}

/// A full scan with where each record starts: the offset of a record's first class entry,
/// the end marker's as the place after the last, and the index of that token in the scan.
struct Scanned {
    Scan scan;
    std::vector<std::uint64_t> starts;
    std::vector<std::size_t> firstTokens;
    /// One past the end marker: what may follow are blanks.
    std::uint64_t markerEnd = 0;
};

Scanned scanWhole(std::string_view bytes) {
    Scanned scanned;
    GStoreScanner scanner(bytes);
    GStoreTokenKind previous = GStoreTokenKind::beginStore;
    for (;;) {
        const GStoreToken& token = scanner.next();
        const bool afterBlock =
            previous == GStoreTokenKind::endHeader || previous == GStoreTokenKind::endRecord;
        if (afterBlock && (token.kind == GStoreTokenKind::classEntry ||
                           token.kind == GStoreTokenKind::endStore)) {
            scanned.starts.push_back(token.offset);
            scanned.firstTokens.push_back(scanned.scan.tokens.size());
        }
        scanned.scan.tokens.push_back(describe(token));
        if (token.kind == GStoreTokenKind::endStore) scanned.markerEnd = scanner.position();
        if (token.kind == GStoreTokenKind::endOfInput) return scanned;
        previous = token.kind;
    }
}

std::string writeStore(const std::function<void(GDatabase&)>& build, bool binary) {
    GDatabase database;
    build(database);
    GMemorySink sink;
    GStoreStream stream(sink, binary ? "wb" : "w");
    EXPECT_EQ(stream.write(database), 0);
    return sink.bytes();
}

/// Graph atoms without a cycle, so that they die with the database: a handle, a handle array
/// with a null, a set, a hash table and a counted link, and a class of another namespace.
void buildAcyclicGraph(GDatabase& database) {
    GAtomPtr a(new GraphAtom("a"));
    GAtomPtr b(new GraphAtom("b"));
    GAtomPtr c(new OtherGraphAtom("c"));
    auto& ga = static_cast<GraphAtom&>(*a);
    ga.handle = b.get();
    ga.handles.resize(3);
    ga.handles[0] = c.get();
    ga.handles[2] = b.get();
    ga.set.insertElement(b.get());
    ga.set.insertElement(c.get());
    ga.hash.insertElement(-7, c.get());
    ga.link = b.get();
    static_cast<GraphAtom&>(*b).handle = c.get();
    database.add(a.get());
    database.add(c.get());
}

/// Every store the framework writes, in both formats, and text stores written by hand with
/// what only a person writes: comments, blank lines, carriage returns, a map and a class chain
/// that leaves the namespace out.
std::vector<std::string> storesToResume() {
    const std::function<void(GDatabase&)> builds[] = {
        [](GDatabase&) {},
        [](GDatabase& database) {
            addLabelFormat(database, "LBL1", "A4", "$Lot no.$ 4 Name");
            addLabelFormat(database, "LBL2", "A5", "10 Date");
            addLabelFormat(database, "LBL3", "A6", "\"quoted\" 3");
        },
        [](GDatabase& database) {
            GAtomPtr shape(new ShapeAtom(3));
            GAtomPtr circle(new CircleAtom(4, 5));
            database.add(shape.get());
            database.add(circle.get());
        },
        buildAcyclicGraph,
        [](GDatabase& database) {
            GAtomPtr held(new TestAtom(), GMode::normal);
            auto& atom = static_cast<TestAtom&>(*held);
            atom.text = "quote\" back\\ tab\t line\n END;";
            atom.doubles.resize(2);
            atom.doubles[0] = 0.1;
            atom.doubles[1] = -1e300;
            database.add(held.get());
        },
    };
    std::vector<std::string> stores;
    for (const auto& build : builds)
        for (const bool binary : {false, true}) stores.push_back(writeStore(build, binary));
    stores.emplace_back(
        "BEGIN_DATA  6c![2](!1~!2~)1~\r\n"
        "/* first */ [XX]N:1::\"a;b\" m!![1]((!2!0~));\r\n"
        "\r\n"
        "   [XX]Sub:2-Base:1 /* chain */ -[YY]Root:3::'x' d[2](1.5 -2);\r\n"
        "END_DATA\r\n");
    return stores;
}

TEST(StoreScannerResumeTest, ResumingAtEveryRecordGivesTheTokensOfAFullScanFromThere) {
    std::mt19937 random(7);
    for (const std::string& store : storesToResume()) {
        const ExactBytes bytes(store);
        const Scanned whole = scanWhole(bytes.view());
        SCOPED_TRACE(store.substr(0, 10) + ", " + std::to_string(whole.starts.size()) + " starts");
        ASSERT_FALSE(whole.starts.empty());
        // One scanner goes from record to record in a random order, each time stopped after a
        // random number of tokens, inside a container too: nothing of where it stood may
        // reach the record it resumes at.
        GStoreScanner scanner(bytes.view());
        std::vector<std::size_t> order;
        for (std::size_t r = 0; r < whole.starts.size(); ++r) order.insert(order.end(), {r, r});
        std::shuffle(order.begin(), order.end(), random);
        std::vector<bool> scannedToTheEnd(whole.starts.size(), false);
        std::vector<int> visits(whole.starts.size(), 0);
        for (const std::size_t r : order) {
            SCOPED_TRACE("record " + std::to_string(r));
            const auto first =
                whole.scan.tokens.begin() + static_cast<std::ptrdiff_t>(whole.firstTokens[r]);
            const auto left = static_cast<std::size_t>(whole.scan.tokens.end() - first);
            // Each record is scanned to the end at least once, the second time if not the first.
            const bool last = ++visits[r] == 2 && !scannedToTheEnd[r];
            const std::size_t wanted = last ? left : random() % (left + 1);
            scanner.resumeAtRecord(whole.starts[r]);
            for (std::size_t i = 0; i < wanted; ++i)
                ASSERT_EQ(describe(scanner.next()), first[static_cast<std::ptrdiff_t>(i)]) << i;
            scannedToTheEnd[r] = scannedToTheEnd[r] || wanted == left;
        }
        EXPECT_EQ(std::count(scannedToTheEnd.begin(), scannedToTheEnd.end(), false), 0);
    }
}

// The scanner cannot tell where records start without scanning from the top; at any other
// offset it reads the bytes there as a record, exactly as a store with those bytes after its
// header would be read, and fails where they stop making one.
TEST(StoreScannerResumeTest, AnyOtherOffsetIsReadAsTheBytesAfterAHeaderOrFailsThere) {
    for (const std::string& store : storesToResume()) {
        const ExactBytes bytes(store);
        const Scanned whole = scanWhole(bytes.view());
        const std::uint64_t headerEnd = whole.starts.front();
        const bool binary = GStoreScanner::detect(store) == GStoreFormat::binary;
        SCOPED_TRACE(store.substr(0, 10));
        std::size_t failures = 0;
        for (std::uint64_t offset = 0; offset <= store.size(); ++offset) {
            SCOPED_TRACE("offset " + std::to_string(offset));
            GStoreScanner scanner(bytes.view());
            scanner.resumeAtRecord(offset);
            const Scan resumed = scanRest(scanner);
            if (resumed.failed) {
                ++failures;
                EXPECT_GE(resumed.errorAt, offset);
                EXPECT_LE(resumed.errorAt, store.size());
            }
            // A binary record starts with its class entry's tag, the end with the end tag;
            // at any other byte the scan fails right there.
            const char first = offset < store.size() ? store[offset] : '\0';
            if (binary && first != store[headerEnd] && first != store[whole.starts.back()]) {
                EXPECT_TRUE(resumed.failed);
                EXPECT_EQ(resumed.errorAt, offset);
                continue;
            }
            const std::string alone = store.substr(0, headerEnd) + store.substr(offset);
            const ExactBytes aloneBytes(alone);
            GStoreScanner model(aloneBytes.view());
            while (model.next().kind != GStoreTokenKind::endHeader) {
            }
            const std::int64_t shift =
                static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(headerEnd);
            const Scan expected = scanRest(model, shift);
            EXPECT_EQ(resumed.tokens, expected.tokens);
            EXPECT_EQ(resumed.failed, expected.failed);
            EXPECT_EQ(resumed.errorAt, expected.errorAt);
            EXPECT_EQ(resumed.what, expected.what);
        }
        // Most offsets are inside a field, a name or a marker, where no record can start.
        EXPECT_GT(failures, (store.size() + 1 - whole.starts.size()) / 2);
    }
}

TEST(StoreScannerResumeTest, AnOffsetPastTheEndIsRefusedWithTheEndAsItsPosition) {
    for (const std::string& store : storesToResume()) {
        const ExactBytes bytes(store);
        for (const std::uint64_t past :
             {store.size() + 1, store.size() + 1000, ~std::uint64_t{0}}) {
            GStoreScanner scanner(bytes.view());
            try {
                scanner.resumeAtRecord(past);
                ADD_FAILURE() << "no error for offset " << past;
            } catch (const GStoreError& error) {
                EXPECT_EQ(error.offset(), store.size());
                EXPECT_NE(std::string_view(error.what()).find("past the end"),
                          std::string_view::npos)
                    << error.what();
            }
        }
    }
}

// A store cut anywhere after its header and before the end of its end marker: resuming at a record
// before the cut gives the record's tokens as far as they are whole and then an error no further
// than the cut; a record past the cut is refused as past the end.
TEST(StoreScannerResumeTest, ATruncatedStoreFailsAtOrBeforeTheCut) {
    for (const std::string& store : storesToResume()) {
        const Scanned whole = scanWhole(store);
        SCOPED_TRACE(store.substr(0, 10));
        for (std::uint64_t cut = whole.starts.front(); cut < whole.markerEnd; ++cut) {
            const ExactBytes bytes(std::string_view(store).substr(0, cut));
            for (std::size_t r = 0; r < whole.starts.size(); ++r) {
                SCOPED_TRACE("cut " + std::to_string(cut) + ", record " + std::to_string(r));
                GStoreScanner scanner(bytes.view());
                if (whole.starts[r] > cut) {
                    EXPECT_THROW(scanner.resumeAtRecord(whole.starts[r]), GStoreError);
                    continue;
                }
                scanner.resumeAtRecord(whole.starts[r]);
                const Scan rest = scanRest(scanner);
                ASSERT_TRUE(rest.failed) << "a cut store scanned to its end";
                EXPECT_GE(rest.errorAt, whole.starts[r]);
                EXPECT_LE(rest.errorAt, cut);
                // The last token may be a value the cut shortened ("12" of "123").
                for (std::size_t i = 0; i + 1 < rest.tokens.size(); ++i)
                    ASSERT_EQ(rest.tokens[i], whole.scan.tokens[whole.firstTokens[r] + i]) << i;
            }
        }
    }
}

}  // namespace
}  // namespace orv::testing
