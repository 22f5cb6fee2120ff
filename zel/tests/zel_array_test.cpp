#include "zel_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/allocation_watch.h"
#include "zel_exception.h"

namespace {

// Watches the array's block: its element slots must be zero when it is freed.
template <typename A>
void watch_release(const A& a) {
    zel::test::watch_free(reinterpret_cast<const unsigned char*>(a.data()) - 8, 8,
                          sizeof(*a.data()) * (static_cast<std::size_t>(a.capacity()) + 1));
}

std::string bytes_of(const zel::string& s) { return std::string(s.data(), static_cast<std::size_t>(s.size())); }

TEST(Array, EmptyArraysShareTheStaticBlockAndAllocateNothing) {
    const long before = zel::test::allocations_on_this_thread();
    zel::string a;
    zel::string b(zel::array_const_ref<char>(nullptr, 0));
    zel::string c(zel::array_const_ref<char>("", 0));
    zel::string d = "";
    for (const zel::string* s : {&b, &c, &d}) {
        EXPECT_EQ(s->data(), a.data());
        EXPECT_EQ(s->capacity(), 0);
        EXPECT_EQ(s->size(), 0);
        EXPECT_STREQ(s->c_str(), "");
    }
    zel::array<int> ints;
    EXPECT_EQ(ints.capacity(), 0);
    EXPECT_EQ(ints.size(), 0);
    a.clear();
    zel::string copy(a);
    EXPECT_EQ(zel::test::allocations_on_this_thread(), before);
}

TEST(Array, CapacityLimitsFollowTheElementSize) {
    EXPECT_EQ(zel::string::capacity_limit, 2147483638);
    EXPECT_EQ(zel::byte_array::capacity_limit, 2147483638);
    EXPECT_EQ(zel::wstring::capacity_limit, 1073741818);
    EXPECT_EQ(zel::array<int32_t>::capacity_limit, 536870908);
    EXPECT_EQ(zel::array<float>::capacity_limit, 536870908);
    EXPECT_EQ(zel::array<void*>::capacity_limit, 268435453);
    EXPECT_EQ(zel::array<zel::string>::capacity_limit, 134217726);
    struct entry48 {
        char bytes[48];
    };
    EXPECT_EQ(zel::array<entry48>::capacity_limit, 44739241);
}

TEST(Array, ConstructionFromViewUsesTheGrowthRule) {
    EXPECT_EQ(zel::string("a").capacity(), 4);
    EXPECT_EQ(zel::string("abcdefghij").capacity(), 10);
    zel::string src = "abcdefghij";
    src.reserve(40);
    zel::string copy(src);
    EXPECT_EQ(copy, "abcdefghij");
    EXPECT_EQ(copy.capacity(), 10);
}

TEST(Array, PushBackGrowsByHalfTheSizeFromFour) {
    zel::string s;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 64; ++i) {
        s.push_back('x');
        if (capacities.empty() || capacities.back() != s.capacity()) capacities.push_back(s.capacity());
        ASSERT_EQ(s.c_str()[s.size()], '\0');
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 6, 9, 13, 19, 28, 42, 63, 94}));
}

