// The array operations as the maps, pair lists, DSP and call-model code use them: pairs of shared strings,
// 32-bit integers, doubles, floats, int16 samples, pointers, 48-byte records owning a buffer and callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_exception.h"
#include "zel_stable_array.h"

namespace {

using zel::stable_array;
using zel::stable_array_pair;

// A record of 48 bytes owning a heap buffer, the shape of a converter stage.
struct stage {
    zel::array<double> taps;
    double ratio = 0;
    int32_t phase = 0;
    int32_t spare[5] = {};

    stage() = default;
    explicit stage(double r) : ratio(r) { taps.push_back(r); }
};
static_assert(sizeof(stage) == 48);

template <typename T>
std::vector<T> to_vector(const zel::array<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

TEST(PairArray, InsertAtTheFrontOfAFullArrayGrowsToSix) {
    zel::array<stable_array_pair> pairs;
    for (const char* name : {"b", "c", "d", "e"}) {
        pairs.push_back(stable_array_pair{stable_array<char>::intern(name), stable_array<char>::intern("v")});
    }
    ASSERT_EQ(pairs.capacity(), 4);
    auto a = stable_array<char>::intern("pair-array-front-name");
    const int32_t base = a.reference_count();
    pairs.insert(0, stable_array_pair{a, stable_array<char>::intern("front")});
    EXPECT_EQ(pairs.capacity(), 6);
    ASSERT_EQ(pairs.size(), 5);
    EXPECT_EQ(pairs[0].name, "pair-array-front-name");
    EXPECT_EQ(pairs[0].value, "front");
    const char* expected[] = {"b", "c", "d", "e"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pairs[i + 1].name, expected[i]);
    // Moving the pairs into the new block neither took nor dropped references.
    EXPECT_EQ(a.reference_count(), base + 1);

    // In place, in the middle and at the end.
    pairs.insert(2, stable_array_pair{stable_array<char>::intern("mid"), {}});
    pairs.insert(pairs.size(), stable_array_pair{stable_array<char>::intern("end"), {}});
    EXPECT_EQ(pairs.capacity(), 9);
    const char* order[] = {"pair-array-front-name", "b", "mid", "c", "d", "e", "end"};
    ASSERT_EQ(pairs.size(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pairs[i].name, order[i]) << i;
    pairs.pop_back(7);
    EXPECT_EQ(a.reference_count(), base);
}

TEST(IntegerArray, InsertPlacesTheValueAtTheIndex) {
    zel::array<int32_t> ints{1, 2, 3, 4};
    ASSERT_EQ(ints.capacity(), 4);
    ints.insert(1, 9);  // full: grows
    EXPECT_EQ(to_vector(ints), (std::vector<int32_t>{1, 9, 2, 3, 4}));
    EXPECT_EQ(ints.capacity(), 6);
    ints.insert(0, 7);  // in place
    ints.insert(ints.size(), 8);
    EXPECT_EQ(to_vector(ints), (std::vector<int32_t>{7, 1, 9, 2, 3, 4, 8}));
}

TEST(ArrayInstances, CapacityLimitsPerElementSize) {
    EXPECT_EQ(zel::array<void*>::capacity_limit, 0xFFFFFFD);
    EXPECT_EQ(zel::array<stable_array_pair>::capacity_limit, 0x7FFFFFE);
    EXPECT_EQ(zel::array<stage>::capacity_limit, 44739241);
    EXPECT_EQ(zel::array<int32_t>::capacity_limit, 0x1FFFFFFC);

    auto raises = [](auto& a, int32_t n) {
        try {
            a.reserve(n);
        } catch (const zel::general_exception& e) {
            return e.message() == zel::array_const_ref<char>("Requested capacity too large");
        }
        return false;
    };
    zel::array<void*> pointers;
    zel::array<stable_array_pair> pairs;
    zel::array<stage> stages;
    stages.push_back(stage(1.0));
    EXPECT_TRUE(raises(pointers, 0xFFFFFFD + 1));
    EXPECT_TRUE(raises(pairs, 0x7FFFFFE + 1));
    EXPECT_TRUE(raises(stages, 44739241 + 1));
    EXPECT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0].taps[0], 1.0);
}

TEST(ArrayInstances, FillingWithZeroClearsAndNegativeZeroBecomesPositive) {
    zel::array<double> d{1, 2, 3};
    zel::array<double>::fill(d.data(), 3, -0.0);
    for (double x : d) {
        EXPECT_EQ(x, 0.0);
        EXPECT_FALSE(std::signbit(x));
    }
    zel::array<float> f{1, 2};
    zel::array<float>::fill(f.data(), 2, -0.0f);
    for (float x : f) EXPECT_FALSE(std::signbit(x));
}

TEST(ArrayInstances, FillingWithAValueCoversEveryLength) {
    for (int32_t n = 0; n <= 17; ++n) {
        zel::array<double> d;
        zel::array<float> f;
        zel::array<int16_t> s;
        d.resize(n);
        f.resize(n);
        s.resize(n);
        zel::array<double>::fill(d.data(), n, 2.5);
        zel::array<float>::fill(f.data(), n, -1.25f);
        zel::array<int16_t>::fill(s.data(), n, int16_t{-3});
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(d[i], 2.5) << n;
            ASSERT_EQ(f[i], -1.25f) << n;
            ASSERT_EQ(s[i], -3) << n;
        }
    }
    // NaN never compares equal to zero: it is copied, not cleared.
    zel::array<double> d{0, 0, 0};
    zel::array<double>::fill(d.data(), 3, std::nan(""));
    for (double x : d) EXPECT_TRUE(std::isnan(x));
}

