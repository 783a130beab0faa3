/*
 * Implements an atom that shows an archive a field of each kind and records what its owner does to
 * it. Lifecycle hooks count the call and then forward to the base class, while referent events are
 * recorded before a test's hook or the default handler gets them. A file-wide count follows
 * construction and destruction.
 */
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

std::int64_t liveTestAtoms = 0;

}  // namespace

constinit GClassDescriptor<TestAtom> TestAtom::classDescriptor{"TEST", "TestAtom", "TAtom",
                                                               &GAtom::classDescriptor, 1};

namespace {
const GClassRegistration registration(TestAtom::classDescriptor);
}  // namespace

void TestMember::describe(GArchive& archive) {
    archive.visitHandle(handle);
    archive.visitLong(value);
}

TestAtom::TestAtom() {
    ++liveTestAtoms;
}

// Only the base part and the name are copied. Everything else takes its in-class default, so a
// clone starts with zero counters, no recorded events, no hook and null logs.
TestAtom::TestAtom(const TestAtom& other) : GAtom(other), name(other.name) {
    ++liveTestAtoms;
}

TestAtom::~TestAtom() {
    --liveTestAtoms;
    // The name is still intact here, since members are destroyed after the destructor body. The
    // log is not owned and must outlive the atom.
    if (deathLog != nullptr) deathLog->push_back(name);
}

std::int64_t TestAtom::liveCount() noexcept {
    return liveTestAtoms;
}

void TestAtom::describe(GArchive& archive) {
    // The base's fields come first, then this class's in declaration order; keep the two orders in
    // step when adding a field.
    GAtom::describe(archive);
    archive.visitStruct(member);
    archive.visitHolder(back);
    archive.visitHandleArray(handles);
    archive.visitString(text);
    archive.visitLongDoubleArray(longDoubles);
    archive.visitDoubleArray(doubles);
    archive.visitFloatArray(floats);
    archive.visitBoolArray(bools);
    archive.visitUCharArray(uchars);
    archive.visitSCharArray(schars);
    archive.visitUShortArray(ushorts);
    archive.visitShortArray(shorts);
    archive.visitUIntArray(uints);
    archive.visitIntArray(ints);
    archive.visitULongArray(ulongs);
    archive.visitLongArray(longs);
    archive.visitPointer(pointer);
    archive.visitLink(link);
    archive.visitHandle(handle);
    archive.visitLongDouble(longDoubleValue);
    archive.visitDouble(doubleValue);
    archive.visitFloat(floatValue);
    archive.visitBool(boolValue);
    archive.visitUChar(ucharValue);
    archive.visitSChar(scharValue);
    archive.visitUShort(ushortValue);
    archive.visitShort(shortValue);
    archive.visitUInt(uintValue);
    archive.visitInt(intValue);
    archive.visitULong(ulongValue);
    archive.visitLong(longValue);
}

void TestAtom::onFirstOpen() {
    ++firstOpens;
    GAtom::onFirstOpen();
}

void TestAtom::onClose() {
    ++closes;
    if (closeLog != nullptr) closeLog->push_back(name);
    GAtom::onClose();
}

void TestAtom::onReopen() {
    ++reopens;
    GAtom::onReopen();
}

void TestAtom::onReferentEvent(GReferentEvent& event) {
    // Recorded first, so a hook finds its own event at the back of `events`. The entry holds raw
    // pointers, which do not keep the referent alive.
    events.push_back({false, event.referent, event.handle});
    // The hook takes precedence over `keepHandles`, and the default handler then runs only if the
    // hook calls it.
    if (eventHook) return eventHook(*this, event);
    if (!keepHandles) GAtom::onReferentEvent(event);
}

void TestAtom::onReadOnlyReferentEvent(GReferentEvent& event) {
    // Same path as the ordinary event, but marked true so tests can tell which handler was called.
    events.push_back({true, event.referent, event.handle});
    if (eventHook) return eventHook(*this, event);
    if (!keepHandles) GAtom::onReadOnlyReferentEvent(event);
}

}  // namespace orv::testing
