#include "zel_belts_operators_combining.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/belts_marbles.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::combine_latest;
using zel::belts::producer;
using zel::belts::stateful_producer;
using zel::test::feed;
using zel::test::make_error;
using zel::test::recorder;
using zel::test::subscription_counts;
using zel::test::watch;

struct combine_row {
    const char* script;
    const char* expected;
};

// Two inputs combined as a*10+b.
TEST(BeltsCombineLatest, PackMarbleTable) {
    const combine_row rows[] = {
        {"a1 a2 b3 a4 a| b5 b|", "23 43 45 |"},
        {"a1 b1 b1", "11 11"},  // equal results are not suppressed
        {"a1 b2 b| a3 a|", "12 32 |"},
        {"b2 a|", "|"},     // a completes without a value
        {"a1 a2 b|", "|"},  // b completes without a value
        {"a1 b2 a#e b3 b|", "12 #e"},
        {"a#e b#f", "#e"},
        {"a1 b2 U a3", "12"},
        {"a1 b2 a| b| b3", "12 |"},
    };
    for (const combine_row& r : rows) {
        producer<int> a, b;
        auto ca = std::make_shared<subscription_counts>();
        auto cb = std::make_shared<subscription_counts>();
        belt<int> combined =
            combine_latest(watch(a.get_belt(), ca), watch(b.get_belt(), cb), [](int x, int y) { return x * 10 + y; });
        recorder<int> rec;
        rec.subscribe(combined);
        feed<producer<int>>({&a, &b}, r.script, &rec);
        EXPECT_EQ(rec.text(), r.expected) << r.script;
        const bool ended = !rec.events.empty() && (rec.events.back() == "|" || rec.events.back()[0] == '#');
        if (ended || !rec.handle) {
            EXPECT_EQ(ca->active + cb->active, 0) << r.script;
        }
    }
}

TEST(BeltsCombineLatest, PackOfDifferentTypes) {
    stateful_producer<int> count(zel::optional<int>(2));
    stateful_producer<zel::string> word(zel::optional<zel::string>(zel::string("ab")));
    stateful_producer<bool> flag(zel::optional<bool>(true));
    belt<zel::string> combined =
        combine_latest(count.get_belt(), word.get_belt(), flag.get_belt(), [](int n, zel::string w, bool upper) {
            zel::string out;
            for (int i = 0; i < n; ++i) out += w.view();
            if (upper) out += "!";
            return out;
        });
    recorder<zel::string> r;
    r.subscribe(combined);
    EXPECT_EQ(r.text(), "abab!");  // one value, during subscribe, after the last input replayed
    flag.push_next(false);
    count.push_next(1);
    EXPECT_EQ(r.text(), "abab! abab ab");
}

TEST(BeltsCombineLatest, ACombinerThatThrowsEndsTheStream) {
    producer<int> a, b;
    auto ca = std::make_shared<subscription_counts>();
    int calls = 0;
    recorder<int> r;
    r.subscribe(combine_latest(watch(a.get_belt(), ca), b.get_belt(), [&calls](int x, int y) {
        if (++calls == 3) throw std::runtime_error("combiner");
        return x + y;
    }));
    feed<producer<int>>({&a, &b}, "a1 b1 a2 a3 a4");
    EXPECT_EQ(r.text(), "2 3 #combiner");
    EXPECT_EQ(ca->active, 0);
    EXPECT_EQ(calls, 3);
}

TEST(BeltsCombineLatest, AnInputEndingDuringItsSubscriptionStopsTheOthers) {
    for (bool failing : {false, true}) {
        producer<int> done_early;
        if (failing)
            done_early.fail(make_error("early"));
        else
            done_early.complete();
        producer<int> b, c;
        auto cb = std::make_shared<subscription_counts>();
        auto cc = std::make_shared<subscription_counts>();
        recorder<int> r;
        r.subscribe(combine_latest(done_early.get_belt(), watch(b.get_belt(), cb), watch(c.get_belt(), cc),
                                   [](int x, int y, int z) { return x + y + z; }));
        EXPECT_EQ(r.text(), failing ? "#early" : "|");
        EXPECT_EQ(cb->subscribed + cc->subscribed, 0);
    }
}

TEST(BeltsCombineLatest, EachSubscriberHasItsOwnAdapterAndInputs) {
    stateful_producer<int> a(zel::optional<int>(1));
    producer<int> b;
    auto ca = std::make_shared<subscription_counts>();
    belt<int> combined = combine_latest(watch(a.get_belt(), ca), b.get_belt(), [](int x, int y) { return x * y; });
    recorder<int> r1, r2;
    r1.subscribe(combined);
    b.push_next(5);
    r2.subscribe(combined);
    b.push_next(6);
    EXPECT_EQ(r1.text(), "5 6");
    EXPECT_EQ(r2.text(), "6");
    EXPECT_EQ(ca->subscribed, 2);
    r1.release();
    EXPECT_EQ(ca->active, 1);
}

