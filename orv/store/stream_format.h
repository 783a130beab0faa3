#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/core/atom.h"
#include "orv/database/database_header.h"

namespace orv {

/// A class of a `GStreamFormat` namespace and the version a store writes it with.
struct GClassVersionEntry {
    const GClassInfo* descriptor = nullptr;
    std::uint16_t version = 0;
};

/// The classes of one namespace in a `GStreamFormat`. The namespace is kept by name and found
/// without regard to ASCII case, as the class registry finds it.
struct GNamespaceEntry {
    std::string nameSpace;
    std::vector<GClassVersionEntry> classes;
};

/// A store-wide format: the format version a store is written with and, per namespace, the
/// version to write of each listed class. A version of 0 counts as not listed. Every lookup
/// moves the namespace and the class it finds to the front of their lists.
class GStreamFormat : public GAtom {
public:
    static GClassDescriptor<GStreamFormat> classDescriptor;
    /// The format version of a new stream format.
    static constexpr std::uint16_t kDefaultFormatVersion = GFormatLevel::current;

    GStreamFormat() noexcept = default;
    /// Copies the class table, the name and the format version.
    GStreamFormat(const GStreamFormat& other) = default;

    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GStreamFormat(*this); }

    /// Lists `descriptor` under its namespace with `version`, adding the namespace and the class
    /// entry when they are missing. Throws g_error(3, "Insufficient Memory") with the table
    /// unchanged when it cannot grow.
    void setClassVersion(const GClassInfo& descriptor, std::uint16_t version);
    /// The version listed for `descriptor` itself; 0 when it is not listed.
    std::uint16_t classVersion(const GClassInfo& descriptor) noexcept;
    /// The descriptor to write instead of `descriptor`: of it and the other descriptors
    /// registered for its class, the one listed with the highest non-zero version; `descriptor`
    /// itself wins a tie, and among the others the newer registration does. Null for null and
    /// when none of them is listed with a non-zero version.
    const GClassInfo* map(const GClassInfo* descriptor) noexcept;

    const std::string& name() const noexcept { return name_; }
    /// Throws g_error(3, "Insufficient Memory") with the name unchanged when it cannot be copied.
    void setName(std::string_view name);
    std::uint16_t formatVersion() const noexcept { return formatVersion_; }
    void setFormatVersion(std::uint16_t version);

    /// The namespaces, most recently found or added first.
    std::span<const GNamespaceEntry> classTable() const noexcept { return classTable_; }

private:
    GNamespaceEntry* findNamespace(const GClassInfo& descriptor) noexcept;

    std::vector<GNamespaceEntry> classTable_;
    std::string name_;
    std::uint16_t formatVersion_ = kDefaultFormatVersion;
};

}  // namespace orv
