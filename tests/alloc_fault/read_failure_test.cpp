// A read into a database that fails anywhere (an allocation, a class's `setDatabase`, before or
// after the target's header is touched) leaves that database exactly as it was: its members,
// stamp and index, every count, the tracker's list and each ring; and no atom of the read is
// left alive. Each failure is made on the read's shortcuts and on the full protocol.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/containers/keyed/hash_member.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/archive.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/core/handle_array.h"
#include "orv/database/change_tracker.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "tests/support/allocation_failure.h"

namespace orv::testing {

struct InjectedFault : std::runtime_error {
    InjectedFault() : std::runtime_error("injected fault") {}
};

/// An atom with a handle and a handle array, counting the live ones of its kind.
class ReadAtom : public GAtom {
public:
    static GClassDescriptor<ReadAtom> classDescriptor;

    explicit ReadAtom(std::string atomName = {}) : name(std::move(atomName)) { ++live; }
    ~ReadAtom() override { --live; }

    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitString(name);
        archive.visitHandle(handle);
        archive.visitHandleArray(handles);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    std::string name;
    GAtomPtr handle{nullptr, GMode::normal};
    GHandleArray handles{0, GMode::normal};

    static inline std::int64_t live = 0;
};

/// A read atom whose `setDatabase` throws at the call `failAt` names, counting all calls of
/// its kind: before it joins, or after it has joined when `afterJoining`.
class ThrowingAdopter final : public ReadAtom {
public:
    static GClassDescriptor<ThrowingAdopter> classDescriptor;

    using ReadAtom::ReadAtom;