// The array form, identity combiner, three inputs.
TEST(BeltsCombineLatest, ArrayMarbleTable) {
    const combine_row rows[] = {
        {"a1 c3 b2", "[1,2,3]"},
        {"a1 b2 c3 a4 c4", "[1,2,3] [4,2,3] [4,2,4]"},
        {"a1 b2 c3 a| b| c5 c|", "[1,2,3] [1,2,5] |"},
        {"a1 b2 b|", ""},   // b delivered before it completed
        {"a1 c3 b|", "|"},  // b never delivered
        {"a1 b2 c3 b#e a5", "[1,2,3] #e"},
        {"a1 b2 c3 U a2", "[1,2,3]"},
    };
    for (const combine_row& r : rows) {
        producer<int> a, b, c;
        recorder<zel::array<int>> rec;
        rec.subscribe(combine_latest(zel::array<belt<int>>{a.get_belt(), b.get_belt(), c.get_belt()}));
        feed<producer<int>, recorder<zel::array<int>>>({&a, &b, &c}, r.script, &rec);
        EXPECT_EQ(rec.text(), r.expected) << r.script;
    }
}

TEST(BeltsCombineLatest, ArrayFormEdges) {
    recorder<zel::array<int>> none;
    none.subscribe(combine_latest(zel::array<belt<int>>()));
    EXPECT_EQ(none.text(), "|");

    producer<int> only;
    recorder<int> one;
    one.subscribe(combine_latest(zel::array<belt<int>>{only.get_belt()}, [](zel::array<int> v) { return v[0] * 2; }));
    only.push_next(4);
    only.push_next(4);
    EXPECT_EQ(one.text(), "8 8");

    stateful_producer<int> x(zel::optional<int>(1)), y(zel::optional<int>(2));
    recorder<zel::array<int>> replayed;
    replayed.subscribe(combine_latest(zel::array<belt<int>>{x.get_belt(), y.get_belt()}));
    EXPECT_EQ(replayed.text(), "[1,2]");

    producer<int> later;
    auto counts = std::make_shared<subscription_counts>();
    recorder<zel::array<int>> stops;
    stops.subscribe(combine_latest(zel::array<belt<int>>{zel::belts::empty<int>(), watch(later.get_belt(), counts)}));
    EXPECT_EQ(stops.text(), "|");
    EXPECT_EQ(counts->subscribed, 0);
}

TEST(BeltsCombineLatest, ArrayCombinerThatThrowsEndsTheStream) {
    producer<int> a;
    recorder<int> r;
    int calls = 0;
    r.subscribe(combine_latest(zel::array<belt<int>>{a.get_belt()}, [&calls](zel::array<int> v) {
        if (++calls == 3) throw 7;
        return v[0];
    }));
    feed<producer<int>>({&a}, "a1 a2 a3 a4");
    EXPECT_EQ(r.text(), "1 2 #?");
}

TEST(BeltsCombineLatest, ReleasingTheHandleInsideTheCallbackIsSafe) {
    producer<int> a, b;
    auto ca = std::make_shared<subscription_counts>();
    auto cb = std::make_shared<subscription_counts>();
    std::vector<int> seen;
    zel::handle2 h;
    h = combine_latest(watch(a.get_belt(), ca), watch(b.get_belt(), cb), [](int x, int y) {
            return x + y;
        }).subscribe([&](const int& v) {
        seen.push_back(v);
        h.reset();
    });
    feed<producer<int>>({&a, &b}, "a1 b1 a2 b2");
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(ca->active + cb->active, 0);
}

// switch_on_next over an outer producer of belts and two inner producers.
struct switch_fixture {
    producer<belt<int>> outer;
    producer<int> x, y;
    std::shared_ptr<subscription_counts> cx = std::make_shared<subscription_counts>();
    std::shared_ptr<subscription_counts> cy = std::make_shared<subscription_counts>();
    belt<int> bx = watch(x.get_belt(), cx);
    belt<int> by = watch(y.get_belt(), cy);
    recorder<int> rec;
    switch_fixture() { rec.subscribe(outer.switch_on_next()); }
};

TEST(BeltsSwitchOnNext, FollowsTheLatestInnerBelt) {
    switch_fixture f;
    f.x.push_next(0);  // no inner yet
    f.outer.push_next(f.bx);
    f.x.push_next(1);
    f.x.push_next(2);
    f.outer.push_next(f.by);
    EXPECT_EQ(f.cx->active, 0);  // released before y was subscribed
    f.x.push_next(3);
    f.y.push_next(4);
    EXPECT_EQ(f.rec.text(), "1 2 4");
}

