#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orv/containers/iterator.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/list_node.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/atom_database.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/core/notify_list.h"
#include "orv/core/process_notifications.h"
#include "orv/database/database.h"
#include "tests/support/replayed_addresses.h"

// Every teardown a workload makes runs once with the direct paths allowed and once forced
// through the full protocol; the two transcripts (closes, deaths, database reports, holder
// events, and the counts, flags, modes and ring order left behind) must be the same.

namespace orv::testing {
namespace {

class Transcript {
public:
    // What the transcript keeps is copied outside the replayed arena, which the next run
    // restarts.
    void note(const std::string& line) {
        const ReplayedAddresses::Pause pause;
        lines.emplace_back(line.data(), line.size());
    }
    void name(const GAtom* atom, const std::string& name) {
        const ReplayedAddresses::Pause pause;
        names[atom] = std::string(name.data(), name.size());
    }
    void forget(const GAtom* atom) {
        const ReplayedAddresses::Pause pause;
        names.erase(atom);
    }

    /// Nodes are named after their element, so both runs name them alike.
    std::string nameOf(const GAtom* atom) const {
        if (atom == nullptr) return "null";
        if (const auto* node = dynamic_cast<const GAvlTreeNode*>(atom))
            return "node(" + nameOf(node->element().get()) + ")";
        if (const auto* node = dynamic_cast<const GListNode*>(atom))
            return "lnode(" + nameOf(node->element().get()) + ")";
        if (const auto* node = dynamic_cast<const GHashTableNode*>(atom))
            return "hnode(" + std::to_string(node->key()) + "," + nameOf(node->element().get()) +
                   ")";
        if (const auto* node = dynamic_cast<const GPtrMapNode*>(atom))
            return "mnode(" + nameOf(node->key().get()) + "," + nameOf(node->value().get()) + ")";
        const auto found = names.find(atom);
        return found == names.end() ? "unnamed" : found->second;
    }

    std::vector<std::string> lines;

private:
    std::map<const GAtom*, std::string> names;
};

// The run in progress.
Transcript* transcript = nullptr;

void note(const std::string& line) {
    if (transcript != nullptr) transcript->note(line);
}

std::string nameOf(const GAtom* atom) {
    return transcript == nullptr ? "?" : transcript->nameOf(atom);
}

/// The holders in `atom`'s ring as a close hook sees them: whether each has closed yet, and
/// the mode of its handle.
std::string describeHolders(const GAtom& atom) {
    std::string text;
    const GAtomPtr* const first = atom.ring();
    if (first == nullptr) return text;
    const GAtomPtr* handle = first;
    do {
        const GAtom* holder = handle->holder();
        text += nameOf(holder) + ":" + std::to_string(handle->mode());
        if (holder != nullptr) {
            text += "/" + std::to_string(holder->accessCount()) + "/" +
                    std::to_string(holder->readOnlyCount()) + "/" + std::to_string(holder->flags());
        }
        text += " ";
        handle = handle->next();
    } while (handle != first);
    return text;
}

/// An element whose close, reopening and death are heard.
class LoggingAtom final : public GAtom {
public:
    ~LoggingAtom() override {
        note("die " + nameOf(this));
        if (transcript != nullptr) transcript->forget(this);
    }
    void onClose() override {
        note("close " + nameOf(this) + " held by " + describeHolders(*this));
        GAtom::onClose();
    }
    void onReopen() override {
        note("reopen " + nameOf(this));
        GAtom::onReopen();
    }
};

/// Watches one atom through a ring-only handle and logs what it is told.
class WatchingAtom final : public GAtom {
public:
    WatchingAtom() { watched.setHolder(this); }
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitHandle(watched);
    }
    void onReferentEvent(GReferentEvent& event) override {
        note(nameOf(this) + " told of " + nameOf(event.referent));
        GAtom::onReferentEvent(event);
    }
    void onReadOnlyReferentEvent(GReferentEvent& event) override {
        note(nameOf(this) + " told (read-only) of " + nameOf(event.referent));
        GAtom::onReadOnlyReferentEvent(event);
    }

