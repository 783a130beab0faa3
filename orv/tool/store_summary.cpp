/*
 * Turns a store into two kinds of summary: counts of records, bytes and references, and a picture
 * of its object graph in DOT. The counts come from one walk over the whole store with the Stats
 * visitor and are printed once it has ended. The picture works from a StoreIndex: select picks the
 * records to draw, each of them is walked on its own for its label, and the edges are then written
 * from the index. The lists that select fills, drawn_ and order_, govern the nodes, the edges and
 * the closing note.
 */
#include "orv/tool/store_summary.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/tool/store_dump.h"
#include "orv/tool/store_index.h"
#include "orv/tool/store_walker.h"

namespace orv::storetool {
namespace {

/// Calls `each` with the store number of every reference `token` makes; 0 is no atom and
/// makes none.
template <class Each>
void forEachReference(const GStoreToken& token, Each each) {
    switch (token.kind) {
        case GStoreTokenKind::reference:
        case GStoreTokenKind::collectionItem:
        case GStoreTokenKind::hashItem:
            each(token.number);
            return;
        // Both numbers are passed on, so one map item can add a null and a non-null reference to
        // the counts.
        case GStoreTokenKind::mapItem:
            each(token.number);
            each(token.valueNumber);
            return;
        default:
            return;
    }
}

struct Tally {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    // Non-null references alone; the null ones are counted apart.
    std::uint64_t references = 0;
    std::uint64_t nullReferences = 0;
};

// Prints one line, such as "class [TN]ALF: 1 record, 40 bytes, 3 references (1 null)". The flag
// records is false for the header, which has no record count.
void printTally(std::ostream& out, const std::string& name, const Tally& tally, bool records) {
    out << name << ':';
    if (records) out << ' ' << tally.records << (tally.records == 1 ? " record," : " records,");
    out << ' ' << tally.bytes << " bytes, " << tally.references << " references ("
        << tally.nullReferences << " null)\n";
}

// current_ is the tally that references and block sizes go to. beginHeader or beginRecord sets it
// and the fields and endBlock add to it, so the counts depend on the walker calling in that order.
class Stats : public StoreVisitor {
public:
    void beginStore(GStoreFormat format, std::uint16_t version) override {
        format_ = format;
        version_ = version;
    }
    void beginHeader() override { current_ = &header_; }
    void beginRecord(std::uint32_t, const std::vector<StoreClass>& chain) override {
        // A record is counted under its own class, the first of its chain.
        const StoreClass& own = chain.front();
        // The map makes a zeroed tally for a new class, and its nodes stay in place as others are
        // added, so the pointer holds.
        current_ = &classes_["[" + own.nameSpace + "]" + own.tag];
        ++current_->records;
        ++total_.records;
    }
    // The depth is ignored, so references inside containers count as well.
    void field(const GStoreToken& token, int) override {
        forEachReference(token, [&](std::uint32_t number) {
            Tally& counts = *current_;
            ++(number == 0 ? counts.nullReferences : counts.references);
            // total_ sums the records alone, as the header is printed on a line of its own.
            if (current_ != &header_) ++(number == 0 ? total_.nullReferences : total_.references);
        });
    }
    void endBlock(std::uint64_t bytes) override {
        current_->bytes += bytes;
        if (current_ != &header_) total_.bytes += bytes;
    }
    void endStore(std::uint64_t bytes) override { endBytes_ = bytes; }

