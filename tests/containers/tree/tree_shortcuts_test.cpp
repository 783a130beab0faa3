#include "orv/containers/tree/detail/tree_shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom_database.h"
#include "orv/core/atom_extension.h"
#include "orv/core/notify_list.h"
#include "orv/core/observer_record.h"
#include "orv/core/process_notifications.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

// The trees' shortcuts must be invisible: the same workload, run once with them and once
// through the full protocol, must write the same transcript of everything a caller can see
// (results, notifications with the counts observers see, database reports in order, journal
// entries, hooks, counts, rings, iterators, shapes). The two runs use separate atoms, named by
// their address rank, so that both see the same address order.

enum class Kind { set, multiset, tree };

struct Scenario {
    Kind kind;
    std::uint8_t elementMode;
    bool database;
    unsigned seed;
    /// Plain atoms as elements, which a new handle may reopen without a hook; one has an
    /// extension, and a process list for reopening comes and goes.
    bool plain = false;
};

std::string describeScenario(const Scenario& setup) {
    const char* kinds[] = {"set", "multiset", "tree"};
    return std::string(kinds[static_cast<int>(setup.kind)]) + " mode " +
           std::to_string(setup.elementMode) + (setup.database ? " database" : "") +
           (setup.plain ? " plain" : "") + " seed " + std::to_string(setup.seed);
}

/// The plain elements of the running workload, in address order, named by their rank.
std::vector<const GAtom*> plainElements;

/// An extension that visits nothing: its atom's reopen walk reaches it.
class QuietExtension : public GAtomExtension {
public:
    std::unique_ptr<GAtomExtension> clone() const override {
        return std::make_unique<QuietExtension>();
    }
    void describe(GArchive&) override {}
};

/// A stable name for any atom of a run: a test atom's name, a node by its element.
std::string nameOf(const GAtom* atom, const GAtom* tree) {
    if (atom == nullptr) return "-";
    if (atom == tree) return "tree";
    if (const auto* named = dynamic_cast<const TestAtom*>(atom)) return named->name;
    const auto plain = std::find(plainElements.begin(), plainElements.end(), atom);
    if (plain != plainElements.end()) return "p" + std::to_string(plain - plainElements.begin());
    if (const auto* node = dynamic_cast<const GAvlTreeNode*>(atom))
        return "node(" + nameOf(node->element().get(), tree) + ")";
    return "atom";
}

/// Writes each report into the transcript as it comes, naming the atom while it is alive.
class TranscriptDatabase : public GAtomDatabase {
public:
    TranscriptDatabase(std::vector<std::string>& lines, const GAtom*& tree)
        : lines_(lines), tree_(tree) {}

    void adopted(GAtom& atom) override {
        lines_.push_back("adopted " + nameOf(&atom, tree_));
        if (onAdopted) onAdopted(atom);
    }
    void changed(GAtom& atom) override { lines_.push_back("changed " + nameOf(&atom, tree_)); }
    void removed(GAtom& atom) override {
        lines_.push_back("removed " + nameOf(&atom, tree_) + " closes so far " +
                         std::to_string(closesSoFar ? closesSoFar() : 0));
    }
    GJournalTracker* currentTracker() noexcept override { return &tracker; }

    RecordingTracker tracker;
    /// Runs after each adoption is written down: code of others amid an insertion.
    std::function<void(GAtom&)> onAdopted;
    /// The elements' closes until now, so that a report says whether an element closed before
    /// or after the node went.
    std::function<std::int64_t()> closesSoFar;

private:
    std::vector<std::string>& lines_;
    const GAtom*& tree_;
};

GAvlTree* makeTree(Kind kind, std::uint8_t mode) {
    switch (kind) {
        case Kind::set:
            return new GPtrSet(mode);
        case Kind::multiset:
            return new GPtrMultiset(mode);
        case Kind::tree:
            break;
    }
    return new GAvlTree(mode);
}

class Workload {
public:
    static constexpr std::size_t kElements = 24;
    static constexpr int kSteps = 400;

