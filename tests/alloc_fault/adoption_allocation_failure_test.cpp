// Adopting a graph deeper and wider than the walk's inline stacks, with every allocation made
// to fail in turn: each atom ends with a database exactly when the database was told it
// adopted it, and nothing leaks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/recording_database.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using testing::GraphAtom;
using testing::RecordingDatabase;
using Error = AllocationFailureOutcome::Error;

constexpr std::size_t kChainLength = 30;  // frames beyond the inline ones
constexpr std::size_t kFanOut = 40;       // referents of one atom beyond the inline ones

struct Graph {
    Graph() {
        database.entries.reserve(4 * (kChainLength + kFanOut));
        for (std::size_t i = 0; i < kChainLength + kFanOut; ++i)
            atoms.emplace_back(new GraphAtom, GMode::normal);
        GraphAtom& root = graph(0);
        for (std::size_t i = 0; i + 1 < kChainLength; ++i)
            graph(i).handle.assign(atoms[i + 1].get());
        root.handles.resize(kFanOut);
        for (std::size_t i = 0; i < kFanOut; ++i)
            root.handles[i].assign(atoms[kChainLength + i].get());
    }
    ~Graph() {
        for (GAtomPtr& atom : atoms) {
            graph(atom).handle.assign(nullptr);
            graph(atom).handles.resize(0);
        }
    }

    GraphAtom& graph(std::size_t index) { return graph(atoms[index]); }
    static GraphAtom& graph(GAtomPtr& atom) { return static_cast<GraphAtom&>(*atom); }

    // The database first, so that it outlives the atoms that report to it.
    RecordingDatabase database;
    std::vector<GAtomPtr> atoms;
};

TEST(AdoptionAllocationFailure, EveryAtomIsAdoptedExactlyWhenItWasReported) {
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<Graph>(); },
        [](std::unique_ptr<Graph>& graph) { graph->atoms[0]->setDatabase(&graph->database); },
        [](std::unique_ptr<Graph>& graph, const AllocationFailureOutcome& outcome) {
            testing::AllocationFailurePause pause;
            const std::vector<GAtom*> reported =
                graph->database.atoms(RecordingDatabase::Report::adopted);
            for (GAtomPtr& atom : graph->atoms) {
                const auto times = std::count(reported.begin(), reported.end(), atom.get());
                EXPECT_LE(times, 1);
                EXPECT_EQ(atom->database() != nullptr, times == 1)
                    << "failing allocation " << outcome.failAt;
            }
            if (outcome.error == Error::none) {
                EXPECT_EQ(reported.size(), graph->atoms.size());
            }
        });
    EXPECT_GT(allocations, 1u);
}

// A link puts a target back through assign, which adopts it into the holder's database: when
// the adoption fails, the link still stands for its number, as it did before. The target
// reaches more atoms than the walk keeps inline, so that adopting it allocates.
TEST(AdoptionAllocationFailure, AFailedRebindLeavesTheLinkItsNumber) {
    struct State {
        State() {
            database.entries.reserve(4 * kFanOut);
            for (std::size_t i = 0; i < kFanOut; ++i)
                referents.emplace_back(new GraphAtom, GMode::normal);
            GraphAtom& reaching = static_cast<GraphAtom&>(*target);
            reaching.handles.resize(kFanOut);
            for (std::size_t i = 0; i < kFanOut; ++i) reaching.handles[i] = referents[i].get();
            holder->setDatabase(&database);
            GAtomPtr numbered(new GraphAtom, GMode::normal);
            link().assign(numbered.get());
            link().unbind(7);
        }
        ~State() {
            static_cast<GraphAtom&>(*target).handles.resize(0);
            link().assign(nullptr);
        }
        GAtomLink& link() { return static_cast<GraphAtom&>(*holder).link; }

        // The database first, so that it outlives the atoms that report to it.
        RecordingDatabase database;
        GAtomPtr holder{new GraphAtom, GMode::normal};
        GAtomPtr target{new GraphAtom, GMode::pin};
        std::vector<GAtomPtr> referents;
    };
    const std::size_t allocations = testing::sweepAllocationFailures(
        [] { return std::make_unique<State>(); },
        [](std::unique_ptr<State>& state) { state->link().rebind(state->target.get()); },
        [](std::unique_ptr<State>& state, const AllocationFailureOutcome& outcome) {
            testing::AllocationFailurePause pause;
            GAtom& target = *state->target;
            if (outcome.error == Error::none) {
                EXPECT_EQ(state->link().get(), &target);
                EXPECT_EQ(target.database(), &state->database);
                return;
            }
            EXPECT_TRUE(state->link().isUnbound()) << "failing allocation " << outcome.failAt;
            EXPECT_EQ(state->link().placeholder(), 7u);
            EXPECT_EQ(target.database(), nullptr);
            EXPECT_EQ(target.accessCount(), 1) << "only the pin holds the target";
        });
    EXPECT_GT(allocations, 1u);
}

}  // namespace
}  // namespace orv