    void setDatabase(GAtomDatabase* database) override {
        const bool fails = ++calls == failAt;
        if (fails && !afterJoining) throw InjectedFault();
        ReadAtom::setDatabase(database);
        if (fails) throw InjectedFault();
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    static inline std::uint32_t calls = 0;
    static inline std::uint32_t failAt = 0;
    static inline bool afterJoining = false;
};

constinit GClassDescriptor<ReadAtom> ReadAtom::classDescriptor{"TEST", "ReadAtom", "RfA",
                                                               &GAtom::classDescriptor, 1};
constinit GClassDescriptor<ThrowingAdopter> ThrowingAdopter::classDescriptor{
    "TEST", "ThrowingAdopter", "RfT", &ReadAtom::classDescriptor, 1};

namespace {

const GClassRegistration registerRead(ReadAtom::classDescriptor);
const GClassRegistration registerThrowing(ThrowingAdopter::classDescriptor);

/// A read's shortcuts on, or every one of them forced onto the full protocol.
class PathSwitch {
public:
    explicit PathSwitch(bool full) { set(full); }
    ~PathSwitch() { set(false); }
    PathSwitch(const PathSwitch&) = delete;
    PathSwitch& operator=(const PathSwitch&) = delete;

private:
    static void set(bool full) {
        GStoreReader::setReadsHeaderOnce(!full);
        GAvlTree::setAdoptsLoadedNodesDirectly(!full);
        GAvlTree::setBuildsFromLoadedElements(!full);
        detail::forceValueVisits(full);
        detail::forceFullTeardown(full);
    }
};

void breakCycles(const std::vector<GAtomPtr>& atoms) {
    for (const GAtomPtr& held : atoms) {
        auto& atom = static_cast<ReadAtom&>(*held);
        atom.handle.assign(nullptr);
        atom.handles.resize(0);
    }
}

/// A store of `count` records, every third a throwing adopter when `throwing`, referring to
/// one another in cycles; the members all records (so the header can hold each once) or every
/// other one (the rest reached through references), and an index pair.
std::string storeOf(std::size_t count, bool throwing, bool allMembers, const char* mode) {
    std::vector<GAtomPtr> atoms;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "r" + std::to_string(i);
        GAtom* atom = throwing && i % 3 == 1 ? new ThrowingAdopter(std::move(name))
                                             : new ReadAtom(std::move(name));
        atoms.emplace_back(atom, GMode::normal);
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto& atom = static_cast<ReadAtom&>(*atoms[i]);
        atom.handle.assign(atoms[(i + 1) % count].get());
        atom.handles.resize(i % 3);
        for (std::size_t k = 0; k < atom.handles.count(); ++k)
            atom.handles[k].assign(atoms[(i * 7 + k) % count].get());
    }
    std::string bytes;
    {
        GDatabase database;
        for (std::size_t i = 0; i < count; ++i)
            if (allMembers || i % 2 == 0) database.add(atoms[i].get(), GInsertPosition::atEnd);
        database.rootMolecule()->index().insertElement(9, atoms[0].get());
        database.rootMolecule()->setStamp(17);
        GMemorySink sink;
        GStoreStream stream(sink, mode);
        stream.write(database);
        bytes = sink.bytes();
    }
    breakCycles(atoms);
    return bytes;
}

/// A target with members of its own (one listed twice in the index), a stamp, and a tracker
/// that lists what joined since its last commit.
struct Target {
    Target() {
        for (const char* name : {"old0", "old1", "old2"}) {
            GAtomPtr atom(new ReadAtom(name), GMode::normal);
            database.add(atom.get(), GInsertPosition::atEnd);
            old.push_back(atom.get());
        }
        static_cast<ReadAtom&>(*old[0]).handle.assign(old[2]);
        database.tracker()->commit();
        database.rootMolecule()->setStamp(5);
        database.rootMolecule()->index().insertElement(1, old[1]);
        GAtomPtr late(new ReadAtom("old3"), GMode::normal);
        database.add(late.get(), GInsertPosition::atFront);
        old.push_back(late.get());
    }
    /// Everything a failed read must leave as it was, by address: the atoms it names stay.
    std::string state() {
        AllocationFailurePause pause;
        GMolecule& root = *database.rootMolecule();
        std::string out = "root " + std::to_string(reinterpret_cast<std::uintptr_t>(&root)) +
                          " stamp " + std::to_string(root.stamp()) + "\n";
        const auto atom = [&out](const GAtom* at) {
            out += " " + std::to_string(reinterpret_cast<std::uintptr_t>(at));
            if (at == nullptr) return;
            out += "/" + std::to_string(at->accessCount()) + "/" +
                   std::to_string(at->readOnlyCount()) + "/" + std::to_string(at->flags());
            const GAtomPtr* first = at->ring();
            for (const GAtomPtr* handle = first; handle != nullptr;) {
                out += ":" + std::to_string(reinterpret_cast<std::uintptr_t>(handle->holder()));
                handle = handle->next();
                if (handle == first) break;
            }
        };
        out += "members";
        GAvlTree* set = database.members().existingContainer();
        atom(set);
        if (set != nullptr)
            for (GAvlTreeNode* node = set->first(); node != nullptr; node = node->next()) {
                atom(node);
                atom(node->element().get());
            }
        out += "\nindex";
        GHashTable* index = root.index().existingTable();
        atom(index);
        if (index != nullptr)
            for (GAtom* node = index->firstNode(); node != nullptr;
                 node = index->neighbourOf(*node, GDirection::forward, GOrder::primary)) {
                atom(node);
                atom(index->elementOf(*node));
            }
        out += "\ntracked";
        for (GAtom* listed = database.tracker()->firstChanged(); listed != nullptr;
             listed = database.tracker()->nextChanged(*listed))
            atom(listed);
        return out + "\n";
    }

