#include "zel_rb_tree_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using text_tree = zel::rb_tree_map<zel::string, zel::string>;
using int_tree = zel::rb_tree_map<int32_t, int32_t>;

// Checks the red-black rules and the key order; returns the black height.
template <typename Node, typename Less>
int check_subtree(const Node* n, const Node* low, const Node* high, int& count, Less less) {
    if (n == nullptr) return 1;
    ++count;
    if (low != nullptr) {
        EXPECT_TRUE(less(low->key, n->key));
    }
    if (high != nullptr) {
        EXPECT_TRUE(less(n->key, high->key));
    }
    if (!n->black) {
        EXPECT_TRUE(n->left == nullptr || n->left->black) << "red node with a red child";
        EXPECT_TRUE(n->right == nullptr || n->right->black) << "red node with a red child";
    }
    int left = check_subtree(n->left, low, n, count, less);
    int right = check_subtree(n->right, n, high, count, less);
    EXPECT_EQ(left, right) << "black heights differ";
    return left + (n->black ? 1 : 0);
}

template <typename Tree>
void check_tree(const Tree& tree) {
    if (tree.root() != nullptr) {
        EXPECT_EQ(tree.root()->black, 1);
    }
    int count = 0;
    check_subtree(tree.root(), decltype(tree.root())(nullptr), decltype(tree.root())(nullptr), count,
                  [](const auto& a, const auto& b) { return zel::default_compare_functor()(a, b) < 0; });
    EXPECT_EQ(count, tree.size());
}

template <typename Node>
int height(const Node* n) {
    return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right));
}

TEST(RbTreeMap, SubscriptInsertsAnEmptyValueOnce) {
    text_tree tree;
    zel::string& value = tree["key"];
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(tree.size(), 1);
    value = "set";
    EXPECT_EQ(&tree["key"], &value);
    EXPECT_EQ(tree["key"], "set");
    EXPECT_EQ(tree.size(), 1);
}

TEST(RbTreeMap, InsertOfAnExistingKeyLeavesTheEntryWithTheCaller) {
    text_tree tree;
    zel::string* value = nullptr;
    EXPECT_TRUE(tree.insert({zel::string("k"), zel::string("first")}, &value));
    EXPECT_EQ(*value, "first");

    text_tree::entry again{zel::string("k"), zel::string("second")};
    zel::string* existing = nullptr;
    EXPECT_FALSE(tree.insert(std::move(again), &existing));
    EXPECT_EQ(existing, value);
    EXPECT_EQ(*existing, "first");
    EXPECT_EQ(again.key, "k");
    EXPECT_EQ(again.value, "second");
    EXPECT_EQ(tree.size(), 1);
}

TEST(RbTreeMap, TextKeysInByteOrder) {
    text_tree tree;
    for (const char* key : {"abc", "b", "ab", "", "a"}) tree[zel::string(key)] = zel::string(key);
    std::vector<std::string> keys;
    for (const auto& node : tree) keys.emplace_back(node.key.view());
    EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "ab", "abc", "b"}));
    check_tree(tree);
}

TEST(RbTreeMap, FindAndAt) {
    text_tree tree;
    tree["a"] = "1";
    EXPECT_EQ(*tree.find("a"), "1");
    EXPECT_EQ(tree.find(zel::string("b")), nullptr);
    EXPECT_EQ(tree.at("a"), "1");
    try {
        tree.at("b");
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), zel::array_const_ref<char>("this->_tree.find(key)"));
    }
    EXPECT_EQ(tree.size(), 1);
}

TEST(RbTreeMap, StaysBalancedForEveryInsertionOrder) {
    const int n = 5000;
    std::vector<int32_t> ascending(n), descending(n), shuffled(n), zigzag(n);
    for (int i = 0; i < n; ++i) {
        ascending[i] = i;
        descending[i] = n - i;
        zigzag[i] = i % 2 == 0 ? i : n * 2 - i;
    }
    shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));
    for (const auto* order : {&ascending, &descending, &shuffled, &zigzag}) {
        int_tree tree;
        std::map<int32_t, int32_t> reference;
        for (int32_t key : *order) {
            tree[key] = key * 3;
            reference[key] = key * 3;
        }
        check_tree(tree);
        EXPECT_LE(height(tree.root()), 2 * std::log2(tree.size() + 1));
        std::vector<std::pair<int32_t, int32_t>> walked;
        for (const auto& node : tree) walked.emplace_back(node.key, node.value);
        const std::vector<std::pair<int32_t, int32_t>> expected(reference.begin(), reference.end());
        EXPECT_EQ(walked, expected);
    }
}

TEST(RbTreeMap, CopyHasTheSameShapeColoursAndEntries) {
    text_tree tree;
    for (int i = 0; i < 300; ++i) tree[zel::string(std::to_string(i * 7919 % 1000).c_str())] = "v";
    text_tree copy = tree;
    EXPECT_EQ(copy.size(), tree.size());
    check_tree(copy);
    // Walk both in pre-order and compare node by node.
    std::vector<const text_tree::node*> a{tree.root()}, b{copy.root()};
    while (!a.empty()) {
        const auto* x = a.back();
        const auto* y = b.back();
        a.pop_back();
        b.pop_back();
        ASSERT_EQ(x == nullptr, y == nullptr);
        if (x == nullptr) continue;
        EXPECT_NE(x, y);
        EXPECT_EQ(x->key, y->key);
        EXPECT_EQ(x->value, y->value);
        EXPECT_EQ(x->black, y->black);
        a.push_back(x->left);
        a.push_back(x->right);
        b.push_back(y->left);
        b.push_back(y->right);
    }
    copy["new"] = "x";
    EXPECT_EQ(tree.find("new"), nullptr);

    text_tree empty;
    text_tree empty_copy = empty;
    EXPECT_EQ(empty_copy.size(), 0);
    EXPECT_EQ(empty_copy.begin(), empty_copy.end());
}

TEST(RbTreeMap, DestroyNodesEmptiesTheTreeAndItStaysUsable) {
    int_tree tree;
    for (int i = 0; i < 100; ++i) tree[i] = i;
    tree.destroy_nodes();
    EXPECT_EQ(tree.size(), 0);
    EXPECT_EQ(tree.root(), nullptr);
    tree[1] = 2;
    EXPECT_EQ(tree.size(), 1);
}

TEST(RbTreeMap, MoveLeavesTheSourceEmpty) {
    int_tree tree;
    tree[1] = 1;
    int_tree moved = std::move(tree);
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(tree.size(), 0);
    tree = moved;
    EXPECT_EQ(tree.size(), 1);
    check_tree(tree);
}

TEST(RbTreeMap, PathStackHoldsSixtyTwoEntries) {
    zel::rb_tree_detail::path_stack<int_tree::node> path;
    for (int i = 0; i < 62; ++i) path.push(nullptr);
    try {
        path.push(nullptr);
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), zel::array_const_ref<char>("Requested capacity too large"));
    }
    EXPECT_EQ(path.size(), 62);
}

}  // namespace