    GAtomPtr watched{nullptr, GMode::ringOnly};
};

/// A database that hears everything, so no teardown may leave a report out.
class LoggingDatabase final : public GAtomDatabase {
public:
    void adopted(GAtom& atom) override { note("adopted " + nameOf(&atom)); }
    void changed(GAtom& atom) override { note("changed " + nameOf(&atom)); }
    void removed(GAtom& atom) override { note("removed " + nameOf(&atom)); }
};

std::string describeRing(const GAtom& atom, const std::map<const GAtomPtr*, std::string>& own) {
    std::string text;
    const GAtomPtr* const first = atom.ring();
    if (first == nullptr) return "[]";
    const GAtomPtr* handle = first;
    do {
        const auto found = own.find(handle);
        // A handle of another atom by its place in that atom, so that two of one holder differ.
        text += found != own.end()
                    ? found->second
                    : nameOf(handle->holder()) + "@" +
                          std::to_string(reinterpret_cast<const char*>(handle) -
                                         reinterpret_cast<const char*>(handle->holder()));
        text += ":" + std::to_string(handle->mode()) + (handle->isSuspendedByClose() ? "s " : " ");
        handle = handle->next();
    } while (handle != first);
    return "[" + text + "]";
}

std::string describeState(const GAtom& atom, const std::map<const GAtomPtr*, std::string>& own) {
    return nameOf(&atom) + " counts " + std::to_string(atom.accessCount()) + "/" +
           std::to_string(atom.readOnlyCount()) + " flags " + std::to_string(atom.flags()) +
           " ring " + describeRing(atom, own);
}

template <class Reference>
std::string describeReference(const Reference& reference) {
    return std::to_string(reference.mode()) + (reference.isSuspendedByClose() ? "s" : "") + "->" +
           nameOf(reference.get());
}

/// A node's handles: its element, or a map node's value and key.
std::string describeHandlesOf(const GAtom& node) {
    if (const auto* listNode = dynamic_cast<const GListNode*>(&node))
        return describeReference(listNode->element());
    if (const auto* hashNode = dynamic_cast<const GHashTableNode*>(&node))
        return describeReference(hashNode->element());
    if (const auto* mapNode = dynamic_cast<const GPtrMapNode*>(&node))
        return describeReference(mapNode->value()) + " key " + describeReference(mapNode->key());
    return describeReference(static_cast<const GAvlTreeNode&>(node).element());
}

std::vector<GAtom*> nodesOf(const GContainer& container) {
    // The keyed containers start a walk at the first pair in key order.
    const bool keyed = dynamic_cast<const GHashTable*>(&container) != nullptr ||
                       dynamic_cast<const GPtrMap*>(&container) != nullptr;
    const GOrder order = keyed ? GOrder::secondary : GOrder::primary;
    std::vector<GAtom*> nodes;
    for (GAtom* node = container.firstNode(); node != nullptr;
         node = container.neighbourOf(*node, GDirection::forward, order))
        nodes.push_back(node);
    return nodes;
}

/// The container and each node as a close left them.
void noteContainer(GContainer& container, const std::map<const GAtomPtr*, std::string>& own) {
    note(describeState(container, own) + " count " + std::to_string(container.count()));
    for (GAtom* node : nodesOf(container))
        note(describeState(*node, own) + " element " + describeHandlesOf(*node));
}

GContainer* makeContainer(std::uint32_t kind, std::uint8_t elementMode) {
    if (kind == 0) return new GPtrSet(elementMode);
    if (kind == 1) return new GPtrMultiset(elementMode);
    if (kind == 2) return new GAvlTree(elementMode);
    if (kind == 3) return new GPtrList(elementMode);
    // Duplicate keys and elements, so that one atom sits in several pairs.
    const auto duplicates = GPairDuplicates::fromFlags(true, true, false);
    if (kind == 4) return new GHashTable(elementMode, duplicates);
    return new GPtrMap(elementMode, elementMode, GPropagation::none, duplicates);
}

constexpr std::uint32_t kContainerKinds = 6;

/// Inserts `element`; a keyed container takes `key` (an integer, or for a map the atom at that
/// place among the elements) with it.
void insertInto(GContainer& container, GAtom* element, std::uint32_t key = 0,
                const std::vector<GAtom*>* elements = nullptr) {
    if (auto* list = dynamic_cast<GPtrList*>(&container)) {
        GListIterator at;
        list->insertAt(at, element, GInsertPosition::atEnd);
        return;
    }
    if (auto* table = dynamic_cast<GHashTable*>(&container)) {
        table->insertElement(static_cast<std::int32_t>(key + 1), element);
        return;
    }
    if (auto* map = dynamic_cast<GPtrMap*>(&container)) {
        GAtom* keyAtom = elements == nullptr ? element : (*elements)[key % elements->size()];
        map->insertElement(keyAtom, element);
        return;
    }
    static_cast<GAvlTree&>(container).insertElement(element);
}

void removeFrom(GContainer& container, GAtom* element) {
    if (auto* list = dynamic_cast<GPtrList*>(&container)) {
        for (GAtom* node : nodesOf(container)) {
            if (container.elementOf(*node) != element) continue;
            list->removeNode(static_cast<GListNode*>(node));
            return;
        }
        return;
    }
    if (auto* table = dynamic_cast<GHashTable*>(&container)) {
        table->removeElement(element);
        return;
    }
    if (auto* map = dynamic_cast<GPtrMap*>(&container)) {
        map->removeKey(element);
        return;
    }
    static_cast<GAvlTree&>(container).removeElement(element);
}

/// One randomized workload over a container, heard through `out`.
void runWorkload(std::uint32_t seed, bool forceFull, Transcript& out) {
    detail::forceFullTeardown(forceFull);
    transcript = &out;
    std::mt19937 random(seed);
    const auto chance = [&random](std::uint32_t percent) { return random() % 100 < percent; };
    const auto pick = [&random](std::size_t size) { return random() % size; };

    LoggingDatabase logging;
    std::unique_ptr<GDatabase> database;
    const std::uint32_t databaseKind = random() % 5;
    if (databaseKind == 2 || databaseKind == 3) database = std::make_unique<GDatabase>();

    std::map<const GAtomPtr*, std::string> own;
    // Reserved up front: the handles must not move, their addresses name them.
    std::vector<GAtomPtr> held;
    held.reserve(96);
    std::vector<GAtomPtr> creation;
    creation.reserve(64);
    std::vector<GAtom*> elements;
    const std::size_t elementCount = 1 + pick(20);
    // Plain elements held outside the container only by handles that stay out of their rings
    // let the direct paths run; logging ones and extra ring handles make them step aside.
    enum class Style { plainUnringed, plain, logging, mixed };
    const auto style = static_cast<Style>(pick(4));
    constexpr std::uint8_t kHoldModes[] = {GMode::pin, GMode::counted, GMode::normal,
                                           GMode::ringOnly};
    for (std::size_t i = 0; i < elementCount; ++i) {
        const bool plain = style == Style::plainUnringed || style == Style::plain ||
                           (style == Style::mixed && chance(50));
        GAtom* atom = plain ? new GAtom() : new LoggingAtom();
        out.name(atom, "e" + std::to_string(i));
        creation.emplace_back(atom, GMode::pin);
        elements.push_back(atom);
        if (chance(30)) continue;  // held by the container alone
        held.emplace_back(atom, kHoldModes[pick(style == Style::plainUnringed ? 2 : 4)]);
        own[&held.back()] = "test" + std::to_string(held.size());
        // A second handle in the ring, so that where the ring starts after the container's
        // handles leave it depends on the order in which they leave.
        if (style == Style::plainUnringed || !chance(40)) continue;
        held.emplace_back(atom, GMode::ringOnly);
        own[&held.back()] = "test" + std::to_string(held.size());
    }

    constexpr std::uint8_t kElementModes[] = {GMode::normal, GMode::normal, GMode::counted,
                                              GMode::ringOnly, GMode::pin};
    GAtomPtr container(makeContainer(random() % kContainerKinds, kElementModes[pick(5)]),
                       GMode::normal);
    auto& tree = static_cast<GContainer&>(*container);
    own[&container] = "testTree";
    out.name(&tree, "T");
    if (databaseKind == 4) tree.setDatabase(&logging);
    if (database) tree.setDatabase(database.get());

    const std::size_t insertions = pick(30);
    for (std::size_t i = 0; i < insertions; ++i) {
        GAtom* element = elements[pick(elementCount)];
        insertInto(tree, element, static_cast<std::uint32_t>(pick(elementCount)), &elements);
        // Other handles between the container's own in an element's ring.
        if (style != Style::plainUnringed && chance(15) && held.size() < held.capacity()) {
            held.emplace_back(element, GMode::ringOnly);
            own[&held.back()] = "test" + std::to_string(held.size());
        }
    }
    if (chance(30)) removeFrom(tree, elements[pick(elementCount)]);

    // Half the workloads watch nothing, so that the direct paths run often; the others add
    // each kind of observer at random.
    const bool watched = chance(50);
    if (watched && chance(20)) {
        ensureProcessNotifyList(GProcessEvent::closed, 0).add([](std::int32_t, void* atom) {
            note("closed " + nameOf(static_cast<GAtom*>(atom)));
        });
    }
    const auto listen = [](GAtom& atom) {
        GNotifyList::ensure(atom.closedList(), 0).add([](std::int32_t, void* closed) {
            note("own list of " + nameOf(static_cast<GAtom*>(closed)));
        });
    };
    std::vector<GAtom*> nodes = nodesOf(tree);
    if (watched && chance(30)) listen(*elements[pick(elementCount)]);
    if (watched && chance(30) && !nodes.empty()) listen(*nodes[pick(nodes.size())]);
    std::vector<GAtomPtr> watchers;
    watchers.reserve(4);
    const auto watch = [&](GAtom* target) {
        auto* watcher = new WatchingAtom();
        watchers.emplace_back(watcher, GMode::normal);
        out.name(watcher, "w" + std::to_string(watchers.size()));
        watcher->watched.assign(target);
    };
    if (watched && chance(30) && !nodes.empty()) watch(nodes[pick(nodes.size())]);
    if (watched && chance(30)) watch(elements[pick(elementCount)]);
    std::unique_ptr<GIterator> iterator;
    if (watched && chance(30)) iterator = std::make_unique<GIterator>(tree.begin());
    // A quiet container takes no pins on its elements as it closes, so each node's switch may
    // close its element.
    if (chance(15)) tree.setFlag(GAtomFlag::quiet);
    GAtomPtr treePin(nullptr, GMode::pin);
    if (chance(30)) treePin.assign(&tree);
    if (databaseKind == 2) database->endTracking();

    // Elements the container does not hold die here, the others live on through it.
    while (!creation.empty()) creation.pop_back();

    note("teardown");
    if (iterator && chance(50)) iterator.reset();
    container.assign(nullptr);
    iterator.reset();
    if (treePin) {
        noteContainer(tree, own);
        if (chance(50)) {
            // Reopened and closed again: what the first close left must undo alike.
            {
                GAtomPtr reopen(&tree, GMode::normal);
                noteContainer(tree, own);
            }
            noteContainer(tree, own);
        }
        treePin.assign(nullptr);
    }
    note("left behind");
    for (const GAtomPtr& handle : held) {
        if (handle.holdsAtom() && handle.hasMode(GMode::counted))
            note(describeState(*handle, own) + " held " + describeReference(handle));
    }
    for (const GAtomPtr& watcher : watchers)
        note(nameOf(watcher.get()) + " watches " +
             describeReference(static_cast<WatchingAtom&>(*watcher).watched));

    note("cleanup");
    watchers.clear();
    while (!held.empty()) held.pop_back();
    destroyProcessNotifyList(GProcessEvent::closed);
    database.reset();
    transcript = nullptr;
    detail::forceFullTeardown(false);
}

/// The first line where two transcripts part, with the lines before it.
std::string firstDifference(const Transcript& direct, const Transcript& full) {
    std::size_t line = 0;
    while (line < direct.lines.size() && line < full.lines.size() &&
           direct.lines[line] == full.lines[line])
        ++line;
    if (line == direct.lines.size() && line == full.lines.size()) return "";
    std::string text;
    for (std::size_t i = line >= 3 ? line - 3 : 0; i < line; ++i)
        text += "   both: " + direct.lines[i] + "\n";
    text += " direct: " + (line < direct.lines.size() ? direct.lines[line] : "(end)") + "\n";
    text += "   full: " + (line < full.lines.size() ? full.lines[line] : "(end)") + "\n";
    return text;
}

TEST(DirectTeardownTest, TeardownsMatchTheFullProtocol) {
    const std::uint64_t before = detail::directTeardownCount();
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        Transcript direct;
        Transcript full;
        {
            const ReplayedAddresses replay;
            runWorkload(seed, false, direct);
        }
        const std::uint64_t beforeFull = detail::directTeardownCount();
        {
            const ReplayedAddresses replay;
            runWorkload(seed, true, full);
        }
        ASSERT_EQ(detail::directTeardownCount(), beforeFull) << "the full protocol was forced";
        const std::string difference = firstDifference(direct, full);
        ASSERT_TRUE(difference.empty()) << "seed " << seed << "\n" << difference;
    }
    // The workloads must reach the direct paths often, or the comparison proves little.
    EXPECT_GT(detail::directTeardownCount() - before, 300u);
}

