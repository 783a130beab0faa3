#include "orv/tool/store_summary.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    std::uint64_t references = 0;
    std::uint64_t nullReferences = 0;
};

void printTally(std::ostream& out, const std::string& name, const Tally& tally, bool records) {
    out << name << ':';
    if (records) out << ' ' << tally.records << (tally.records == 1 ? " record," : " records,");
    out << ' ' << tally.bytes << " bytes, " << tally.references << " references ("
        << tally.nullReferences << " null)\n";
}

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
        current_ = &classes_["[" + own.nameSpace + "]" + own.tag];
        ++current_->records;
        ++total_.records;
    }
    void field(const GStoreToken& token, int) override {
        forEachReference(token, [&](std::uint32_t number) {
            Tally& counts = *current_;
            ++(number == 0 ? counts.nullReferences : counts.references);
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
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class Graph : public StoreVisitor {
public:
    explicit Graph(std::ostream& out) : out_(out) {}

    void beginStore(GStoreFormat, std::uint16_t) override {
        out_ << "digraph store {\n  node [shape=box];\n";
    }
    void beginHeader() override {
        from_ = "header";
        out_ << "  header [label=\"header\", shape=ellipse];\n";
    }
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        // Appended piece by piece: g++ 12 takes a chain of string additions at -O2 and above
        // for an overlapping copy (-Wrestrict).
        from_.clear();
        from_.push_back('r');
        from_.append(std::to_string(number));
        const StoreClass& own = chain.front();
        std::string label = "#";
        label.append(std::to_string(number)).append(" [").append(own.nameSpace).append("]");
        label.append(own.tag);
        out_ << "  " << from_ << " [label=" << dotString(label) << "];\n";
    }
    void field(const GStoreToken& token, int) override {
        forEachReference(token, [&](std::uint32_t number) {
            if (number != 0) out_ << "  " << from_ << " -> r" << number << ";\n";
        });
    }
    void endStore(std::uint64_t) override { out_ << "}\n"; }

private:
    std::ostream& out_;
    std::string from_;
};

}  // namespace

void printStats(std::string_view bytes, std::ostream& out) {
    Stats stats;
    walkStore(bytes, stats);
    stats.print(out, bytes.size());
}

void printGraph(std::string_view bytes, std::ostream& out) {
    Graph graph(out);
    walkStore(bytes, graph);
}

}  // namespace orv::storetool
