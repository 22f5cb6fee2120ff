#include "zel_belts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/allocation_watch.h"
#include "support/belts_marbles.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_operators_filtering.h"
#include "zel_belts_operators_mathematical.h"
#include "zel_belts_operators_transforming.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::belt_base;
using zel::belts::consumer;
using zel::belts::consumer_base;
using zel::test::make_error;
using zel::test::recorder;

// A source that only reports its destruction; consumers may be attached to it.
struct marker_source final : belt_base<int> {
    explicit marker_source(bool* destroyed) : destroyed(destroyed) {}
    ~marker_source() override { *destroyed = true; }
    zel::handle2 subscribe(consumer<int>) override { return {}; }
    bool* destroyed;
};

// An exception type that counts its live objects.
struct counted_error {
    static inline int alive = 0;
    counted_error() { ++alive; }
    counted_error(const counted_error&) { ++alive; }
    ~counted_error() { --alive; }
};

using zel::test::captured_incident;
using zel::test::incident_capture;

// "level domain origin message", and " exception=<first line of the detail>" when present.
std::string summary(const captured_incident& i) {
    std::string out = std::to_string(i.level);
    out.append(" ").append(i.domain).append(" ").append(i.origin).append(" ").append(i.message);
    if (i.has_exception) out.append(" exception=").append(i.exception.substr(0, i.exception.find(" [")));
    return out;
}

std::vector<std::string> summaries(incident_capture& log) {
    std::vector<std::string> out;
    for (const captured_incident& i : log.take()) out.push_back(summary(i));
    return out;
}

enum outcome { succeeded, out_of_memory, bad_alloc, other };

// How f ends; nothing here allocates beyond f itself.
template <typename F>
outcome attempt(F&& f) {
    try {
        f();
        return succeeded;
    } catch (const zel::out_of_memory_exception& e) {
        return std::strcmp(e.what(), "Out of memory") == 0 ? out_of_memory : other;
    } catch (const std::bad_alloc&) {
        return bad_alloc;
    } catch (...) {
        return other;
    }
}

consumer<int> build(zel::callback<void(const int&)> next, zel::callback<void(zel::exception_ptr)> error = nullptr,
                    zel::callback<void()> completed = nullptr) {
    consumer<int>::consumer_builder builder;
    builder.on_next(std::move(next)).on_error(std::move(error)).on_completed(std::move(completed));
    return builder.build();
}

TEST(BeltsConsumer, ProtocolDropsEverythingAfterTheFirstTerminalEvent) {
    // Each row: the operations applied to one consumer, and what its callbacks saw.
    struct row {
        const char* ops;  // n = push_next(1), c = complete, e = fail
        const char* seen;
    };
    const row rows[] = {
        {"n n c", "1 1 |"}, {"c c", "|"}, {"c e", "|"},    {"e c", "#x"},
        {"e e", "#x"},      {"c n", "|"}, {"e n n", "#x"}, {"n e n c", "1 #x"},
    };
    for (const row& r : rows) {
        std::vector<std::string> seen;
        consumer<int> c =
            build([&](const int& v) { seen.push_back(std::to_string(v)); },
                  [&](zel::exception_ptr e) { seen.push_back(zel::test::cat("#", zel::test::error_text(e))); },
                  [&] { seen.push_back("|"); });
        for (const char* op = r.ops; *op != '\0'; ++op) {
            if (*op == 'n') c->push_next(1);
            if (*op == 'c') c->complete();
            if (*op == 'e') c->fail(make_error("x"));
        }
        EXPECT_EQ(zel::test::join(seen), r.seen) << r.ops;
        EXPECT_TRUE(c->is_done()) << r.ops;
    }
}

TEST(BeltsConsumer, ALateErrorIsReleased) {
    consumer<int> c = build(nullptr);
    c->complete();
    zel::exception_ptr e = zel::exception_ptr::make(counted_error());
    EXPECT_EQ(counted_error::alive, 1);
    c->fail(e);
    e.reset();
    EXPECT_EQ(counted_error::alive, 0);
}

TEST(BeltsConsumer, NoCallbacksAcceptsEverythingAndAnUnhandledErrorLeavesNoTrace) {
    incident_capture log;
    consumer<int> c = build(nullptr);
    c->push_next(1);
    c->fail(make_error("lost"));
    c->push_next(2);
    EXPECT_TRUE(c->is_done());
    EXPECT_TRUE(log.take().empty());
}

