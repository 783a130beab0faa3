/*
 * Implements atoms that hold references in many forms, and builds and dismantles a small graph of
 * them for store tests. The describe methods walk the fields in a fixed order through whichever
 * archive is passed, while the write hooks log when they are called and whether the writer regards
 * that atom as current. The built graph contains cycles of handles, so a test that wants its atoms
 * to die calls breakGraphCycles while the database still reaches them.
 */
#include "tests/support/graph_atoms.h"

#include "orv/containers/iterator.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/core/archive.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/graph/closure_archive.h"
#include "orv/store/format_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

// A plain integer, so graph atoms must be created and destroyed on one thread.
std::int64_t liveGraphAtoms = 0;

}  // namespace

// Constant initialization guarantees the descriptors are ready before the registrations below run
// as dynamic initializers.
constinit GClassDescriptor<GraphAtom> GraphAtom::classDescriptor{"TEST", "GraphAtom", "Graph",
                                                                 &GAtom::classDescriptor, 2};
constinit GClassDescriptor<OtherGraphAtom> OtherGraphAtom::classDescriptor{
    "OTHER", "OtherGraphAtom", "Other", &GraphAtom::classDescriptor, 3};

namespace {
// Registered so that a store of graph atoms can be read back.
const GClassRegistration registerGraph(GraphAtom::classDescriptor);
const GClassRegistration registerOtherGraph(OtherGraphAtom::classDescriptor);
}  // namespace

GraphAtom::GraphAtom() {
    ++liveGraphAtoms;
}

GraphAtom::GraphAtom(std::string atomName) : name(std::move(atomName)) {
    ++liveGraphAtoms;
}

// Copies the base and the name only. The references and log pointers take their default
// initializers, so a clone starts with no references and logs nothing.
GraphAtom::GraphAtom(const GraphAtom& other) : GAtom(other), name(other.name) {
    ++liveGraphAtoms;
}

GraphAtom::~GraphAtom() {
    --liveGraphAtoms;
}

std::int64_t GraphAtom::liveCount() noexcept {
    return liveGraphAtoms;
}

void GraphAtom::describe(GArchive& archive) {
    if (describeLog != nullptr) describeLog->push_back(archive.archiveKind());
    GAtom::describe(archive);
    archive.visitString(name);
    archive.visitHandle(handle);
    archive.visitHandleArray(handles);
    archive.visitStruct(set);
    archive.visitStruct(hash);
    archive.visitPointer(pointer);
    archive.visitLink(link);
}

namespace {

void logHook(std::vector<std::string>* log, const char* what, GAtom& self, GArchive& stream) {
    if (log == nullptr) return;
    auto* format = dynamic_cast<GFormatArchive*>(&stream);
    // Stays false when the stream is not a format archive, so the log then also says "(not
    // current)".
    const bool current = format != nullptr && format->currentAtom() == &self;
    log->push_back(std::string(what) + " " + static_cast<GraphAtom&>(self).name +
                   (current ? "" : " (not current)"));
}

}  // namespace

void GraphAtom::beforeWrite(GArchive& stream) {
    logHook(hookLog, "before", *this, stream);
}

void GraphAtom::afterWrite(GArchive& stream) {
    logHook(hookLog, "after", *this, stream);
}

void OtherGraphAtom::describe(GArchive& archive) {
    // The inherited fields come first, so extra follows link in the walk.
    GraphAtom::describe(archive);
    archive.visitLong(extra);
}

void buildEveryReferenceKind(GDatabase& database) {
    GAtomPtr a(new GraphAtom("a"));
    GAtomPtr b(new GraphAtom("b"));
    GAtomPtr c(new GraphAtom("c"));
    GAtomPtr d(new OtherGraphAtom("d"));
    // Atom a makes seven references: one handle, two array slots with slot 1 left unset, two set
    // elements and two hash entries.
    auto& ga = static_cast<GraphAtom&>(*a);
    ga.handle = c.get();
    ga.handles.resize(3);
    ga.handles[0] = b.get();
    ga.handles[2] = c.get();
    ga.set.insertElement(b.get());
    ga.set.insertElement(d.get());
    ga.hash.insertElement(5, d.get());
    ga.hash.insertElement(-7, c.get());
    static_cast<GraphAtom&>(*b).handle = a.get();
    static_cast<GraphAtom&>(*c).handle = d.get();
    // A self-reference, the shortest cycle; a and b form a longer one through their handles.
    static_cast<GraphAtom&>(*d).handle = d.get();
    // Only a and b become members; c and d are reached through a. With the index entry below, the
    // database itself refers to atoms three times.
    database.add(a.get());
    database.add(b.get());
    database.rootMolecule()->index().insertElement(3, a.get());
}

void breakGraphCycles(GDatabase& database) {
    std::vector<GAtom*> roots;
    for (GIterator it = database.members().begin(); it.element() != nullptr; it.step())
        roots.push_back(it.element());
    GClosureArchive collector;
    // The closure is collected while the graph is whole, since clearing references would hide the
    // atoms behind them.
    collector.collect(roots);
    // Holds the collected atoms until the function ends, because clearing one atom may drop the
    // last other reference to one still to be visited.
    std::vector<GAtomPtr> held;
    for (std::uint32_t i = 0; i < collector.result().size(); ++i)
        held.emplace_back(collector.result().at(i), GMode::pin);
    for (GAtomPtr& atom : held) {
        if (auto* test = dynamic_cast<TestAtom*>(atom.get())) {
            test->handle = nullptr;
            test->member.handle = nullptr;
            test->handles.resize(0);
        }
        auto* graph = dynamic_cast<GraphAtom*>(atom.get());
        if (graph == nullptr) continue;
        graph->handle = nullptr;
        graph->handles.resize(0);
        graph->set.clear();
        // A hash member without a table has nothing to clear, so none is asked for.
        if (GHashTable* table = graph->hash.existingTable()) table->clear();
    }
}

}  // namespace orv::testing
