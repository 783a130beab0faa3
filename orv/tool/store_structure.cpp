/*
 * Checks a store's syntax, class headers and references from its tokens, without building objects.
 * The run method reads the header and the records in order; on the way, note collects the store
 * numbers referred to and link compares each class's base with the one first seen. After the scan,
 * checkNumbers makes sure that the numbers name records, and checkReached, which relies on that,
 * follows them from the header. Faults are raised through the scanner with an offset, while the
 * caller's StoreStructure fills up as the records go by.
 */
#include "orv/tool/store_structure.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "orv/core/class_info.h"
#include "orv/database/database_header.h"
#include "orv/store/store_scanner.h"
#include "orv/tool/progress_line.h"

namespace orv::storetool {
namespace {

/// A class as the registry finds it: namespaces are one without regard to ASCII case.
std::string classKey(std::string_view nameSpace, std::string_view tag) {
    // The tag keeps its case. The null byte between the parts keeps namespace AB with tag C apart
    // from namespace A with tag BC.
    std::string key;
    key.reserve(nameSpace.size() + tag.size() + 1);
    for (const char c : nameSpace)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += '\0';
    key += tag;
    return key;
}

std::string spelled(std::string_view nameSpace, std::string_view tag) {
    return "[" + std::string(nameSpace) + "]" + std::string(tag);
}

struct ClassNode {
    /// The key of the class's base in its first record; empty for a chain's last class.
    std::string base;
    // The base as the class header names it, for messages, since the key is in lower case and
    // holds a null byte.
    std::string baseSpelled;
    // Counted from 1, as store numbers are.
    std::uint32_t firstRecord = 0;
};

/// The references of every block, the header's first, as one list with a start per block.
struct ReferenceGraph {
    // Block b owns the targets from blockStarts[b] up to, but not including, blockStarts[b + 1];
    // block 0 is the header and block n is record n. If the header makes two references, record 1
    // none and record 2 one, the starts are 0, 2, 2, 3.
    std::vector<std::uint32_t> targets;
    std::vector<std::uint32_t> blockStarts{0};
};

class StructureCheck {
public:
    StructureCheck(std::string_view bytes, StoreStructure& found, TNProgressLine* progress)
        : bytes_(bytes), scanner_(bytes), found_(found), progress_(progress) {}

    void run() {
        if (progress_ != nullptr) progress_->phase("records scanned");
        expect(GStoreTokenKind::beginStore, "the store marker");
        found_.formatVersion = static_cast<std::uint16_t>(
            expect(GStoreTokenKind::formatVersion, "the format version").integer);
        header();
        for (;;) {
            const GStoreToken& first = scanner_.next();
            if (first.kind == GStoreTokenKind::endStore) break;
            if (first.kind != GStoreTokenKind::classEntry) scanner_.failExpected(first, "a record");
            recordOffsets_.push_back(first.offset);
            // Counted before the class header is read, so that found_.records is this record's
            // number when a new class notes it.
            ++found_.records;
            classHeader();
            fields(GStoreTokenKind::endRecord);
            // Closes the record's block even when it made no references; leaving out an empty one
            // would shift the blocks after it.
            graph_.blockStarts.push_back(static_cast<std::uint32_t>(graph_.targets.size()));
            if (progress_ != nullptr) progress_->advance();
        }
        expect(GStoreTokenKind::endOfInput, "the end of the input");
        // Must come before checkReached, which uses the targets as indexes into its flags without
        // testing them.
        checkNumbers();
        // Below that level header() reads no members, so the header gives no references to start
        // from.
        if (found_.formatVersion >= GFormatLevel::members) checkReached();
    }

private:
    const GStoreToken& expect(GStoreTokenKind kind, std::string_view what) {
        const GStoreToken& token = scanner_.next();
        if (token.kind != kind) scanner_.failExpected(token, what);
        return token;
    }

