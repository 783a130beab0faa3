#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/container_member.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/archive.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_error.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"

namespace orv::testing {

/// An atom with a sorted container of each kind, numbered in the order records are made and
/// logging its open and close hooks by that number.
class SortedAtom : public GAtom {
public:
    static GClassDescriptor<SortedAtom> classDescriptor;

    SortedAtom() : number(static_cast<std::int32_t>(made.size()) + 1) { made.push_back(this); }
    ~SortedAtom() override { made[number - 1] = nullptr; }

    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitStruct(set);
        archive.visitStruct(multiset);
        archive.visitStruct(tree);
    }
    void onFirstOpen() override {
        hooks.push_back("open " + std::to_string(number));
        GAtom::onFirstOpen();
    }
    void onClose() override {
        hooks.push_back("close " + std::to_string(number));
        GAtom::onClose();
    }
    void onReopen() override {
        hooks.push_back("reopen " + std::to_string(number));
        GAtom::onReopen();
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }

    std::int32_t number;
    GSetMember set{GMode::normal};
    GMultisetMember multiset{GMode::normal};
    GTreeMember tree{GMode::normal};

    static std::vector<SortedAtom*> made;
    static std::vector<std::string> hooks;
};

constinit GClassDescriptor<SortedAtom> SortedAtom::classDescriptor{"TEST", "SortedAtom", "Srt",
                                                                   &GAtom::classDescriptor, 1};
std::vector<SortedAtom*> SortedAtom::made;
std::vector<std::string> SortedAtom::hooks;

namespace {

const GClassRegistration registerSorted(SortedAtom::classDescriptor);

/// Runs a read with the build from loaded elements on or off, and back on afterwards.
class BuildSwitch {
public:
    explicit BuildSwitch(bool enabled) { GAvlTree::setBuildsFromLoadedElements(enabled); }
    ~BuildSwitch() { GAvlTree::setBuildsFromLoadedElements(true); }
    BuildSwitch(const BuildSwitch&) = delete;
    BuildSwitch& operator=(const BuildSwitch&) = delete;
};

/// A text store of `records` sorted atoms, each container holding random record numbers:
/// unsorted, with repeats (which a set refuses), with 0 (no element) and empty, in proportions
/// that `seed` varies.
std::string randomStore(std::uint32_t seed) {
    std::mt19937 random(seed);
    const std::uint32_t records = 1 + random() % 24;
    const std::uint32_t repeatOneIn = 4 + random() % 200;
    // Distinct records unless a repeat is drawn: often in a multiset, rarely elsewhere.
    const auto elements = [&](std::uint32_t count, bool mayRepeat) {
        if (count == 0) return std::string("~");
        std::vector<std::uint32_t> pool(records);
        for (std::uint32_t i = 0; i < records; ++i) pool[i] = i + 1;
        std::shuffle(pool.begin(), pool.end(), random);
        std::string text = "c![" + std::to_string(count) + "](";
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t number = pool[i % records];
            if (random() % 16 == 0) number = 0;
            if (i > 0 && random() % (mayRepeat ? 3 : repeatOneIn) == 0)
                number = pool[random() % std::min(i, records)];
            text += "!" + std::to_string(number) + "~";
        }
        return text + ")";
    };
    std::string store = "BEGIN_DATA  6";
    std::vector<std::uint32_t> members(records);
    for (std::uint32_t i = 0; i < records; ++i) members[i] = i + 1;
    std::shuffle(members.begin(), members.end(), random);
    store += "c![" + std::to_string(records) + "](";
    for (const std::uint32_t member : members) store += "!" + std::to_string(member) + "~";
    store += ")1~\n";
    for (std::uint32_t i = 0; i < records; ++i) {
        store += "[TEST]Srt:1::";
        store += elements(random() % (records + 1), false);
        store += elements(random() % (records + 3), true);
        store += elements(random() % (records + 1), false);
        store += ";\n";
    }
    return store + "END_DATA";
}

