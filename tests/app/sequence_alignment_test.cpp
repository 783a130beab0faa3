#include "orv/tool/sequence_alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace orv::storetool {
namespace {

using Sequence = std::vector<int>;

/// The length of a longest common subsequence, by the table of all prefixes.
std::size_t longestCommon(const Sequence& a, const Sequence& b) {
    std::vector<std::vector<std::size_t>> table(a.size() + 1,
                                                std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                               : std::max(table[i - 1][j], table[i][j - 1]);
    return table[a.size()][b.size()];
}

std::vector<AlignedPair> align(const Sequence& a, const Sequence& b, bool pairChanges) {
    return alignSequences(
        a.size(), b.size(), [&](std::size_t i, std::size_t j) { return a[i] == b[j]; },
        pairChanges);
}

/// Every element of both sequences in order, each once; without `pairChanges` a pair only of
/// equal elements, with it each stretch between kept equal pairs its changed pairs first and
/// then the elements of one side only. Returns how many equal pairs were kept.
std::size_t checkScript(const std::vector<AlignedPair>& script, const Sequence& a,
                        const Sequence& b, bool pairChanges) {
    std::size_t nextA = 0;
    std::size_t nextB = 0;
    std::size_t kept = 0;
    // Within a stretch: 0 changed pairs may come, 1 removals only, 2 additions only.
    int stretch = 0;
    for (const AlignedPair& step : script) {
        const bool inA = step.first != AlignedPair::kNone;
        const bool inB = step.second != AlignedPair::kNone;
        EXPECT_TRUE(inA || inB) << "a step of neither side";
        if (inA) {
            EXPECT_EQ(step.first, nextA++);
        }
        if (inB) {
            EXPECT_EQ(step.second, nextB++);
        }
        if (inA && inB && a[step.first] == b[step.second]) {
            ++kept;
            stretch = 0;
            continue;
        }
        if (inA && inB) {
            EXPECT_TRUE(pairChanges) << "unequal elements paired";
            EXPECT_EQ(stretch, 0) << "a changed pair after one-sided steps";
            continue;
        }
        if (!pairChanges) continue;
        const int side = inA ? 1 : 2;
        EXPECT_TRUE(stretch == 0 || stretch == side) << "a removal and an addition left unpaired";
        stretch = side;
    }
    EXPECT_EQ(nextA, a.size());
    EXPECT_EQ(nextB, b.size());
    return kept;
}

TEST(SequenceAlignmentTest, KeepsALongestCommonSubsequenceOfRandomSequences) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 3000; ++trial) {
        // Few distinct values, so that equal elements stand in many places; now and then long
        // sequences that share a start and an end.
        const int values = 1 + static_cast<int>(random() % 4);
        const std::size_t longest = trial % 10 == 0 ? 120 : 10;
        Sequence a(random() % (longest + 1));
        Sequence b(random() % (longest + 1));
        for (int& x : a) x = static_cast<int>(random() % values);
        for (int& x : b) x = static_cast<int>(random() % values);
        if (trial % 3 == 0) {
            const Sequence shared{9, 8, 7};
            a.insert(a.begin(), shared.begin(), shared.end());
            b.insert(b.begin(), shared.begin(), shared.end());
            a.insert(a.end(), shared.begin(), shared.end());
            b.insert(b.end(), shared.begin(), shared.end());
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::size_t common = longestCommon(a, b);
        for (const bool pairChanges : {false, true}) {
            const std::vector<AlignedPair> script = align(a, b, pairChanges);
            EXPECT_EQ(checkScript(script, a, b, pairChanges), common) << pairChanges;
            // A script without paired changes is as short as it can be.
            if (!pairChanges) {
                EXPECT_EQ(script.size(), a.size() + b.size() - common);
            }
        }
    }
}

// Between a common start and end, a middle of `before` + one shared element + `after`
// different ones on each side: at most kMaxAlignedDifferences differences the shared element
// is kept; past them the middle is given by position, and the shared elements, standing at
// different positions, are not.
TEST(SequenceAlignmentTest, PastTheDifferenceLimitTheMiddleIsGivenByPosition) {
    struct Case {
        std::size_t beforeA, afterA, beforeB, afterB;
        bool searched;
    };
    const std::size_t half = kMaxAlignedDifferences / 4;
    const Case cases[] = {
        {half, half, half, half, true},           // exactly the limit
        {half, half, half + 1, half, false},      // one past it
        {half, half + 1, half + 1, half, false},  // two past it
        {1, 1, 1, 1, true},
    };
    for (const Case& c : cases) {
        const std::size_t differences = c.beforeA + c.afterA + c.beforeB + c.afterB;
        SCOPED_TRACE(std::to_string(differences) + " differences");
        Sequence a{-1, -2};
        Sequence b{-1, -2};
        int next = 1000;
        for (std::size_t i = 0; i < c.beforeA; ++i) a.push_back(next++);
        for (std::size_t i = 0; i < c.beforeB; ++i) b.push_back(next++);
        a.push_back(0);
        b.push_back(0);
        for (std::size_t i = 0; i < c.afterA; ++i) a.push_back(next++);
        for (std::size_t i = 0; i < c.afterB; ++i) b.push_back(next++);
        a.push_back(-3);
        b.push_back(-3);
        EXPECT_EQ(c.searched, differences <= kMaxAlignedDifferences);
        for (const bool pairChanges : {false, true}) {
            const std::vector<AlignedPair> script = align(a, b, pairChanges);
            EXPECT_EQ(checkScript(script, a, b, pairChanges), c.searched ? 4u : 3u);
            if (c.searched) continue;
            // By position: the middle's removals, then its additions, or with `pairChanges`
            // the k-th of each side paired.
            const std::size_t middleA = a.size() - 3;
            const std::size_t middleB = b.size() - 3;
            std::vector<AlignedPair> expected{{0, 0}, {1, 1}};
            if (pairChanges) {
                for (std::size_t k = 0; k < std::max(middleA, middleB); ++k)
                    expected.push_back({k < middleA ? 2 + k : AlignedPair::kNone,
                                        k < middleB ? 2 + k : AlignedPair::kNone});
            } else {
                for (std::size_t k = 0; k < middleA; ++k)
                    expected.push_back({2 + k, AlignedPair::kNone});
                for (std::size_t k = 0; k < middleB; ++k)
                    expected.push_back({AlignedPair::kNone, 2 + k});
            }
            expected.push_back({a.size() - 1, b.size() - 1});
            ASSERT_EQ(script.size(), expected.size());
            for (std::size_t k = 0; k < script.size(); ++k) {
                EXPECT_EQ(script[k].first, expected[k].first) << k;
                EXPECT_EQ(script[k].second, expected[k].second) << k;
            }
        }
    }
}

}  // namespace
}  // namespace orv::storetool
