// Every allocation of the label diagnostics is made to fail in turn: looking at a line either
// completes or leaves the line numbers, the first words seen and the findings as they were.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/label_diagnostics.h"
#include "tests/support/allocation_failure.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;

struct State {
    TNLabelDiagnostics lookout;
    std::vector<TNFinding> findings;
};

/// What a state shows: its next line, its findings, and what it would say about two probe
/// lines (which tell which first words it has seen).
std::string snapshotOf(const State& state) {
    testing::AllocationFailurePause pause;
    std::string text = std::to_string(state.lookout.nextLine()) + "|";
    for (const TNFinding& finding : state.findings) text += FormatFinding("f", finding);
    TNLabelDiagnostics probe = state.lookout;
    std::vector<TNFinding> probed;
    probe.check("N X \"1\"", probed);
    probe.check("A X \"1\"", probed);
    for (const TNFinding& finding : probed) text += FormatFinding("probe", finding);
    return text;
}

constexpr std::string_view kLines[] = {"N\tM O \"z\"", "A C \"y\x01"};

State prepared() {
    State state;
    state.lookout.check("A B \"x\"", state.findings);
    return state;
}

TEST(LabelDiagnosticsAllocationFailureTest, ALineIsSeenWholeOrNotAtAll) {
    std::vector<std::string> snapshots;
    {
        State state = prepared();
        snapshots.push_back(snapshotOf(state));
        for (std::string_view line : kLines) {
            state.lookout.check(line, state.findings);
            snapshots.push_back(snapshotOf(state));
        }
    }
    std::size_t failures = 0;
    testing::sweepAllocationFailures(
        prepared,
        [](State& state) {
            for (std::string_view line : kLines) state.lookout.check(line, state.findings);
        },
        [&](State& state, const AllocationFailureOutcome& outcome) {
            const std::string now = snapshotOf(state);
            if (outcome.error == AllocationFailureOutcome::Error::none) {
                EXPECT_EQ(now, snapshots.back());
                return;
            }
            ++failures;
            EXPECT_EQ(outcome.error, AllocationFailureOutcome::Error::badAlloc);
            EXPECT_TRUE(now == snapshots[0] || now == snapshots[1])
                << "failing allocation " << outcome.failAt << " left " << now;
        });
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace orv