    void print(std::ostream& out, std::uint64_t size) const {
        out << "format: " << (format_ == GStoreFormat::text ? "text" : "binary") << ' ' << version_
            << '\n'
            << "size: " << size << " bytes\n";
        printTally(out, "header", header_, false);
        printTally(out, "records", total_, true);
        for (const auto& [name, tally] : classes_) printTally(out, "class " + name, tally, true);
        out << "end: " << endBytes_ << " bytes\n";
    }

private:
    GStoreFormat format_ = GStoreFormat::text;
    std::uint16_t version_ = 0;
    Tally header_;
    Tally total_;
    std::map<std::string, Tally> classes_;
    Tally* current_ = &header_;
    std::uint64_t endBytes_ = 0;
};

/// A DOT string: the label texts keep the dump's escapes, with the quotes DOT needs.
std::string dotString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // A backslash is doubled so that DOT shows it and does not read an escape; a quote gets
        // one in front so that it does not end the string.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

/// So many string and integer fields label a node, each string cut to so many bytes: enough
/// to tell a label format by its name and size, little enough to keep the boxes narrow.
constexpr std::size_t kLabelFields = 3;
constexpr std::size_t kLabelBytes = 16;

/// The label lines of one record: "#1 [TN]ALF" and its first string and integer fields.
class NodeLabel : public StoreVisitor {
public:
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        own_ = chain.front();
        text_ = "#" + std::to_string(number) + " [" + own_.nameSpace + "]" + own_.tag;
    }
    void field(const GStoreToken& token, int depth) override {
        // Fields below the top level, and those past the limit, leave the label as it is.
        if (depth != 0 || fields_ == kLabelFields) return;
        if (token.kind == GStoreTokenKind::string) {
            // The cut is made before quoting, so the limit counts the string's own bytes and not
            // those that quoting adds. A string of 20 bytes shows its first 16 and then three
            // dots.
            const bool cut = token.text.size() > kLabelBytes;
            values_ += (fields_ == 0 ? "" : " ") + quotedBytes(token.text.substr(0, kLabelBytes)) +
                       (cut ? "..." : "");
        } else if (token.kind == GStoreTokenKind::integer) {
            values_ += (fields_ == 0 ? "" : " ") + std::to_string(token.integer);
        } else {
            // Other kinds take up none of the label's places.
            return;
        }
        ++fields_;
    }

    const StoreClass& own() const noexcept { return own_; }
    /// The DOT label: both lines, escaped, parted by DOT's line break.
    std::string dot() const {
        if (values_.empty()) return dotString(text_);
        // The break goes in after both lines are escaped, since dotString would double its
        // backslash. The first line loses its closing quote and the second its opening one, which
        // makes them one DOT string.
        std::string label = dotString(text_);
        label.pop_back();
        return label + "\\n" + dotString(values_).substr(1);
    }

private:
    StoreClass own_;
    std::string text_;
    std::string values_;
    std::size_t fields_ = 0;
};

struct DrawnClass {
    std::string name;
    std::vector<std::pair<std::uint32_t, std::string>> nodes;
};

// Prints once per object, because select appends to order_ and drawn_ without clearing them. It
// keeps references to the index and the limits, so both must outlive it.
class GraphPicture {
public:
    GraphPicture(const StoreIndex& index, const GraphLimits& limits)
        : index_(index), limits_(limits), drawn_(index.records() + 1, false) {}