/// A tree closing with some nodes watched, one of which, as it closes, takes other elements
/// out of the tree (and so rotates it under the walk), heard through `out`.
void runReshapingClose(std::uint32_t seed, bool forceFull, Transcript& out) {
    detail::forceFullTeardown(forceFull);
    transcript = &out;
    std::mt19937 random(seed);
    constexpr std::size_t kElements = 48;
    std::vector<GAtomPtr> elements;
    elements.reserve(kElements);
    for (std::size_t i = 0; i < kElements; ++i) {
        GAtom* atom = random() % 2 == 0 ? new GAtom() : new LoggingAtom();
        std::string name = "e";
        name += std::to_string(i);
        out.name(atom, name);
        elements.emplace_back(atom, GMode::pin);
    }
    GAtomPtr container(makeContainer(random() % 3, GMode::normal), GMode::normal);
    auto& tree = static_cast<GAvlTree&>(*container);
    out.name(&tree, "T");
    for (const GAtomPtr& element : elements) tree.insertElement(element.get());
    // Without pins on the elements, they close amid the nodes, so their order shows the walk's.
    if (random() % 2 == 0) tree.setFlag(GAtomFlag::quiet);

    std::vector<GAtom*> nodes = nodesOf(tree);
    std::vector<GAtomPtr> watchers;
    watchers.reserve(kElements);
    for (GAtom* node : nodes) {
        if (random() % 4 != 0) continue;
        auto* watcher = new WatchingAtom();
        watchers.emplace_back(watcher, GMode::normal);
        out.name(watcher, "w" + std::to_string(watchers.size()));
        watcher->watched.assign(node);
    }
    std::vector<GAtom*> victims;
    const std::size_t victimCount = 1 + random() % 6;
    for (std::size_t i = 0; i < victimCount; ++i)
        victims.push_back(elements[random() % kElements].get());
    GAtom* reshaper = nodes[random() % nodes.size()];
    GNotifyList::ensure(reshaper->closedList(), 0).add([&tree, victims](std::int32_t, void*) {
        note("reshape");
        for (GAtom* victim : victims) tree.removeElement(victim);
    });

    GAtomPtr treePin(&tree, GMode::pin);
    note("teardown");
    container.assign(nullptr);
    std::map<const GAtomPtr*, std::string> own;
    noteContainer(tree, own);
    treePin.assign(nullptr);
    note("cleanup");
    watchers.clear();
    while (!elements.empty()) elements.pop_back();
    transcript = nullptr;
    detail::forceFullTeardown(false);
}

