#include "tests/support/graph_atoms.h"

#include "store/archive.h"
#include "store/format_archive.h"

namespace orv::testing {
namespace {

std::int64_t liveGraphAtoms = 0;

}  // namespace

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
    GraphAtom::describe(archive);
    archive.visitLong(extra);
}

}  // namespace orv::testing