TEST(BeltsConsumer, ThrowingCallbacksAreLoggedAndContained) {
    incident_capture log;
    std::vector<int> seen;
    consumer<int> c = build(
        [&](const int& v) {
            seen.push_back(v);
            if (v == 2) zel::throw_general_exception("bad value");
        },
        nullptr, [] { throw 42; });
    c->push_next(1, zel::location("src.h", 10));
    c->push_next(2, zel::location("src.h", 11));
    c->push_next(3, zel::location("src.h", 12));
    c->complete(zel::location("src.h", 13));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(summaries(log), (std::vector<std::string>{
                                  "4 GENERAL src.h:11 error in consumer on_next exception=bad value",
                                  "4 GENERAL src.h:13 error in consumer on_complete",  // not a zel::exception
                              }));
    EXPECT_TRUE(c->is_done());
}

TEST(BeltsConsumer, ThrowingErrorCallbackIsLoggedAsOnError) {
    incident_capture log;
    consumer<int> c = build(nullptr, [](zel::exception_ptr) { throw std::runtime_error("no"); });
    c->fail(make_error("x"), zel::location("src.h", 7));
    EXPECT_EQ(summaries(log), std::vector<std::string>{"4 GENERAL src.h:7 error in consumer on_error"});
}

TEST(BeltsConsumer, TerminalEventDropsASourceHeldByNothingElseBeforeTheCallback) {
    for (bool completing : {true, false}) {
        bool destroyed = false;
        bool destroyed_when_called = false;
        consumer<int> c = build(
            nullptr, [&](zel::exception_ptr) { destroyed_when_called = destroyed; },
            [&] { destroyed_when_called = destroyed; });
        c->attach_source(zel::make_shared<marker_source>(&destroyed));
        EXPECT_FALSE(destroyed);
        if (completing)
            c->complete();
        else
            c->fail(make_error("x"));
        EXPECT_TRUE(destroyed_when_called) << completing;
        EXPECT_EQ(c->attached_source(), nullptr);
    }
}

TEST(BeltsConsumer, KeepsItsFirstSource) {
    bool first_gone = false, second_gone = false;
    consumer<int> c = build(nullptr);
    auto first = zel::make_shared<marker_source>(&first_gone);
    const belt_base<int>* first_ptr = first.get();
    c->attach_source(std::move(first));
    c->attach_source(zel::make_shared<marker_source>(&second_gone));
    EXPECT_TRUE(second_gone);
    EXPECT_FALSE(first_gone);
    EXPECT_EQ(c->attached_source(), first_ptr);
    c->detach_source(nullptr);  // not its source: stays
    EXPECT_FALSE(first_gone);
    c->detach_source(first_ptr);
    EXPECT_TRUE(first_gone);
}

