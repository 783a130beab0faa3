#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orv/containers/container.h"
#include "orv/containers/keyed/hash_member.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/list_member.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/adopt_archive.h"
#include "orv/core/archive.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/database/change_tracker.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_error.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"

namespace orv::testing {

/// What a hook throws where a test makes a read fail.
struct InjectedFault : std::runtime_error {
    InjectedFault() : std::runtime_error("injected fault") {}
};

/// Where hooked atoms live: each after the one made before it, from the start again once all of
/// a read's have died. A set orders its elements by address, so each read then orders the same
/// records alike, and the shape of a set (so the order it adopts and lets go in) compares
/// exactly from read to read.
class MadeInOrder {
public:
    static void* place(std::size_t size) noexcept {
        const std::size_t at = (used + kAlign - 1) / kAlign * kAlign;
        if (at + size > sizeof(buffer)) return nullptr;
        used = at + size;
        ++live;
        return buffer + at;
    }
    static void remove() noexcept {
        if (--live == 0) used = 0;
    }

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    alignas(kAlign) static inline std::byte buffer[1 << 20];
    static inline std::size_t used = 0;
    static inline std::size_t live = 0;
};

/// An atom with a handle, a handle array and a list of other atoms, logging its open, close,
/// reopen, commit and death by name. A list keeps the order it was given, so what is adopted and
/// let go through it follows the store, not addresses. Its description, while the reader fills
/// it or an adoption walk meets it, is a point where a read can be made to fail.
class HookedAtom : public GAtom {
public:
    static GClassDescriptor<HookedAtom> classDescriptor;

    explicit HookedAtom(std::string atomName = {}) : name(std::move(atomName)), serial(++made) {}
    ~HookedAtom() override { hooks.push_back("die " + name); }

    static void* operator new(std::size_t size) {
        void* place = MadeInOrder::place(size);
        if (place == nullptr) throw std::bad_alloc();
        return place;
    }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return MadeInOrder::place(size);
    }
    static void operator delete(void*) noexcept { MadeInOrder::remove(); }

    void describe(GArchive& archive) override {
        if (mayFailHere(archive)) mayFail();
        GAtom::describe(archive);
        archive.visitString(name);
        archive.visitHandle(handle);
        archive.visitHandleArray(handles);
        archive.visitStruct(list);
    }
    void onFirstOpen() override {
        // Records open before they are filled: named by the order they were made.
        hooks.push_back("open #" + std::to_string(serial));
        GAtom::onFirstOpen();
    }
    void onClose() override {
        hooks.push_back("close " + name);
        GAtom::onClose();
    }
    void onReopen() override {
        hooks.push_back("reopen " + name);
        GAtom::onReopen();
    }
    void onCommitted(void* argument, bool deferToDatabase) override {
        hooks.push_back("commit " + name);
        GAtom::onCommitted(argument, deferToDatabase);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    /// Whether a description is a point where a read may fail: a record's while it is filled
    /// or adopted.
    bool mayFailHere(GArchive& archive) const {
        return !isCompanion && (dynamic_cast<GAdoptArchive*>(&archive) != nullptr ||
                                dynamic_cast<GStoreReader*>(&archive) != nullptr);
    }
    /// Counts a point where a read may fail, and throws at the one `failAt` names.
    static void mayFail() {
        if (failAt == points++) throw InjectedFault();
    }
    /// The holders of the handles in this atom's ring, in ring order.
    std::string ringHolders() const {
        std::string out;
        const GAtomPtr* first = ring();
        for (const GAtomPtr* handle = first; handle != nullptr;) {
            const GAtom* holder = handle->holder();
            const auto* hooked = dynamic_cast<const HookedAtom*>(holder);
            out += " " + (holder == nullptr   ? std::string("free")
                          : hooked != nullptr ? hooked->name
                                              : std::string(holder->classInfo()->className()));
            handle = handle->next();
            if (handle == first) break;
        }
        return out;
    }

    std::string name;
    GAtomPtr handle{nullptr, GMode::normal};
    GHandleArray handles{0, GMode::normal};
    GListMember list{GMode::normal};
    std::uint32_t serial;
    bool isCompanion = false;

    static std::uint32_t made;
    static std::vector<std::string> hooks;
    static std::uint32_t points;
    static std::uint32_t failAt;
};

constinit GClassDescriptor<HookedAtom> HookedAtom::classDescriptor{"TEST", "HookedAtom", "Hkd",
                                                                   &GAtom::classDescriptor, 1};
std::uint32_t HookedAtom::made = 0;
std::vector<std::string> HookedAtom::hooks;
std::uint32_t HookedAtom::points = 0;
std::uint32_t HookedAtom::failAt = ~std::uint32_t{0};

/// A hooked atom whose `setDatabase` logs its ring, then adopts a fresh companion of its own
/// class into the same database, which logs its own call: inside an adoption walk the
/// companion's call is queued and made again, outside one it runs once. A companion is not
/// stored, adopts nothing and never fails. A record's every call is a point where a read may
/// fail.
class AdoptingAtom final : public HookedAtom {
public:
    static GClassDescriptor<AdoptingAtom> classDescriptor;

