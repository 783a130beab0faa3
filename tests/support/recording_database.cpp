/*
 * Appends every report to one list, so the order across the three kinds is kept. Entries hold bare
 * pointers, so an atom must still be alive when a test looks into it.
 */
#include "tests/support/recording_database.h"

namespace orv::testing {

void RecordingDatabase::adopted(GAtom& atom) {
    entries.push_back({Report::adopted, &atom});
}

void RecordingDatabase::changed(GAtom& atom) {
    entries.push_back({Report::changed, &atom});
}

void RecordingDatabase::removed(GAtom& atom) {
    entries.push_back({Report::removed, &atom});
}

std::vector<GAtom*> RecordingDatabase::atoms(Report report) const {
    std::vector<GAtom*> result;
    for (const Entry& entry : entries) {
        if (entry.report == report) result.push_back(entry.atom);
    }
    return result;
}

}  // namespace orv::testing
