#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/containers/keyed/hash_member.h"
#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/list/list_iterator.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/core/process_notifications.h"
#include "orv/database/database.h"
#include "orv/journal/group_copy.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/build_scale.h"
#include "tests/support/recording_database.h"

namespace orv {
namespace {

using testing::AtomTest;
using testing::RecordingDatabase;
using testing::TestAtom;

// The stack below stays the same size in the sanitizer build, so a recursion would still show
// at its tenth of the length.
constexpr auto kDepth = static_cast<std::uint32_t>(testing::scaledToBuild(1'000'000));

// The default stack of a main thread, made explicit so both builds face the same limit.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;

/// Runs `body` on a thread whose stack is `kStackBytes`.
void runOnDefaultStack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStackBytes), 0);
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    const int created =
        pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

std::int64_t liveLinks = 0;

/// One link of a chain: an atom that holds the next through a counted handle, and counts itself.
class ChainLink : public GAtom {
public:
    static GClassDescriptor<ChainLink> classDescriptor;

    ChainLink() noexcept { ++liveLinks; }
    ChainLink(const ChainLink& other) : GAtom(other) { ++liveLinks; }
    ~ChainLink() override { --liveLinks; }

    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitHandle(next);
    }
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new ChainLink(*this); }

    GAtomPtr next{nullptr, GMode::normal};
};

constinit GClassDescriptor<ChainLink> ChainLink::classDescriptor{"TEST", "DeepChainLink", "Link",
                                                                 &GAtom::classDescriptor, 1};
const GClassRegistration chainLinkRegistration(ChainLink::classDescriptor);

/// A chain of `length` links; the returned handle holds the head, each link the next.
GAtomPtr makeChain(std::uint32_t length) {
    GAtomPtr head;
    for (std::uint32_t i = 0; i < length; ++i) {
        GAtomPtr link(new ChainLink());
        static_cast<ChainLink&>(*link).next.assign(head);
        head.assign(link);
    }
    return head;
}

ChainLink* lastOf(ChainLink* link) {
    while (auto* next = static_cast<ChainLink*>(link->next.get())) link = next;
    return link;
}

class DeepStructureTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = liveLinks; }
    void TearDown() override {
        EXPECT_EQ(liveLinks, liveAtStart_) << "chain links leaked or died twice";
    }

private:
    std::int64_t liveAtStart_ = 0;
};

TEST_F(DeepStructureTest, DroppingTheHeadOfALongChainDestroysItOnTheDefaultStack) {
    runOnDefaultStack([] {
        GAtomPtr head = makeChain(kDepth);
        EXPECT_EQ(liveLinks, kDepth);
        head.assign(nullptr);
        EXPECT_EQ(liveLinks, 0);
    });
}

TEST_F(DeepStructureTest, ALongChainAnswersOwnershipOnTheDefaultStack) {
    runOnDefaultStack([] {
        GAtomPtr head = makeChain(kDepth);
        GAtomPtr stranger(new ChainLink());
        ChainLink* last = lastOf(static_cast<ChainLink*>(head.get()));
        EXPECT_TRUE(last->isOwnedBy(head.get()));
        EXPECT_FALSE(last->isOwnedBy(stranger.get()));
        EXPECT_FALSE(head->isOwnedBy(last));
        EXPECT_FALSE(head->hasFlag(GAtomFlag::ownershipWalk));
        EXPECT_FALSE(last->hasFlag(GAtomFlag::ownershipWalk));
    });
}

// A handle array whose entries form a forward chain lets go of them first to last, so each
// link dies while the next is still held by the array.
TEST_F(DeepStructureTest, AHandleArrayOfAForwardChainReleasesItOnTheDefaultStack) {
    runOnDefaultStack([] {
        {
            GHandleArray links(kDepth, GMode::normal);
            GAtomPtr head = makeChain(kDepth);
            auto* link = static_cast<ChainLink*>(head.get());
            for (std::uint32_t i = 0; i < kDepth; ++i) {
                links[i].assign(link);
                link = static_cast<ChainLink*>(link->next.get());
            }
        }
        EXPECT_EQ(liveLinks, 0);
    });
}