    explicit AdoptingAtom(std::string atomName = {}, bool companion = false)
        : HookedAtom(std::move(atomName)) {
        isCompanion = companion;
    }

    void setDatabase(GAtomDatabase* database) override {
        hooks.push_back("join " + name + " ring:" + ringHolders());
        // Also when joined already: the target's header read calls it again.
        if (!isCompanion) mayFail();
        GAtom::setDatabase(database);
        if (isCompanion || database == nullptr) return;
        companions.emplace_back(
            new AdoptingAtom(name + "'" + std::to_string(companions.size()), true), GMode::normal);
        companions.back()->setDatabase(database);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    std::vector<GAtomPtr> companions;
};

constinit GClassDescriptor<AdoptingAtom> AdoptingAtom::classDescriptor{
    "TEST", "AdoptingAtom", "Adp", &HookedAtom::classDescriptor, 1};

namespace {

const GClassRegistration registerHooked(HookedAtom::classDescriptor);
const GClassRegistration registerAdopting(AdoptingAtom::classDescriptor);

/// Never reached: a read that fails nowhere.
constexpr std::uint32_t kNoFault = ~std::uint32_t{0};

/// Which of a read's shortcuts run: reading a header that cannot fail once, and adopting a
/// tree built from loaded elements without the walk.
struct Shortcuts {
    bool headerOnce;
    bool directAdoption;
};

/// Runs a read with the shortcuts chosen, and with both again afterwards.
class ShortcutSwitch {
public:
    explicit ShortcutSwitch(Shortcuts shortcuts) {
        GStoreReader::setReadsHeaderOnce(shortcuts.headerOnce);
        GAvlTree::setAdoptsLoadedNodesDirectly(shortcuts.directAdoption);
    }
    ~ShortcutSwitch() {
        GStoreReader::setReadsHeaderOnce(true);
        GAvlTree::setAdoptsLoadedNodesDirectly(true);
    }
    ShortcutSwitch(const ShortcutSwitch&) = delete;
    ShortcutSwitch& operator=(const ShortcutSwitch&) = delete;
};

constexpr Shortcuts kFull{false, false};
constexpr Shortcuts kBoth{true, true};

/// Empties every reference of the atoms, so that cycles among them die.
void breakCycles(const std::vector<GAtomPtr>& atoms) {
    for (const GAtomPtr& held : atoms) {
        auto& atom = static_cast<HookedAtom&>(*held);
        atom.handle.assign(nullptr);
        atom.handles.resize(0);
        atom.list.clear();
    }
}

/// A random graph of hooked atoms, a third of them adopting ones, written by a database:
/// handles, arrays and lists among them, some in cycles; the members a shuffled part of them
/// (in half the stores all of them; the others reached through references or not written), and
/// now and then an index pair in the header.
std::string randomStore(std::uint32_t seed) {
    std::mt19937 random(seed);
    const std::uint32_t count = 1 + random() % 16;
    std::vector<GAtomPtr> atoms;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = "a" + std::to_string(i);
        GAtom* atom =
            random() % 3 == 0 ? new AdoptingAtom(std::move(name)) : new HookedAtom(std::move(name));
        atoms.emplace_back(atom, GMode::normal);
    }
    const auto any = [&]() { return atoms[random() % count].get(); };
    for (const GAtomPtr& held : atoms) {
        auto& atom = static_cast<HookedAtom&>(*held);
        if (random() % 2 == 0) atom.handle.assign(any());
        atom.handles.resize(random() % 3);
        for (GAtomPtr& entry : atom.handles) entry.assign(any());
        for (std::uint32_t k = random() % 4; k > 0; --k) {
            GListIterator at;
            atom.list.insertAt(at, any(), GInsertPosition::atEnd);
        }
    }
    std::string bytes;
    {
        GDatabase database;
        const bool all = random() % 2 == 0;
        std::vector<GAtom*> members;
        for (const GAtomPtr& held : atoms)
            if (all || random() % 4 != 0) members.push_back(held.get());
        std::shuffle(members.begin(), members.end(), random);
        for (GAtom* member : members) database.add(member, GInsertPosition::atEnd);
        if (random() % 5 == 0) database.rootMolecule()->index().insertElement(3, any());
        GMemorySink sink;
        GStoreStream stream(sink, random() % 2 == 0 ? "w" : "wb");
        stream.write(database);
        bytes = sink.bytes();
    }
    breakCycles(atoms);
    return bytes;
}

/// The nodes of `container`: a table starts in key order and steps in element order by
/// default, so both orders are walked from the first node (a list answers either the same).
std::vector<GAtom*> nodesOf(const GContainer& container) {
    std::set<GAtom*> nodes;
    for (const GOrder order : {GOrder::primary, GOrder::secondary}) {
        std::set<GAtom*> walked;
        for (GAtom* node = container.firstNode(); node != nullptr && walked.insert(node).second;
             node = container.neighbourOf(*node, GDirection::forward, order))
            nodes.insert(node);
    }
    return {nodes.begin(), nodes.end()};
}

/// A handle's place: the field or the container that holds it, named by its owner's name.
class Places {
public:
    void addContainer(const std::string& name, GContainer* container) {
        if (container == nullptr) return;
        for (GAtom* node : nodesOf(*container))
            places_[node] = name + "(" + nameOf(container->elementOf(*node)) + ")";
    }
    std::string of(const GAtomPtr& handle) const {
        const GAtom* holder = handle.holder();
        if (holder == nullptr) return "free";
        if (const auto* atom = dynamic_cast<const HookedAtom*>(holder)) {
            if (&handle == &atom->handle) return atom->name + ".handle";
            return atom->name + ".handles";
        }
        const auto place = places_.find(holder);
        return place == places_.end() ? std::string(holder->classInfo()->className())
                                      : place->second;
    }
    /// The nodes of a tree ordered by address, by their rank in that order: which element
    /// a rank holds differs from read to read, the shape of a tree built of n nodes does not.
    void addRanks(const std::string& name, GAvlTree* tree) {
        if (tree == nullptr) return;
        std::uint32_t rank = 0;
        for (GAvlTreeNode* node = tree->firstSorted(); node != nullptr; node = node->successor())
            ranks_[node] = name + "#" + std::to_string(rank++);
    }
    /// A node by its rank or else its container and element, any other atom by its name or
    /// class.
    std::string ofNode(const GAtom* atom) const {
        if (const auto rank = ranks_.find(atom); rank != ranks_.end()) return rank->second;
        const auto place = places_.find(atom);
        return place == places_.end() ? nameOf(atom) : place->second;
    }
    static std::string nameOf(const GAtom* atom) {
        if (atom == nullptr) return "null";
        if (const auto* hooked = dynamic_cast<const HookedAtom*>(atom)) return hooked->name;
        return std::string(atom->classInfo()->className());
    }

private:
    std::map<const GAtom*, std::string> places_;
    std::map<const GAtom*, std::string> ranks_;
};

/// The hooks logged since the last call, in the order they ran.
std::string takeHooks() {
    std::string out;
    for (const std::string& hook : HookedAtom::hooks) out += " " + hook;
    HookedAtom::hooks.clear();
    return out;
}

/// How a target database starts a read.
enum class Target : std::uint8_t {
    fresh,
    /// With members of its own, which the read lets go of (and which then die).
    withMembers,
    /// Whose members hold their elements through pins: the read's handles are not the last
    /// normal accesses its atoms keep.
    pinnedMembers,
    /// With no tracker, so that adoption and changes list nothing.
    untracked,
};

/// Everything a read of `store` shows: the error, the members, the order in which the tracker
/// lists atoms, each atom's counts and the order of its ring by the places of its handles, then
/// the hooks the read, a commit and the database's end ran, and how many points where a read
/// can fail it passed. The read fails at the point `failAt`.
std::string transcript(const std::string& store, Target target, Shortcuts shortcuts,
                       std::uint32_t failAt = kNoFault) {
    HookedAtom::hooks.clear();
    HookedAtom::made = 0;
    const ShortcutSwitch use(shortcuts);
    std::string out;
    // Plain pointers, which join no ring: the database keeps the records alive.
    std::vector<GAtom*> loaded;
    {
        GDatabase database;
        if (target == Target::withMembers) {
            GAtomPtr old(new HookedAtom("old"), GMode::normal);
            database.add(old.get(), GInsertPosition::atEnd);
        }
        if (target == Target::pinnedMembers) database.members().setMode(GMode::pin);
        if (target == Target::untracked) database.endTracking();
        HookedAtom::points = 0;
        HookedAtom::failAt = failAt;
        try {
            GStoreReader(store).read(database);
        } catch (const std::exception& error) {
            out += std::string("error: ") + error.what() + "\n";
        }
        HookedAtom::failAt = kNoFault;
        out += "fault points: " + std::to_string(HookedAtom::points) + "\n";
        Places places;
        places.addContainer("members", database.members().existingContainer());
        places.addRanks("members", database.members().existingContainer());
        places.addContainer("index", database.rootMolecule()->index().linkedContainer());
        out += "members:";
        if (GAvlTree* tree = database.members().existingContainer()) {
            for (GAvlTreeNode* node = tree->first(); node != nullptr; node = node->next()) {
                out += " " + Places::nameOf(node->element().get());
                loaded.push_back(node->element().get());
            }
        }
        out += "\n";
        // Everything the members reach, by name: the records of the read.
        std::map<std::string, HookedAtom*> records;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            auto* atom = dynamic_cast<HookedAtom*>(loaded[i]);
            if (atom == nullptr || records.contains(atom->name)) continue;
            records[atom->name] = atom;
            places.addContainer(atom->name + ".list", atom->list.linkedContainer());
            const auto reach = [&loaded](GAtom* next) {
                if (next != nullptr) loaded.push_back(next);
            };
            reach(atom->handle.get());
            for (GAtomPtr& entry : atom->handles) reach(entry.get());
            if (GContainer* list = atom->list.linkedContainer())
                for (GAtom* node : nodesOf(*list)) reach(list->elementOf(*node));
        }
        std::vector<std::string> tracked;
        if (GChangeTracker* tracker = database.tracker()) {
            for (GAtom* atom = tracker->firstChanged(); atom != nullptr;
                 atom = tracker->nextChanged(*atom))
                tracked.push_back(places.ofNode(atom));
        }
        out += "tracked:";
        for (const std::string& atom : tracked) out += " " + atom;
        out += "\n";
        for (const auto& [name, atom] : records) {
            out += name + " counts " + std::to_string(atom->accessCount()) + "/" +
                   std::to_string(atom->readOnlyCount()) + " ring:";
            const GAtomPtr* first = atom->ring();
            for (const GAtomPtr* handle = first; handle != nullptr;) {
                out += " " + places.of(*handle);
                handle = handle->next();
                if (handle == first) break;
            }
            out += "\n";
        }
        out += "read hooks:" + takeHooks();
        if (GChangeTracker* tracker = database.tracker()) tracker->commit();
        out += "\ncommit hooks:" + takeHooks();
        // Held open while their references are emptied, so that none closes on the way.
        std::vector<GAtomPtr> held;
        for (GAtom* atom : loaded) held.emplace_back(atom, GMode::normal);
        loaded.clear();
        breakCycles(held);
    }
    // The database's end lets go of its members node by node, and where each node went is the
    // allocator's choice, which the reads before this one sway: compared as a set.
    std::sort(HookedAtom::hooks.begin(), HookedAtom::hooks.end());
    return out + "\nend hooks:" + takeHooks() + "\n";
}

constexpr Target kTargets[] = {Target::fresh, Target::withMembers, Target::pinnedMembers,
                               Target::untracked};

/// The number of points where a read could fail that a transcript's read passed.
std::uint32_t faultPoints(const std::string& transcript) {
    const std::string label = "fault points: ";
    return static_cast<std::uint32_t>(
        std::stoul(transcript.substr(transcript.find(label) + label.size())));
}

TEST(ReadShortcutsTest, RandomStoresReadAsTheFullPathReadsThem) {
    // Each read also fails at random points of the full path's: in a record's filling or its
    // adoption, in a `setDatabase` override, before or after the target is touched.
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        const std::string store = randomStore(seed);
        std::mt19937 random(seed);
        for (const Target target : kTargets) {
            const std::string whole = transcript(store, target, kFull);
            ASSERT_EQ(whole.find("error"), std::string::npos) << whole;
            const std::uint32_t points = faultPoints(whole);
            std::vector<std::uint32_t> faults{kNoFault};
            for (int k = 0; k < 3 && points > 0; ++k) faults.push_back(random() % points);
            for (const std::uint32_t fault : faults) {
                const std::string full =
                    fault == kNoFault ? whole : transcript(store, target, kFull, fault);
                for (const Shortcuts shortcuts :
                     {Shortcuts{true, false}, Shortcuts{false, true}, kBoth})
                    ASSERT_EQ(transcript(store, target, shortcuts, fault), full)
                        << "seed " << seed << " target " << static_cast<int>(target) << " fault "
                        << fault << " shortcuts " << shortcuts.headerOnce
                        << shortcuts.directAdoption;
            }
        }
    }
}

