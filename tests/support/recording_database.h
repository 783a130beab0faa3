#pragma once

#include <string>
#include <vector>

#include "orv/core/atom_database.h"

namespace orv::testing {

/// A database that only records what its atoms report, in order.
class RecordingDatabase : public GAtomDatabase {
public:
    enum class Report { adopted, changed, removed };
    struct Entry {
        Report report;
        GAtom* atom;
        bool operator==(const Entry&) const = default;
    };

    void adopted(GAtom& atom) override;
    void changed(GAtom& atom) override;
    void removed(GAtom& atom) override;

    /// The atoms of every report of one kind, in order.
    std::vector<GAtom*> atoms(Report report) const;

    std::vector<Entry> entries;
};

}  // namespace orv::testing
