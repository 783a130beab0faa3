#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/core/archive.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/quiet_teardown.h"
#include "orv/core/notify_list.h"
#include "orv/database/change_tracker.h"
#include "orv/database/database.h"

// A commit steps over atoms whose hook would do nothing; every commit a workload makes runs
// once so and once forced through every hook and pin, and the two transcripts (hooks, deaths,
// and the counts, flags and list order left behind) must be the same.

namespace orv::testing {
namespace {

std::vector<std::string>* transcript = nullptr;

void note(const std::string& line) {
    if (transcript != nullptr) transcript->push_back(line);
}

/// An atom that keeps the commit hook of the atom base and has a descriptor of its own, so the
/// walk may step over it; its death is heard.
class QuietAtom : public GAtom {
public:
    static GClassDescriptor<QuietAtom> classDescriptor;

    explicit QuietAtom(int id = 0) : id(id) { keep.setHolder(this); }
    ~QuietAtom() override { note("die " + std::to_string(id)); }
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitHandle(keep);
    }

    int id;
    /// Another atom this one keeps alive, so that one death may take others along.
    GAtomPtr keep{nullptr, GMode::pin};
};

constinit GClassDescriptor<QuietAtom> QuietAtom::classDescriptor{"TEST", "QuietAtom", "QA",
                                                                 &GAtom::classDescriptor, 1};

/// What a heard hook does to the workload.
struct World {
    GDatabase* database = nullptr;
    std::vector<GAtomPtr>* holders = nullptr;
    std::vector<QuietAtom*> atoms;
    bool mayThrow = false;
    int nestedCommits = 0;
};

World* world = nullptr;

/// Hears its commit and acts on the others: lets go of a holder, reports a change, commits
/// again or throws.
class HookAtom : public QuietAtom {
public:
    using QuietAtom::QuietAtom;
    void onCommitted(void* argument, bool deferToDatabase) override {
        note("hook " + std::to_string(id));
        GAtom::onCommitted(argument, deferToDatabase);
        act();
    }

private:
    void act() {
        if (world == nullptr) return;
        std::mt19937 random(static_cast<std::uint32_t>(id) * 7919u + calls++);
        std::vector<GAtomPtr>& holders = *world->holders;
        switch (random() % 5) {
            case 0:
                return;
            case 1: {
                // Half the time one of its own holders, so that it dies when the walk lets go.
                std::size_t index = random() % holders.size();
                for (std::size_t i = 0; i < holders.size() && random() % 2 == 0; ++i) {
                    if (holders[i].get() == this) index = i;
                }
                GAtomPtr& holder = holders[index];
                note("let go of holder " + std::to_string(&holder - holders.data()));
                holder.assign(nullptr);
                return;
            }
            case 2: {
                const GAtomPtr& holder = holders[random() % holders.size()];
                if (!holder) return;
                note("report " + std::to_string(static_cast<QuietAtom&>(*holder).id));
                holder->beforeChange();
                return;
            }
            case 3: {
                // None while the database goes: its tracker is being destroyed.
                GChangeTracker* tracker = world->database->tracker();
                if (tracker == nullptr || world->nestedCommits++ >= 2) return;
                note("commit again");
                tracker->commit();
                return;
            }
            default:
                if (!world->mayThrow) return;
                note("throw");
                throw std::runtime_error("hook failed");
        }
    }

