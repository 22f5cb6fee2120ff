#include "zel_range_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

using ranges = std::vector<zel::range_set::range>;

ranges contents(const zel::range_set& set) { return ranges(set.begin(), set.end()); }

zel::range_set make(const ranges& items) {
    zel::range_set set;
    for (const auto& r : items) set.add(r.start, r.end);
    return set;
}

struct operation_case {
    const char* name;
    ranges before;
    bool add;
    int32_t start;
    int32_t end;
    ranges after;
};

const operation_case operation_cases[] = {
    {"add to empty", {}, true, 0, 10, {{0, 10}}},
    {"subtract from the middle", {{0, 10}}, false, 3, 5, {{0, 3}, {5, 10}}},
    {"subtract the front", {{0, 3}, {5, 10}}, false, 0, 3, {{5, 10}}},
    {"subtract everything", {{5, 10}}, false, 5, 10, {}},
    {"fill the gap between two", {{0, 5}, {6, 10}}, true, 5, 6, {{0, 10}}},
    {"touch the next range", {{5, 8}}, true, 3, 5, {{3, 8}}},
    {"touch the previous range", {{5, 8}}, true, 8, 9, {{5, 9}}},
    {"cover several", {{1, 2}, {4, 5}, {7, 8}, {20, 30}}, true, 0, 10, {{0, 10}, {20, 30}}},
    {"extend into a later range", {{0, 2}, {5, 9}}, true, 1, 6, {{0, 9}}},
    {"add inside", {{0, 10}}, true, 2, 3, {{0, 10}}},
    {"add apart", {{0, 2}, {8, 9}}, true, 4, 6, {{0, 2}, {4, 6}, {8, 9}}},
    {"subtract outside", {{0, 2}, {8, 9}}, false, 4, 6, {{0, 2}, {8, 9}}},
    {"subtract touching the end", {{0, 2}}, false, 2, 4, {{0, 2}}},
    {"subtract touching the start", {{5, 9}}, false, 2, 5, {{5, 9}}},
    {"subtract across two", {{0, 5}, {7, 12}}, false, 3, 9, {{0, 3}, {9, 12}}},
    {"subtract across many", {{0, 5}, {7, 8}, {9, 10}, {11, 20}}, false, 2, 15, {{0, 2}, {15, 20}}},
    {"add an empty range", {{0, 5}}, true, 5, 5, {{0, 5}}},
    {"add an empty range beside a gap", {{0, 5}, {6, 9}}, true, 5, 5, {{0, 5}, {6, 9}}},
    {"subtract an empty range", {{0, 5}}, false, 3, 3, {{0, 5}}},
    {"add a reversed range", {{0, 5}}, true, 9, 7, {{0, 5}}},
    {"negative values", {}, true, -10, -5, {{-10, -5}}},
};

TEST(RangeSet, Operations) {
    for (const auto& c : operation_cases) {
        SCOPED_TRACE(c.name);
        zel::range_set set;
        for (const auto& r : c.before) set.add(r.start, r.end);
        ASSERT_EQ(contents(set), c.before);
        if (c.add) {
            set.add(c.start, c.end);
        } else {
            set.subtract(c.start, c.end);
        }
        EXPECT_EQ(contents(set), c.after);
    }
}

TEST(RangeSet, CountStartingAtOrBefore) {
    const auto set = make({{0, 2}, {5, 9}, {12, 13}});
    const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {0, 1}, {4, 1}, {5, 2}, {11, 2}, {12, 3}, {100, 3}};
    for (auto [value, count] : cases) EXPECT_EQ(set.count_starting_at_or_before(value), count) << value;
}

// Random sequences of adds and subtracts against a model set of integers: same members, and the
// ranges stay sorted, disjoint and (as adds keep them) never empty.
TEST(RangeSet, AgreesWithAModelSet) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 200; ++round) {
        zel::range_set set;
        std::set<int32_t> model;
        for (int step = 0; step < 60; ++step) {
            const int32_t a = static_cast<int32_t>(random() % 64) - 8;
            const int32_t b = a + static_cast<int32_t>(random() % 12);
            const bool add = random() % 3 != 0;
            if (add) {
                set.add(a, b);
                for (int32_t x = a; x < b; ++x) model.insert(x);
            } else {
                set.subtract(a, b);
                for (int32_t x = a; x < b; ++x) model.erase(x);
            }
            std::set<int32_t> members;
            for (int32_t i = 0; i < set.size(); ++i) {
                ASSERT_LT(set[i].start, set[i].end);
                if (i > 0) {
                    ASSERT_LE(set[i - 1].end, set[i].start);
                    if (add) {
                        ASSERT_LT(set[i - 1].end, set[i].start) << "touching ranges after add";
                    }
                }
                for (int32_t x = set[i].start; x < set[i].end; ++x) members.insert(x);
            }
            ASSERT_EQ(members, model) << "round " << round << " step " << step;
        }
    }
}

// A message of 10 bytes in fragments that overlap: every arrival order ends empty exactly when
// every byte has arrived.
TEST(RangeSet, FragmentsInEveryOrder) {
    const ranges fragments = {{0, 3}, {2, 5}, {5, 6}, {6, 10}, {4, 8}};
    std::vector<int> order(fragments.size());
    std::iota(order.begin(), order.end(), 0);
    do {
        zel::range_set missing;
        missing.add(0, 10);
        std::vector<bool> arrived(10, false);
        for (int index : order) {
            missing.subtract(fragments[index].start, fragments[index].end);
            for (int32_t x = fragments[index].start; x < fragments[index].end; ++x) arrived[x] = true;
            const bool all = std::all_of(arrived.begin(), arrived.end(), [](bool b) { return b; });
            ASSERT_EQ(missing.empty(), all);
        }
        EXPECT_TRUE(missing.empty());
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
