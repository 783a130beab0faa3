#pragma once

#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_mode.h"

namespace orv::testing {

/// A node that names its element by pointer; tests may give it addresses never dereferenced.
struct PointerNode {
    const GAtom* element_;
    const GAtom* element() const { return element_; }
};

/// A node that names its element through a handle, as tree nodes do.
struct HandleNode {
    GAtomPtr element_{nullptr, GMode::normal};
    const GAtomPtr& element() const { return element_; }
};

}  // namespace orv::testing
