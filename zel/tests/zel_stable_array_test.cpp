#include "zel_stable_array.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::stable_array;
using zel::stable_array_detail::intern_pool;
using view = zel::array_const_ref<char>;

view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }

// Distinct texts that all hash into one bucket of the pool.
std::vector<std::string> texts_in_one_bucket(const std::string& prefix, int count, int32_t& bucket) {
    std::vector<std::vector<std::string>> by_bucket(intern_pool::bucket_count);
    for (int i = 0;; ++i) {
        std::string text = prefix + std::to_string(i);
        auto& list = by_bucket[intern_pool::bucket_of(V(text))];
        list.push_back(text);
        if (static_cast<int>(list.size()) == count) {
            bucket = intern_pool::bucket_of(V(text));
            return list;
        }
    }
}

TEST(StableArray, EmptyTextIsTheSharedEmptyBuffer) {
    stable_array<char> a = stable_array<char>::intern(view());
    stable_array<char> b = stable_array<char>::intern(view(nullptr, 0));
    stable_array<char> c;
    EXPECT_TRUE(a.same_buffer(b));
    EXPECT_TRUE(a.same_buffer(c));
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.reference_count(), 0);
    EXPECT_STREQ(a.c_str(), "");
    a.release();
    EXPECT_TRUE(a.same_buffer(c));
    // An empty string handed over gives the shared empty text, also when it had a block.
    zel::string s("x");
    s.clear();
    EXPECT_TRUE(stable_array<char>::adopt(std::move(s)).same_buffer(c));
}

TEST(StableArray, InterningTwiceSharesOneBufferThatThePoolKeeps) {
    stable_array<char> first = stable_array<char>::intern("interned-twice-text");
    EXPECT_EQ(first.reference_count(), 2);  // the value and the pool slot
    stable_array<char> second = stable_array<char>::intern(std::string_view("interned-twice-text"));
    EXPECT_TRUE(first.same_buffer(second));
    EXPECT_EQ(first.reference_count(), 3);

    stable_array<char> kept;
    ASSERT_TRUE(stable_array<char>::pool_find("interned-twice-text", kept));
    first.release();
    second.release();
    EXPECT_EQ(kept.reference_count(), 2);  // kept plus the pool slot
    EXPECT_EQ(kept, "interned-twice-text");
}