    /// The database header holds what its level describes: the members from level 4, then
    /// the stamp and the index from level 6.
    void header() {
        const std::uint16_t level = found_.formatVersion;
        if (level >= GFormatLevel::members) container(GStoreTokenKind::collection, "the members");
        if (level >= GFormatLevel::stampAndIndex) {
            const GStoreToken& stamp = scanner_.next();
            if (stamp.kind != GStoreTokenKind::integer || !stamp.carries(GValueKind::ULong))
                scanner_.failExpected(stamp, "the stamp (an unsigned integer)");
            container(GStoreTokenKind::hash, "the index");
        }
        fields(GStoreTokenKind::endHeader);
        graph_.blockStarts.push_back(static_cast<std::uint32_t>(graph_.targets.size()));
    }

    void container(GStoreTokenKind kind, std::string_view what) {
        const GStoreToken& token = scanner_.next();
        // An empty container is a single token, with no items and no end token to read.
        if (token.kind == GStoreTokenKind::emptyContainer) return;
        if (token.kind != kind)
            scanner_.failExpected(
                token, std::string(what) + " (a " + std::string(tokenKindName(kind)) + ")");
        items();
    }

    /// Fields up to `end`; the header's ones after what its level describes are a fault.
    void fields(GStoreTokenKind end) {
        for (;;) {
            const GStoreToken& token = scanner_.next();
            if (token.kind == end) return;
            // For the header this test lets no token through: what the level describes is already
            // read, so the next token must be the end.
            if (end == GStoreTokenKind::endHeader || token.kind == GStoreTokenKind::endOfInput ||
                token.kind == GStoreTokenKind::endStore)
                scanner_.failExpected(
                    token, end == GStoreTokenKind::endHeader ? "the header end" : "the record end");
            // A container's own token adds no target; its items are noted in items().
            note(token);
            switch (token.kind) {
                case GStoreTokenKind::referenceArray:
                case GStoreTokenKind::valueArray:
                case GStoreTokenKind::collection:
                case GStoreTokenKind::hash:
                case GStoreTokenKind::map:
                    items();
                    break;
                default:
                    break;
            }
        }
    }

    void items() {
        for (;;) {
            const GStoreToken& token = scanner_.next();
            if (token.kind == GStoreTokenKind::containerEnd) return;
            note(token);
        }
    }

    void note(const GStoreToken& token) {
        switch (token.kind) {
            // A map item carries two store numbers, so it falls through to add the second.
            case GStoreTokenKind::mapItem:
                target(token.valueNumber);
                [[fallthrough]];
            case GStoreTokenKind::reference:
            case GStoreTokenKind::collectionItem:
            case GStoreTokenKind::hashItem:
                target(token.number);
                return;
            default:
                return;
        }
    }

    void target(std::uint32_t number) {
        // 0 is a null reference and no target, so checkReached never meets it.
        if (number == 0) return;
        graph_.targets.push_back(number);
        highest_ = std::max(highest_, number);
    }

    // Reads the chain of class entries from the current token, which run() has already fetched, to
    // the token that begins the fields. A chain A, B, C gives link(A, B), link(B, C) and, after
    // the loop, link(C, nothing), so the end of the chain is checked like its steps.
    void classHeader() {
        std::string_view nameSpace;
        std::string previousKey;
        for (bool first = true;; first = false) {
            const GStoreToken& entry = scanner_.current();
            if (first && entry.nameSpace.empty())
                scanner_.fail(entry.offset, "the first class entry must name its namespace");
            // An entry without a namespace belongs to the one named last before it in this header.
            if (!entry.nameSpace.empty()) nameSpace = entry.nameSpace;
            std::string key = classKey(nameSpace, entry.name);
            if (!first) link(previousKey, key, spelled(nameSpace, entry.name), entry.offset);
            if (classes_.find(key) == classes_.end()) {
                classes_.emplace(key, ClassNode{{}, {}, found_.records});
                // Classes are looked up when first met, and only until one is missing, so the
                // first in store order stays.
                if (found_.unregisteredClass.empty() &&
                    GClassNamespace::findClass(nameSpace, entry.name) == nullptr)
                    found_.unregisteredClass = spelled(nameSpace, entry.name);
                // Marks a node whose base is still to be set; in an older node an empty base means
                // that the chain ends there.
                fresh_.push_back(key);
            }
            previousKey = std::move(key);
            const GStoreToken& after = scanner_.next();
            if (after.kind == GStoreTokenKind::beginFields) break;
            if (after.kind != GStoreTokenKind::classSeparator)
                scanner_.failExpected(after, "a class separator or the fields");
            expect(GStoreTokenKind::classEntry, "a class entry");
        }
        link(previousKey, {}, {}, scanner_.current().offset);
        fresh_.clear();
    }

