// An ordered map on a red-black tree whose nodes carry no parent link: every walk keeps its path in a
// fixed stack of 62 entries (a null sentinel and at most 61 nodes, enough for any red-black tree of fewer
// than 2^30 entries). A walk that would need more raises "Requested capacity too large".
// A map belongs to one thread at a time; it has no locking.
#pragma once

#include <cstdint>
#include <iterator>
#include <utility>

#include "zel_array.h"
#include "zel_compare.h"
#include "zel_exception.h"

namespace zel {

namespace rb_tree_detail {

// A fixed-capacity stack of node pointers; the first entry pushed by the walks is the null sentinel.
template <typename Node>
class path_stack {
public:
    static constexpr std::int32_t capacity = 62;

    void push(Node* node) {
        if (size_ == capacity) throw_capacity_too_large(location::current());
        items_[size_++] = node;
    }
    void pop() noexcept { --size_; }
    Node* top() const noexcept { return items_[size_ - 1]; }
    Node* below_top() const noexcept { return items_[size_ - 2]; }
    std::int32_t size() const noexcept { return size_; }

private:
    Node* items_[capacity];
    std::int32_t size_ = 0;
};

}  // namespace rb_tree_detail

template <typename K, typename V, typename Compare = default_compare_functor>
class rb_tree_map {
public:
    struct entry {
        K key;
        V value;
    };

    struct node {
        node* left;
        node* right;
        std::int32_t black;  // 1 black, 0 red
        K key;
        V value;
    };

    // In-order (ascending) iteration; an iterator carries its own path stack.
    template <bool Const>
    class basic_iterator {
        using node_ptr = node*;

    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = node;
        using reference = std::conditional_t<Const, const node&, node&>;
        using pointer = std::conditional_t<Const, const node*, node*>;

        basic_iterator() { stack_.push(nullptr); }

        reference operator*() const noexcept { return *stack_.top(); }
        pointer operator->() const noexcept { return stack_.top(); }
        basic_iterator& operator++() {
            node* current = stack_.top();
            stack_.pop();
            descend(current->right);
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) noexcept {
            return a.stack_.top() == b.stack_.top();
        }

    private:
        friend class rb_tree_map;
        explicit basic_iterator(node* root) {
            stack_.push(nullptr);
            descend(root);
        }
        void descend(node* n) {
            for (; n != nullptr; n = n->left) stack_.push(n);
        }

        rb_tree_detail::path_stack<node> stack_;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    rb_tree_map() noexcept = default;