TEST(DirectTeardownTest, AHookThatReshapesTheClosingTreeIsFollowedAsTheCascadeWould) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        Transcript direct;
        Transcript full;
        {
            const ReplayedAddresses replay;
            runReshapingClose(seed, false, direct);
        }
        {
            const ReplayedAddresses replay;
            runReshapingClose(seed, true, full);
        }
        const std::string difference = firstDifference(direct, full);
        ASSERT_TRUE(difference.empty()) << "seed " << seed << "\n" << difference;
    }
}

TEST(DirectTeardownTest, LargeQuietContainersAreFreedDirectly) {
    constexpr std::size_t kCount = 20'000;
    std::vector<GAtomPtr> atoms;
    atoms.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) atoms.emplace_back(new GAtom(), GMode::pin);
    for (std::uint32_t kind = 0; kind < kContainerKinds; ++kind) {
        GAtomPtr container(makeContainer(kind, GMode::normal), GMode::normal);
        for (std::size_t i = 0; i < kCount; ++i)
            insertInto(static_cast<GContainer&>(*container), atoms[(i * 7919) % kCount].get(),
                       static_cast<std::uint32_t>(i));
        const std::uint64_t before = detail::directTeardownCount();
        container.assign(nullptr);
        EXPECT_EQ(detail::directTeardownCount(), before + 1) << "kind " << kind;
        for (const GAtomPtr& atom : atoms) {
            ASSERT_EQ(atom->accessCount(), 1);
            ASSERT_EQ(atom->readOnlyCount(), 1);
            ASSERT_EQ(atom->ring(), nullptr);
            ASSERT_TRUE(isClosed(*atom));
        }
    }
}

}  // namespace
}  // namespace orv::testing
