#include "zel_belts_operators_connectable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/belts_marbles.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::make_connectable;
using zel::belts::producer;
using zel::belts::stateful_producer;
using zel::test::feed;
using zel::test::recorder;
using zel::test::subscription_counts;
using zel::test::watch;

struct fixture {
    std::shared_ptr<subscription_counts> counts = std::make_shared<subscription_counts>();
    stateful_producer<int> upstream;
    belt<int> watched = watch(upstream.get_belt(), counts);
};

TEST(BeltsConnectable, FirstSubscriberConnectsOnceAndGetsWhatTheUpstreamEmitsThen) {
    fixture f;
    f.upstream.push_next(5);
    auto c = make_connectable(f.watched);
    belt<int> shared = c->auto_connect(1);
    EXPECT_EQ(f.counts->subscribed, 0);
    recorder<int> a, b;
    a.subscribe(shared);
    EXPECT_EQ(a.text(), "5");  // the stateful upstream replays during connect
    b.subscribe(shared);
    EXPECT_EQ(b.text(), "");  // no replay of earlier values
    f.upstream.push_next(6);
    EXPECT_EQ(a.text(), "5 6");
    EXPECT_EQ(b.text(), "6");
    EXPECT_EQ(f.counts->subscribed, 1);
}

TEST(BeltsConnectable, LastConsumerLeavingDisconnectsAndTheNextOneStartsAfresh) {
    fixture f;
    auto c = make_connectable(f.watched);
    belt<int> shared = c->auto_connect(1);
    recorder<int> a, b;
    a.subscribe(shared);
    b.subscribe(shared);
    a.release();
    EXPECT_EQ(f.counts->active, 1);
    b.release();
    EXPECT_EQ(f.counts->active, 0);
    EXPECT_FALSE(c->is_connected());
    recorder<int> again;
    again.subscribe(shared);
    EXPECT_EQ(f.counts->subscribed, 2);
    EXPECT_EQ(f.counts->active, 1);
}

TEST(BeltsConnectable, ThresholdCountsLiveConsumersOnly) {
    // auto_connect(0) connects at once, even without a consumer.
    {
        fixture f;
        auto c = make_connectable(f.watched);
        c->auto_connect(0);
        EXPECT_EQ(f.counts->subscribed, 1);
        EXPECT_TRUE(c->is_connected());
    }
    fixture f;
    auto c = make_connectable(f.watched);
    belt<int> shared = c->auto_connect(3);
    recorder<int> r1, r2, r3, r4;
    r1.subscribe(shared);
    r2.subscribe(shared);
    r2.release();  // does not count any more
    r3.subscribe(shared);
    EXPECT_EQ(f.counts->subscribed, 0);
    r4.subscribe(shared);
    EXPECT_EQ(f.counts->subscribed, 1);
}

TEST(BeltsConnectable, AutoConnectIsIgnoredWhileConnectedAndTheLastThresholdWinsBefore) {
    fixture f;
    auto c = make_connectable(f.watched);
    c->auto_connect(5);
    belt<int> shared = c->auto_connect(1);
    recorder<int> a;
    a.subscribe(shared);
    EXPECT_EQ(f.counts->subscribed, 1);
    c->auto_connect(0);
    EXPECT_EQ(f.counts->subscribed, 1);
}

TEST(BeltsConnectable, WithoutAThresholdNothingConnects) {
    fixture f;
    auto c = make_connectable(f.watched);
    recorder<int> a;
    a.subscribe(belt<int>(zel::shared_ptr<zel::belts::belt_base<int>>(c)));
    EXPECT_EQ(f.counts->subscribed, 0);
}

TEST(BeltsConnectable, TheUpstreamEndIsKeptAndReplayedWithoutReconnecting) {
    const struct {
        const char* script;
        const char* current;
        const char* later;
    } rows[] = {
        {"a1 a|", "1 |", "|"},
        {"a1 a#boom", "1 #boom", "#boom"},
        {"a#boom a|", "#boom", "#boom"},
    };
    for (const auto& r : rows) {
        fixture f;
        auto c = make_connectable(f.watched);
        belt<int> shared = c->auto_connect(1);
        recorder<int> current;
        current.subscribe(shared);
        feed<stateful_producer<int>>({&f.upstream}, r.script);
        EXPECT_EQ(current.text(), r.current) << r.script;
        EXPECT_EQ(f.counts->active, 0) << r.script;
        recorder<int> later;
        later.subscribe(shared);
        EXPECT_EQ(later.text(), r.later) << r.script;
        later.release();
        current.release();
        recorder<int> last;
        last.subscribe(shared);
        EXPECT_EQ(last.text(), r.later) << r.script;
        EXPECT_EQ(f.counts->subscribed, 1) << r.script;
    }
}

TEST(BeltsConnectable, AnUpstreamThatEndsWhileConnectingLeavesItFinished) {
    auto c = make_connectable(zel::belts::just(3));
    belt<int> shared = c->auto_connect(1);
    recorder<int> a, b;
    a.subscribe(shared);
    EXPECT_EQ(a.text(), "3 |");
    b.subscribe(shared);
    EXPECT_EQ(b.text(), "|");
}

TEST(BeltsConnectable, DestroyingItWhileConnectedEndsTheUpstreamSubscription) {
    fixture f;
    {
        auto c = make_connectable(f.watched);
        c->auto_connect(0);
        EXPECT_EQ(f.counts->active, 1);
    }
    EXPECT_EQ(f.counts->active, 0);
}

TEST(BeltsConnectable, AConsumerLeavingInsideADeliveryDisconnectsSafely) {
    producer<int> upstream;
    auto counts = std::make_shared<subscription_counts>();
    auto c = make_connectable(watch(upstream.get_belt(), counts));
    belt<int> shared = c->auto_connect(1);
    c.reset();  // only the belt and the subscription keep it now
    std::string seen;
    zel::handle2 h;
    h = shared.subscribe([&](const int& v) {
        seen += std::to_string(v);
        h.reset();  // the last consumer leaves: the upstream is released mid-delivery
    });
    upstream.push_next(1);
    upstream.push_next(2);
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(counts->active, 0);
}

}  // namespace