    explicit Workload(const Scenario& setup)
        : setup_(setup), database_(lines_, treeAtom_), random_(setup.seed) {
        if (!setup.plain) return;
        for (std::size_t i = 0; i < kElements; ++i) {
            plainPins_.emplace_back(new GAtom(), GMode::pin);
            plain_.push_back(plainPins_.back().get());
        }
        std::sort(plain_.begin(), plain_.end(), std::less<GAtom*>());
        plain_[0]->setExtension(std::make_unique<QuietExtension>());
        plainElements.assign(plain_.begin(), plain_.end());
    }
    ~Workload() {
        // The atoms die with the members below, and their removal reports must not count the
        // closes of atoms already gone.
        database_.closesSoFar = nullptr;
        plainElements.clear();
        destroyProcessNotifyList(GProcessEvent::reopened);
    }
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    std::vector<std::string> run() {
        open_.resize(kElements);
        // Half the elements start open; the others open when a handle first takes them.
        for (std::size_t i = 0; i < kElements; i += 2) open_[i] = GAtomPtr(at(i), GMode::normal);
        GAtomPtr held(makeTree(setup_.kind, setup_.elementMode), GMode::normal);
        tree_ = static_cast<GAvlTree*>(held.get());
        treeAtom_ = tree_;
        if (setup_.database) {
            tree_->setDatabase(&database_);
            database_.onAdopted = [this](GAtom& atom) { meddle(atom); };
            database_.closesSoFar = [this] { return closesSoFar(); };
        }
        log_.attach(tree_->observers());
        watchCounts(GObserverRecord::List::inserted);
        watchCounts(GObserverRecord::List::beforeRemoval);
        watchCounts(GObserverRecord::List::removed);
        watchNeighbours(GObserverRecord::List::beforeRemoval);
        watchNeighbours(GObserverRecord::List::removed);
        for (int step = 0; step < kSteps; ++step) {
            lines_.push_back("step " + std::to_string(step));
            runStep();
            flushLog();
            snapshot();
            EXPECT_TRUE(checkContainer(*tree_)) << describeScenario(setup_) << " step " << step;
        }
        positions_.clear();
        tree_ = nullptr;
        held = GAtomPtr();
        flushLog();
        lines_.push_back("after release");
        snapshotElements();
        return lines_;
    }

private:
    GAtom* at(std::size_t index) const { return setup_.plain ? plain_[index] : atoms_[index]; }
    std::string name(std::size_t index) const { return nameOf(at(index), nullptr); }

    std::size_t pick() { return random_() % kElements; }

    /// Observers see the element's and the tree's counts at the moment they are told.
    void watchCounts(GObserverRecord::List which) {
        GNotifyList& list = GNotifyList::ensure(tree_->observers().list(which), 0);
        list.add([this](std::int32_t, void* argument) {
            const auto& record = *static_cast<GChangeRecord*>(argument);
            const GAtom* element = record.element;
            log_.lines.push_back("  counts " + nameOf(element, treeAtom_) + " " +
                                 (element == nullptr
                                      ? std::string("-")
                                      : std::to_string(element->accessCount()) + "/" +
                                            std::to_string(element->readOnlyCount())) +
                                 " tree " + std::to_string(tree_->count()));
        });
    }

    /// Observers see the counts of the node going and of its neighbours, which the removal may
    /// hold, and the elements' closes so far.
    void watchNeighbours(GObserverRecord::List which) {
        GNotifyList& list = GNotifyList::ensure(tree_->observers().list(which), 0);
        list.add([this](std::int32_t, void* argument) {
            const auto& record = *static_cast<GChangeRecord*>(argument);
            const auto* node = static_cast<const GAvlTreeNode*>(record.node);
            std::string line = "  around " + countedName(node);
            if (node != nullptr && node->tree() == tree_) {
                line += " sorted " + countedName(node->predecessor()) + " " +
                        countedName(node->successor()) + " listed " +
                        countedName(node->previous()) + " " + countedName(node->next());
            }
            line += " reference " + countedName(record.referenceNode) + " closes " +
                    std::to_string(closesSoFar());
            log_.lines.push_back(line);
        });
    }

    std::string countedName(const GAtom* atom) const {
        if (atom == nullptr) return "-";
        return nameOf(atom, treeAtom_) + "#" + std::to_string(atom->accessCount());
    }

    std::int64_t closesSoFar() const {
        std::int64_t closes = 0;
        if (setup_.plain) return closes;
        for (std::size_t i = 0; i < kElements; ++i) closes += atoms_[i]->closes;
        return closes;
    }

