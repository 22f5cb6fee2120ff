// The single-input operators (map, filter, distinct_until_changed, take_while,
// start_with, default_if_empty) driven by marble tables over a plain producer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/belts_marbles.h"
#include "zel_belts_operators_combining.h"
#include "zel_belts_operators_conditional.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_operators_filtering.h"
#include "zel_belts_operators_transforming.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::producer;
using zel::belts::stateful_producer;
using zel::test::feed;
using zel::test::make_error;
using zel::test::recorder;
using zel::test::subscription_counts;
using zel::test::watch;

using op_fn = std::function<belt<int>(const belt<int>&)>;

const op_fn doubled = [](const belt<int>& b) { return b.map([](const int& v) { return v * 2; }); };
const op_fn map_throws_on_2 = [](const belt<int>& b) {
    return b.map([](const int& v) {
        if (v == 2) zel::throw_general_exception("boom");
        return v;
    });
};
const op_fn odd = [](const belt<int>& b) { return b.filter([](const int& v) { return v % 2 != 0; }); };
const op_fn filter_throws_on_3 = [](const belt<int>& b) {
    return b.filter([](const int& v) -> bool {
        if (v == 3) throw std::runtime_error("bad");
        return true;
    });
};
const op_fn distinct = [](const belt<int>& b) { return b.distinct_until_changed(); };
const op_fn below_3 = [](const belt<int>& b) { return b.take_while([](const int& v) { return v < 3; }); };
const op_fn take_throws = [](const belt<int>& b) {
    return b.take_while([](const int&) -> bool { throw std::runtime_error("pred"); });
};
const op_fn start_78 = [](const belt<int>& b) { return b.start_with({7, 8}); };
const op_fn start_none = [](const belt<int>& b) { return b.start_with(zel::array<int>()); };
const op_fn default_9 = [](const belt<int>& b) { return b.default_if_empty(9); };

struct op_row {
    const char* name;
    const op_fn* op;
    const char* before;  // fed before the subscription
    const char* script;  // fed after it; "U" releases the subscription
    const char* expected;
};

const op_row op_rows[] = {
    {"map values", &doubled, "", "a1 a2 a3 a|", "2 4 6 |"},
    {"map error passes", &doubled, "", "a1 a#e a2", "2 #e"},
    {"map function throws", &map_throws_on_2, "", "a1 a2 a3 a|", "1 #boom"},
    {"map unsubscribe", &doubled, "", "a1 U a2 a|", "2"},
    {"map after end", &doubled, "a1 a|", "", "|"},
    {"map after error", &doubled, "a#e", "", "#e"},
    {"filter", &odd, "", "a1 a2 a3 a4 a|", "1 3 |"},
    {"filter drops all", &odd, "", "a2 a4 a#e", "#e"},
    {"filter predicate throws", &filter_throws_on_3, "", "a1 a2 a3 a4", "1 2 #bad"},
    {"filter unsubscribe", &odd, "", "a1 U a3", "1"},
    {"filter after end", &odd, "a|", "", "|"},
    {"distinct", &distinct, "", "a1 a1 a2 a2 a1 a|", "1 2 1 |"},
    {"distinct error", &distinct, "", "a1 a1 a#e", "1 #e"},
    {"distinct unsubscribe", &distinct, "", "a1 U a2", "1"},
    {"take_while stops", &below_3, "", "a1 a2 a3 a1 a|", "1 2 |"},
    {"take_while source ends first", &below_3, "", "a1 a|", "1 |"},
    {"take_while error", &below_3, "", "a1 a#e", "1 #e"},
    {"take_while predicate throws", &take_throws, "", "a1 a2", "#pred"},
    {"take_while unsubscribe", &below_3, "", "U a1", ""},
    {"start_with", &start_78, "", "a1 a|", "7 8 1 |"},
    {"start_with error", &start_78, "", "a#e", "7 8 #e"},
    {"start_with nothing", &start_none, "", "a1 a|", "1 |"},
    {"start_with after end", &start_78, "a1 a|", "", "7 8 |"},
    {"start_with unsubscribe", &start_78, "", "U a1", "7 8"},
    {"default_if_empty empty", &default_9, "", "a|", "9 |"},
    {"default_if_empty values", &default_9, "", "a1 a|", "1 |"},
    {"default_if_empty error", &default_9, "", "a#e", "#e"},
    {"default_if_empty after end", &default_9, "a|", "", "9 |"},
};