TEST(BeltsSwitchOnNext, CompletesWhenOuterAndInnerHaveBothCompleted) {
    {
        switch_fixture f;
        f.outer.push_next(f.bx);
        f.outer.complete();
        f.x.push_next(1);
        EXPECT_EQ(f.rec.text(), "1");
        f.x.complete();
        EXPECT_EQ(f.rec.text(), "1 |");
    }
    {
        switch_fixture f;
        f.outer.push_next(f.bx);
        f.x.complete();  // the outer is open: nothing ends
        EXPECT_EQ(f.rec.text(), "");
        f.outer.complete();
        EXPECT_EQ(f.rec.text(), "|");
    }
}

TEST(BeltsSwitchOnNext, ErrorsOfEitherEndTheResult) {
    {
        switch_fixture f;
        f.outer.push_next(f.bx);
        f.x.fail(make_error("inner"));
        EXPECT_EQ(f.rec.text(), "#inner");
        f.outer.push_next(f.by);
        EXPECT_EQ(f.cy->subscribed, 0);  // the outer input was closed
    }
    {
        switch_fixture f;
        f.outer.push_next(f.bx);
        f.outer.fail(make_error("outer"));
        EXPECT_EQ(f.rec.text(), "#outer");
        EXPECT_EQ(f.cx->active, 0);
    }
}

TEST(BeltsSwitchOnNext, SynchronousInnerBelts) {
    switch_fixture f;
    f.outer.push_next(zel::belts::empty<int>());
    EXPECT_EQ(f.rec.text(), "");  // nothing forwarded, not completed
    f.outer.push_next(zel::belts::just(5));
    EXPECT_EQ(f.rec.text(), "5");  // the just completes, the result stays open
    stateful_producer<int> current(zel::optional<int>(6));
    f.outer.push_next(current.get_belt());
    EXPECT_EQ(f.rec.text(), "5 6");
    f.outer.complete();
    current.complete();
    EXPECT_EQ(f.rec.text(), "5 6 |");
}

TEST(BeltsSwitchOnNext, ReleasingTheHandleReleasesOuterAndInner) {
    switch_fixture f;
    auto co = std::make_shared<subscription_counts>();
    recorder<int> r;
    r.subscribe(watch(f.outer.get_belt(), co).switch_on_next());
    f.outer.push_next(f.bx);
    EXPECT_EQ(f.cx->active, 2);  // the fixture's recorder and this one
    r.release();
    EXPECT_EQ(co->active, 0);
    EXPECT_EQ(f.cx->active, 1);
}

TEST(BeltsSwitchOnNext, AnInnerReplacedWhileItIsBeingSubscribedIsReleased) {
    // The inner's replay makes the downstream consumer push the next inner belt.
    producer<belt<int>> outer;
    stateful_producer<int> x(zel::optional<int>(1));
    producer<int> y;
    auto cx = std::make_shared<subscription_counts>();
    auto cy = std::make_shared<subscription_counts>();
    belt<int> bx = watch(x.get_belt(), cx);
    belt<int> by = watch(y.get_belt(), cy);
    std::vector<int> seen;
    zel::handle2 h = outer.switch_on_next().subscribe([&](const int& v) {
        seen.push_back(v);
        if (v == 1) outer.push_next(by);
    });
    outer.push_next(bx);
    EXPECT_EQ(cx->active, 0);
    EXPECT_EQ(cy->active, 1);
    x.push_next(2);
    y.push_next(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

TEST(BeltsSwitchOnNext, AReplacedInnersLateCompletionDoesNotEndTheNewInner) {
    // The first inner (a just) delivers its value, which pushes y into the outer belt; its completion
    // arrives after the switch.
    producer<belt<int>> outer;
    producer<int> y;
    const belt<int> by = y.get_belt();
    std::vector<std::string> events;
    zel::handle2 h = outer.switch_on_next().subscribe(
        [&](const int& v) {
            events.push_back(std::to_string(v));
            if (v == 1) outer.push_next(by);
        },
        [&](zel::exception_ptr e) { events.push_back("#" + zel::test::error_text(e)); },
        [&] { events.push_back("|"); });
    outer.push_next(zel::belts::just(1));
    y.push_next(2);
    outer.complete();
    y.push_next(3);
    EXPECT_EQ(zel::test::join(events), "1 2 3");  // open while y is
    y.complete();
    EXPECT_EQ(zel::test::join(events), "1 2 3 |");
}

TEST(BeltsSwitchOnNext, ReleasingTheHandleFromAnInnerValueIsSafe) {
    producer<belt<int>> outer;
    producer<int> x;
    auto cx = std::make_shared<subscription_counts>();
    std::vector<int> seen;
    zel::handle2 h;
    h = outer.switch_on_next().subscribe([&](const int& v) {
        seen.push_back(v);
        h.reset();
    });
    outer.push_next(watch(x.get_belt(), cx));
    x.push_next(1);
    x.push_next(2);
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(cx->active, 0);
}

}  // namespace
