#pragma once
// `zel::graph::directed_graph`: a small directed graph over integer nodes whose topological
// sort either lists every node so that each stands before the nodes its edges point to, or
// names one cycle. The visiting order is fixed (below), because callers derive start orders
// from it.

#include <cstdint>

#include "zel_array.h"
#include "zel_array_set.h"
#include "zel_exception.h"
#include "zel_rb_tree_map.h"

namespace zel::graph {

template <typename Node>
class directed_graph {
public:
    // A cycle found by topological_sort: a closed path [c0, c1, ..., ck = c0] with an edge
    // from each node to the next.
    class cycle_detected_exception : public runtime_exception {
    public:
        cycle_detected_exception(array_const_ref<char> message, array<Node, 0> cycle)
            : runtime_exception(message), cycle_(std::move(cycle)) {}
        const array<Node, 0>& cycle() const noexcept { return cycle_; }

    private:
        array<Node, 0> cycle_;
    };

    directed_graph() = default;

    // Adds the node when it is not one yet.
    void add_node(Node n);
    // Adds the edge from a to b and both nodes; nothing happens when the edge is present.
    void add_edge(Node a, Node b);

    int32_t node_count() const noexcept { return nodes_.size(); }
    bool contains(Node n) const { return nodes_.find(n) != nullptr; }
    // The successors of n in ascending order; throws zel::general_exception when n is no node.
    const array_set<Node>& successors(Node n) const;

    // All nodes, each before the nodes it has edges to (Kahn's algorithm, first in first
    // out, nodes and successors taken in ascending order). Throws cycle_detected_exception
    // "Cycle detected while computing topological sort" with one cycle; the graph is
    // unchanged.
    array<Node, 0> topological_sort() const;

private:
    array<Node, 0> find_cycle(const array_set<Node>& candidates, const rb_tree_map<Node, int32_t>& positions) const;

    rb_tree_map<Node, array_set<Node>> nodes_;  // node -> its successors
};

extern template class directed_graph<int32_t>;

}  // namespace zel::graph