    void runStep() {
        const std::size_t e = pick();
        const std::size_t r = pick();
        const unsigned op = random_() % 10;
        // Searches set the cursor, and so do the sets' insertions (their new nodes).
        cursorSet_ = op == 6 || op == 7 || (setup_.kind != Kind::tree && op <= 4);
        switch (op) {
            case 0:
            case 1:
            case 2: {
                const GInsertResult result = tree_->insertElement(at(e));
                note("insertElement " + name(e), result.inserted);
                keep(result.iterator);
                return;
            }
            case 3:
                insertAt(e, r);
                return;
            case 4:
                // The quiet insertion of the bare tree; the sets' own keeps their lists.
                if (setup_.kind == Kind::tree) {
                    note("insert " + name(e), tree_->insert(at(e)) != nullptr);
                    return;
                }
                note("insertAndNotify " + name(e), insertAndNotify(e));
                return;
            case 5: {
                // Elements held once and held repeatedly take different ways out of a multiset.
                const std::uint32_t equal = tree_->countEqual(at(e));
                tree_->removeElement(at(e));
                note("removeElement " + name(e) + " of " + std::to_string(equal), true);
                return;
            }
            case 6: {
                GIterator found = tree_->find(at(e));
                note("find " + name(e), found.node() != nullptr);
                if (found.node() != nullptr && random_() % 2 == 0) {
                    tree_->eraseAt(found);
                    note("eraseAt", true);
                }
                return;
            }
            case 7:
                note("contains " + name(e), tree_->contains(at(e)));
                return;
            case 8:
                if (setup_.plain && random_() % 4 == 0) {
                    toggleReopenList();
                    return;
                }
                // Opening or closing an element: a closing one may leave a tree that holds it
                // without opening it.
                if (open_[e]) {
                    open_[e] = GAtomPtr();
                    note("close " + name(e), true);
                } else {
                    open_[e] = GAtomPtr(at(e), GMode::normal);
                    note("open " + name(e), true);
                }
                return;
            default:
                if (!positions_.empty()) {
                    GIterator& position = positions_[random_() % positions_.size()];
                    note("eraseAt kept " + nameOf(position.node().get(), treeAtom_), true);
                    tree_->eraseAt(position);
                }
                return;
        }
    }

    /// A process list that hears every reopening and now and then inserts the next element:
    /// the tree changes while a new node's handle reopens its element.
    void toggleReopenList() {
        if (processNotifyList(GProcessEvent::reopened) != nullptr) {
            destroyProcessNotifyList(GProcessEvent::reopened);
            note("reopen list gone", true);
            return;
        }
        GNotifyList& list = ensureProcessNotifyList(GProcessEvent::reopened, 0);
        list.add([this](std::int32_t, void* argument) {
            const auto* atom = static_cast<const GAtom*>(argument);
            log_.lines.push_back("  reopened " + nameOf(atom, treeAtom_));
            if (meddling_ || tree_ == nullptr || ++reopens_ % 3 != 0) return;
            std::size_t own = 0;
            while (own < kElements && at(own) != atom) ++own;
            meddling_ = true;
            const GInsertResult result = tree_->insertElement(at((own + 1) % kElements));
            log_.lines.push_back(std::string("  meddled ") + (result.inserted ? "yes" : "no"));
            meddling_ = false;
        });
        note("reopen list made", true);
    }

    /// Now and then a new node's adoption inserts the element after its own: the tree changes
    /// between an insertion's duplicate check and its commit.
    void meddle(GAtom& atom) {
        const auto* node = dynamic_cast<const GAvlTreeNode*>(&atom);
        if (meddling_ || node == nullptr || !node->element() || ++adoptions_ % 3 != 0) return;
        std::size_t own = 0;
        while (own < kElements && at(own) != node->element().get()) ++own;
        meddling_ = true;
        const GInsertResult result = tree_->insertElement(at((own + 1) % kElements));
        lines_.push_back(std::string("  meddled ") + (result.inserted ? "yes" : "no"));
        meddling_ = false;
    }