    // An identical tree (same shape and colours) holding copies of the keys and values.
    rb_tree_map(const rb_tree_map& other) { copy_construct(other); }
    rb_tree_map(rb_tree_map&& other) noexcept
        : root_(std::exchange(other.root_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    rb_tree_map& operator=(const rb_tree_map& other) {
        if (this != &other) {
            rb_tree_map copy(other);
            swap(copy);
        }
        return *this;
    }
    rb_tree_map& operator=(rb_tree_map&& other) noexcept {
        if (this != &other) {
            rb_tree_map taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ~rb_tree_map() { destroy_nodes(); }

    void swap(rb_tree_map& other) noexcept {
        std::swap(root_, other.root_);
        std::swap(count_, other.count_);
    }

    std::int32_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    const node* root() const noexcept { return root_; }

    iterator begin() { return iterator(root_); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(root_); }
    const_iterator end() const { return const_iterator(); }

    // The value of key, or null.
    template <typename Key>
    V* find(const Key& key) {
        for (node* n = root_; n != nullptr;) {
            const int c = Compare()(key, n->key);
            if (c == 0) return &n->value;
            n = c < 0 ? n->left : n->right;
        }
        return nullptr;
    }
    template <typename Key>
    const V* find(const Key& key) const {
        return const_cast<rb_tree_map*>(this)->find(key);
    }

    // The value of key; an absent key raises zel::general_exception "this->_tree.find(key)".
    template <typename Key>
    V& at(const Key& key) {
        V* value = find(key);
        if (value == nullptr) throw_general_exception("this->_tree.find(key)");
        return *value;
    }
    template <typename Key>
    const V& at(const Key& key) const {
        return const_cast<rb_tree_map*>(this)->at(key);
    }

    // The value of key, inserting {copy of key, empty value} when absent.
    V& find_or_insert(const K& key) {
        if (V* value = find(key)) return *value;
        V* inserted = nullptr;
        insert(entry{K(key), V()}, &inserted);
        return *inserted;
    }
    V& operator[](const K& key) { return find_or_insert(key); }

    // Adds the entry (moved in) and returns true; when the key exists returns false, leaves the entry with
    // the caller and stores the existing value in *value_out. On success *value_out is the new value.
    bool insert(entry&& item, V** value_out = nullptr) {
        rb_tree_detail::path_stack<node> path;
        path.push(nullptr);
        int last = 0;
        for (node* n = root_; n != nullptr;) {
            path.push(n);
            last = Compare()(item.key, n->key);
            if (last == 0) {
                if (value_out != nullptr) *value_out = &n->value;
                return false;
            }
            n = last < 0 ? n->left : n->right;
        }

        node* x = new node{nullptr, nullptr, 0, std::move(item.key), std::move(item.value)};
        if (value_out != nullptr) *value_out = &x->value;
        if (node* parent = path.top()) {
            (last < 0 ? parent->left : parent->right) = x;
        } else {
            root_ = x;
        }

        for (;;) {
            node* p = path.top();
            if (p == nullptr || p->black) break;
            node* g = path.below_top();  // p is red, so it is not the root
            node* u = g->left == p ? g->right : g->left;
            if (u != nullptr && !u->black) {
                p->black = 1;
                u->black = 1;
                g->black = 0;
                path.pop();
                path.pop();
                x = g;
                continue;
            }
            if (g->left == p) {
                if (p->right == x) {
                    p->right = x->left;
                    x->left = p;
                    g->left = x;
                    p = x;
                }
                g->left = p->right;
                p->right = g;
            } else {
                if (p->left == x) {
                    p->left = x->right;
                    x->right = p;
                    g->right = x;
                    p = x;
                }
                g->right = p->left;
                p->left = g;
            }
            p->black = 1;
            g->black = 0;
            path.pop();
            path.pop();
            if (node* above = path.top()) {
                (above->left == g ? above->left : above->right) = p;
            } else {
                root_ = p;
            }
            break;
        }
        root_->black = 1;
        ++count_;
        return true;
    }

    // Frees every node (post-order, children first); the map ends empty.
    void destroy_nodes() noexcept {
        rb_tree_detail::path_stack<node> path;
        path.push(nullptr);
        node* n = root_;
        while (n != nullptr) {
            if (n->left != nullptr) {
                path.push(n);
                n = n->left;
            } else if (n->right != nullptr) {
                path.push(n);
                n = n->right;
            } else {
                node* parent = path.top();
                if (parent == nullptr) {
                    root_ = nullptr;
                } else {
                    (parent->left == n ? parent->left : parent->right) = nullptr;
                    path.pop();
                }
                --count_;
                delete n;
                n = parent;
            }
        }
    }

private:
    // Pre-order copy into a temporary tree that is moved into place; a throwing copy step destroys the
    // partial tree.
    void copy_construct(const rb_tree_map& source) {
        if (source.root_ == nullptr) return;
        rb_tree_map copy;
        rb_tree_detail::path_stack<node> from;
        rb_tree_detail::path_stack<node> to;
        copy.root_ = clone(source.root_);
        copy.count_ = 1;
        from.push(source.root_);
        to.push(copy.root_);
        while (from.size() != 0) {
            node* s = from.top();
            node* d = to.top();
            from.pop();
            to.pop();
            if (s->right != nullptr) {
                d->right = clone(s->right);
                ++copy.count_;
                from.push(s->right);
                to.push(d->right);
            }
            if (s->left != nullptr) {
                d->left = clone(s->left);
                ++copy.count_;
                from.push(s->left);
                to.push(d->left);
            }
        }
        swap(copy);
    }

    static node* clone(const node* s) { return new node{nullptr, nullptr, s->black, s->key, s->value}; }

    node* root_ = nullptr;
    std::int32_t count_ = 0;
};

}  // namespace zel
