// A map kept as a zel::array of {key, value} entries sorted strictly ascending by key (no duplicates),
// searched by binary search. Lookups take any key type the compare functor accepts (a text map is searched
// with strings, views or shared strings alike).
// A map belongs to one thread at a time; it has no locking.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "zel_array.h"
#include "zel_compare.h"
#include "zel_exception.h"
#include "zel_stable_array.h"

namespace zel {

// Index of the first of `count` entries, sorted ascending by their `key` member, whose key is not
// less than key; `count` when every key is less. A binary search that allocates nothing.
template <typename Compare = default_compare_functor, typename Entry, typename Key>
int32_t sorted_lower_bound(const Entry* entries, int32_t count, const Key& key) {
    int32_t lo = 0;
    while (count > 0) {
        const int32_t half = count / 2;
        if (Compare()(entries[lo + half].key, key) < 0) {
            lo += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return lo;
}

// Restores strict ascending key order after entries were appended behind the first `sorted_count`
// ones (which are already strictly ascending): one sort, then of every run of equal keys only the
// entry appended last stays, so the result is what inserting each appended entry at its sorted
// place (a later one replacing an earlier one's value) would have given. O(n log n) comparisons and
// O(n) moves, without the quadratic shifting of inserting one by one; nothing moves when the
// entries are in order already.
template <typename Compare = default_compare_functor, typename Entry>
void sort_appended_keep_last(array<Entry>& entries, int32_t sorted_count) noexcept {
    const int32_t n = entries.size();
    if (sorted_count < 1) sorted_count = 1;
    int32_t i = sorted_count;
    while (i < n && Compare()(entries[i - 1].key, entries[i].key) < 0) ++i;
    if (i >= n) return;
    Entry* const first = entries.begin();
    // Sort positions rather than entries, equal keys by position (which keeps the sort stable),
    // then move every entry once to its place by following the permutation's cycles.
    int32_t local[64];
    int32_t* const order = n <= 64 ? local : new (std::nothrow) int32_t[static_cast<std::size_t>(n)];
    if (order == nullptr) {
        std::stable_sort(first, first + n,
                         [](const Entry& a, const Entry& b) noexcept { return Compare()(a.key, b.key) < 0; });
    } else {
        for (int32_t k = 0; k < n; ++k) order[k] = k;
        std::sort(order, order + n, [first](int32_t a, int32_t b) noexcept {
            const int c = Compare()(first[a].key, first[b].key);
            return c < 0 || (c == 0 && a < b);
        });
        for (int32_t k = 0; k < n; ++k) {
            if (order[k] == k) continue;
            Entry held(std::move(first[k]));
            int32_t j = k;
            while (order[j] != k) {
                const int32_t from = order[j];
                first[j] = std::move(first[from]);
                order[j] = j;
                j = from;
            }
            first[j] = std::move(held);
            order[j] = j;
        }
        if (order != local) delete[] order;
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (k + 1 < n && Compare()(first[k].key, first[k + 1].key) == 0) continue;
        if (kept != k) first[kept] = std::move(first[k]);
        ++kept;
    }
    entries.pop_back(n - kept);
}

template <typename K, typename V, typename Compare = default_compare_functor>
class array_map {
public:
    struct entry {
        K key;
        V value;
    };

    array_map() noexcept = default;

    int32_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    entry* begin() noexcept { return entries_.begin(); }
    entry* end() noexcept { return entries_.end(); }
    const entry* begin() const noexcept { return entries_.begin(); }
    const entry* end() const noexcept { return entries_.end(); }
    entry& entry_at(int32_t index) noexcept { return entries_[index]; }
    const entry& entry_at(int32_t index) const noexcept { return entries_[index]; }
    const array<entry>& entries() const noexcept { return entries_; }

    // Index of the first entry whose key is not less than key; the size when all are less.
    template <typename Key>
    int32_t lower_bound(const Key& key) const {
        return sorted_lower_bound<Compare>(entries_.data(), entries_.size(), key);
    }

    // Index of the entry with that key, or the size.
    template <typename Key>
    int32_t find_index(const Key& key) const {
        const int32_t i = lower_bound(key);
        return i < entries_.size() && Compare()(entries_[i].key, key) == 0 ? i : entries_.size();
    }

    template <typename Key>
    V* find(const Key& key) {
        const int32_t i = find_index(key);
        return i < entries_.size() ? &entries_[i].value : nullptr;
    }
    template <typename Key>
    const V* find(const Key& key) const {
        return const_cast<array_map*>(this)->find(key);
    }

    // The value of key; an absent key raises zel::general_exception "this->find(key)" and changes nothing.
    template <typename Key>
    V& at(const Key& key) {
        V* value = find(key);
        if (value == nullptr) throw_general_exception("this->find(key)");
        return *value;
    }
    template <typename Key>
    const V& at(const Key& key) const {
        return const_cast<array_map*>(this)->at(key);
    }

    // Assigns the value of an existing key, otherwise inserts {copy of key, value} at its sorted place.
    // *index_out, when given, receives the entry's index.
    template <typename Key, typename Value>
    array_map& set(const Key& key, Value&& value, int32_t* index_out = nullptr) {
        const int32_t i = lower_bound(key);
        if (i < entries_.size() && Compare()(entries_[i].key, key) == 0) {
            entries_[i].value = std::forward<Value>(value);
        } else {
            entries_.insert(i, entry{make_key(key), V(std::forward<Value>(value))});
        }
        if (index_out != nullptr) *index_out = i;
        return *this;
    }

    // Removes the entry of key: later entries move down one place. False when the key is absent.
    template <typename Key>
    bool erase(const Key& key) {
        const int32_t i = find_index(key);
        if (i == entries_.size()) return false;
        entries_.erase(i, 1);
        return true;
    }

    // ---- names of the text-to-text map ------------------------------------------------------------------

    int32_t lower_bound_string_key(const string& key) const { return lower_bound(key); }
    int32_t find_index_view_key(array_const_ref<char> key) const { return find_index(key); }
    int32_t find_index_stable_key(const stable_array<char>& key) const { return find_index(key); }
    V* find_string_entry(const string& key) { return find(key); }
    // Replaces the value of key by move (the old one wiped and freed) or inserts {copy of key, value}.
    array_map& set_string_2(const string& key, string&& value, int32_t* index_out = nullptr) {
        return set(key, std::move(value), index_out);
    }

    // ---- the pointer-keyed map of callbacks -------------------------------------------------------------

    // A new entry copy-constructs the value; an existing entry's value is copy-assigned.
    V& find_or_insert_by_pointer(const K& key, const V& value) {
        int32_t i = 0;
        set(key, value, &i);
        return entries_[i].value;
    }

private:
    // A stored copy of a lookup key; shared-string keys are interned from texts.
    template <typename Key>
    static K make_key(const Key& key) {
        if constexpr (std::is_constructible_v<K, const Key&>) {
            return K(key);
        } else {
            return K::intern(key);
        }
    }

    array<entry> entries_;
};

// Index of the record whose `member` equals key in an array of record pointers sorted by that member, or
// the size when there is none.
template <typename Record, typename Member, typename Compare = default_compare_functor>
int32_t sorted_index_of(const array<Record*>& records, Member Record::*member, const Member& key) {
    int32_t lo = 0;
    int32_t n = records.size();
    while (n > 0) {
        const int32_t half = n / 2;
        const int32_t m = lo + half;
        if (Compare()(records[m]->*member, key) < 0) {
            lo = m + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return lo < records.size() && Compare()(records[lo]->*member, key) == 0 ? lo : records.size();
}

}  // namespace zel
