#pragma once

#include <memory>

namespace orv {

class GArchive;

/// An optional object an atom owns beside its own fields; it describes its fields after the
/// atom's and is cloned with the atom.
class GAtomExtension {
public:
    virtual ~GAtomExtension() = default;
    virtual std::unique_ptr<GAtomExtension> clone() const = 0;
    virtual void describe(GArchive& archive) = 0;
};

}  // namespace orv