TEST(ArrayInstances, ReplaceByCopies) {
    struct {
        int32_t index, removed, inserted;
        std::vector<double> expected;
    } const cases[] = {
        {2, 0, 2, {1, 2, 9, 9, 3, 4}}, {0, 1, 3, {9, 9, 9, 2, 3, 4}}, {4, 0, 1, {1, 2, 3, 4, 9}},
        {1, 2, 2, {1, 9, 9, 4}},       {1, 3, 5, {1, 9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        zel::array<double> d{1, 2, 3, 4};
        d.replace_fill(c.index, c.removed, 9.0, c.inserted);
        EXPECT_EQ(to_vector(d), c.expected) << c.index << " " << c.removed << " " << c.inserted;
    }
    // The value may be an element of the array itself, also when the array grows.
    zel::array<double> d{1, 2, 3, 4};
    d.replace_fill(0, 0, d[3], 3);
    EXPECT_EQ(to_vector(d), (std::vector<double>{4, 4, 4, 1, 2, 3, 4}));
}

TEST(ArrayInstances, RotateBringsElementKFirst) {
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int32_t k = 0; k <= 5; ++k) {
        const char* p[5];
        std::memcpy(p, names, sizeof(p));
        zel::array<const char*>::rotate(p, 5, k);
        for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(p[i], names[(i + k) % 5]) << "k " << k;
    }
}

TEST(ArrayInstances, AppendingTheArrayToItselfCopiesTheOldElements) {
    int x[6];
    zel::array<void*> pointers;
    for (int i = 0; i < 4; ++i) pointers.push_back(&x[i]);
    ASSERT_EQ(pointers.size(), pointers.capacity());
    pointers.append(pointers.view());
    ASSERT_EQ(pointers.size(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pointers[i], &x[i % 4]);

    zel::array<double> d{1, 2, 3, 4};
    d.append(zel::array_const_ref<double>(d.data() + 1, 2));
    EXPECT_EQ(to_vector(d), (std::vector<double>{1, 2, 3, 4, 2, 3}));

    zel::array<void*> copy(pointers.view());
    EXPECT_EQ(copy.size(), 8);
    EXPECT_EQ(copy.capacity(), 8);
}

TEST(ArrayInstances, RecordsMoveTheirBuffersAndCopiesDuplicateThem) {
    zel::array<stage> stages;
    for (int i = 0; i < 4; ++i) stages.push_back(stage(i));
    std::vector<const double*> buffers;
    for (const auto& s : stages) buffers.push_back(s.taps.data());

    stages.insert(1, stage(10.0));  // full: the records move into the new block with their buffers
    ASSERT_EQ(stages.size(), 5);
    EXPECT_EQ(stages[0].taps.data(), buffers[0]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(stages[i + 1].taps.data(), buffers[i]);
    EXPECT_EQ(stages[1].ratio, 10.0);

    // Appending copies of the array's own records: each copy has a buffer of its own.
    stages.reserve(stages.size());  // exact: no change
    stages.append(zel::array_const_ref<stage>(stages.data(), 3));
    ASSERT_EQ(stages.size(), 8);
    const double ratios[] = {0, 10, 1, 2, 3, 0, 10, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(stages[i].ratio, ratios[i]) << i;
        EXPECT_EQ(stages[i].taps[0], ratios[i]) << i;
    }
    EXPECT_NE(stages[5].taps.data(), stages[0].taps.data());

    stages.reserve(20);
    EXPECT_EQ(stages.capacity(), 20);
    EXPECT_EQ(stages[7].taps[0], 1.0);
    stages.pop_back(8);
    EXPECT_TRUE(stages.empty());
}

TEST(ArrayInstances, CallbackEntriesAssignAndFillThroughTheirCallables) {
    using cb = zel::callback<int()>;
    static_assert(sizeof(cb) == 48);
    zel::array<cb> callbacks;
    for (int i = 0; i < 3; ++i) callbacks.push_back(cb([i] { return i; }));

    // Assigning the array's own entries leaves each callable alone.
    callbacks.assign(callbacks.view());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(callbacks[i](), i);

    zel::array<cb> others;
    for (int i = 0; i < 2; ++i) others.push_back(cb([i] { return 100 + i; }));
    callbacks.assign(others.view());
    ASSERT_EQ(callbacks.size(), 2);
    EXPECT_EQ(callbacks[1](), 101);

    zel::array<cb>::fill(callbacks.data(), 2, cb([] { return 7; }));
    EXPECT_EQ(callbacks[0](), 7);
    EXPECT_EQ(callbacks[1](), 7);
}

}  // namespace