    void insertAt(std::size_t e, std::size_t r) {
        const auto where = static_cast<GInsertPosition>(random_() % 5);
        const std::string what =
            "insertAt " + name(e) + " " + std::to_string(static_cast<int>(where)) + " " + name(r);
        GIterator position;
        if (setup_.kind == Kind::set) {
            note(what, static_cast<GPtrSet*>(tree_)->insertAt(position, at(e), where, at(r)));
        } else if (setup_.kind == Kind::multiset) {
            GIterator reference = tree_->find(at(r));
            note(what,
                 static_cast<GPtrMultiset*>(tree_)->insertAt(position, at(e), where, reference));
        } else {
            note(what, tree_->insertAndNotify(position, at(e)));
        }
        keep(position);
    }

    bool insertAndNotify(std::size_t e) {
        GIterator position;
        const bool inserted = tree_->insertAndNotify(position, at(e));
        keep(position);
        return inserted;
    }

    void keep(const GIterator& position) {
        if (position.node() == nullptr) return;
        if (positions_.size() < 6) {
            positions_.push_back(position);
            return;
        }
        positions_[random_() % positions_.size()] = position;
    }

    void note(const std::string& what, bool result) {
        lines_.push_back(what + (result ? " -> yes" : " -> no"));
    }

    void flushLog() {
        for (const std::string& line : log_.lines) lines_.push_back(line);
        log_.lines.clear();
        lines_.push_back("journal " + std::to_string(database_.tracker.entries.size()));
    }

    void snapshot() {
        std::string shape = "shape";
        // The cursor may name a node that has gone since, whose address a new node may take:
        // it is written down only after a step that set it, and compared, never followed.
        std::string cursor = "elsewhere";
        for (GAvlTreeNode* node = tree_->firstSorted(); node != nullptr; node = node->successor()) {
            shape += " " + nameOf(node, treeAtom_) + ":" + std::to_string(node->balance()) + "^" +
                     nameOf(node->parent(), treeAtom_) + "#" + std::to_string(node->accessCount());
            if (node == tree_->cursor()) cursor = nameOf(node, treeAtom_);
        }
        if (tree_->cursor() == nullptr) cursor = "-";
        if (!cursorSet_) cursor = "unset";
        cursorSet_ = false;
        lines_.push_back(shape + " root " + nameOf(tree_->root(), treeAtom_) + " count " +
                         std::to_string(tree_->count()) + " cursor " + cursor);
        std::string order = "order";
        for (GAvlTreeNode* node = tree_->first(); node != nullptr; node = node->next())
            order += " " + nameOf(node, treeAtom_);
        lines_.push_back(order);
        std::string positions = "positions";
        for (const GIterator& position : positions_)
            positions += " " + nameOf(position.node().get(), treeAtom_);
        lines_.push_back(positions);
        snapshotElements();
    }

    /// Every element's counts, hooks and ring, the ring named by its handles' holders.
    void snapshotElements() {
        for (std::size_t i = 0; i < kElements; ++i) {
            if (setup_.plain) {
                const GAtom& atom = *plain_[i];
                lines_.push_back(name(i) + " " + std::to_string(atom.accessCount()) + "/" +
                                 std::to_string(atom.readOnlyCount()) + " ring" + ringOf(atom));
                continue;
            }
            const TestAtom& atom = *atoms_[i];
            std::string line = atom.name + " " + std::to_string(atom.accessCount()) + "/" +
                               std::to_string(atom.readOnlyCount()) + " hooks " +
                               std::to_string(atom.firstOpens) + "," + std::to_string(atom.closes) +
                               "," + std::to_string(atom.reopens) + " events " +
                               std::to_string(atom.events.size()) + " ring" + ringOf(atom);
            lines_.push_back(line);
        }
    }

    /// The ring of `atom`, named by its handles' holders.
    std::string ringOf(const GAtom& atom) const {
        std::string line;
        GAtomPtr* first = atom.ring();
        int guard = 0;
        for (GAtomPtr* handle = first; handle != nullptr && guard < 64; ++guard) {
            line += " " + nameOf(handle->holder(), treeAtom_);
            handle = handle->next();
            if (handle == first) break;
        }
        return line;
    }