TEST(Array, GrowthRuleNearTheLimit) {
    const int32_t limit = zel::string::capacity_limit;
    struct {
        int32_t size, n, expected;
    } cases[] = {
        {0, 1, 4}, {0, 7, 7}, {10, 1, 15}, {10, 20, 30}, {limit - 10, 1, limit}, {limit - 10, 10, limit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::array_detail::grow_capacity(c.size, c.n, limit), c.expected) << c.size << " + " << c.n;
    EXPECT_THROW(zel::array_detail::grow_capacity(limit, 1, limit), zel::general_exception);
    EXPECT_THROW(zel::array_detail::grow_capacity(limit - 10, 11, limit), zel::general_exception);
}

TEST(Array, CapacityErrorLeavesTheArrayUnchanged) {
    zel::string s = "keep";
    const char* before = s.data();
    try {
        s.reserve(2147483639);
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Requested capacity too large");
        EXPECT_STREQ(e.what(), "Requested capacity too large");
        EXPECT_EQ(e.where().file_name(), "zel_array.cpp");
        EXPECT_GT(e.where().line, 0);
    }
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(s.data(), before);
    EXPECT_THROW(zel::wstring().reserve(1073741819), zel::general_exception);
    EXPECT_THROW(zel::array<void*>().resize(268435454), zel::general_exception);
}

TEST(Array, ReserveIsExactAndNeverShrinks) {
    zel::string s = "abc";
    s.reserve(2);
    EXPECT_EQ(s.capacity(), 4);
    s.reserve(50);
    EXPECT_EQ(s.capacity(), 50);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(s.c_str()[3], '\0');
}

TEST(Array, AppendToItself) {
    zel::string roomy = "abc";
    roomy.reserve(10);
    roomy.append(roomy);
    EXPECT_EQ(roomy, "abcabc");
    EXPECT_EQ(roomy.capacity(), 10);

    zel::string full = "abcd";
    ASSERT_EQ(full.capacity(), 4);
    full.append(full);
    EXPECT_EQ(full, "abcdabcd");
    full.append(zel::array_const_ref<char>(full.data() + 2, 3));
    EXPECT_EQ(full, "abcdabcdcda");
}

TEST(Array, PushBackOfOwnElementWhileGrowing) {
    zel::array<zel::string> names;
    names.push_back(zel::string("first"));
    names.push_back(zel::string("second"));
    names.push_back(zel::string("third"));
    names.push_back(zel::string("fourth"));
    ASSERT_EQ(names.size(), names.capacity());
    names.push_back(names[1]);
    EXPECT_EQ(names[4], "second");
    EXPECT_EQ(names[1], "second");
}

TEST(Array, InsertCopyOfOwnElementIntoFullArray) {
    zel::array<zel::string> names{zel::string("a"), zel::string("b"), zel::string("c"), zel::string("d")};
    ASSERT_EQ(names.size(), names.capacity());
    names.insert(0, names[2]);
    std::vector<std::string> got;
    for (const auto& n : names) got.push_back(bytes_of(n));
    EXPECT_EQ(got, (std::vector<std::string>{"c", "a", "b", "c", "d"}));

    zel::array<int> ints{1, 2, 3, 4};
    ints.insert(0, ints[3]);
    ints.insert(5, 9);
    ints.insert(2, 7);
    EXPECT_EQ(ints, (zel::array<int>{4, 1, 7, 2, 3, 4, 9}));
}

TEST(Array, InsertMovesTheElementIn) {
    zel::array<zel::string> names;
    zel::string text = "moved";
    names.insert(0, std::move(text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(names[0], "moved");
}

TEST(Array, ReplaceFill) {
    struct {
        const char* text;
        int32_t index, removed;
        char value;
        int32_t inserted;
        const char* expected;
    } cases[] = {
        {"abcdef", 2, 0, 'x', 3, "abxxxcdef"}, {"abcdef", 1, 2, 'x', 4, "axxxxdef"},
        {"abcdef", 6, 0, 'x', 2, "abcdefxx"},  {"abcdef", 0, 3, '\0', 3, "\0\0\0def"},
        {"", 0, 0, 'y', 5, "yyyyy"},
    };
    for (const auto& c : cases) {
        for (int32_t room : {0, 20}) {
            zel::string s = c.text;
            s.reserve(s.size() + room);
            s.replace_fill(c.index, c.removed, c.value, c.inserted);
            std::string expected(c.expected, std::strlen(c.text) + static_cast<std::size_t>(c.inserted - c.removed));
            EXPECT_EQ(bytes_of(s), expected) << c.text << " room " << room;
            EXPECT_EQ(s.c_str()[s.size()], '\0');
        }
    }
    zel::array<zel::string> names{zel::string("a"), zel::string("b"), zel::string("c")};
    names.replace_fill(0, 1, names[2], 3);
    std::vector<std::string> got;
    for (const auto& n : names) got.push_back(bytes_of(n));
    EXPECT_EQ(got, (std::vector<std::string>{"c", "c", "c", "b", "c"}));
}

TEST(Array, AssignIsExactAndKeepsCapacity) {
    zel::string s = "0123456789";
    ASSERT_EQ(s.capacity(), 10);
    std::string hundred(100, 'h');
    s.assign(zel::array_const_ref<char>(hundred));
    EXPECT_EQ(s.capacity(), 100);
    EXPECT_EQ(std::string_view(s), hundred);
    s = "fives";
    EXPECT_EQ(s.capacity(), 100);
    EXPECT_EQ(s, "fives");
    EXPECT_EQ(s.c_str()[5], '\0');
    s.assign(zel::array_const_ref<char>(s.data() + 1, 3));
    EXPECT_EQ(s, "ive");
}

TEST(Array, MoveLeavesAnEmptyUsableSource) {
    zel::string a = "hello";
    zel::string b(std::move(a));
    EXPECT_EQ(b, "hello");
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 0);
    a = "again";
    zel::string c = "old";
    watch_release(c);
    c = std::move(a);
    EXPECT_EQ(c, "again");
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(zel::test::watched_frees(), 1);
    EXPECT_TRUE(zel::test::watched_block_was_zero());
    c = std::move(c);
    EXPECT_EQ(c, "again");
}

TEST(Array, EraseResizeAndClearKeepTheStorage) {
    zel::string s = "abcdef";
    const int32_t cap = s.capacity();
    s.erase(1, 2);
    EXPECT_EQ(s, "adef");
    EXPECT_EQ(s.capacity(), cap);
    EXPECT_EQ(s.c_str()[4], '\0');
    s.erase(0, 0);
    EXPECT_EQ(s, "adef");

    zel::string t = "abc";
    t.resize(8);
    EXPECT_EQ(bytes_of(t), std::string("abc\0\0\0\0\0", 8));
    t.resize(2);
    EXPECT_EQ(t, "ab");
    EXPECT_EQ(t.c_str()[2], '\0');
    t.remove_last(1);
    EXPECT_EQ(t, "a");
    t.clear();
    EXPECT_EQ(t, "");
    EXPECT_EQ(t.capacity(), 8);

    zel::array<zel::string> names{zel::string("a"), zel::string("b"), zel::string("c")};
    names.erase(0, 2);
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0], "c");
    names.resize(3);
    EXPECT_TRUE(names[2].empty());
    names.pop_back(2);
    EXPECT_EQ(names.size(), 1);
}