/// Everything of a read a caller can observe through the elements, by record number: what
/// each container holds in iteration and in sorted order, each atom's counts and the order of
/// its ring (each handle named by the container place holding it), the hooks, and the error.
std::string transcript(const std::string& store, bool build) {
    SortedAtom::made.clear();
    SortedAtom::hooks.clear();
    const BuildSwitch use(build);
    GDatabase database;
    std::string out;
    try {
        GStoreReader(store).read(database);
    } catch (const GStoreError& error) {
        out += std::string("error: ") + error.what() + "\n";
    }
    const auto numberOf = [](GAtom* atom) {
        auto* sorted = dynamic_cast<SortedAtom*>(atom);
        return sorted == nullptr ? std::string("?") : std::to_string(sorted->number);
    };
    // Addresses differ from read to read, so what the address order decides is shown by
    // record numbers: the elements in iteration order (by number for a tree, whose iteration
    // order is that of the addresses), and for each element where its nodes, numbered in
    // iteration order, stand in the sorted order. A node is named by its container, element
    // and that number.
    std::map<const GAtom*, std::string> places;
    const auto walk = [&](const std::string& name, GAvlTree* tree, bool iteratesSorted) {
        if (tree == nullptr) return;
        const GContainerCheck check = tree->verify();
        out += name + (check.ok ? "" : " broken: " + check.problem) + " count " +
               std::to_string(tree->count()) + ":";
        std::map<std::string, std::uint32_t> seen;
        std::map<const GAtom*, std::uint32_t> occurrence;
        std::multiset<std::string> contents;
        std::string listed;
        for (GAvlTreeNode* node = tree->first(); node != nullptr; node = node->next()) {
            const std::string element = numberOf(node->element().get());
            occurrence[node] = seen[element]++;
            places[node] = name + ":" + element + "." + std::to_string(occurrence[node]);
            contents.insert(element);
            listed += " " + element;
        }
        if (iteratesSorted) {
            for (const std::string& element : contents) out += " " + element;
        } else {
            out += listed;
        }
        std::map<std::string, std::string> runs;
        for (GAvlTreeNode* node = tree->firstSorted(); node != nullptr; node = node->successor())
            runs[numberOf(node->element().get())] += " " + std::to_string(occurrence[node]);
        out += " | sorted runs:";
        for (const auto& [element, run] : runs) out += " " + element + ":" + run;
        out += "\n";
    };
    walk("members", database.members().existingContainer(), false);
    for (SortedAtom* atom : SortedAtom::made) {
        if (atom == nullptr) continue;
        const std::string name = "r" + std::to_string(atom->number);
        walk(name + ".set", atom->set.existingContainer(), false);
        walk(name + ".multiset", atom->multiset.existingContainer(), false);
        walk(name + ".tree", atom->tree.existingContainer(), true);
    }
    for (SortedAtom* atom : SortedAtom::made) {
        if (atom == nullptr) continue;
        out += "r" + std::to_string(atom->number) + " counts " +
               std::to_string(atom->accessCount()) + "/" + std::to_string(atom->readOnlyCount()) +
               " ring:";
        GAtomPtr* first = atom->ring();
        for (GAtomPtr* handle = first; handle != nullptr;) {
            const auto place = places.find(handle->holder());
            out += " " + (place == places.end() ? std::string("other") : place->second);
            handle = handle->next();
            if (handle == first) break;
        }
        out += "\n";
    }
    for (const std::string& hook : SortedAtom::hooks) out += hook + "\n";
    // The records hold one another in cycles: emptied here, they die with the database.
    for (SortedAtom* atom : SortedAtom::made) {
        if (atom == nullptr) continue;
        atom->set.clear();
        atom->multiset.clear();
        atom->tree.clear();
    }
    return out;
}

bool allDied() {
    return std::all_of(SortedAtom::made.begin(), SortedAtom::made.end(),
                       [](const SortedAtom* atom) { return atom == nullptr; });
}

TEST(LoadedContainerBuildTest, BuildsWhatTheSkeletonAndTheResortBuildForRandomStores) {
    std::uint32_t refused = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const std::string store = randomStore(seed);
        const std::string built = transcript(store, true);
        ASSERT_TRUE(allDied()) << "seed " << seed;
        const std::string resorted = transcript(store, false);
        ASSERT_TRUE(allDied()) << "seed " << seed;
        ASSERT_EQ(built, resorted) << "seed " << seed << "\n" << store;
        refused += built.starts_with("error:") ? 1 : 0;
    }
    // Both outcomes were met often enough to mean something.
    EXPECT_GT(refused, 30u);
    EXPECT_LT(refused, 270u);
}

TEST(LoadedContainerBuildTest, AStoreTheWriterWroteReadsBackTheSameWayOnBothPaths) {
    std::string store;
    {
        GDatabase database;
        std::vector<GAtomPtr> atoms;
        for (int i = 0; i < 40; ++i) {
            atoms.emplace_back(new SortedAtom(), GMode::normal);
            database.add(atoms.back().get(), GInsertPosition::atEnd);
        }
        std::mt19937 random(5);
        for (GAtomPtr& held : atoms) {
            auto& atom = static_cast<SortedAtom&>(*held);
            for (int k = 0; k < 12; ++k) {
                GAtom* element = atoms[random() % atoms.size()].get();
                atom.set.insertElement(element);
                atom.multiset.insertElement(element);
                atom.tree.insertElement(element);
            }
        }
        GMemorySink sink;
        GStoreStream stream(sink, "w");
        ASSERT_EQ(stream.write(database), 0);
        store = sink.bytes();
        for (GAtomPtr& held : atoms) {
            auto& atom = static_cast<SortedAtom&>(*held);
            atom.set.clear();
            atom.multiset.clear();
            atom.tree.clear();
        }
    }
    const std::string built = transcript(store, true);
    EXPECT_EQ(built.find("error"), std::string::npos) << built;
    EXPECT_EQ(built, transcript(store, false));
}

}  // namespace
}  // namespace orv::testing