    void print(std::ostream& out) {
        // Runs before the first output, so a root that is no record throws with nothing printed.
        select();
        out << "digraph store {\n  rankdir=LR;\n  node [shape=box];\n";
        // With a root given, the header is no node and its edges are left out further down.
        if (limits_.root == 0) out << "  header [label=\"header\", shape=ellipse];\n";
        std::vector<DrawnClass> classes;
        std::map<std::string, std::size_t> classIndex;
        for (const std::uint32_t number : order_) {
            NodeLabel label;
            walkBlock(index_.bytes(), index_.offset(number), number, label);
            const std::string name = "[" + label.own().nameSpace + "]" + label.own().tag;
            // A class's place in classes is also its cluster number. classes.size() is the place
            // the next entry will get: the first class has 0, the second 1, and a class met again
            // keeps its own.
            auto [it, fresh] = classIndex.try_emplace(name, classes.size());
            if (fresh) classes.push_back({name, {}});
            classes[it->second].nodes.emplace_back(number, label.dot());
        }
        for (std::size_t c = 0; c < classes.size(); ++c) {
            out << "  subgraph cluster_" << c << " {\n    label=" << dotString(classes[c].name)
                << ";\n    style=rounded;\n    color=gray;\n";
            for (const auto& [number, label] : classes[c].nodes)
                out << "    r" << number << " [label=" << label << "];\n";
            out << "  }\n";
        }
        std::uint64_t cut = 0;
        const auto edges = [&](std::uint32_t from, const std::string& name) {
            for (const ReferenceSlot& slot : index_.slots(from)) {
                if (slot.target == 0) continue;
                // DOT makes a node of each name that an edge mentions, so an edge to a record not
                // drawn would bring it in without a label. It is counted for the note instead.
                if (!index_.isRecord(slot.target) || !drawn_[slot.target]) {
                    ++cut;
                    continue;
                }
                out << "  " << name << " -> r" << slot.target << ";\n";
            }
        };
        if (limits_.root == 0) edges(0, "header");
        for (const std::uint32_t number : order_) edges(number, "r" + std::to_string(number));
        // order_ holds no record twice, so the difference cannot fall below zero.
        const std::uint64_t left = index_.records() - order_.size();
        if (left > 0) {
            std::string note = std::to_string(left) + (left == 1 ? " record" : " records") +
                               " and " + std::to_string(cut) +
                               (cut == 1 ? " reference" : " references") + " left out";
            // Named if the limit turned a record away. The note then reads, for example, "3
            // records and 5 references left out (--max-records 50)".
            if (limited_) note += " (--max-records " + std::to_string(limits_.maxRecords) + ")";
            if (limits_.depth) note += " (--depth " + std::to_string(*limits_.depth) + ")";
            if (limits_.root != 0) note += " (--root " + std::to_string(limits_.root) + ")";
            out << "  omitted [shape=note, label=" << dotString(note) << "];\n";
        }
        out << "}\n";
    }

private:
    /// Breadth-first from the root, as far as the depth and the record limit let it go.
    void select() {
        if (limits_.root != 0 && !index_.isRecord(limits_.root))
            throw std::runtime_error("no record " + std::to_string(limits_.root) +
                                     ": the store has " + std::to_string(index_.records()) +
                                     " records");
        std::vector<std::uint32_t> depths;
        // Draws a record unless it is drawn already or too deep. The result says whether to go on:
        // false means that the record limit is met, while a record passed over for another reason
        // gives true.
        const auto take = [&](std::uint32_t number, std::uint32_t depth) {
            if (!index_.isRecord(number) || drawn_[number]) return true;
            if (limits_.depth && depth > *limits_.depth) return true;
            // Tested last, so limited_ is set just when a record that would be drawn is turned
            // away; a store with exactly maxRecords records does not set it.
            if (limits_.maxRecords != 0 && order_.size() >= limits_.maxRecords) {
                limited_ = true;
                return false;
            }
            drawn_[number] = true;
            order_.push_back(number);
            depths.push_back(depth);
            return true;
        };
        // order_ is also the queue of the walk. take appends to it while this loop runs, so the
        // loop goes by index, and depths keeps the same places as order_.
        const auto from = [&](std::size_t next) {
            for (; next < order_.size(); ++next)
                for (const ReferenceSlot& slot : index_.slots(order_[next]))
                    if (!take(slot.target, depths[next] + 1)) return;
        };
        if (limits_.root != 0) {
            take(limits_.root, 0);
            from(0);
            return;
        }
        // The header is not in order_, so its targets are taken here at depth 1, all of them
        // before the references of the first are followed; that keeps the walk breadth-first.
        for (const ReferenceSlot& slot : index_.slots(0))
            if (!take(slot.target, 1)) return;
        from(0);
        // What the header does not reach is drawn too, each such record a root of its own.
        for (std::uint32_t number = 1; number <= index_.records() && !limited_; ++number) {
            if (drawn_[number]) continue;
            // The records already in order_ have had their references followed, so the walk
            // resumes at the one about to be added.
            const std::size_t next = order_.size();
            if (!take(number, 0)) return;
            // from() gives no result; if the limit is met inside it, the loop's test of limited_
            // ends the search.
            from(next);
        }
    }

    const StoreIndex& index_;
    const GraphLimits& limits_;
    std::vector<bool> drawn_;
    std::vector<std::uint32_t> order_;
    bool limited_ = false;
};

}  // namespace

void printStats(std::string_view bytes, std::ostream& out) {
    Stats stats;
    walkStore(bytes, stats);
    stats.print(out, bytes.size());
}

void printGraph(std::string_view bytes, std::ostream& out, const GraphLimits& limits) {
    const StoreIndex index(bytes);
    GraphPicture picture(index, limits);
    picture.print(out);
}

}  // namespace orv::storetool