TEST(Array, ReleasedBlocksAreWiped) {
    {
        zel::string secret = "correct horse battery staple";
        secret.erase(0, 8);  // stale bytes behind the end stay until release
        watch_release(secret);
    }
    EXPECT_EQ(zel::test::watched_frees(), 1);
    EXPECT_TRUE(zel::test::watched_block_was_zero());

    zel::string grown = "abcd";
    watch_release(grown);
    grown.push_back('e');
    EXPECT_EQ(zel::test::watched_frees(), 1);
    EXPECT_TRUE(zel::test::watched_block_was_zero());

    zel::array<uint64_t> words{~uint64_t{0}, 1, 2};
    watch_release(words);
    words.reserve(100);
    EXPECT_EQ(zel::test::watched_frees(), 1);
    EXPECT_TRUE(zel::test::watched_block_was_zero());
}

// A small released block waits, wiped, for the next allocation of its size on the same thread, which
// then calls no operator new; another size takes another block.
TEST(Array, ReleasedSmallBlocksAreReusedWiped) {
    if (!zel::array_detail::block_reuse()) GTEST_SKIP() << "blocks are not reused in this build";
    const char* released = nullptr;
    {
        const zel::string secret = "correct horse battery";
        released = secret.data();
    }
    const long before = zel::test::allocations_on_this_thread();
    zel::string next;
    next.reserve(21);
    EXPECT_EQ(zel::test::allocations_on_this_thread(), before);
    ASSERT_EQ(next.data(), released);
    EXPECT_EQ(std::string(next.data(), 22), std::string(22, '\0'));

    zel::string larger;
    larger.reserve(200);
    EXPECT_NE(larger.data(), released);
    const char* larger_block = larger.data();
    larger = zel::string();
    zel::array<uint64_t> words;
    words.reserve(25);  // the same block size as 200 characters
    EXPECT_EQ(reinterpret_cast<const char*>(words.data()), larger_block);
}

TEST(Array, CompareAndEquals) {
    struct {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"ab", "abc", -1}, {"b", "abc", 1}, {"", "", 0}, {"abc", "abc", 0}, {"\x80", "a", 1}, {"", "a", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::string::compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(zel::string::equals(c.a, c.b), c.expected == 0);
    }
    zel::string a = "abc";
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a == std::string_view("abc"));
    EXPECT_TRUE(std::string_view("abc") == a);
    EXPECT_TRUE(a == zel::string("abc"));
    EXPECT_TRUE(a != "abd");
    EXPECT_TRUE(a < zel::string("abd"));
    EXPECT_EQ(zel::wstring::compare(u"\u00e9", u"\uffff"), -1);

    // Arrays of strings compare their texts, not their buffers.
    zel::array<zel::string> names{zel::string("x"), zel::string("y")};
    zel::array<zel::string> same{zel::string("x"), zel::string("y")};
    zel::array<zel::string> other{zel::string("x"), zel::string("z")};
    EXPECT_TRUE(names == same);
    EXPECT_FALSE(names == other);
    EXPECT_TRUE(names < other);
}

