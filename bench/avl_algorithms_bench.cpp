/*
 * Times insert, find and erase of an intrusive balanced tree beside std::set on identical keys. A
 * Tree owns its nodes in one vector and links them through the algorithm, so node allocation falls
 * outside its timings, while the set allocates a node per key. The benchmarks come in pairs that
 * share key order and shuffle seeds, so a change to one must be made to its partner for the
 * figures to stay comparable. Tree::fill has to run before find or erase.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "orv/containers/avl_algorithms.h"

namespace {

// The algorithm alone on plain nodes, against the standard ordered set on the same keys: what
// the tree costs before any atom machinery is added on top.

struct Node {
    Node* left = nullptr;
    Node* right = nullptr;
    Node* parent = nullptr;
    std::int8_t balance = 0;
    std::int64_t key = 0;
};

using Index = orv::AvlMemberIndex<Node, &Node::left, &Node::right, &Node::parent, &Node::balance>;

using Algo = orv::AvlAlgorithms<Index>;

// Compares rather than subtracts, since a difference of two 64-bit keys could overflow and flip
// the sign. The lambda in Tree::find must keep this same order, with the sought key on the left.
int compareNodes(Node* a, Node* b) {
    return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
}

/// Distinct keys in a fixed shuffled order.
std::vector<std::int64_t> shuffledKeys(std::int64_t count) {
    std::vector<std::int64_t> keys(static_cast<std::size_t>(count));
    std::iota(keys.begin(), keys.end(), std::int64_t{0});
    // Spreads the keys while keeping them distinct: a count of 4 gives 0, 7, 14 and 21 before the
    // shuffle.
    for (auto& key : keys) key *= 7;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
    return keys;
}

struct Tree {
    explicit Tree(const std::vector<std::int64_t>& keys) : nodes(keys.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i) nodes[i].key = keys[i];
    }

    void insert(Node* node) { Algo::insert(root, node, compareNodes, orv::AvlDuplicates::refuse); }

    void fill() {
        // Drops the root alone. The nodes stay in the vector and may still carry links from the
        // last fill, so refilling depends on insert setting them afresh.
        root.reset(nullptr);
        for (Node& node : nodes) insert(&node);
    }

    Node* find(std::int64_t key) const {
        return Algo::search(root.get(),
                            [key](Node* n) { return key < n->key ? -1 : (key > n->key ? 1 : 0); });
    }

    void erase(Node* node) { Algo::remove(root, node); }

    // Must not grow once a node is linked: the tree holds raw pointers into this vector, and a
    // reallocation would leave them dangling.
    std::vector<Node> nodes;
    Algo::Hold root;
};

void BM_AvlInsert(benchmark::State& state) {
    Tree tree(shuffledKeys(state.range(0)));
    for (auto _ : state) {
        tree.fill();
        benchmark::DoNotOptimize(tree.root.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SetInsert(benchmark::State& state) {
    const auto keys = shuffledKeys(state.range(0));
    for (auto _ : state) {
        std::set<std::int64_t> set;
        for (const std::int64_t key : keys) set.insert(key);
        benchmark::DoNotOptimize(set.size());
        // Freeing the nodes is the destroy figure, not the insert figure.
        state.PauseTiming();
        set.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlFind(benchmark::State& state) {
    const auto keys = shuffledKeys(state.range(0));
    Tree tree(keys);
    tree.fill();
    std::vector<std::int64_t> lookups = keys;
    // Another seed than the key shuffle uses. Looking keys up in insertion order would walk the
    // tree's nodes in memory order, because nodes[i] holds keys[i], and flatter the caches.
    std::shuffle(lookups.begin(), lookups.end(), std::mt19937(777));
    for (auto _ : state) {
        for (const std::int64_t key : lookups) benchmark::DoNotOptimize(tree.find(key));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SetFind(benchmark::State& state) {
    const auto keys = shuffledKeys(state.range(0));
    const std::set<std::int64_t> set(keys.begin(), keys.end());
    std::vector<std::int64_t> lookups = keys;
    std::shuffle(lookups.begin(), lookups.end(), std::mt19937(777));
    for (auto _ : state) {
        for (const std::int64_t key : lookups) benchmark::DoNotOptimize(set.find(key));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlErase(benchmark::State& state) {
    const auto keys = shuffledKeys(state.range(0));
    Tree tree(keys);
    std::vector<std::int64_t> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(99));
    for (auto _ : state) {
        state.PauseTiming();
        // The erase loop below takes out each key, so the tree is refilled with the clock stopped
        // before every pass.
        tree.fill();
        state.ResumeTiming();
        // Erasing by key: a search and then the removal, as the standard set does.
        for (const std::int64_t key : order) tree.erase(tree.find(key));
        benchmark::DoNotOptimize(tree.root.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SetErase(benchmark::State& state) {
    const auto keys = shuffledKeys(state.range(0));
    std::vector<std::int64_t> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(99));
    for (auto _ : state) {
        state.PauseTiming();
        // Local to the pass, so its destructor runs on the clock, but by then each key has been
        // erased and no nodes are left to free.
        std::set<std::int64_t> set(keys.begin(), keys.end());
        state.ResumeTiming();
        for (const std::int64_t key : order) set.erase(set.find(key));
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_AvlInsert)->Arg(100000);
BENCHMARK(BM_SetInsert)->Arg(100000);
BENCHMARK(BM_AvlFind)->Arg(100000);
BENCHMARK(BM_SetFind)->Arg(100000);
BENCHMARK(BM_AvlErase)->Arg(100000);
BENCHMARK(BM_SetErase)->Arg(100000);

}  // namespace
