#include "zel_belts_operators_mathematical.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/belts_marbles.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::concat;
using zel::belts::producer;
using zel::test::feed;
using zel::test::recorder;
using zel::test::subscription_counts;
using zel::test::watch;

TEST(BeltsConcat, MarbleTable) {
    const struct {
        const char* script;
        const char* expected;
        int second_subscriptions;
    } rows[] = {
        {"a1 b5 a2 a| b3 b|", "1 2 3 |", 1},  // b5 comes before b is followed
        {"a1 a2 b3", "1 2", 0},               // a never completes
        {"a#e b1 b|", "#e", 0},
        {"a| b5 b|", "5 |", 1},
        {"a| b#e", "#e", 1},
        {"a1 U a| b2", "1", 0},
        {"a| b1 U b2", "1", 1},
        {"a1 a| a2 b2", "1 2", 1},  // a's late value is not forwarded
    };
    for (const auto& r : rows) {
        producer<int> a, b;
        auto cb = std::make_shared<subscription_counts>();
        auto ca = std::make_shared<subscription_counts>();
        belt<int> joined = concat(watch(a.get_belt(), ca), watch(b.get_belt(), cb));
        recorder<int> rec;
        rec.subscribe(joined);
        feed<producer<int>>({&a, &b}, r.script, &rec);
        EXPECT_EQ(rec.text(), r.expected) << r.script;
        EXPECT_EQ(cb->subscribed, r.second_subscriptions) << r.script;
        rec.release();
        EXPECT_EQ(ca->active + cb->active, 0) << r.script;
    }
}

TEST(BeltsConcat, AJustInFrontIsDeliveredInsideSubscribeThenTheSecondIsFollowed) {
    producer<int> changes;
    auto counts = std::make_shared<subscription_counts>();
    belt<int> joined = concat(zel::belts::just(1), watch(changes.get_belt(), counts));
    recorder<int> first;
    first.subscribe(joined);
    EXPECT_EQ(first.text(), "1");
    EXPECT_EQ(counts->subscribed, 1);
    recorder<int> second;
    second.subscribe(joined);  // its own just value and its own subscription
    EXPECT_EQ(second.text(), "1");
    EXPECT_EQ(counts->subscribed, 2);
    changes.push_next(2);
    changes.push_next(3);
    EXPECT_EQ(first.text(), "1 2 3");
    EXPECT_EQ(second.text(), "1 2 3");
}

TEST(BeltsConcat, TwoEmptyBeltsCompleteInsideSubscribe) {
    recorder<int> r;
    r.subscribe(concat(zel::belts::empty<int>(), zel::belts::empty<int>()));
    EXPECT_EQ(r.text(), "|");
    recorder<int> both;
    both.subscribe(concat(zel::belts::just(1), zel::belts::just(2)));
    EXPECT_EQ(both.text(), "1 2 |");
}

TEST(BeltsConcat, ReleasingTheHandleInsideTheFirstValueNeverSubscribesTheSecond) {
    producer<int> b;
    auto counts = std::make_shared<subscription_counts>();
    std::vector<int> seen;
    zel::handle2 h;
    bool subscribed = false;
    h = concat(zel::belts::just(1), watch(b.get_belt(), counts)).subscribe([&](const int& v) {
        seen.push_back(v);
        if (subscribed) h.reset();
    });
    subscribed = true;
    b.push_next(2);
    b.push_next(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(counts->active, 0);
}

}  // namespace