    // The database first, so that it outlives the atoms that report to it.
    GDatabase database;
    std::vector<GAtom*> old;
};

/// The members' names, in order; then the references of every atom they reach are emptied,
/// held open meanwhile, so that the cycles among the records die with the database.
std::string takeMembers(GDatabase& database) {
    AllocationFailurePause pause;
    std::string out;
    std::vector<GAtomPtr> reached;
    GAvlTree* set = database.members().existingContainer();
    for (GAvlTreeNode* node = set == nullptr ? nullptr : set->first(); node != nullptr;
         node = node->next()) {
        out += static_cast<ReadAtom&>(*node->element()).name + " ";
        reached.emplace_back(node->element().get(), GMode::normal);
    }
    for (std::size_t i = 0; i < reached.size(); ++i) {
        auto& atom = static_cast<ReadAtom&>(*reached[i]);
        const auto reach = [&reached](GAtom* next) {
            for (const GAtomPtr& known : reached)
                if (known.get() == next) return;
            if (next != nullptr) reached.emplace_back(next, GMode::normal);
        };
        reach(atom.handle.get());
        for (GAtomPtr& entry : atom.handles) reach(entry.get());
    }
    breakCycles(reached);
    return out;
}

struct StoreCase {
    const char* what;
    const char* mode;
    bool allMembers;
};

constexpr StoreCase kStores[] = {
    {"text, all members", "w", true},
    {"binary, all members", "wb", true},
    {"text, some held by references", "w", false},
    {"binary, some held by references", "wb", false},
};

/// Reads `store` into a fresh target and answers how the target ends: as it was (checked here)
/// or with the stored members, and no atom of the read alive after a failure.
struct ReadRun {
    std::unique_ptr<Target> target;
    std::string before;
    std::int64_t liveBefore = 0;
};

ReadRun prepareRun() {
    ReadRun run;
    run.target = std::make_unique<Target>();
    run.before = run.target->state();
    run.liveBefore = ReadAtom::live;
    return run;
}

void expectAsItWas(ReadRun& run, const std::string& where) {
    EXPECT_EQ(run.target->state(), run.before) << where;
    EXPECT_EQ(ReadAtom::live, run.liveBefore) << where << ": atoms of the read stayed alive";
}

TEST(ReadFailureTest, AnAllocationFailureAnywhereLeavesTheDatabaseAsItWas) {
    for (const StoreCase& store : kStores) {
        const std::string bytes = storeOf(12, false, store.allMembers, store.mode);
        std::string whole;
        {
            ReadRun run = prepareRun();
            GStoreReader(bytes).read(run.target->database);
            whole = takeMembers(run.target->database);
        }
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(store.what) + (full ? ", full path" : ", shortcuts"));
            const PathSwitch path(full);
            // The atoms' blocks come from the pool, whose chunks then fail in turn too.
            FailingRawAllocatorPlug plug(sharedPool());
            std::size_t failures = 0;
            const std::size_t allocations = sweepAllocationFailures(
                [] { return std::make_unique<ReadRun>(prepareRun()); },
                [&bytes](std::unique_ptr<ReadRun>& run) {
                    GStoreReader(bytes).read(run->target->database);
                },
                [&](std::unique_ptr<ReadRun>& run, const AllocationFailureOutcome& outcome) {
                    const std::string where =
                        "failing allocation " + std::to_string(outcome.failAt);
                    if (outcome.error == AllocationFailureOutcome::Error::none) {
                        EXPECT_EQ(takeMembers(run->target->database), whole) << where;
                        return;
                    }
                    ++failures;
                    expectAsItWas(*run, where);
                });
            EXPECT_GT(failures, 40u) << allocations;
        }
    }
}

TEST(ReadFailureTest, ASetDatabaseThatThrowsLeavesTheDatabaseAsItWas) {
    for (const StoreCase& store : kStores) {
        const std::string bytes = storeOf(12, true, store.allMembers, store.mode);
        for (const bool full : {false, true}) {
            for (const bool afterJoining : {false, true}) {
                SCOPED_TRACE(std::string(store.what) + (full ? ", full path" : ", shortcuts") +
                             (afterJoining ? ", thrown after joining" : ", thrown before"));
                const PathSwitch path(full);
                ThrowingAdopter::afterJoining = afterJoining;
                std::string whole;
                std::uint32_t failAt = 1;
                for (;; ++failAt) {
                    ReadRun run = prepareRun();
                    ThrowingAdopter::calls = 0;
                    ThrowingAdopter::failAt = failAt;
                    bool failed = false;
                    try {
                        GStoreReader(bytes).read(run.target->database);
                    } catch (const InjectedFault&) {
                        failed = true;
                    }
                    ThrowingAdopter::failAt = 0;
                    const std::string where = "failing call " + std::to_string(failAt);
                    if (!failed) {
                        EXPECT_GT(failAt, ThrowingAdopter::calls) << where;
                        whole = takeMembers(run.target->database);
                        break;
                    }
                    expectAsItWas(run, where);
                }
                // Calls both while the records join and while the header is read into the
                // target: the second kind is what reached a target half read.
                EXPECT_GT(failAt, 8u);
                EXPECT_FALSE(whole.empty());
            }
        }
    }
}

}  // namespace
}  // namespace orv::testing
