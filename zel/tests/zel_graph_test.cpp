#include "zel_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

using graph = zel::graph::directed_graph<int32_t>;
using edges = std::vector<std::pair<int32_t, int32_t>>;

std::vector<int32_t> to_vector(const zel::array<int32_t>& a) { return {a.begin(), a.end()}; }

graph make(const std::vector<int32_t>& nodes, const edges& es) {
    graph g;
    for (int32_t n : nodes) g.add_node(n);
    for (auto [a, b] : es) g.add_edge(a, b);
    return g;
}

std::vector<int32_t> cycle_of(const graph& g) {
    try {
        g.topological_sort();
    } catch (const graph::cycle_detected_exception& e) {
        EXPECT_EQ(e.message(), "Cycle detected while computing topological sort");
        EXPECT_EQ(e.where().file_name(), "zel_graph.cpp");
        return to_vector(e.cycle());
    }
    ADD_FAILURE() << "no cycle reported";
    return {};
}

TEST(DirectedGraph, SortsInTheFixedVisitingOrder) {
    struct {
        std::vector<int32_t> nodes;
        edges es;
        std::vector<int32_t> order;
    } cases[] = {
        {{}, {}, {}},
        {{5, -3, 2, 0}, {}, {-3, 0, 2, 5}},
        // Registrations A0 B1 C2 D3, A depends on C and D on B.
        {{0, 1, 2, 3}, {{0, 2}, {3, 1}}, {0, 3, 2, 1}},
        // A node follows when the last edge into it was taken, first in first out.
        {{}, {{0, 3}, {1, 3}, {1, 2}, {2, 4}}, {0, 1, 2, 3, 4}},
        {{}, {{4, 0}, {3, 1}, {2, 0}}, {2, 3, 4, 1, 0}},
        // Repeated edges count once.
        {{}, {{1, 0}, {1, 0}, {2, 1}}, {2, 1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_vector(make(c.nodes, c.es).topological_sort()), c.order);
    }
}

TEST(DirectedGraph, AddingAnEdgeAddsBothNodes) {
    graph g;
    g.add_edge(7, 3);
    g.add_edge(7, 3);
    g.add_node(7);
    EXPECT_EQ(g.node_count(), 2);
    EXPECT_TRUE(g.contains(3));
    EXPECT_EQ(g.successors(7).size(), 1);
    EXPECT_TRUE(g.successors(3).empty());
    EXPECT_THROW(g.successors(4), zel::general_exception);
}

TEST(DirectedGraph, ReportsOneCycleAlongTheEdges) {
    struct {
        edges es;
        std::vector<int32_t> cycle;
    } cases[] = {
        {{{4, 4}}, {4, 4}},
        {{{1, 2}, {2, 1}}, {1, 2, 1}},
        // A node behind the cycle is not part of it.
        {{{1, 2}, {2, 1}, {2, 3}}, {1, 2, 1}},
        {{{0, 1}, {1, 2}, {2, 3}, {3, 1}}, {1, 2, 3, 1}},
        // The smallest node on or behind a cycle starts the search.
        {{{9, 8}, {8, 9}, {5, 6}, {6, 7}, {7, 5}}, {5, 6, 7, 5}},
        {{{3, 1}, {1, 2}, {2, 3}, {1, 3}}, {1, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cycle_of(make({}, c.es)), c.cycle);
    }
}

TEST(DirectedGraph, CycleSearchStaysLinearWithManyPathsBehindTheCycle) {
    // 0 -> a chain of 40 diamonds (2^40 paths) explored first, then the cycle 0 <-> 1000.
    graph g;
    g.add_edge(0, 1);
    for (int32_t layer = 0; layer < 40; ++layer) {
        const int32_t a = 1 + 3 * layer;
        g.add_edge(a, a + 1);
        g.add_edge(a, a + 2);
        g.add_edge(a + 1, a + 3);
        g.add_edge(a + 2, a + 3);
    }
    g.add_edge(0, 1000);
    g.add_edge(1000, 0);
    EXPECT_EQ(cycle_of(g), (std::vector<int32_t>{0, 1000, 0}));
}

// The plain recursive search (path set, no shortcut), to check that the search of the graph
// reports the same cycle.
bool reference_search(const graph& g, int32_t p, std::vector<int32_t>& path_set, std::vector<int32_t>& out) {
    if (std::find(path_set.begin(), path_set.end(), p) != path_set.end()) {
        out = {p};
        return true;
    }
    path_set.push_back(p);
    for (int32_t q : g.successors(p)) {
        if (reference_search(g, q, path_set, out)) {
            if (out.size() < 2 || out.front() != out.back()) out.push_back(p);
            return true;
        }
    }
    path_set.pop_back();
    return false;
}

std::vector<int32_t> reference_cycle(const graph& g, const std::vector<int32_t>& remaining) {
    for (int32_t s : remaining) {
        std::vector<int32_t> path_set, out;
        if (reference_search(g, s, path_set, out)) return {out.rbegin(), out.rend()};
    }
    return {};
}

// Nodes left after Kahn's algorithm: those on or behind a cycle.
std::vector<int32_t> remaining_after_kahn(const graph& g, int32_t n) {
    std::vector<int32_t> in_degree(n, 0);
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b : g.successors(a)) ++in_degree[b];
    std::vector<int32_t> queue;
    for (int32_t a = 0; a < n; ++a)
        if (in_degree[a] == 0) queue.push_back(a);
    for (size_t h = 0; h < queue.size(); ++h)
        for (int32_t b : g.successors(queue[h]))
            if (--in_degree[b] == 0) queue.push_back(b);
    std::vector<int32_t> rest;
    for (int32_t a = 0; a < n; ++a)
        if (in_degree[a] > 0) rest.push_back(a);
    return rest;
}

TEST(DirectedGraph, RandomGraphsSortOrReportARealCycle) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 30);
        const bool acyclic = round % 2 == 0;
        edges es;
        const int32_t m = static_cast<int32_t>(rng() % (2 * n));
        for (int32_t k = 0; k < m; ++k) {
            int32_t a = static_cast<int32_t>(rng() % n), b = static_cast<int32_t>(rng() % n);
            if (acyclic && a == b) continue;
            if (acyclic && a > b) std::swap(a, b);
            es.emplace_back(a, b);
        }
        std::vector<int32_t> nodes;
        for (int32_t i = 0; i < n; ++i) nodes.push_back(i);
        const graph g = make(nodes, es);
        std::vector<int32_t> position(n, -1);
        try {
            const auto order = to_vector(g.topological_sort());
            ASSERT_EQ(static_cast<int32_t>(order.size()), n);
            for (int32_t i = 0; i < n; ++i) position[order[i]] = i;
            for (auto [a, b] : es) EXPECT_LT(position[a], position[b]);
        } catch (const graph::cycle_detected_exception& e) {
            ASSERT_FALSE(acyclic);
            const auto cycle = to_vector(e.cycle());
            ASSERT_GE(cycle.size(), 2u);
            EXPECT_EQ(cycle.front(), cycle.back());
            for (size_t i = 0; i + 1 < cycle.size(); ++i) EXPECT_TRUE(g.successors(cycle[i]).contains(cycle[i + 1]));
            EXPECT_EQ(cycle, reference_cycle(g, remaining_after_kahn(g, n)));
        }
    }
}

TEST(ArraySet, KeepsValuesSortedWithoutRepeats) {
    zel::array_set<int32_t> s;
    for (int32_t v : {5, 1, 3, 5, 1, -2}) s.insert(v);
    EXPECT_EQ(std::vector<int32_t>(s.begin(), s.end()), (std::vector<int32_t>{-2, 1, 3, 5}));
    EXPECT_FALSE(s.insert(3));
    EXPECT_TRUE(s.contains(-2));
    EXPECT_FALSE(s.contains(2));
    EXPECT_EQ(s.lower_bound(2), 2);
    EXPECT_EQ(s.lower_bound(9), 4);
    EXPECT_TRUE(s.erase(1));
    EXPECT_FALSE(s.erase(1));
    EXPECT_EQ(std::vector<int32_t>(s.begin(), s.end()), (std::vector<int32_t>{-2, 3, 5}));
}

}  // namespace