    std::uint32_t calls = 0;
};

/// Keeps the atom base's hook, but not its descriptor: the walk must not trust the
/// descriptor it inherited.
class ForgetfulAtom final : public HookAtom {
public:
    using HookAtom::HookAtom;
};

void runWorkload(std::uint32_t seed, bool forceFull, std::vector<std::string>& out) {
    detail::forceFullTeardown(forceFull);
    transcript = &out;
    std::mt19937 random(seed);
    // A database, so that an atom that dies leaves its tracker's list.
    auto database = std::make_unique<GDatabase>();
    GChangeTracker* tracker = database->tracker();
    std::vector<GAtomPtr> holders;
    holders.reserve(48);
    World state;
    state.database = database.get();
    state.holders = &holders;
    state.mayThrow = random() % 4 == 0;
    world = &state;

    const std::uint32_t count = 1 + random() % 16;
    for (std::uint32_t i = 0; i < count; ++i) {
        const int id = static_cast<int>(i);
        QuietAtom* atom = nullptr;
        switch (random() % 6) {
            case 0:
            case 1:
            case 2:
                atom = new QuietAtom(id);
                break;
            case 3:
                atom = new HookAtom(id);
                break;
            case 4:
                atom = new ForgetfulAtom(id);
                break;
            default:
                atom = new QuietAtom(id);
                GNotifyList::ensure(atom->committedList(), 0).add([id](std::int32_t, void*) {
                    note("list of " + std::to_string(id));
                });
        }
        state.atoms.push_back(atom);
        // Joining the database lists it; some only join the list later.
        if (random() % 4 != 0) atom->setDatabase(database->atomDatabase());
    }
    // An atom often keeps the one listed after it, so that a death while the walk holds
    // the next atom takes that one's last holder; only later atoms are kept, so that no
    // cycle keeps any alive for ever.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        if (random() % 3 == 0) continue;
        const std::uint32_t kept = random() % 2 == 0 ? i + 1 : i + 1 + random() % (count - i - 1);
        state.atoms[i]->keep.assign(state.atoms[kept]);
    }
    // Held up to twice, normally or by a pin, so that some die when a hook lets go of a
    // holder, and some only when the walk lets go of its own pin; a kept atom may have no
    // holder of its own.
    for (QuietAtom* atom : state.atoms) {
        const std::uint32_t holds = (atom->accessCount() > 0 ? 0 : 1) + random() % 2;
        for (std::uint32_t h = 0; h < holds; ++h)
            holders.emplace_back(atom, random() % 3 == 0 ? GMode::pin : GMode::normal);
    }
    const std::uint32_t reports = random() % (2 * count + 1);
    for (std::uint32_t i = 0; i < reports; ++i) {
        GAtom& atom = *state.atoms[random() % count];
        if (random() % 2 == 0)
            atom.beforeChange();
        else
            atom.setDatabase(database->atomDatabase());
    }

    note("commit");
    // The database's destruction commits through the tracker's destructor, which lets no
    // hook's exception out.
    if (random() % 3 == 0) {
        database.reset();
        tracker = nullptr;
    } else {
        try {
            tracker->commit();
        } catch (const std::runtime_error&) {
            note("caught");
        }
    }
    note("left behind");
    if (tracker) {
        for (GAtom* atom = tracker->firstChanged(); atom != nullptr;
             atom = tracker->nextChanged(*atom)) {
            // The database's root molecule is listed too.
            const auto* quiet = dynamic_cast<const QuietAtom*>(atom);
            note("listed " + (quiet == nullptr ? std::string("root") : std::to_string(quiet->id)));
        }
    }
    for (const GAtomPtr& holder : holders) {
        if (!holder) continue;
        note(std::to_string(static_cast<QuietAtom&>(*holder).id) + " counts " +
             std::to_string(holder->accessCount()) + "/" + std::to_string(holder->readOnlyCount()) +
             " flags " + std::to_string(holder->flags()));
    }
    state.mayThrow = false;
    database.reset();
    world = nullptr;
    holders.clear();
    transcript = nullptr;
    detail::forceFullTeardown(false);
}

TEST(CommitWalkTest, StepsOverQuietAtomsAsTheFullWalkWould) {
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        std::vector<std::string> direct;
        std::vector<std::string> full;
        runWorkload(seed, false, direct);
        runWorkload(seed, true, full);
        ASSERT_EQ(direct, full) << "seed " << seed;
    }
}

TEST(CommitWalkTest, AnAtomOfAClassThatKeptTheBaseHookIsStepped) {
    QuietAtom quiet;
    HookAtom hooked;
    ForgetfulAtom forgetful;
    const GAtom plain;
    EXPECT_TRUE(plain.classInfo()->commitHookIsBase(plain));
    EXPECT_TRUE(quiet.classInfo()->commitHookIsBase(quiet));
    EXPECT_FALSE(hooked.classInfo()->commitHookIsBase(hooked));
    EXPECT_FALSE(forgetful.classInfo()->commitHookIsBase(forgetful));
}

}  // namespace
}  // namespace orv::testing
