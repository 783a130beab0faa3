/*
 * Collects the kinds of the fields that store records hold, per class and version, and prints them
 * with the first record that departs from the layout. Each add walks one store with a builder that
 * gathers a record's kinds from beginRecord to endBlock and then files them in classes_. Since
 * classes_ outlives the walk, a layout set by one file is the measure for the files added after
 * it.
 */
#include "orv/tool/store_schema.h"

#include "orv/tool/store_walker.h"

namespace orv::storetool {

class SchemaBuilder : public StoreVisitor {
public:
    SchemaBuilder(std::map<std::string, StoreSchema::ClassSchema>& classes, const std::string& file)
        : classes_(classes), file_(file) {}

    // Clears the flag so that the header's fields and its endBlock are passed over.
    void beginHeader() override { inRecord_ = false; }
    void beginRecord(std::uint32_t number, const std::vector<StoreClass>& chain) override {
        inRecord_ = true;
        number_ = number;
        own_ = chain.front();
        kinds_.clear();
    }
    void field(const GStoreToken& token, int depth) override {
        // Fields reported at a greater depth are left out of the layout.
        if (inRecord_ && depth == 0) kinds_.push_back(token.kind);
    }
    void endBlock(std::uint64_t) override {
        if (!inRecord_) return;
        inRecord_ = false;
        StoreSchema::ClassSchema& schema = classes_["[" + own_.nameSpace + "]" + own_.tag];
        // The count is still 0 just for the class's first record, which also supplies the names.
        if (schema.records++ == 0) {
            schema.nameSpace = own_.nameSpace;
            schema.tag = own_.tag;
        }
        const std::string where = file_ + " record " + std::to_string(number_);
        // try_emplace leaves a known version alone, so the first record of a version sets the
        // layout and later ones are compared with it.
        auto [it, fresh] = schema.versions.try_emplace(own_.version);
        StoreSchema::Layout& layout = it->second;
        if (fresh) {
            layout.kinds = kinds_;
            layout.where = where;
            return;
        }
        // The first difference stays; records after it are counted but no longer described.
        if (!layout.difference.empty() || layout.kinds == kinds_) return;
        layout.difference = where + difference(layout) + layout.where;
    }

private:
    /// How the fields just read differ from `layout`'s, up to the record that set it.
    std::string difference(const StoreSchema::Layout& layout) const {
        // Compares up to the shorter list. If nothing differs there, the lengths must, because the
        // caller has found the lists unequal: 7 kinds that match the first 7 of 9 give "has 7
        // fields where there are 9 in".
        for (std::size_t i = 0; i < kinds_.size() && i < layout.kinds.size(); ++i) {
            if (kinds_[i] == layout.kinds[i]) continue;
            return " has " + std::string(tokenKindName(kinds_[i])) + " as field " +
                   std::to_string(i) + " where it is " +
                   std::string(tokenKindName(layout.kinds[i])) + " in ";
        }
        return " has " + std::to_string(kinds_.size()) + " fields where there are " +
               std::to_string(layout.kinds.size()) + " in ";
    }

    std::map<std::string, StoreSchema::ClassSchema>& classes_;
    const std::string& file_;
    bool inRecord_ = false;
    std::uint32_t number_ = 0;
    StoreClass own_;
    std::vector<GStoreTokenKind> kinds_;
};

void StoreSchema::add(std::string_view bytes, const std::string& file) {
    SchemaBuilder builder(classes_, file);
    walkStore(bytes, builder);
}

bool StoreSchema::disagrees() const noexcept {
    for (const auto& [key, schema] : classes_)
        for (const auto& [version, layout] : schema.versions)
            if (!layout.difference.empty()) return true;
    return false;
}

void StoreSchema::print(std::ostream& out) const {
    for (const auto& [key, schema] : classes_) {
        out << key << ": " << schema.records << (schema.records == 1 ? " record, " : " records, ")
            << (schema.versions.size() == 1 ? "version" : "versions");
        const char* separator = " ";
        for (const auto& entry : schema.versions) {
            out << separator << entry.first;
            separator = ", ";
        }
        out << '\n';
        for (const auto& [version, layout] : schema.versions) {
            out << "  version " << version << ':';
            if (layout.kinds.empty()) out << " no fields";
            // Kind names hold blanks ("collection item"): a comma parts them.
            const char* between = " ";
            for (const GStoreTokenKind kind : layout.kinds) {
                out << between << tokenKindName(kind);
                between = ", ";
            }
            out << '\n';
            if (!layout.difference.empty()) out << "  differs: " << layout.difference << '\n';
        }
    }
}

}  // namespace orv::storetool
