#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store_scanner.h"

namespace orv::storetool {

/// What the records of the stores read so far show of their classes, by own class: the
/// versions, the number of records and, per version, the token kinds of the fields in order.
class StoreSchema {
public:
    /// Adds every record of the store in `bytes`, named `file` in findings. Throws `GStoreError`
    /// for a malformed store, after adding the records before the fault.
    void add(std::string_view bytes, const std::string& file);

    /// One block per class, sorted by namespace and tag:
    ///
    ///     [TN]ALF: 2 records, version 1
    ///       version 1: string, string, integer, character, string
    ///       differs: s.dat record 2 has 7 fields, s.dat record 1 has 9
    void print(std::ostream& out) const;

    /// Whether records of one class and version had fields of different kinds.
    bool disagrees() const noexcept;

    struct Layout {
        std::vector<GStoreTokenKind> kinds;
        /// Where the layout was first seen: "FILE record N".
        std::string where;
        /// The first record whose fields differ from `kinds`, and how; empty when none did.
        std::string difference;
    };
    struct ClassSchema {
        std::string nameSpace;
        std::string tag;
        std::uint64_t records = 0;
        std::map<std::int64_t, Layout> versions;
    };

private:
    friend class SchemaBuilder;
    std::map<std::string, ClassSchema> classes_;
};

}  // namespace orv::storetool
