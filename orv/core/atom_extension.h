#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orv {

class GArchive;

/// A class an extension adds to its atom's store header: a namespace, a name and a version.
struct GClassEntry {
    std::string nameSpace;
    std::string name;
    std::uint16_t version = 0;
};

/// An optional object an atom owns beside its own fields; it describes its fields after the
/// atom's and is cloned with the atom.
class GAtomExtension {
public:
    virtual ~GAtomExtension() = default;
    virtual std::unique_ptr<GAtomExtension> clone() const = 0;
    virtual void describe(GArchive& archive) = 0;
    /// The entries the store writer puts before the atom's own classes, in order; none here.
    virtual std::span<const GClassEntry> classEntries() const { return {}; }
};

}  // namespace orv