// The whole life of a chain, a list, a set and a table in a database: adopted, closed,
// reopened, written, read back, copied and destroyed, each walk on the default stack.
TEST_F(DeepStructureTest, LongStructuresInADatabaseLiveTheirWholeLifeOnTheDefaultStack) {
    runOnDefaultStack([] {
        {
            GDatabase database;
            GAtomPtr chain = makeChain(kDepth);
            GAtomPtr list(new GPtrList());
            GAtomPtr set(new GPtrSet());
            GAtomPtr table(new GHashTable());
            for (std::uint32_t i = 0; i < kDepth; ++i) {
                GAtomPtr element(new ChainLink());
                GListIterator at;
                ASSERT_TRUE(static_cast<GPtrList&>(*list).insertAt(at, element.get(),
                                                                   GInsertPosition::atEnd));
                ASSERT_TRUE(static_cast<GPtrSet&>(*set).insertElement(element.get()).inserted);
                ASSERT_TRUE(static_cast<GHashTable&>(*table)
                                .insertElement(static_cast<std::int32_t>(i + 1), element.get())
                                .inserted);
            }
            ChainLink* last = lastOf(static_cast<ChainLink*>(chain.get()));

            for (GAtomPtr* root : {&chain, &list, &set, &table}) database.add(root->get());
            EXPECT_EQ(last->database(), &database);
            EXPECT_EQ(static_cast<GPtrList&>(*list).tail()->element()->database(), &database);
            EXPECT_EQ(static_cast<GPtrSet&>(*set).last()->element()->database(), &database);
            EXPECT_EQ(table->database(), &database);
            GAtom* element = static_cast<GPtrList&>(*list).head()->element().get();
            for (GAtomPtr* root : {&chain, &list, &set, &table}) root->assign(nullptr);

            database.members().toReadOnly();
            EXPECT_TRUE(isClosed(*last));
            EXPECT_TRUE(isClosed(*element));
            database.members().toNormal();
            EXPECT_FALSE(isClosed(*last));
            EXPECT_FALSE(isClosed(*element));

            GMemorySink sink;
            GStoreStream stream(sink);
            EXPECT_EQ(stream.write(database), 0);
            EXPECT_GT(sink.bytes().size(), std::size_t{kDepth});

            {
                // Read back into a database of its own, which then dies with everything in it.
                GDatabase loaded;
                GStoreReader reader(sink.bytes());
                reader.read(loaded);
                EXPECT_EQ(loaded.members().count(), 4u);
                EXPECT_EQ(liveLinks, 4 * std::int64_t{kDepth});
            }
            EXPECT_EQ(liveLinks, 2 * std::int64_t{kDepth});

            {
                GSetMember copies{GMode::normal};
                copySetInto(database.members(), copies);
                EXPECT_EQ(copies.count(), 4u);
                EXPECT_EQ(liveLinks, 4 * std::int64_t{kDepth});
            }
            EXPECT_EQ(liveLinks, 2 * std::int64_t{kDepth});
        }
        EXPECT_EQ(liveLinks, 0);
    });
}

/// A test atom that writes its hooks into a shared log as they begin.
class LoggedAtom : public TestAtom {
public:
    void onClose() override {
        if (log != nullptr) log->push_back("onClose " + name);
        TestAtom::onClose();
        if (log != nullptr && logEndOfClose) log->push_back("end onClose " + name);
    }
    void onReopen() override {
        if (log != nullptr) log->push_back("onReopen " + name);
        TestAtom::onReopen();
    }

    std::vector<std::string>* log = nullptr;
    bool logEndOfClose = false;
};

/// R holds A through its handle and B through its link; A and B both hold C, C holds D. The
/// hooks and reports of every walk over it come in the order the recursive definition gives.
class WalkOrderTest : public AtomTest {
protected:
    void SetUp() override {
        AtomTest::SetUp();
        for (const char* name : {"R", "A", "B", "C", "D"}) {
            auto* atom = new LoggedAtom();
            atom->name = name;
            atom->log = &log_;
            atom->deathLog = &log_;
            handles_.emplace_back(atom);
            atoms_.push_back(atom);
        }
        at("R").handle.assign(&at("A"));
        at("R").link.assign(&at("B"));
        at("A").handle.assign(&at("C"));
        at("B").handle.assign(&at("C"));
        at("C").handle.assign(&at("D"));
        for (GProcessEvent event : {GProcessEvent::closed, GProcessEvent::reopened}) {
            const char* word = event == GProcessEvent::closed ? "closed " : "reopened ";
            ensureProcessNotifyList(event, 0).add([this, word](std::int32_t, void* argument) {
                auto* atom = static_cast<GAtom*>(argument);
                for (LoggedAtom* known : atoms_) {
                    if (known == atom) log_.push_back(word + known->name);
                }
            });
        }
    }
    void TearDown() override {
        handles_.clear();
        destroyProcessNotifyList(GProcessEvent::closed);
        destroyProcessNotifyList(GProcessEvent::reopened);
        AtomTest::TearDown();
    }