    /// A class has one chain of base classes: `base` must follow `key` as in the first record
    /// that named `key`.
    void link(const std::string& key, const std::string& base, const std::string& baseSpelled,
              std::uint64_t offset) {
        ClassNode& node = classes_.at(key);
        // A class first named in this header takes its base from it; one known before must agree.
        // If record 1 gave A the base B, a later header that ends at A fails here and names record
        // 1.
        const bool isNew = std::find(fresh_.begin(), fresh_.end(), key) != fresh_.end();
        if (isNew) {
            node.base = base;
            node.baseSpelled = baseSpelled;
            return;
        }
        if (node.base == base) return;
        const std::string expected =
            node.base.empty() ? "no base class" : "the base class " + node.baseSpelled;
        const std::string got = base.empty() ? "no base class" : baseSpelled;
        scanner_.fail(offset, "the class header gives " + got + " where record " +
                                  std::to_string(node.firstRecord) + " gave " + expected);
    }

    /// Only a store with a number beyond the last record is scanned again, for the first such
    /// reference in store order.
    void checkNumbers() {
        // The largest target tells whether there is a fault, but the collected targets carry no
        // offsets, so finding its place takes the second scan.
        if (highest_ <= found_.records) return;
        GStoreScanner again(bytes_);
        for (;;) {
            const GStoreToken& token = again.next();
            if (token.kind == GStoreTokenKind::endOfInput) break;
            const bool refers = token.kind == GStoreTokenKind::reference ||
                                token.kind == GStoreTokenKind::collectionItem ||
                                token.kind == GStoreTokenKind::hashItem ||
                                token.kind == GStoreTokenKind::mapItem;
            if (!refers) continue;
            const bool isMapItem = token.kind == GStoreTokenKind::mapItem;
            // For tokens other than map items the second number is 0, which passes.
            for (const std::uint32_t number : {token.number, isMapItem ? token.valueNumber : 0}) {
                if (number <= found_.records) continue;
                again.fail(token.offset, "store number " + std::to_string(number) +
                                             " is beyond the last record (" +
                                             std::to_string(found_.records) + ")");
            }
        }
    }

    void checkReached() {
        // One flag more than there are records, as numbers start at 1; flag 0 stays unused.
        std::vector<bool> reached(found_.records + 1, false);
        std::vector<std::uint32_t> work;
        const auto reach = [&](std::uint32_t block) {
            for (std::uint32_t i = graph_.blockStarts[block]; i < graph_.blockStarts[block + 1];
                 ++i) {
                const std::uint32_t number = graph_.targets[i];
                if (reached[number]) continue;
                // Marked when queued and not when followed, so a record enters the list at most
                // once and cycles come to an end.
                reached[number] = true;
                work.push_back(number);
            }
        };
        reach(0);
        // A work list in place of recursion: a long chain of records does not deepen the call
        // stack.
        while (!work.empty()) {
            const std::uint32_t number = work.back();
            work.pop_back();
            reach(number);
        }
        // Going up by number reports the lowest record that was not reached.
        for (std::uint32_t number = 1; number <= found_.records; ++number) {
            if (reached[number]) continue;
            scanner_.fail(recordOffsets_[number - 1],
                          "record " + std::to_string(number) + " is reached from no stored member");
        }
    }

    std::string_view bytes_;
    GStoreScanner scanner_;
    StoreStructure& found_;
    TNProgressLine* progress_;
    ReferenceGraph graph_;
    std::vector<std::uint64_t> recordOffsets_;
    std::unordered_map<std::string, ClassNode> classes_;
    // Keys first met in the class header now being read; emptied at its end.
    std::vector<std::string> fresh_;
    std::uint32_t highest_ = 0;
};

}  // namespace

void checkStoreStructure(std::string_view bytes, StoreStructure& found, TNProgressLine* progress) {
    // Clears what an earlier check left, as this one may throw partway with the fields half
    // filled.
    found = StoreStructure{};
    StructureCheck(bytes, found, progress).run();
}

}  // namespace orv::storetool