    Scenario setup_;
    std::vector<std::string> lines_;
    const GAtom* treeAtom_ = nullptr;
    // Declared before the tree's handle and the atoms, so that it outlives everything it hears.
    TranscriptDatabase database_;
    OrderedAtoms atoms_{kElements};
    std::vector<GAtomPtr> plainPins_;
    std::vector<GAtom*> plain_;
    std::vector<GAtomPtr> open_;
    NotificationLog log_;
    std::vector<GIterator> positions_;
    GAvlTree* tree_ = nullptr;
    bool cursorSet_ = false;
    bool meddling_ = false;
    int adoptions_ = 0;
    int reopens_ = 0;
    std::mt19937 random_;
};

/// The first line where two transcripts part, with some lines before it.
::testing::AssertionResult sameTranscripts(const std::vector<std::string>& shortcut,
                                           const std::vector<std::string>& full) {
    const std::size_t common = std::min(shortcut.size(), full.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (shortcut[i] == full[i]) continue;
        std::string context;
        for (std::size_t j = i >= 4 ? i - 4 : 0; j < i; ++j) context += "  " + full[j] + "\n";
        return ::testing::AssertionFailure()
               << "line " << i << " differs\n"
               << context << "with shortcuts: " << shortcut[i] << "\nfull protocol:  " << full[i];
    }
    if (shortcut.size() != full.size())
        return ::testing::AssertionFailure()
               << "lengths differ: " << shortcut.size() << " and " << full.size();
    return ::testing::AssertionSuccess();
}

/// Turns the shortcuts off for its lifetime.
class FullProtocol {
public:
    FullProtocol() { detail::treeShortcutsEnabled = false; }
    ~FullProtocol() { detail::treeShortcutsEnabled = true; }
    FullProtocol(const FullProtocol&) = delete;
    FullProtocol& operator=(const FullProtocol&) = delete;
};

class TreeShortcutsTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    void TearDown() override {
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked";
    }

private:
    std::int64_t liveAtStart_ = 0;
};

TEST_P(TreeShortcutsTest, TheFullProtocolWritesTheSameTranscript) {
    const Scenario& setup = GetParam();
    const std::vector<std::string> shortcut = Workload(setup).run();
    std::vector<std::string> full;
    {
        const FullProtocol off;
        full = Workload(setup).run();
    }
    EXPECT_TRUE(sameTranscripts(shortcut, full)) << describeScenario(setup);
    if (setup.database) {
        EXPECT_NE(std::find(shortcut.begin(), shortcut.end(), "  meddled yes"), shortcut.end())
            << "the database never changed the tree amid an insertion";
    }
    if (setup.kind == Kind::multiset) {
        const auto erased = [&](const std::string& count) {
            return std::any_of(shortcut.begin(), shortcut.end(), [&](const std::string& line) {
                return line.starts_with("removeElement ") &&
                       line.ends_with(" of " + count + " -> yes");
            });
        };
        EXPECT_TRUE(erased("1")) << "no element held once was erased";
        EXPECT_TRUE(erased("2") || erased("3")) << "no element held repeatedly was erased";
    }
}

std::vector<Scenario> allScenarios() {
    std::vector<Scenario> setups;
    for (const Kind kind : {Kind::set, Kind::multiset, Kind::tree}) {
        for (const std::uint8_t mode :
             {GMode::normal, GMode::pin, GMode::counted, GMode::ringOnly}) {
            for (const bool database : {false, true}) {
                for (const unsigned seed : {3u, 11u}) {
                    setups.push_back({kind, mode, database, seed});
                    setups.push_back({kind, mode, database, seed, true});
                }
            }
        }
    }
    return setups;
}

INSTANTIATE_TEST_SUITE_P(Workloads, TreeShortcutsTest, ::testing::ValuesIn(allScenarios()));

// The transcripts alone would also agree if the shortcut never ran; the search says when it
// plans one.
class SearchingTree : public GAvlTree {
public:
    using GAvlTree::GAvlTree;
    using GAvlTree::InsertSearch;
    using GAvlTree::searchForInsertion;
};

[[noreturn]] void waitNoLonger() {
    throw std::bad_alloc();
}

