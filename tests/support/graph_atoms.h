#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv/containers/keyed/hash_member.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/archive.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"

namespace orv {
class GDatabase;
}  // namespace orv

namespace orv::testing {

/// An atom with one reference of every kind a store writes or keeps: a handle, a handle array,
/// a set, a hash table, a counted link and a plain pointer. It counts itself, and logs the
/// writer's hooks.
class GraphAtom : public GAtom {
public:
    static GClassDescriptor<GraphAtom> classDescriptor;

    GraphAtom();
    explicit GraphAtom(std::string atomName);
    GraphAtom(const GraphAtom& other);
    ~GraphAtom() override;

    /// `name`, `handle`, `handles`, `set`, `hash`, `pointer`, `link`, in this order.
    void describe(GArchive& archive) override;
    void beforeWrite(GArchive& stream) override;
    void afterWrite(GArchive& stream) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GraphAtom(*this); }

    static std::int64_t liveCount() noexcept;

    std::string name;
    GAtomPtr handle{nullptr, GMode::normal};
    GHandleArray handles{0, GMode::normal};
    GSetMember set{GMode::normal};
    GHashMember hash{GMode::normal};
    GAtom* pointer = nullptr;
    GAtomLink link{nullptr, GMode::counted};

    /// Where the hooks write "before NAME" and "after NAME"; null for nowhere.
    std::vector<std::string>* hookLog = nullptr;
    /// Where `describe` notes the kind of each archive it is walked by; null for nowhere.
    std::vector<std::uint16_t>* describeLog = nullptr;
};

/// A class derived in another namespace, so that headers show the namespace changing.
class OtherGraphAtom : public GraphAtom {
public:
    static GClassDescriptor<OtherGraphAtom> classDescriptor;
    using GraphAtom::GraphAtom;

    void describe(GArchive& archive) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new OtherGraphAtom(*this); }

    std::int32_t extra = 7;
};

/// Four graph atoms in `database` with references of every stored kind, cycles and a
/// self-reference: 13 references to records (3 in the header, 7 from a, one each from b, c, d).
void buildEveryReferenceKind(GDatabase& database);

/// Empties every reference of the test and graph atoms `database` reaches, so that their cycles
/// of counted handles let them die with the database.
void breakGraphCycles(GDatabase& database);

}  // namespace orv::testing
