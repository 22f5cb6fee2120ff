#include "zel_array_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using text_map = zel::array_map<zel::string, zel::string>;
using view = zel::array_const_ref<char>;

std::vector<std::string> keys_of(const text_map& map) {
    std::vector<std::string> keys;
    for (const auto& e : map) keys.emplace_back(e.key.view());
    return keys;
}

TEST(ArrayMap, SetKeepsKeysSortedAndUnique) {
    text_map map;
    int32_t index = -1;
    map.set_string_2("b", zel::string("1"), &index);
    EXPECT_EQ(index, 0);
    map.set_string_2("a", zel::string("2"), &index);
    EXPECT_EQ(index, 0);
    map.set_string_2("b", zel::string("3"), &index);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*map.find_string_entry("b"), "3");
}

TEST(ArrayMap, ByteOrderOfTextKeys) {
    text_map map;
    for (const char* key : {"abc", "b", "ab", "", "B", "\xc3\xa9", "a"}) map.set(zel::string(key), zel::string(key));
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"", "B", "a", "ab", "abc", "b", "\xc3\xa9"}));
}

TEST(ArrayMap, LookupsWithEveryKeyForm) {
    text_map empty;
    EXPECT_EQ(empty.find_index_view_key("x"), 0);
    EXPECT_EQ(empty.lower_bound("x"), 0);
    EXPECT_EQ(empty.find("x"), nullptr);

    text_map map;
    for (const char* key : {"b", "d", "f"}) map.set(zel::string(key), zel::string("v"));
    struct {
        const char* key;
        int32_t lower_bound;
        int32_t index;
    } const cases[] = {{"a", 0, 3}, {"b", 0, 0}, {"c", 1, 3}, {"d", 1, 1}, {"e", 2, 3}, {"f", 2, 2}, {"g", 3, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(map.lower_bound_string_key(zel::string(c.key)), c.lower_bound) << c.key;
        EXPECT_EQ(map.find_index_view_key(c.key), c.index) << c.key;
        EXPECT_EQ(map.find_index_stable_key(zel::stable_array<char>::intern(c.key)), c.index) << c.key;
        EXPECT_EQ(map.find(view(c.key)) != nullptr, c.index != 3) << c.key;
    }
}

TEST(ArrayMap, AtThrowsForAnAbsentKey) {
    text_map map;
    map.set(zel::string("k"), zel::string("v"));
    EXPECT_EQ(map.at("k"), "v");
    try {
        map.at("missing");
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), view("this->find(key)"));
    }
    EXPECT_EQ(map.size(), 1);
}

TEST(ArrayMap, EraseMovesLaterEntriesDown) {
    text_map map;
    for (const char* key : {"a", "b", "c", "d"}) map.set(zel::string(key), zel::string(key));
    EXPECT_FALSE(map.erase("x"));
    EXPECT_TRUE(map.erase("b"));
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(*map.find("c"), "c");
    EXPECT_TRUE(map.erase("d"));
    EXPECT_TRUE(map.erase("a"));
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(map.erase("c"));
    EXPECT_TRUE(map.empty());
}

TEST(ArrayMap, ManyInsertionsInEveryOrderStaySorted) {
    zel::array_map<int32_t, int32_t> map;
    // A permutation of 0..999: 389 is coprime to 1000, so i * 389 mod 1000 hits every value once.
    for (int32_t i = 0; i < 1000; ++i) map.set((i * 389) % 1000, i);
    ASSERT_EQ(map.size(), 1000);
    for (int32_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(map.entry_at(i).key, i);
        EXPECT_EQ(map.find_index(i), i);
    }
    EXPECT_EQ(map.lower_bound(5000), 1000);
}

// Counts the key comparisons of the sort that builds parsed JSON dictionaries.
struct counting_compare {
    static inline int64_t count = 0;
    template <typename A, typename B>
    int operator()(const A& a, const B& b) const noexcept {
        ++count;
        return zel::default_compare_functor()(a, b);
    }
};

