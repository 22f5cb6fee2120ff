// The operator base and the factories: lifetimes, inputs that misbehave, cold wiring.
#include "zel_belts_sources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/belts_marbles.h"
#include "zel_auto_ptr.h"
#include "zel_belts_operators_combining.h"
#include "zel_belts_operators_connectable.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_operators_filtering.h"
#include "zel_belts_operators_mathematical.h"
#include "zel_belts_operators_transforming.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::belt_base;
using zel::belts::consumer;
using zel::belts::producer;
using zel::belts::stateful_producer;
using zel::test::make_error;
using zel::test::recorder;

// A source that keeps its consumer and goes on delivering after its handle is released.
struct rogue final : belt_base<int> {
    zel::handle2 subscribe(consumer<int> c) override {
        kept = c;
        ++subscriptions;
        return zel::handle2::from_callback([this]() noexcept { ++releases; });
    }
    consumer<int> kept;
    int subscriptions = 0;
    int releases = 0;
};

struct rogue_fixture {
    zel::shared_ptr<rogue> source = zel::make_shared<rogue>();
    belt<int> b = belt<int>(zel::shared_ptr<belt_base<int>>(source));
};

TEST(BeltsAdapter, AClosedInputPassesNothingOn) {
    rogue_fixture r;
    producer<int> b;
    recorder<int> rec;
    rec.subscribe(zel::belts::concat(r.b, b.get_belt()));
    r.source->kept->push_next(1);
    r.source->kept->complete();
    EXPECT_EQ(r.source->releases, 1);
    b.push_next(2);
    r.source->kept->push_next(3);  // after its handle was released
    b.complete();
    EXPECT_EQ(rec.text(), "1 2 |");
}

TEST(BeltsAdapter, EventsAfterTheAdapterIsGoneAreDropped) {
    for (int ending = 0; ending < 3; ++ending) {
        rogue_fixture r;
        producer<int> other;
        recorder<int> rec;
        rec.subscribe(zel::belts::combine_latest(r.b, other.get_belt(), [](int x, int y) { return x + y; }));
        if (ending == 0) other.fail(make_error("e"));
        if (ending == 1) other.complete();
        if (ending == 2) rec.release();
        EXPECT_EQ(r.source->releases, 1) << ending;
        r.source->kept->push_next(5);
        r.source->kept->fail(make_error("late"));
        EXPECT_EQ(rec.text(), ending == 0 ? "#e" : (ending == 1 ? "|" : "")) << ending;
    }
}

TEST(BeltsAdapter, AnErrorArrivingWhileTheAdapterFinishesIsDeliveredOnce) {
    rogue_fixture r1, r2;
    recorder<int> rec;
    rec.subscribe(zel::belts::combine_latest(r1.b, r2.b, [](int x, int y) { return x + y; }));
    r1.source->kept->fail(make_error("first"));
    r2.source->kept->fail(make_error("second"));
    r2.source->kept->complete();
    EXPECT_EQ(rec.text(), "#first");
}

TEST(BeltsFactory, AnUnsubscribedOperatorBeltSubscribesNothingAndReleasesItsInputs) {
    rogue_fixture r;
    zel::weak_ptr<belt_base<int>> state;
    {
        belt<int> mapped = r.b.map([](const int& v) { return v; });
        EXPECT_EQ(r.source->subscriptions, 0);
        zel::auto_ptr<stateful_producer<int>> p(new stateful_producer<int>());
        state = p->belt_source();
        belt<int> over_producer = p->map([](const int& v) { return v; });
        p.reset();
        EXPECT_FALSE(state.expired());  // the mapped belt holds it
    }
    EXPECT_TRUE(state.expired());
}

TEST(BeltsFactory, JustAttachesTheConsumerBeforeDelivering) {
    bool attached_when_delivered = false;
    consumer<int>::consumer_builder builder;
    consumer<int> c;
    builder.on_next([&](const int&) { attached_when_delivered = c->attached_source() != nullptr; });
    c = builder.build();
    zel::handle2 h = zel::belts::just(1).subscribe(c);
    EXPECT_TRUE(attached_when_delivered);
    EXPECT_EQ(c->attached_source(), nullptr);  // the completion dropped it
}

TEST(BeltsFactory, SubscriptionChainsAreFreedWhenTheHandleGoesEvenInsideDelivery) {
    // A deep chain over a stateful producer, released from inside its first value.
    stateful_producer<int> p(zel::optional<int>(1));
    belt<int> chain = p.map([](const int& v) { return v + 1; })
                          .filter([](const int&) { return true; })
                          .distinct_until_changed()
                          .start_with({0});
    std::vector<int> seen;
    zel::handle2 h;
    bool subscribed = false;
    h = zel::belts::concat(chain, zel::belts::never<int>()).subscribe([&](const int& v) {
        seen.push_back(v);
        if (subscribed) h.reset();
    });
    subscribed = true;
    p.push_next(5);
    p.push_next(6);
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 6}));
}

TEST(BeltsFactory, TearingEverythingDownFromInsideADeliveryIsSafe) {
    // The callback releases its own handle and destroys the producers the chain reads.
    for (int variant = 0; variant < 3; ++variant) {
        auto a = std::make_unique<stateful_producer<int>>(zel::optional<int>(1));
        auto b = std::make_unique<producer<int>>();
        belt<int> chain;
        if (variant == 0) {
            chain = zel::belts::combine_latest(a->get_belt(), b->get_belt(), [](int x, int y) { return x + y; });
        }
        if (variant == 1) chain = zel::belts::concat(a->map([](const int& v) { return v; }), b->get_belt());
        if (variant == 2) chain = zel::belts::make_connectable(b->get_belt())->auto_connect(1);
        std::vector<int> seen;
        zel::handle2 h;
        bool subscribed = false;
        h = chain.subscribe([&](const int& v) {
            seen.push_back(v);
            if (!subscribed) return;
            h.reset();
            a.reset();
            b.reset();
        });
        subscribed = true;
        chain = belt<int>();
        if (variant == 1) a->complete();
        producer<int>* feed_b = b.get();
        feed_b->push_next(2);
        EXPECT_FALSE(a);
        EXPECT_FALSE(b);
        EXPECT_FALSE(h);
    }
}

}  // namespace