TEST(BeltsConsumerBuilder, EachBuildStartsOverAndEmptyCallbacksClearMembers) {
    int first = 0, second = 0, done = 0;
    consumer<int>::consumer_builder builder;
    builder.on_next([&](const int&) { ++first; }).on_completed([&] { ++done; });
    consumer<int> a = builder.build();
    consumer<int> b = builder.build();  // nothing set again: empty callbacks
    builder.on_next([&](const int&) { ++second; }).on_next(nullptr);
    consumer<int> c = builder.build();
    for (consumer<int>* x : {&a, &b, &c}) {
        (*x)->push_next(1);
        (*x)->complete();
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(done, 1);
    EXPECT_NE(a.get(), b.get());
}

TEST(BeltsSubscribe, JustDeliversValueThenCompletionInsideSubscribe) {
    belt<int> b = zel::belts::just(7);
    for (int round = 0; round < 2; ++round) {
        recorder<int> r;
        r.subscribe(b);
        EXPECT_EQ(r.text(), "7 |");  // before anything else ran
    }
    recorder<bool> t;
    t.subscribe(zel::belts::just(true));
    EXPECT_EQ(t.text(), "T |");
    recorder<zel::optional<int>> none;
    none.subscribe(zel::belts::just(zel::optional<int>()));
    EXPECT_EQ(none.text(), "- |");  // absence is a value
}

TEST(BeltsSubscribe, JustCompletesEvenAfterAThrowingValueCallback) {
    incident_capture log;
    int completions = 0;
    zel::handle2 h = zel::belts::just(1).subscribe([](const int&) { throw 1; }, nullptr, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    const std::vector<captured_incident> seen = log.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "error in consumer on_next");
    EXPECT_EQ(seen[0].origin.rfind("zel_belts_operators_creating.h:", 0), 0u) << seen[0].origin;
}

TEST(BeltsSubscribe, EmptyCompletesAndNeverStaysSilent) {
    recorder<int> e, n;
    e.subscribe(zel::belts::empty<int>());
    n.subscribe(zel::belts::never<int>());
    EXPECT_EQ(e.text(), "|");
    EXPECT_EQ(n.text(), "");
    EXPECT_TRUE(static_cast<bool>(n.handle));
}

TEST(BeltsSubscribe, SingleSubscriberSourceLivesAsLongAsTheConsumerHoldsIt) {
    // never() keeps its per-subscription source only through the consumer's link.
    consumer<int> c = build(nullptr);
    zel::handle2 h = zel::belts::never<int>().subscribe(c);
    EXPECT_NE(c->attached_source(), nullptr);
    h.reset();
    EXPECT_EQ(c->attached_source(), nullptr);
}

TEST(BeltsSubscribe, AFinishedConsumerMayBeSubscribedButReceivesNothing) {
    int values = 0;
    consumer<int> c = build([&](const int&) { ++values; });
    c->complete();
    zel::handle2 h = zel::belts::just(1).subscribe(c);
    EXPECT_EQ(values, 0);
    EXPECT_NE(c->attached_source(), nullptr);  // attached until the handle goes
    h.reset();
    EXPECT_EQ(c->attached_source(), nullptr);
}

TEST(BeltsSubscribe, ANullBeltRefusesToSubscribe) {
    belt<int> none;
    EXPECT_THROW(none.subscribe([](const int&) {}), zel::general_exception);
}

TEST(Handle2, RunsItsCallableOnceWhenTheLastReferenceGoes) {
    int runs = 0;
    zel::handle2 a = zel::handle2::from_callback([&runs]() noexcept { ++runs; });
    zel::handle2 b = a;
    zel::handle2 c = std::move(b);
    EXPECT_FALSE(b);
    a.reset();
    EXPECT_EQ(runs, 0);
    c = nullptr;
    EXPECT_EQ(runs, 1);
    zel::handle2 empty;
    empty.reset();
}

// A shared node that cannot be allocated (the maker of a just of a text, a subscription
// handle) raises "Out of memory"; other allocations, such as copying the text, raise
// std::bad_alloc.
TEST(BeltsOutOfMemory, SharedNodesThatCannotBeAllocatedRaiseOutOfMemory) {
    const zel::string text("abc");
    {
        std::vector<int> outcomes;
        for (long spared = 0; outcomes.empty() || outcomes.back() != succeeded; ++spared) {
            outcome result;
            {
                zel::test::allocation_failure failing(spared);
                result = attempt([&] { (void)zel::belts::just(text); });
            }
            outcomes.push_back(result);
        }
        // The copy of the text, then the maker's node.
        EXPECT_EQ(outcomes, (std::vector<int>{bad_alloc, out_of_memory, succeeded}));
    }
    outcome handle_result;
    {
        zel::test::allocation_failure failing;
        handle_result = attempt([] { (void)zel::handle2::from_callback([]() noexcept {}); });
    }
    EXPECT_EQ(handle_result, out_of_memory);
}

// Failing each allocation of a subscription in turn leaves the consumer detached and
// unsubscribed: no source holds it, and later values do not reach it.
TEST(BeltsOutOfMemory, AFailedSubscriptionLeavesNothingSubscribed) {
    const zel::string text("abc");
    zel::belts::producer<zel::string> p;
    const belt<zel::string> belts[] = {
        zel::belts::just(text), p.get_belt(),
        p.map([](const zel::string& s) { return s; }).distinct_until_changed(),
        zel::belts::concat(zel::belts::just(text), p.get_belt())};
    for (const belt<zel::string>& b : belts) {
        bool saw_out_of_memory = false;
        for (long spared = 0;; ++spared) {
            int values = 0;
            consumer<zel::string>::consumer_builder builder;
            builder.on_next([&values](const zel::string&) { ++values; });
            consumer<zel::string> c = builder.build();
            zel::handle2 h;
            outcome result;
            {
                zel::test::allocation_failure failing(spared);
                result = attempt([&] { h = b.subscribe(c); });
            }
            if (result == succeeded) break;
            EXPECT_NE(result, other);
            saw_out_of_memory = saw_out_of_memory || result == out_of_memory;
            EXPECT_EQ(c->attached_source(), nullptr) << "spared " << spared;
            values = 0;
            p.push_next(text);
            EXPECT_EQ(values, 0) << "spared " << spared;
        }
        EXPECT_TRUE(saw_out_of_memory);
    }
}

TEST(Handle2, DisposerReleasesLastFirstAndAlsoHandlesAddedMeanwhile) {
    std::vector<int> order;
    {
        zel::handle2_disposer d;
        d.add_handle(zel::handle2::from_callback([&order]() noexcept { order.push_back(1); }));
        d.add_handle(zel::handle2::from_callback([&order, &d]() noexcept {
            order.push_back(2);
            d.add_handle(zel::handle2::from_callback([&order]() noexcept { order.push_back(4); }));
        }));
        d.add_handle(zel::handle2::from_callback([&order]() noexcept { order.push_back(3); }));
    }
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4}));
}

}  // namespace