TEST(TreeShortcutsPlanTest, AnInsertionReusesItsSearchOnlyWhereNothingRunsInBetween) {
    // The element searched for when it is a plain atom instead of a test atom.
    enum class Plain { no, closed, neverOpened, withExtension, heardReopening };
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool elementOpen;
        bool knownClass;
        bool database;
        bool enabled;
        bool newHandler;
        Plain plain;
        bool reusable;
    };
    const Case cases[] = {
        {"open element", GMode::normal, true, true, false, true, false, Plain::no, true},
        {"the handle would open the element", GMode::normal, false, true, false, true, false,
         Plain::no, false},
        {"a pin opens nothing", GMode::pin, false, true, false, true, false, Plain::no, true},
        {"an uncounted handle opens nothing", GMode::ringOnly, false, true, false, true, false,
         Plain::no, true},
        {"another class may make other nodes", GMode::normal, true, false, false, true, false,
         Plain::no, false},
        {"a database hears of the change", GMode::normal, true, true, true, true, false, Plain::no,
         false},
        {"shortcuts off", GMode::normal, true, true, false, false, false, Plain::no, false},
        {"a new handler may free memory from the tree", GMode::normal, true, true, false, true,
         true, Plain::no, false},
        {"a closed plain atom reopens unheard", GMode::normal, false, true, false, true, false,
         Plain::closed, true},
        {"a first opening runs hooks", GMode::normal, false, true, false, true, false,
         Plain::neverOpened, false},
        {"an extension is walked on reopening", GMode::normal, false, true, false, true, false,
         Plain::withExtension, false},
        {"a process list hears the reopening", GMode::normal, false, true, false, true, false,
         Plain::heardReopening, false},
        {"a closed plain atom in a database's tree", GMode::normal, false, true, true, true, false,
         Plain::closed, false},
    };
    const std::int64_t liveAtStart = TestAtom::liveCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reports;
        const GAtom* treeAtom = nullptr;
        TranscriptDatabase database(reports, treeAtom);
        OrderedAtoms atoms(4);
        std::vector<GAtomPtr> open;
        for (std::size_t i = 0; i < atoms.size(); ++i) open.emplace_back(atoms[i], GMode::normal);
        GAtomPtr held(new SearchingTree(c.mode), GMode::normal);
        auto& tree = static_cast<SearchingTree&>(*held);
        treeAtom = &tree;
        for (const std::size_t i : {0u, 2u}) tree.insert(atoms[i]);
        if (!c.elementOpen) open[3] = GAtomPtr();
        if (c.database) tree.setDatabase(&database);
        detail::treeShortcutsEnabled = c.enabled;
        const std::new_handler previous =
            std::set_new_handler(c.newHandler ? waitNoLonger : nullptr);
        GAtomPtr plainPin(c.plain == Plain::no ? nullptr : new GAtom(), GMode::pin);
        GAtom* sought = c.plain == Plain::no ? atoms[3] : plainPin.get();
        if (c.plain == Plain::withExtension)
            sought->setExtension(std::make_unique<QuietExtension>());
        if (c.plain != Plain::no && c.plain != Plain::neverOpened) {
            // Opened once and closed again, as a pinned element is between two trees.
            const GAtomPtr openOnce(sought, GMode::normal);
        }
        if (c.plain == Plain::heardReopening) ensureProcessNotifyList(GProcessEvent::reopened, 0);
        const SearchingTree::InsertSearch absent =
            tree.searchForInsertion(sought, AvlDuplicates::refuse, c.knownClass);
        destroyProcessNotifyList(GProcessEvent::reopened);
        const SearchingTree::InsertSearch present =
            tree.searchForInsertion(atoms[2], AvlDuplicates::refuse, c.knownClass);
        std::set_new_handler(previous);
        detail::treeShortcutsEnabled = true;
        EXPECT_EQ(absent.reusable, c.reusable);
        EXPECT_EQ(absent.equal, nullptr);
        if (absent.reusable) {
            ASSERT_NE(absent.where.parent, nullptr);
            const GAtom* below = elementOf(*absent.where.parent);
            if (c.plain == Plain::no) {
                EXPECT_EQ(below, atoms[2]);
            }
            EXPECT_EQ(absent.where.dir, std::less<const GAtom*>()(sought, below) ? -1 : +1);
        }
        EXPECT_FALSE(present.reusable);
        ASSERT_NE(present.equal, nullptr);
        EXPECT_EQ(elementOf(*present.equal), atoms[2]);
        held = GAtomPtr();
    }
    EXPECT_EQ(TestAtom::liveCount(), liveAtStart) << "test atoms leaked";
}

}  // namespace
}  // namespace orv::testing
