/*
 * Decides by format level which root molecule fields a stored header holds, with the same
 * thresholds for describing and exchanging, so both cover the same fields.
 */
#include "orv/database/database_header.h"

#include "orv/core/archive.h"
#include "orv/database/molecule.h"

namespace orv {

void describeDatabaseHeader(GMolecule& root, GArchive& archive, std::uint16_t level) {
    if (level < GFormatLevel::members) return;
    archive.visitStruct(root.members());
    if (level < GFormatLevel::stampAndIndex) return;
    // A stamp of -1 travels as 4294967295 and converts back to -1.
    auto stamp = static_cast<std::uint32_t>(root.stamp());
    archive.visitULong(stamp);
    root.setStamp(static_cast<std::int32_t>(stamp));
    archive.visitStruct(root.index());
}

void exchangeDatabaseHeaders(GMolecule& root, GMolecule& other, std::uint16_t level) noexcept {
    if (level < GFormatLevel::members) return;
    root.exchangeMembersWith(other);
    if (level < GFormatLevel::stampAndIndex) return;
    root.exchangeStampAndIndexWith(other);
}

}  // namespace orv
