#include "zel_belts_producers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/belts_marbles.h"
#include "zel_auto_ptr.h"

namespace {

using zel::belts::belt_base;
using zel::belts::consumer;
using zel::belts::producer;
using zel::belts::stateful_producer;
using zel::test::feed;
using zel::test::recorder;

consumer<int> recording_consumer(std::vector<std::string>& seen, const std::string& name) {
    consumer<int>::consumer_builder builder;
    builder.on_next([&seen, name](const int& v) { seen.push_back(zel::test::cat(name, std::to_string(v))); })
        .on_error([&seen, name](zel::exception_ptr e) {
            seen.push_back(zel::test::cat(zel::test::cat(name, "#"), zel::test::error_text(e)));
        })
        .on_completed([&seen, name] { seen.push_back(zel::test::cat(name, "|")); });
    return builder.build();
}

// A subscriber that arrives after `before` was fed sees `expected` once `after` is fed too.
struct late_row {
    bool stateful;
    zel::optional<int> initial;
    const char* before;
    const char* after;
    const char* expected;
};

TEST(BeltsProducer, LateSubscribersSeeTheReplayAndLaterEvents) {
    const late_row rows[] = {
        {false, {}, "", "a1 a2 a|", "1 2 |"},
        {false, {}, "a1", "a2", "2"},
        {false, {}, "a1 a|", "a2", "|"},
        {false, {}, "a#e a|", "", "#e"},
        {false, {}, "a#e a#f", "a1", "#e"},
        {false, {}, "a| a#e", "", "|"},
        {true, 5, "", "", "5"},
        {true, {}, "", "", ""},
        {true, {}, "a1 a2", "a2 a3", "2 2 3"},  // equal values are delivered too
        {true, 5, "a1 a|", "a2", "|"},
        {true, 5, "a#e", "a1 a|", "#e"},
        {true, {}, "a#e a|", "", "#e"},
        {true, 1, "a| a#e a7", "", "|"},
    };
    for (const late_row& r : rows) {
        std::string label = r.stateful ? "stateful " : "plain ";
        label.append(r.before).append(" / ").append(r.after);
        recorder<int> rec;
        if (r.stateful) {
            stateful_producer<int> p(r.initial);
            feed<stateful_producer<int>>({&p}, r.before);
            rec.subscribe(p);
            feed<stateful_producer<int>>({&p}, r.after);
        } else {
            producer<int> p;
            feed<producer<int>>({&p}, r.before);
            rec.subscribe(p);
            feed<producer<int>>({&p}, r.after);
        }
        EXPECT_EQ(rec.text(), r.expected) << label;
    }
}

TEST(BeltsProducer, StatefulReplayArrivesBeforeSubscribeReturns) {
    stateful_producer<int> p(zel::optional<int>(4));
    std::vector<int> seen;
    zel::handle2 h = p.subscribe([&](const int& v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<int>{4});
    zel::handle2 h2 = p.get_belt().subscribe([&](const int& v) { seen.push_back(v * 10); });
    EXPECT_EQ(seen, (std::vector<int>{4, 40}));
}

TEST(BeltsProducer, AThrowingConsumerDoesNotStopDeliveryToTheOthers) {
    zel::test::incident_capture log;
    producer<int> p;
    std::vector<std::string> seen;
    zel::handle2 a = p.subscribe([](const int&) { throw 1; });
    zel::handle2 b = p.subscribe(recording_consumer(seen, "b"));
    feed<producer<int>>({&p}, "a1 a2");
    EXPECT_EQ(zel::test::join(seen), "b1 b2");
    const std::vector<zel::test::captured_incident> incidents = log.take();
    ASSERT_EQ(incidents.size(), 2u);  // one per failing value
    for (const auto& i : incidents) {
        EXPECT_EQ(i.message, "error in consumer on_next");
        EXPECT_EQ(i.origin.rfind("zel_belts_producers.h:", 0), 0u) << i.origin;
        EXPECT_FALSE(i.has_exception);
    }
}

TEST(BeltsProducer, DisposingDuringADeliveryStillDeliversToALiveConsumerButNotLater) {
    producer<int> p;
    std::vector<std::string> seen;
    consumer<int> second = recording_consumer(seen, "b");
    zel::handle2 second_handle;
    zel::handle2 first_handle = p.subscribe([&](const int& v) {
        seen.push_back(zel::test::cat("a", std::to_string(v)));
        second_handle.reset();  // the consumer object lives on (the test holds it)
    });
    second_handle = p.subscribe(second);
    feed<producer<int>>({&p}, "a1 a2");
    EXPECT_EQ(zel::test::join(seen), "a1 b1 a2");
}

TEST(BeltsProducer, DisposingDuringADeliverySkipsAConsumerThatIsGone) {
    producer<int> p;
    std::vector<std::string> seen;
    zel::handle2 second_handle;
    zel::handle2 first_handle = p.subscribe([&](const int& v) {
        seen.push_back(zel::test::cat("a", std::to_string(v)));
        second_handle.reset();  // the handle held the only reference
    });
    second_handle = p.subscribe(recording_consumer(seen, "b"));
    feed<producer<int>>({&p}, "a1 a2");
    EXPECT_EQ(zel::test::join(seen), "a1 a2");
}

TEST(BeltsProducer, ASubscriberAddedDuringADeliveryMissesItUnlessTheProducerReplays) {
    for (bool stateful : {false, true}) {
        std::vector<std::string> seen;
        zel::handle2 late;
        stateful_producer<int> sp;
        producer<int> pp;
        auto on_value = [&](const int& v) {
            seen.push_back(zel::test::cat("a", std::to_string(v)));
            if (!late)
                late = stateful ? sp.subscribe(recording_consumer(seen, "b"))
                                : pp.subscribe(recording_consumer(seen, "b"));
        };
        zel::handle2 first = stateful ? sp.subscribe(on_value) : pp.subscribe(on_value);
        if (stateful)
            feed<stateful_producer<int>>({&sp}, "a1 a2");
        else
            feed<producer<int>>({&pp}, "a1 a2");
        EXPECT_EQ(zel::test::join(seen), stateful ? "a1 b1 a2 b2" : "a1 a2 b2");
    }
}

TEST(BeltsProducer, AValueFedFromACallbackOvertakesTheOuterPass) {
    stateful_producer<int> p;
    std::vector<std::string> seen;
    zel::handle2 a = p.subscribe([&](const int& v) {
        seen.push_back(zel::test::cat("a", std::to_string(v)));
        if (v == 1) p.push_next(2);
    });
    zel::handle2 b = p.subscribe(recording_consumer(seen, "b"));
    p.push_next(1);
    EXPECT_EQ(zel::test::join(seen), "a1 a2 b2 b1");
    recorder<int> late;
    late.subscribe(p);
    EXPECT_EQ(late.text(), "2");  // the newer value is the current one
}

TEST(BeltsProducer, TheSameConsumerTwiceGetsEverythingTwiceUntilEitherHandleGoes) {
    producer<int> p;
    std::vector<std::string> seen;
    consumer<int> c = recording_consumer(seen, "c");
    zel::handle2 h1 = p.subscribe(c);
    zel::handle2 h2 = p.subscribe(c);
    p.push_next(1);
    h1.reset();
    p.push_next(2);
    EXPECT_EQ(zel::test::join(seen), "c1 c1");
}

TEST(BeltsProducer, AConsumerOnTwoProducersKeepsTheFirstAsItsSource) {
    producer<int> first, second;
    std::vector<std::string> seen;
    consumer<int> c = recording_consumer(seen, "c");
    zel::handle2 h1 = first.subscribe(c);
    zel::handle2 h2 = second.subscribe(c);
    EXPECT_EQ(c->attached_source(), first.belt_source().get());
    h2.reset();
    EXPECT_EQ(c->attached_source(), first.belt_source().get());
    second.push_next(9);  // removed from the second producer's list
    first.push_next(1);
    EXPECT_EQ(zel::test::join(seen), "c1");
}

TEST(BeltsProducer, ReleasingTheOwnersProducerEndsNothingAndTheStateGoesWithTheLastSubscription) {
    std::vector<std::string> seen;
    zel::handle2 h;
    zel::weak_ptr<belt_base<int>> state;
    {
        stateful_producer<int> p(zel::optional<int>(1));
        state = p.belt_source();
        h = p.subscribe(recording_consumer(seen, "c"));
    }
    EXPECT_FALSE(state.expired());
    EXPECT_EQ(zel::test::join(seen), "c1");
    h.reset();
    EXPECT_TRUE(state.expired());
}

TEST(BeltsProducer, AHandleReleasedAfterTheProducerIsGoneOnlyDetachesTheConsumer) {
    std::vector<std::string> seen;
    consumer<int> c = recording_consumer(seen, "c");
    zel::handle2 h;
    {
        zel::auto_ptr<producer<int>> p(new producer<int>());
        h = p->subscribe(c);
        p->complete();  // the consumer drops its source; nothing else holds the state
    }
    EXPECT_EQ(c->attached_source(), nullptr);
    h.reset();
    EXPECT_EQ(zel::test::join(seen), "c|");
}

TEST(BeltsProducer, ACompletedConsumerStaysListedUntilItsHandleGoes) {
    // A consumer that completed elsewhere is still delivered to (and ignores it).
    producer<int> p;
    std::vector<std::string> seen;
    consumer<int> c = recording_consumer(seen, "c");
    zel::handle2 h = p.subscribe(c);
    c->complete();
    p.push_next(1);
    EXPECT_EQ(zel::test::join(seen), "c|");
}

TEST(BeltsProducer, AProducerFollowsABeltItIsSubscribedTo) {
    producer<int> upstream;
    stateful_producer<int> follower;
    recorder<int> rec;
    rec.subscribe(follower);
    zel::handle2 link = upstream.subscribe(follower.get_consumer());
    feed<producer<int>>({&upstream}, "a1 a2 a|");
    EXPECT_EQ(rec.text(), "1 2 |");
}

TEST(BeltsProducer, ReleasingAHandleInsideItsOwnCallbackIsSafe) {
    producer<int> p;
    std::vector<int> seen;
    zel::handle2 h;
    h = p.subscribe([&](const int& v) {
        seen.push_back(v);
        h.reset();  // the consumer and its callback are destroyed only after this call
        seen.push_back(-v);
    });
    p.push_next(1);
    p.push_next(2);
    EXPECT_EQ(seen, (std::vector<int>{1, -1}));
}

TEST(BeltsProducer, DestroyingTheOwnerInsideACallbackIsSafe) {
    zel::auto_ptr<producer<int>> p(new producer<int>());
    std::vector<std::string> seen;
    zel::handle2 a = p->subscribe([&](const int&) { p.reset(); });
    zel::handle2 b = p->subscribe(recording_consumer(seen, "b"));
    p->push_next(1);
    EXPECT_EQ(zel::test::join(seen), "b1");
    EXPECT_FALSE(p);
}

}  // namespace