    LoggedAtom& at(const std::string& name) {
        for (LoggedAtom* atom : atoms_) {
            if (atom->name == name) return *atom;
        }
        throw std::invalid_argument(name);
    }
    /// Keeps only R's handle; the others go, so R alone holds the graph.
    void holdOnlyTheRoot() {
        handles_.resize(1);
        log_.clear();
    }

    std::vector<std::string> log_;
    std::vector<GAtomPtr> handles_;
    std::vector<LoggedAtom*> atoms_;
};

TEST_F(WalkOrderTest, AdoptionReportsEachAtomAfterWhatItReaches) {
    RecordingDatabase database;
    at("R").setDatabase(&database);
    std::vector<GAtom*> expected = {&at("D"), &at("C"), &at("B"), &at("A"), &at("R")};
    EXPECT_EQ(database.atoms(RecordingDatabase::Report::adopted), expected);
    handles_.clear();
}

TEST_F(WalkOrderTest, ClosingAndDestroyingTheRootRunTheHooksDepthFirst) {
    holdOnlyTheRoot();
    handles_.clear();
    const std::vector<std::string> expected = {"closed R", "onClose R", "closed B", "onClose B",
                                               "closed A", "onClose A", "closed C", "onClose C",
                                               "closed D", "onClose D", "R",        "A",
                                               "B",        "C",         "D"};
    EXPECT_EQ(log_, expected);
}

// The closes a hook starts end before the hook goes on, as they would in a plain recursion.
TEST_F(WalkOrderTest, AHookSeesTheClosesItStartedEndBeforeItGoesOn) {
    holdOnlyTheRoot();
    at("R").logEndOfClose = true;
    at("C").logEndOfClose = true;
    handles_.clear();
    const std::vector<std::string> expected = {"closed R",
                                               "onClose R",
                                               "closed B",
                                               "onClose B",
                                               "closed A",
                                               "onClose A",
                                               "closed C",
                                               "onClose C",
                                               "closed D",
                                               "onClose D",
                                               "end onClose C",
                                               "end onClose R",
                                               "R",
                                               "A",
                                               "B",
                                               "C",
                                               "D"};
    EXPECT_EQ(log_, expected);
}

TEST_F(WalkOrderTest, ReopeningTheRootReopensDepthFirstAndReportsEachAfterWhatItReaches) {
    holdOnlyTheRoot();
    GAtomPtr keep(&at("R"), GMode::pin);
    handles_.clear();
    log_.clear();
    GAtomPtr open(&at("R"), GMode::normal);
    const std::vector<std::string> expected = {
        "onReopen R", "onReopen B", "onReopen C", "onReopen D", "reopened D",
        "reopened C", "reopened B", "onReopen A", "reopened A", "reopened R"};
    EXPECT_EQ(log_, expected);
    EXPECT_FALSE(isClosed(at("D")));
}

// An entry of a handle array dies before the next one is let go.
TEST_F(WalkOrderTest, AHandleArrayLetsGoOfItsEntriesFirstToLast) {
    holdOnlyTheRoot();
    {
        GHandleArray array(2, GMode::normal);
        array[0].assign(&at("A"));
        array[1].assign(&at("B"));
        at("R").handle.assign(nullptr);
        at("R").link.assign(nullptr);
        log_.clear();
    }
    const std::vector<std::string> expected = {"closed A",  "onClose A", "A",         "closed B",
                                               "onClose B", "closed C",  "onClose C", "closed D",
                                               "onClose D", "B",         "C",         "D"};
    EXPECT_EQ(log_, expected);
}

struct OwnershipCase {
    const char* atom;
    const char* owner;
    bool owned;
};

TEST_F(WalkOrderTest, OwnershipFollowsCountedHoldersUpTheGraph) {
    const OwnershipCase cases[] = {
        {"D", "R", true},  {"D", "A", true},  {"D", "B", true},  {"C", "R", true},
        {"R", "D", false}, {"A", "B", false}, {"B", "A", false}, {"R", "R", false},
    };
    for (const OwnershipCase& c : cases) {
        EXPECT_EQ(at(c.atom).isOwnedBy(&at(c.owner)), c.owned) << c.atom << " by " << c.owner;
    }
    // A cycle: D holds R, so R is owned by everything on the way round, itself included.
    at("D").handle.assign(&at("R"));
    EXPECT_TRUE(at("R").isOwnedBy(&at("R")));
    EXPECT_TRUE(at("R").isOwnedBy(&at("C")));
    EXPECT_FALSE(at("R").isOwnedBy(nullptr));
    for (LoggedAtom* atom : atoms_) EXPECT_FALSE(atom->hasFlag(GAtomFlag::ownershipWalk));
    at("D").handle.assign(nullptr);
}

}  // namespace
}  // namespace orv