/// A text store of three records whose header is `header`, the bytes after "BEGIN_DATA  6".
std::string withHeader(const std::string& header) {
    std::vector<GAtomPtr> atoms;
    for (const char* name : {"x", "y", "z"}) atoms.emplace_back(new HookedAtom(name));
    auto& x = static_cast<HookedAtom&>(*atoms[0]);
    auto& y = static_cast<HookedAtom&>(*atoms[1]);
    x.handle.assign(atoms[1].get());
    GListIterator at;
    x.list.insertAt(at, atoms[2].get(), GInsertPosition::atEnd);
    y.handles.resize(1);
    y.handles[0].assign(atoms[0].get());
    std::string bytes;
    {
        GDatabase database;
        for (const GAtomPtr& atom : atoms) database.add(atom.get(), GInsertPosition::atEnd);
        GMemorySink sink;
        GStoreStream stream(sink, "w");
        stream.write(database);
        bytes = sink.bytes();
    }
    breakCycles(atoms);
    const std::string begin = "BEGIN_DATA  6";
    const std::size_t end = bytes.find('\n');
    return begin + header + bytes.substr(end);
}

TEST(ReadShortcutsTest, HeadersTheFullReadRefusesOrTreatsApartReadTheSameOnBothPaths) {
    struct Case {
        const char* what;
        const char* header;
        bool fails;
    };
    const Case cases[] = {
        {"each record once, shuffled", "c![3](!3~!1~!2~)7~", false},
        {"a record twice", "c![4](!1~!2~!3~!1~)1~", true},
        {"an empty member", "c![4](!1~!0~!2~!3~)1~", false},
        {"a record held only by another", "c![2](!1~!3~)1~", false},
        {"records reached from no member", "c![1](!3~)1~", true},
        {"a number beyond the last record", "c![3](!1~!2~!4~)1~", true},
        {"a stamp out of range", "c![3](!1~!2~!3~)-1~", true},
        {"an index pair", "c![3](!1~!2~!3~)1h![1]((5!2~))", false},
        {"an index repeating a key", "c![3](!1~!2~!3~)1h![2]((5!2~)(5!3~))", true},
        {"no members", "~1~", true},
    };
    for (const Case& c : cases) {
        const std::string store = withHeader(c.header);
        for (const Target target : kTargets) {
            const std::string once = transcript(store, target, kBoth);
            EXPECT_EQ(once, transcript(store, target, kFull))
                << c.what << ", target " << static_cast<int>(target);
            EXPECT_EQ(once.starts_with("error:"), c.fails) << c.what << "\n" << once;
        }
    }
}

