#include "zel_graph.h"

namespace zel::graph {

template <typename Node>
void directed_graph<Node>::add_node(Node n) {
    nodes_.find_or_insert(n);
}

template <typename Node>
void directed_graph<Node>::add_edge(Node a, Node b) {
    // Tree nodes never move, so the successor set of a stays in place while b is added.
    nodes_.find_or_insert(a).insert(b);
    nodes_.find_or_insert(b);
}

template <typename Node>
const array_set<Node>& directed_graph<Node>::successors(Node n) const {
    return nodes_.at(n);
}

template <typename Node>
array<Node, 0> directed_graph<Node>::topological_sort() const {
    // Keys in ascending order and the position of each.
    array<Node, 0> keys;
    rb_tree_map<Node, int32_t> positions;
    keys.reserve(nodes_.size());
    for (const auto& node : nodes_) {
        positions.find_or_insert(node.key) = keys.size();
        keys.push_back(node.key);
    }
    const int32_t n = keys.size();

    array<int32_t, 0> in_degree;
    in_degree.resize(n);
    for (const auto& node : nodes_) {
        for (const Node& s : node.value) ++in_degree[positions.at(s)];
    }

    // First in, first out; every position enters at most once, so n slots hold the queue.
    array<int32_t, 0> queue;
    queue.reserve(n);
    int32_t head = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (in_degree[i] == 0) queue.push_back(i);
    }

    array<Node, 0> result;
    result.reserve(n);
    while (head < queue.size()) {
        const Node& key = keys[queue[head++]];
        result.push_back(key);
        for (const Node& s : nodes_.at(key)) {
            const int32_t j = positions.at(s);
            if (--in_degree[j] == 0) queue.push_back(j);
        }
    }
    if (result.size() == n) return result;

    // Nodes on or behind a cycle.
    array_set<Node> remaining;
    for (int32_t i = 0; i < n; ++i) {
        if (in_degree[i] > 0) remaining.insert(keys[i]);
    }
    array<Node, 0> cycle = find_cycle(remaining, positions);
    if (cycle.empty()) throw_exception(runtime_exception("Cycle not found in graph that clearly has a cycle in it!"));
    throw_exception(cycle_detected_exception("Cycle detected while computing topological sort", std::move(cycle)));
}

// Depth-first search from each candidate in ascending order, successors in ascending order;
// the first node met again on the current path closes the cycle. A node whose search ended
// without finding one reaches no cycle and no node of any later path (every node of that
// path reaches it), so it is not searched again: the result is the same as without that
// shortcut, without exponential time on graphs with many paths behind a cycle.
template <typename Node>
array<Node, 0> directed_graph<Node>::find_cycle(const array_set<Node>& candidates,
                                                const rb_tree_map<Node, int32_t>& positions) const {
    struct frame {
        const Node* key;
        const array_set<Node>* successors;
        int32_t position;
        int32_t next;  // index of the next successor to search
    };
    const int32_t n = positions.size();
    array<unsigned char, 0> on_path;
    array<unsigned char, 0> finished;
    on_path.resize(n);
    finished.resize(n);
    array<frame, 0> path;

    for (const Node& start : candidates) {
        const int32_t s = positions.at(start);
        if (finished[s]) continue;
        on_path[s] = 1;
        path.push_back(frame{&start, &nodes_.at(start), s, 0});
        while (!path.empty()) {
            frame& top = path.back();
            if (top.next == top.successors->size()) {
                on_path[top.position] = 0;
                finished[top.position] = 1;
                path.pop_back();
                continue;
            }
            const Node& q = (*top.successors)[top.next++];
            const int32_t qi = positions.at(q);
            if (on_path[qi]) {
                // The path from q up to the top of the stack, closed by q, runs along the edges.
                int32_t k = path.size() - 1;
                while (path[k].position != qi) --k;
                array<Node, 0> cycle;
                for (; k < path.size(); ++k) cycle.push_back(*path[k].key);
                cycle.push_back(q);
                return cycle;
            }
            if (finished[qi]) continue;
            on_path[qi] = 1;
            path.push_back(frame{&q, &nodes_.at(q), qi, 0});
        }
    }
    return {};
}

template class directed_graph<int32_t>;

}  // namespace zel::graph