TEST(BeltsOperators, MarbleTable) {
    for (const op_row& r : op_rows) {
        producer<int> a;
        auto counts = std::make_shared<subscription_counts>();
        belt<int> result = (*r.op)(watch(a.get_belt(), counts));
        EXPECT_EQ(counts->subscribed, 0) << r.name;  // cold until subscribed
        feed<producer<int>>({&a}, r.before);
        recorder<int> rec;
        rec.subscribe(result);
        feed<producer<int>>({&a}, r.script, &rec);
        EXPECT_EQ(rec.text(), r.expected) << r.name;
        const bool ended = !rec.events.empty() && (rec.events.back() == "|" || rec.events.back()[0] == '#');
        if (ended || !rec.handle) {
            EXPECT_EQ(counts->active, 0) << r.name << ": input still subscribed";
        }
        rec.release();
        EXPECT_EQ(counts->active, 0) << r.name;
    }
}

// Every operator survives a consumer that releases its own subscription inside the
// callback, and delivers nothing afterwards.
TEST(BeltsOperators, UnsubscribingInsideTheCallbackIsSafe) {
    const op_fn* ops[] = {&doubled, &odd, &distinct, &below_3, &start_78, &default_9};
    for (const op_fn* op : ops) {
        producer<int> a;
        auto counts = std::make_shared<subscription_counts>();
        belt<int> result = (*op)(watch(a.get_belt(), counts));
        int after_subscribe = 0;
        bool subscribed = false;
        zel::handle2 h;
        h = result.subscribe([&](const int&) {
            if (!subscribed) return;  // start values arrive inside subscribe
            ++after_subscribe;
            h.reset();
        });
        subscribed = true;
        feed<producer<int>>({&a}, "a1 a2 a|");
        EXPECT_EQ(after_subscribe, 1);
        EXPECT_EQ(counts->active, 0);
    }
}

TEST(BeltsMap, AcceptsFunctionsPointersConversionsAndCallbacks) {
    struct local {
        static int triple(const int& v) { return v * 3; }
    };
    stateful_producer<int> p(zel::optional<int>(2));
    recorder<int> by_ref, by_pointer, by_callback;
    recorder<zel::optional<int>> by_conversion;
    by_ref.subscribe(p.map(local::triple));
    by_pointer.subscribe(p.map(&local::triple));
    by_callback.subscribe(p.map(zel::callback<int(const int&)>([](const int& v) { return -v; })));
    by_conversion.subscribe(p.map(zel::conversion_functor<zel::optional<int>>()));
    EXPECT_EQ(by_ref.text(), "6");
    EXPECT_EQ(by_pointer.text(), "6");
    EXPECT_EQ(by_callback.text(), "-2");
    EXPECT_EQ(by_conversion.text(), "2");
}

TEST(BeltsMap, EmptyCallablesAreRefusedWhenTheOperatorIsBuilt) {
    producer<int> p;
    auto counts = std::make_shared<subscription_counts>();
    belt<int> b = watch(p.get_belt(), counts);
    int (*none)(const int&) = nullptr;
    for (int kind = 0; kind < 3; ++kind) {
        try {
            if (kind == 0) b.map(zel::callback<int(const int&)>());
            if (kind == 1) b.map(none);
            if (kind == 2) b.filter(nullptr);
            FAIL() << kind;
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(e.message(), "callback is null");
            EXPECT_NE(e.where().file_name().view().find("zel_belts_operators_"), std::string_view::npos);
        }
    }
    EXPECT_EQ(counts->subscribed, 0);
}

TEST(BeltsMap, EachSubscriberCallsTheFunctionAndErrorsKeepTheirIdentity) {
    stateful_producer<int> p(zel::optional<int>(1));
    int calls = 0;
    belt<int> mapped = p.map([&calls](const int& v) {
        ++calls;
        return v + 1;
    });
    recorder<int> a, b;
    a.subscribe(mapped);
    b.subscribe(mapped);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(a.text(), "2");
    zel::exception_ptr error = make_error("x");
    zel::exception_ptr received;
    zel::handle2 h = mapped.subscribe(nullptr, [&](zel::exception_ptr e) { received = e; });
    p.fail(error);
    EXPECT_EQ(received, error);
    EXPECT_EQ(calls, 3);  // the third subscriber's replay; the error calls nothing
}

TEST(BeltsMap, OverJustCallsTheFunctionOncePerSubscriberThenCompletes) {
    int calls = 0;
    belt<int> mapped = zel::belts::just(4).map([&calls](const int& v) {
        ++calls;
        return v * 2;
    });
    recorder<int> a, b;
    a.subscribe(mapped);
    EXPECT_EQ(a.text(), "8 |");
    b.subscribe(mapped);
    EXPECT_EQ(b.text(), "8 |");
    EXPECT_EQ(calls, 2);
}

TEST(BeltsMap, MapsToBelts) {
    stateful_producer<int> p(zel::optional<int>(3));
    belt<belt<int>> nested = p.map([](const int& v) { return zel::belts::just(v * 10); });
    recorder<int> r;
    r.subscribe(nested.switch_on_next());
    EXPECT_EQ(r.text(), "30");
}