TEST(StableArray, OneCharacterTextHasZeroSpareBytes) {
    stable_array<char> a = stable_array<char>::intern("q");
    ASSERT_EQ(a.size(), 1);
    // The block of a one-character string has 4 + 1 slots: the character, the NUL and three spare bytes.
    const char* p = a.data();
    EXPECT_EQ(p[0], 'q');
    for (int i = 1; i < 5; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(StableArray, AdoptTakesTheStringBlockWithoutCopying) {
    zel::string s("adopted-text-block");
    s.reserve(40);
    s.push_back('!');
    s.resize(s.size() - 1);  // leaves a stale '!' behind the terminator
    const char* block = s.data();
    stable_array<char> a = stable_array<char>::adopt(std::move(s));
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_EQ(a, "adopted-text-block");
    EXPECT_EQ(a.reference_count(), 2);
    for (int i = a.size(); i <= 40; ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST(StableArray, UnpooledTextsStayOutOfThePoolAndCompareByContent) {
    const stable_array<char> pooled = stable_array<char>::intern("unpooled-value-text");
    const stable_array<char> a = stable_array<char>::unpooled("unpooled-value-text");
    EXPECT_FALSE(a.same_buffer(pooled));
    EXPECT_EQ(a, pooled);
    EXPECT_EQ(a.reference_count(), 1);  // no pool slot holds it
    stable_array<char> found;
    ASSERT_TRUE(stable_array<char>::pool_find("unpooled-value-text", found));
    EXPECT_TRUE(found.same_buffer(pooled));
    EXPECT_TRUE(stable_array<char>::unpooled("").same_buffer(stable_array<char>()));

    zel::string s("adopted-unpooled");
    const char* block = s.data();
    const stable_array<char> b = stable_array<char>::adopt_unpooled(std::move(s));
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.reference_count(), 1);
    EXPECT_FALSE(stable_array<char>::pool_find("adopted-unpooled", found));
}

TEST(StableArray, TextsWithNulBytesCompareByLength) {
    const char raw[] = {'a', '\0', 'b'};
    stable_array<char> a = stable_array<char>::intern(view(raw, 3));
    stable_array<char> b = stable_array<char>::intern(view(raw, 1));
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(b.size(), 1);
    EXPECT_FALSE(a.same_buffer(b));
    EXPECT_EQ(stable_array<char>::compare(b, a), -1);
}

TEST(StableArray, Compare) {
    struct {
        const char* a;
        const char* b;
        int expected;
    } const cases[] = {{"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0}, {"b", "abc", 1},
                       {"", "a", -1},     {"", "", 0},      {"\xff", "a", 1}};
    for (const auto& c : cases) {
        auto a = stable_array<char>::intern(c.a);
        auto b = stable_array<char>::intern(c.b);
        EXPECT_EQ(stable_array<char>::compare(a, b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(StableArray, CopyMoveAndAssignmentCountReferences) {
    auto a = stable_array<char>::intern("counted-copy-text");
    const int32_t base = a.reference_count();
    {
        stable_array<char> b = a;
        EXPECT_EQ(a.reference_count(), base + 1);
        stable_array<char> c = std::move(b);
        EXPECT_EQ(a.reference_count(), base + 1);
        EXPECT_TRUE(b.empty());
        c = c;  // self-assignment keeps the count
        EXPECT_EQ(a.reference_count(), base + 1);
        c = stable_array<char>();
        EXPECT_EQ(a.reference_count(), base);
    }
    EXPECT_EQ(a.reference_count(), base);
}

TEST(StableArray, CopiesOnManyThreadsKeepTheCount) {
    auto a = stable_array<char>::intern("threaded-copy-text");
    const int32_t base = a.reference_count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                stable_array<char> copy = a;
                auto again = stable_array<char>::intern("threaded-copy-text");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(a.reference_count(), base);
}

TEST(InternPool, NinthTextEvictsSlotSevenAndFreesIt) {
    auto pool = std::make_unique<intern_pool>();
    int32_t bucket = 0;
    auto texts = texts_in_one_bucket("evict-", 9, bucket);
    std::vector<stable_array<char>> held;
    for (int i = 0; i < 8; ++i) {
        zel::string s{V(texts[i])};
        held.push_back(stable_array<char>::adopt(std::move(s)));  // also in the global pool; irrelevant here
        pool->add(held.back());
    }
    EXPECT_EQ(pool->count(bucket), 8);
    EXPECT_EQ(pool->slot(bucket, 7), V(texts[7]));

    // Interning also goes through the process-wide pool; do that before counting.
    stable_array<char> ninth = stable_array<char>::intern(V(texts[8]));
    stable_array<char> evicted = pool->slot(bucket, 7);
    const int32_t before = evicted.reference_count();
    pool->add(ninth);
    EXPECT_EQ(pool->count(bucket), 8);
    EXPECT_EQ(pool->slot(bucket, 7), V(texts[8]));
    EXPECT_EQ(evicted.reference_count(), before - 1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pool->slot(bucket, i), V(texts[i]));

    stable_array<char> out;
    EXPECT_FALSE(pool->find(V(texts[7]), out));
    EXPECT_TRUE(out.empty());
}

TEST(InternPool, HitMovesHalfwayToTheFront) {
    auto pool = std::make_unique<intern_pool>();
    int32_t bucket = 0;
    auto texts = texts_in_one_bucket("front-", 8, bucket);
    for (const auto& t : texts) pool->add(stable_array<char>::intern(V(t)));

    stable_array<char> out;
    ASSERT_TRUE(pool->find(V(texts[6]), out));
    EXPECT_EQ(out, V(texts[6]));
    const int order[] = {0, 1, 2, 6, 3, 4, 5, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pool->slot(bucket, i), view(texts[order[i]])) << i;

    // A hit in slot 0 changes nothing; a hit in slot 1 moves to slot 0.
    ASSERT_TRUE(pool->find(V(texts[0]), out));
    EXPECT_EQ(pool->slot(bucket, 0), V(texts[0]));
    ASSERT_TRUE(pool->find(V(texts[1]), out));
    EXPECT_EQ(pool->slot(bucket, 0), V(texts[1]));
    EXPECT_EQ(pool->slot(bucket, 1), V(texts[0]));
}

TEST(InternPool, DestroyingThePoolReleasesItsReferences) {
    auto text = stable_array<char>::intern("pool-teardown-text");
    const int32_t base = text.reference_count();
    {
        intern_pool* pool = new intern_pool;
        pool->add(text);
        EXPECT_EQ(text.reference_count(), base + 1);
        delete pool;
    }
    EXPECT_EQ(text.reference_count(), base);
}

TEST(StableArrayPair, ValueToInt) {
    struct {
        const char* text;
        bool ok;
        int32_t value;
    } const cases[] = {
        {"", false, 0},
        {"12a", false, 0},
        {"2147483648", false, 0},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"+7", true, 7},
        {" 7", false, 0},
        {"-", false, 0},
        {"0", true, 0},
    };
    for (const auto& c : cases) {
        zel::stable_array_pair pair;
        pair.value = stable_array<char>::intern(c.text);
        int32_t out = 99;
        EXPECT_EQ(pair.value_to_int(out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 99) << c.text;
    }
}

TEST(StableArrayPair, ValueSetters) {
    zel::stable_array_pair pair;
    pair.set_value_uint16(65535);
    EXPECT_EQ(pair.value, "65535");
    pair.set_value_int(-2147483647 - 1);
    EXPECT_EQ(pair.value, "-2147483648");
    pair.set_value_uint(4294967295u);
    EXPECT_EQ(pair.value, "4294967295");
    pair.set_value_int64(INT64_MIN);
    EXPECT_EQ(pair.value, "-9223372036854775808");
    pair.set_value_uint64(UINT64_MAX);
    EXPECT_EQ(pair.value, "18446744073709551615");

    // Fixed notation, six decimals, a point whatever the locale says.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old != nullptr ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; the C locale then stays
    struct {
        float number;
        const char* text;
    } const floats[] = {{1.5f, "1.500000"},
                        {-0.25f, "-0.250000"},
                        {0.1f, "0.100000"},
                        {16777216.0f, "16777216.000000"},
                        {1e-7f, "0.000000"}};
    for (const auto& f : floats) {
        pair.set_value_float(f.number);
        EXPECT_EQ(pair.value, f.text);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StringMap, FindOrInsertKeepsFirstPositionAndTakesLastValue) {
    zel::string_map map;
    map.find_or_insert("b").value = stable_array<char>::intern("1");
    map.find_or_insert("a").value = stable_array<char>::intern("2");
    map.set_move("b", stable_array<char>::intern("3"));
    map.find_or_insert("B");  // differs only in case: a new node with an empty value

    ASSERT_EQ(map.size(), 3);
    EXPECT_EQ(map[0].name, "b");
    EXPECT_EQ(map[0].value, "3");
    EXPECT_EQ(map[1].name, "a");
    EXPECT_EQ(map[2].name, "B");
    EXPECT_TRUE(map[2].value.empty());
    EXPECT_EQ(map.find("a")->value, "2");
    EXPECT_EQ(map.find("c"), nullptr);
    EXPECT_EQ(map.find("b\0"), map.find("b"));
    EXPECT_EQ(map.find(view("b\0", 2)), nullptr);
}

TEST(StringMap, CopySharesTheTextsInNewNodes) {
    zel::string_map map;
    map.set_move("key", stable_array<char>::intern("value-shared-by-copy"));
    zel::string_map copy = map;
    ASSERT_EQ(copy.size(), 1);
    EXPECT_NE(&copy[0], &map[0]);
    EXPECT_TRUE(copy[0].value.same_buffer(map[0].value));
    copy.set_move("key", stable_array<char>::intern("other"));
    EXPECT_EQ(map[0].value, "value-shared-by-copy");

    std::vector<std::string> names;
    for (const auto& pair : copy) names.emplace_back(pair.name.view().view());
    EXPECT_EQ(names, std::vector<std::string>{"key"});
}

TEST(StableArrayPairArray, PopBackReleasesValueThenName) {
    auto name = stable_array<char>::intern("pair-array-name");
    auto value = stable_array<char>::intern("pair-array-value");
    const int32_t name_base = name.reference_count();
    const int32_t value_base = value.reference_count();
    zel::array<zel::stable_array_pair> pairs;
    for (int i = 0; i < 5; ++i) pairs.push_back(zel::stable_array_pair{name, value});
    EXPECT_EQ(name.reference_count(), name_base + 5);
    pairs.pop_back(2);
    EXPECT_EQ(pairs.size(), 3);
    EXPECT_EQ(value.reference_count(), value_base + 3);
}

}  // namespace
