#include "zel_graph.h"

namespace zel::graph {

template <typename Node>
int32_t directed_graph<Node>::lower_bound(Node n) const noexcept {
    int32_t lo = 0;
    int32_t count = nodes_.size();
    while (count > 0) {
        const int32_t half = count / 2;
        if (nodes_[lo + half].key < n) {
            lo += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return lo;
}

template <typename Node>
int32_t directed_graph<Node>::find_or_insert(Node n) {
    const int32_t i = lower_bound(n);
    if (i == nodes_.size() || n < nodes_[i].key) nodes_.insert(i, entry{n, {}});
    return i;
}

template <typename Node>
int32_t directed_graph<Node>::index_of(Node n) const {
    const int32_t i = lower_bound(n);
    throw_general_exception_if(i == nodes_.size() || n < nodes_[i].key, "this->_tree.find(key)");
    return i;
}

template <typename Node>
void directed_graph<Node>::add_node(Node n) {
    find_or_insert(n);
}

template <typename Node>
void directed_graph<Node>::add_edge(Node a, Node b) {
    // b goes in first so that the index of a stays valid.
    find_or_insert(b);
    nodes_[find_or_insert(a)].successors.insert(b);
}

template <typename Node>
bool directed_graph<Node>::contains(Node n) const noexcept {
    const int32_t i = lower_bound(n);
    return i < nodes_.size() && !(n < nodes_[i].key);
}

template <typename Node>
const array_set<Node>& directed_graph<Node>::successors(Node n) const {
    return nodes_[index_of(n)].successors;
}

template <typename Node>
array<Node, 0> directed_graph<Node>::topological_sort() const {
    const int32_t n = nodes_.size();
    array<int32_t, 0> in_degree;
    in_degree.resize(n);
    for (const entry& e : nodes_) {
        for (const Node& s : e.successors) ++in_degree[index_of(s)];
    }

    // Every position enters the queue at most once, so n slots hold it.
    array<int32_t, 0> queue;
    queue.reserve(n);
    int32_t head = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (in_degree[i] == 0) queue.push_back(i);
    }

    array<Node, 0> result;
    result.reserve(n);
    while (head < queue.size()) {
        const entry& e = nodes_[queue[head++]];
        result.push_back(e.key);
        for (const Node& s : e.successors) {
            const int32_t j = index_of(s);
            if (--in_degree[j] == 0) queue.push_back(j);
        }
    }
    if (result.size() == n) return result;

    array_set<Node> remaining;
    for (int32_t i = 0; i < n; ++i) {
        if (in_degree[i] > 0) remaining.insert(nodes_[i].key);
    }
    array<Node, 0> cycle = find_cycle(remaining);
    if (cycle.empty()) throw_exception(runtime_exception("Cycle not found in graph that clearly has a cycle in it!"));
    throw_exception(cycle_detected_exception("Cycle detected while computing topological sort", std::move(cycle)));
}

// Depth-first search from each candidate in ascending order, successors in ascending order;
// the first node met again on the current path closes the cycle. A node whose search ended
// without finding one reaches no cycle and no node of any later path (every node of that
// path reaches it), so it is not searched again: the result is the same as without that
// shortcut, without exponential time on graphs with many paths behind a cycle.
template <typename Node>
array<Node, 0> directed_graph<Node>::find_cycle(const array_set<Node>& candidates) const {
    struct frame {
        int32_t position;
        int32_t next;  // index of the next successor to search
    };
    const int32_t n = nodes_.size();
    array<unsigned char, 0> on_path;
    array<unsigned char, 0> finished;
    on_path.resize(n);
    finished.resize(n);
    array<frame, 0> path;

    for (const Node& start : candidates) {
        const int32_t s = index_of(start);
        if (finished[s]) continue;
        on_path[s] = 1;
        path.push_back(frame{s, 0});
        while (!path.empty()) {
            frame& top = path.back();
            const array_set<Node>& next = nodes_[top.position].successors;
            if (top.next == next.size()) {
                on_path[top.position] = 0;
                finished[top.position] = 1;
                path.pop_back();
                continue;
            }
            const Node& q = next[top.next++];
            const int32_t qi = index_of(q);
            if (on_path[qi]) {
                // The path from q down the stack back to q, reversed, runs along the edges.
                // The path from q up to the top of the stack, closed by q, runs along the edges.
                int32_t k = path.size() - 1;
                while (path[k].position != qi) --k;
                array<Node, 0> cycle;
                for (; k < path.size(); ++k) cycle.push_back(nodes_[path[k].position].key);
                cycle.push_back(q);
                return cycle;
            }
            if (finished[qi]) continue;
            on_path[qi] = 1;
            path.push_back(frame{qi, 0});
        }
    }
    return {};
}

template class directed_graph<int32_t>;

}  // namespace zel::graph