TEST(SortAppendedKeepLast, SortsOnceAndKeepsTheLastOfEqualKeys) {
    struct entry {
        zel::string key;
        int32_t value;
    };
    zel::array<entry> entries;
    // Entries already in order come first; then appended ones out of order, with repeats of old and
    // new keys.
    for (const char* key : {"b", "d"}) entries.push_back({zel::string(key), 0});
    int32_t n = 1;
    for (const char* key : {"d", "a", "c", "a", "b", "e", "a"}) entries.push_back({zel::string(key), n++});
    zel::sort_appended_keep_last(entries, 2);
    std::vector<std::pair<std::string, int32_t>> got;
    for (const auto& e : entries) got.emplace_back(std::string(e.key.view()), e.value);
    const std::vector<std::pair<std::string, int32_t>> expected = {{"a", 7}, {"b", 5}, {"c", 3}, {"d", 1}, {"e", 6}};
    EXPECT_EQ(got, expected);
}

TEST(SortAppendedKeepLast, DescendingKeysTakeLinearithmicComparisons) {
    // Inserting each key at its sorted place costs n * n / 2 moves for keys arriving in descending
    // order; one sort stays within a small multiple of n log2 n comparisons.
    constexpr int32_t n = 200000;
    struct entry {
        zel::string key;
        int32_t value;
    };
    zel::array<entry> entries;
    for (int32_t i = n; i > 0; --i) {
        char key[16];
        std::snprintf(key, sizeof(key), "k%07d", i);
        entries.push_back({zel::string(key), i});
    }
    counting_compare::count = 0;
    zel::sort_appended_keep_last<counting_compare>(entries, 0);
    EXPECT_LT(counting_compare::count, int64_t{3} * n * 18);  // log2(200000) < 18
    ASSERT_EQ(entries.size(), n);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(entries[i].value, i + 1);
    // Already in order: one comparison per neighbour pair, nothing moves.
    counting_compare::count = 0;
    zel::sort_appended_keep_last<counting_compare>(entries, 0);
    EXPECT_EQ(counting_compare::count, n - 1);
}

TEST(ArrayMap, PointerKeysOrderByAddressAndCopyValues) {
    int objects[3];
    zel::array_map<const void*, zel::string> map;
    map.find_or_insert_by_pointer(&objects[2], zel::string("two"));
    map.find_or_insert_by_pointer(&objects[0], zel::string("zero"));
    zel::string& one = map.find_or_insert_by_pointer(&objects[1], zel::string("one"));
    EXPECT_EQ(one, "one");
    EXPECT_EQ(map.entry_at(0).key, &objects[0]);
    EXPECT_EQ(map.entry_at(2).key, &objects[2]);
    zel::string again("again");
    map.find_or_insert_by_pointer(&objects[0], again);
    EXPECT_EQ(again, "again");
    EXPECT_EQ(*map.find(static_cast<const void*>(&objects[0])), "again");
    EXPECT_EQ(map.size(), 3);
}

TEST(ArrayMap, StableKeysWithCountedValues) {
    zel::array_map<zel::stable_array<char>, int32_t> map;
    auto key = zel::stable_array<char>::intern("array-map-stable-key");
    const int32_t base = key.reference_count();
    map.set(key, 1);
    map.set(view("array-map-stable-key"), 2);
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.at(key), 2);
    EXPECT_EQ(key.reference_count(), base + 1);
    map.erase(key);
    EXPECT_EQ(key.reference_count(), base);
}

TEST(SortedIndexOf, FindsRecordsByMember) {
    struct record {
        const void* owner;
        int payload;
    };
    int owners[4];
    record r0{&owners[0], 0}, r1{&owners[1], 1}, r3{&owners[3], 3};
    zel::array<record*> records;
    records.push_back(&r0);
    records.push_back(&r1);
    records.push_back(&r3);
    EXPECT_EQ(zel::sorted_index_of(records, &record::owner, static_cast<const void*>(&owners[1])), 1);
    EXPECT_EQ(zel::sorted_index_of(records, &record::owner, static_cast<const void*>(&owners[3])), 2);
    EXPECT_EQ(zel::sorted_index_of(records, &record::owner, static_cast<const void*>(&owners[2])), 3);
}

}  // namespace
