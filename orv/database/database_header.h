#pragma once

#include <cstdint>

namespace orv {

class GArchive;
class GMolecule;

/// The format levels of a store, as its database header knows them: what the header holds
/// from which level on. Below `members` it holds nothing.
struct GFormatLevel {
    /// From this level on, the header holds the root molecule's members.
    static constexpr std::uint16_t members = 4;
    /// From this level on, it also holds the root molecule's stamp and its index.
    static constexpr std::uint16_t stampAndIndex = 6;
    /// The level a store is written at when no stream format names another.
    static constexpr std::uint16_t current = stampAndIndex;
};

/// Describes a store's database header at format `level` to `archive`: the fields of `root`
/// that level holds, in their stored order. The archive may replace the stamp, as a reader
/// does; a new value is a change of `root`.
void describeDatabaseHeader(GMolecule& root, GArchive& archive, std::uint16_t level);
/// Exchanges the fields of `root` that a header at format `level` holds with those of `other`;
/// see `GMolecule::exchangeMembersWith`. Never fails.
void exchangeDatabaseHeaders(GMolecule& root, GMolecule& other, std::uint16_t level) noexcept;

}  // namespace orv