TEST(BeltsDistinct, ComparesArraysElementByElementAndKeepsStatePerSubscriber) {
    producer<zel::array<int>> p;
    belt<zel::array<int>> d = p.distinct_until_changed();
    recorder<zel::array<int>> first;
    first.subscribe(d);
    p.push_next({1, 2});
    p.push_next({1, 2});
    p.push_next({2, 1});
    recorder<zel::array<int>> second;
    second.subscribe(d);
    p.push_next({2, 1});  // new for the second subscriber, a repeat for the first
    EXPECT_EQ(first.text(), "[1,2] [2,1]");
    EXPECT_EQ(second.text(), "[2,1]");
}

TEST(BeltsDistinct, AValueFedBackFromTheConsumerIsComparedWithTheNewValue) {
    producer<int> p;
    std::vector<int> seen;
    zel::handle2 h = p.distinct_until_changed().subscribe([&](const int& v) {
        seen.push_back(v);
        if (v == 1) p.push_next(1);  // equal to the value just passed: dropped
    });
    p.push_next(1);
    p.push_next(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(BeltsStartWith, ValuesComeFirstAndInsideSubscribe) {
    stateful_producer<zel::array<int>> p(zel::optional<zel::array<int>>(zel::array<int>{5}));
    recorder<zel::array<int>> r;
    r.subscribe(p.start_with({zel::array<int>()}));
    EXPECT_EQ(r.text(), "[] [5]");
    stateful_producer<int> q(zel::optional<int>(3));
    recorder<int> a, b;
    belt<int> s = q.start_with({1, 2});
    a.subscribe(s);
    b.subscribe(s);
    EXPECT_EQ(a.text(), "1 2 3");
    EXPECT_EQ(b.text(), "1 2 3");
}

TEST(BeltsTakeWhile, AStatefulReplayFailingThePredicateCompletesAtOnce) {
    stateful_producer<int> p(zel::optional<int>(5));
    auto counts = std::make_shared<subscription_counts>();
    recorder<int> r;
    r.subscribe(watch(p.get_belt(), counts).take_while([](const int& v) { return v < 3; }));
    EXPECT_EQ(r.text(), "|");
    EXPECT_EQ(counts->active, 0);
}

TEST(BeltsOperators, ConsumerExceptionsAreLoggedAtTheOperatorAndDoNotEndTheStream) {
    zel::test::incident_capture log;
    producer<int> p;
    std::vector<int> seen;
    zel::handle2 h = p.map([](const int& v) { return v; }).subscribe([&](const int& v) {
        seen.push_back(v);
        zel::throw_general_exception("consumer");
    });
    p.push_next(1);
    p.push_next(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    const std::vector<zel::test::captured_incident> incidents = log.take();
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[0].level, 4);
    EXPECT_EQ(incidents[0].domain, "GENERAL");
    EXPECT_EQ(incidents[0].message, "error in consumer on_next");
    EXPECT_EQ(incidents[0].origin.rfind("zel_belts_operators_transforming.h:", 0), 0u) << incidents[0].origin;
    EXPECT_EQ(incidents[0].exception.rfind("consumer [", 0), 0u) << incidents[0].exception;
}

TEST(BeltsOperators, ReleasingTheOnlyHandleReleasesTheWholeChain) {
    producer<int> p;
    auto counts = std::make_shared<subscription_counts>();
    zel::weak_ptr<zel::belts::belt_base<int>> adapter;
    belt<int> chain =
        watch(p.get_belt(), counts).map([](const int& v) { return v; }).filter([](const int&) { return true; });
    zel::belts::consumer<int>::consumer_builder builder;
    zel::belts::consumer<int> c = builder.build();
    zel::handle2 h = chain.subscribe(c);
    EXPECT_EQ(counts->active, 1);
    h.reset();
    EXPECT_EQ(counts->active, 0);
    EXPECT_EQ(c->attached_source(), nullptr);
}

TEST(BeltsOperators, AConsumerAttachedElsewhereOnlyGetsWhatSubscribeDelivers) {
    stateful_producer<int> elsewhere(zel::optional<int>(0));
    stateful_producer<int> p(zel::optional<int>(1));
    auto counts = std::make_shared<subscription_counts>();
    std::vector<int> seen;
    zel::belts::consumer<int>::consumer_builder builder;
    builder.on_next([&](const int& v) { seen.push_back(v); });
    zel::belts::consumer<int> c = builder.build();
    zel::handle2 first = elsewhere.subscribe(c);
    zel::handle2 second = watch(p.get_belt(), counts).map([](const int& v) { return v * 10; }).subscribe(c);
    EXPECT_EQ(seen, (std::vector<int>{0, 10}));
    EXPECT_EQ(counts->active, 0);  // the map adapter went with the factory's reference
    p.push_next(2);
    EXPECT_EQ(seen, (std::vector<int>{0, 10}));
}

}  // namespace