TEST(Array, RotateByBlockSwaps) {
    struct {
        int32_t k;
        const char* expected;
    } cases[] = {{3, "defgabc"}, {0, "abcdefg"}, {7, "abcdefg"}, {1, "bcdefga"}, {6, "gabcdef"}, {4, "efgabcd"}};
    for (const auto& c : cases) {
        zel::string text("abcdefg");
        zel::string::rotate(text.data(), text.size(), c.k);
        EXPECT_EQ(text, c.expected) << c.k;
    }
    for (int32_t m = 1; m <= 12; ++m) {
        for (int32_t k = 0; k <= m; ++k) {
            zel::array<int> v;
            for (int i = 0; i < m; ++i) v.push_back(i);
            zel::array<int>::rotate(v.data(), m, k);
            for (int i = 0; i < m; ++i) ASSERT_EQ(v[i], (i + k) % m) << m << " " << k;
        }
    }
}

TEST(Array, FillDoublesTheFilledPrefix) {
    zel::array<uint32_t> v;
    v.resize(13);
    zel::array<uint32_t>::fill(v.data() + 1, 11, 0xA5A5A5A5u);
    EXPECT_EQ(v[0], 0u);
    for (int i = 1; i < 12; ++i) EXPECT_EQ(v[i], 0xA5A5A5A5u);
    EXPECT_EQ(v[12], 0u);
}

TEST(Array, WideStringsAndByteArrays) {
    zel::wstring w = u"gr\u00fc\u00df";
    EXPECT_EQ(w.size(), 4);
    EXPECT_EQ(w.c_str()[4], u'\0');
    EXPECT_EQ(w, u"gr\u00fc\u00df");
    EXPECT_EQ(std::u16string_view(w), u"gr\u00fc\u00df");

    zel::byte_array bytes;
    bytes.append_uint32_le(0x01020304u);
    bytes.append_uint64_le(0x1122334455667788ull);
    EXPECT_EQ(bytes, (zel::byte_array{4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST(Array, PleasantFromCpp) {
    zel::string s = "ab";
    s += "cd";
    s += 'e';
    std::string seen;
    for (char c : s) seen += c;
    EXPECT_EQ(seen, "abcde");
    std::string_view sv = s;
    EXPECT_EQ(sv, "abcde");
    zel::string from_sv(std::string_view("xyz"));
    EXPECT_EQ(from_sv, "xyz");
    std::unordered_set<zel::string> set{zel::string("a"), zel::string("b")};
    EXPECT_EQ(set.count(zel::string("a")), 1u);
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), "abcde");
}

TEST(ArrayConstRef, NullReadsAsEmptyAndTakeResetsTheSource) {
    zel::array_const_ref<char> null_view(nullptr, 0);
    ASSERT_NE(null_view.data(), nullptr);
    EXPECT_EQ(null_view.data()[0], '\0');
    EXPECT_TRUE(null_view.empty());
    zel::array_const_ref<unsigned char> null_bytes(nullptr, 0);
    EXPECT_NE(null_bytes.data(), nullptr);

    zel::string s = "text";
    zel::array_const_ref<char> v = s;
    EXPECT_EQ(v.data(), s.data());
    EXPECT_EQ(v.size(), 4);
    zel::array_const_ref<char> taken = zel::array_const_ref<char>::take(v);
    EXPECT_EQ(taken.data(), s.data());
    EXPECT_EQ(v.size(), 0);
    EXPECT_NE(v.data(), nullptr);
    EXPECT_TRUE(taken == "text");
}

TEST(StringPair, AssignsFromViews) {
    zel::string_pair p;
    p.construct_from_views("name", "value");
    EXPECT_EQ(p.first, "name");
    EXPECT_EQ(p.second, "value");
}

TEST(ExactBlock, GrowReplacesOnlyWhenLarger) {
    zel::int16_block b;
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.data(), nullptr);
    b.grow(8);
    EXPECT_EQ(b.size(), 8);
    int16_t* first = b.data();
    b.grow(4);
    EXPECT_EQ(b.data(), first);
    b.grow(16);
    EXPECT_EQ(b.size(), 16);
    zel::int16_block moved(std::move(b));
    EXPECT_EQ(moved.size(), 16);
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(Array, ReplaceRangeWithTextInPlaceAndThroughANewBlock) {
    struct replace_case {
        const char* text;
        int32_t index, removed;
        const char* with;
        const char* expected;
    };
    const replace_case cases[] = {
        {"abcdef", 1, 2, "XYZW", "aXYZWdef"}, {"abcdef", 0, 6, "", ""},       {"abcdef", 6, 0, "gh", "abcdefgh"},
        {"abcdef", 2, 3, "Q", "abQf"},        {"", 0, 0, "new", "new"},       {"abc", 1, 1, "B", "aBc"},
    };
    for (const replace_case& c : cases) {
        for (bool roomy : {false, true}) {
            zel::string s(c.text);
            if (roomy) s.reserve(64);
            s.replace(c.index, c.removed, c.with);
            EXPECT_EQ(s, c.expected) << c.text << " " << roomy;
            EXPECT_EQ(s.data()[s.size()], '\0');
        }
    }
}

TEST(Array, ReplaceWithAPartOfItselfKeepsTheSourceText) {
    for (bool roomy : {false, true}) {
        zel::wstring s(u"0123456789");
        if (roomy) s.reserve(40);
        s.replace(2, 1, zel::array_const_ref<char16_t>(s.data() + 5, 4));  // "5678" over "2"
        EXPECT_EQ(s, u"0156783456789") << roomy;
        zel::wstring t(u"abcdef");
        if (roomy) t.reserve(40);
        t.replace(0, 3, zel::array_const_ref<char16_t>(t.data() + 1, 3));  // "bcd" over "abc"
        EXPECT_EQ(t, u"bcddef") << roomy;
    }
}

TEST(Array, AssignExactLeavesNoSpareCapacity) {
    zel::wstring s(u"a long wide text to start with");
    s.assign_exact(zel::array_const_ref<char16_t>(s.data() + 2, 4));
    EXPECT_EQ(s, u"long");
    EXPECT_EQ(s.capacity(), 4);
    s.assign_exact(u"");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), 0);
}