TEST(ReadShortcutsTest, EachRingStartsAtTheDatabasesMember) {
    // x holds y and z, y holds x: each ring lists its handles newest first, the database's
    // member before the references from records, whether the header was staged or not: a
    // staged header's handles leave before the target's come.
    for (const Shortcuts shortcuts : {kFull, kBoth}) {
        const std::string read =
            transcript(withHeader("c![3](!1~!2~!3~)1~"), Target::fresh, shortcuts);
        EXPECT_NE(read.find("x counts 2/0 ring: members(x) y.handles\n"), std::string::npos)
            << read;
        EXPECT_NE(read.find("y counts 2/0 ring: members(y) x.handle\n"), std::string::npos) << read;
        EXPECT_NE(read.find("z counts 2/0 ring: members(z) x.list(z)\n"), std::string::npos)
            << read;
    }
}

/// A class with an override of its own that kept its base's descriptor.
class ForgetfulAdopter final : public HookedAtom {
public:
    void setDatabase(GAtomDatabase* database) override { GAtom::setDatabase(database); }
};

TEST(ReadShortcutsTest, OnlyAnAtomOfAClassThatKeptTheBaseSetDatabaseIsAdoptedDirectly) {
    const GAtom plain;
    const HookedAtom hooked;
    const AdoptingAtom adopting;
    const ForgetfulAdopter forgetful;
    EXPECT_TRUE(plain.classInfo()->adoptHookIsBase(plain));
    EXPECT_TRUE(hooked.classInfo()->adoptHookIsBase(hooked));
    EXPECT_FALSE(adopting.classInfo()->adoptHookIsBase(adopting));
    EXPECT_FALSE(forgetful.classInfo()->adoptHookIsBase(forgetful));
}

}  // namespace
}  // namespace orv::testing
