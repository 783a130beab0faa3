#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::storetool {

/// One step of an alignment of two sequences: both positions for a kept element, one of them
/// `kNone` for an element only that side has.
struct AlignedPair {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t first = kNone;
    std::size_t second = kNone;
};

/// Past this many differences between two sequences the middle between their common start and
/// end is paired by position instead: the search costs the square of the differences in
/// memory, and two lists that far apart gain little from a shortest script.
inline constexpr std::size_t kMaxAlignedDifferences = 1024;

/// A shortest edit script of two sequences of `sizeA` and `sizeB` elements, `same(i, j)`
/// telling whether element i of the first equals element j of the second: their common start
/// and end, and between them the greedy diagonal search, which costs the number of
/// differences times the lengths. With `pairChanges`, a run of removed elements followed by a
/// run of added ones is given as changed pairs, position by position, as far as both reach.
/// The steps are handed to `visit` in order; only those between the common start and end are
/// held meanwhile.
template <class Same, class Visit>
void forEachAlignedPair(std::size_t sizeA, std::size_t sizeB, Same same, bool pairChanges,
                        Visit visit) {
    std::size_t head = 0;
    while (head < sizeA && head < sizeB && same(head, head)) ++head;
    std::size_t tail = 0;
    while (tail < sizeA - head && tail < sizeB - head && same(sizeA - 1 - tail, sizeB - 1 - tail))
        ++tail;
    for (std::size_t i = 0; i < head; ++i) visit(AlignedPair{i, i});
    const std::size_t n = sizeA - head - tail;
    const std::size_t m = sizeB - head - tail;
    // The middle, as removals (first only), additions (second only) and kept pairs.
    std::vector<AlignedPair> middle;
    const auto positional = [&] {
        middle.clear();
        for (std::size_t i = 0; i < n; ++i) middle.push_back({head + i, AlignedPair::kNone});
        for (std::size_t j = 0; j < m; ++j) middle.push_back({AlignedPair::kNone, head + j});
    };
    if (n == 0 || m == 0) {
        positional();
    } else {
        // v[k + offset] is the furthest x on diagonal k = x - y after d differences; the
        // diagonals -d..d of every round are kept to trace the script back.
        const std::size_t limit = std::min(n + m, kMaxAlignedDifferences);
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(limit) + 1;
        std::vector<std::vector<std::ptrdiff_t>> rounds;
        std::vector<std::ptrdiff_t> v(2 * static_cast<std::size_t>(offset) + 1, 0);
        const auto sn = static_cast<std::ptrdiff_t>(n);
        const auto sm = static_cast<std::ptrdiff_t>(m);
        std::ptrdiff_t found = -1;
        for (std::ptrdiff_t d = 0; d <= static_cast<std::ptrdiff_t>(limit) && found < 0; ++d) {
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x = 0;
                if (k == -d || (k != d && v[k - 1 + offset] < v[k + 1 + offset]))
                    x = v[k + 1 + offset];
                else
                    x = v[k - 1 + offset] + 1;
                std::ptrdiff_t y = x - k;
                while (
                    x < sn && y < sm &&
                    same(head + static_cast<std::size_t>(x), head + static_cast<std::size_t>(y))) {
                    ++x;
                    ++y;
                }
                v[k + offset] = x;
                if (x >= sn && y >= sm) {
                    found = d;
                    break;
                }
            }
            rounds.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        }
        if (found < 0) {
            positional();
        } else {
            std::vector<AlignedPair> reversed;
            std::ptrdiff_t x = sn;
            std::ptrdiff_t y = sm;
            for (std::ptrdiff_t d = found; d > 0; --d) {
                const std::vector<std::ptrdiff_t>& before = rounds[static_cast<std::size_t>(d - 1)];
                // Diagonal k of round d - 1 is before[k + d - 1].
                const auto at = [&](std::ptrdiff_t k) {
                    return before[static_cast<std::size_t>(k + d - 1)];
                };
                const std::ptrdiff_t k = x - y;
                const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
                const std::ptrdiff_t previousK = down ? k + 1 : k - 1;
                const std::ptrdiff_t previousX = at(previousK);
                const std::ptrdiff_t previousY = previousX - previousK;
                while (x > previousX && y > previousY) {
                    --x;
                    --y;
                    reversed.push_back(
                        {head + static_cast<std::size_t>(x), head + static_cast<std::size_t>(y)});
                }
                if (down)
                    reversed.push_back({AlignedPair::kNone, head + static_cast<std::size_t>(--y)});
                else
                    reversed.push_back({head + static_cast<std::size_t>(--x), AlignedPair::kNone});
            }
            while (x > 0 && y > 0) {
                --x;
                --y;
                reversed.push_back(
                    {head + static_cast<std::size_t>(x), head + static_cast<std::size_t>(y)});
            }
            middle.assign(reversed.rbegin(), reversed.rend());
        }
    }
    if (!pairChanges) {
        for (const AlignedPair& step : middle) visit(step);
    } else {
        // Within each stretch of removals and additions, the k-th removal pairs with the k-th
        // addition.
        for (std::size_t at = 0; at < middle.size();) {
            if (middle[at].first != AlignedPair::kNone && middle[at].second != AlignedPair::kNone) {
                visit(middle[at++]);
                continue;
            }
            std::vector<std::size_t> removed;
            std::vector<std::size_t> added;
            for (; at < middle.size() && (middle[at].first == AlignedPair::kNone ||
                                          middle[at].second == AlignedPair::kNone);
                 ++at) {
                if (middle[at].first != AlignedPair::kNone)
                    removed.push_back(middle[at].first);
                else
                    added.push_back(middle[at].second);
            }
            const std::size_t both = std::min(removed.size(), added.size());
            for (std::size_t i = 0; i < both; ++i) visit(AlignedPair{removed[i], added[i]});
            for (std::size_t i = both; i < removed.size(); ++i)
                visit(AlignedPair{removed[i], AlignedPair::kNone});
            for (std::size_t i = both; i < added.size(); ++i)
                visit(AlignedPair{AlignedPair::kNone, added[i]});
        }
    }
    for (std::size_t i = 0; i < tail; ++i) visit(AlignedPair{sizeA - tail + i, sizeB - tail + i});
}

/// The steps of `forEachAlignedPair` as a list.
template <class Same>
std::vector<AlignedPair> alignSequences(std::size_t sizeA, std::size_t sizeB, Same same,
                                        bool pairChanges) {
    std::vector<AlignedPair> script;
    forEachAlignedPair(sizeA, sizeB, same, pairChanges,
                       [&script](const AlignedPair& step) { script.push_back(step); });
    return script;
}

}  // namespace orv::storetool