// Room for a writer that fills it at once: the content stays, the growth reserves exactly, the end slot is
// zero at every size, and shrinking keeps the storage.
TEST(Array, ResizeUninitializedKeepsContentAndTheEndSlot) {
    zel::byte_array bytes{1, 2, 3};
    bytes.resize_uninitialized(40);
    EXPECT_EQ(bytes.size(), 40);
    EXPECT_EQ(bytes.capacity(), 40);
    EXPECT_EQ(bytes.data()[40], 0);
    EXPECT_EQ(std::memcmp(bytes.data(), "\1\2\3", 3), 0);
    std::memset(bytes.data() + 3, 7, 37);
    bytes.resize_uninitialized(5);
    EXPECT_EQ(bytes, (zel::byte_array{1, 2, 3, 7, 7}));
    EXPECT_EQ(bytes.data()[5], 0);
    EXPECT_EQ(bytes.capacity(), 40);
    bytes.resize_uninitialized(0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.data()[0], 0);
    EXPECT_THROW(zel::array<void*>().resize_uninitialized(268435454), zel::general_exception);
}

}  // namespace

TEST(ArrayConstRefStartsWithIgnoreCase, FoldsAsciiLettersOnly) {
    const struct {
        const char* text;
        const char* prefix;
        bool match;
    } cases[] = {
        {"SIP:alice@example.com", "sip:", true},
        {"Sips:bob@example.com", "sips:", true},
        {"si", "sip:", false},    // shorter than the prefix
        {"sipx", "sip:", false},  // a letter where the colon stands
        {"anything", "", true},   // the empty prefix
        {"", "", true},
        {"\xC3\x89t", "\xC3\xA9t", false},  // non-ASCII bytes are not folded
        {"[ip", "{ip", false},              // '[' and '{' are not letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::array_const_ref<char>::starts_with_ignore_case(c.text, c.prefix), c.match)
            << c.text << " / " << c.prefix;
}
