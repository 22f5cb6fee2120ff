#include "zel_ticker.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/zel_test_loop.h"
#include "zel_per_thread_registry.h"
#include "zel_thread.h"

namespace {

using zel::test::fake_clock;

class Ticker : public zel::test::loop_test {
protected:
    // Moves the clock one tick and runs what is due.
    void next_tick(int ticks = 1) {
        fake_clock::advance_ms(100 * ticks);
        pump();
    }

    // Calls of each named subscription: (tick number, count) pairs.
    std::map<std::string, std::vector<std::pair<int, int>>> calls;
    int tick_number = 0;

    zel::callback<void(std::int32_t)> record(const std::string& name) {
        return [this, name](std::int32_t n) { calls[name].push_back({tick_number, n}); };
    }
};

TEST_F(Ticker, PeriodsRoundUpToWholeTicksAndSpreadByPhase) {
    zel::ticker& t = zel::ticker::acquire_shared();
    std::vector<zel::shared_ptr<zel::ticker::entry>> subs;
    subs.push_back(t.add(record("0ms"), 0));      // id 0
    subs.push_back(t.add(record("1ms"), 1));      // id 1
    subs.push_back(t.add(record("100ms"), 100));  // id 2
    subs.push_back(t.add(record("101ms"), 101));  // id 3: two ticks, phase 1
    subs.push_back(t.add(record("300ms"), 300));  // id 4: three ticks, phase 1
    zel::ticker::release_thread_registration();
    for (tick_number = 1; tick_number <= 8; ++tick_number) next_tick();
    using calls_t = std::vector<std::pair<int, int>>;
    const calls_t every{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}};
    EXPECT_EQ(calls["0ms"], every);
    EXPECT_EQ(calls["1ms"], every);
    EXPECT_EQ(calls["100ms"], every);
    EXPECT_EQ(calls["101ms"], (calls_t{{1, 1}, {3, 1}, {5, 1}, {7, 1}}));
    EXPECT_EQ(calls["300ms"], (calls_t{{2, 1}, {5, 1}, {8, 1}}));
}

TEST_F(Ticker, LateLoopCatchesUpInOneCall) {
    auto sub = zel::ticker::acquire_shared().add(record("a"), 100);
    auto slow = zel::ticker::acquire_shared().add(record("b"), 300);  // id 1: phase 1
    zel::ticker::release_thread_registration();
    zel::ticker::release_thread_registration();
    tick_number = 10;
    next_tick(10);  // the loop was blocked for one second
    EXPECT_EQ(calls["a"], (std::vector<std::pair<int, int>>{{10, 10}}));
    EXPECT_EQ(calls["b"], (std::vector<std::pair<int, int>>{{10, 3}}));  // ticks 2, 5 and 8
}

TEST_F(Ticker, NoCallWhenNoFullTickPassed) {
    zel::ticker& t = zel::ticker::acquire_shared();
    auto sub = t.add(record("a"), 100);
    fake_clock::advance_ms(150);
    t.tick();
    t.tick();
    EXPECT_EQ(calls["a"].size(), 1u);
    zel::ticker::release_thread_registration();
}

TEST_F(Ticker, SubscriptionMadeInACallbackIsVisitedInTheSamePass) {
    zel::ticker& t = zel::ticker::acquire_shared();
    zel::shared_ptr<zel::ticker::entry> inner;
    auto outer = t.add(
        [&](std::int32_t) {
            if (!inner) inner = t.add(record("inner"), 200);  // id 1, phase 1: fires on odd ticks
        },
        100);
    zel::ticker::release_thread_registration();
    tick_number = 1;
    next_tick();
    EXPECT_EQ(calls["inner"], (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(Ticker, HandleDroppedInsideItsOwnCallbackEndsTheSubscription) {
    zel::shared_ptr<zel::ticker::entry> sub;
    int runs = 0;
    sub = zel::ticker::acquire_shared().add(
        [&](std::int32_t) {
            ++runs;
            sub.reset();
        },
        100);
    auto other = zel::ticker::acquire_shared().add(record("other"), 100);
    zel::ticker::release_thread_registration();
    zel::ticker::release_thread_registration();
    next_tick(3);
    next_tick();
    next_tick();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(calls["other"].size(), 3u);
}

TEST_F(Ticker, LastReleaseEndsTheTickerAndALaterOneStartsAfresh) {
    auto sub = zel::ticker::acquire_shared().add(record("a"), 100);
    zel::ticker::release_thread_registration();
    {
        zel::per_thread_registry::holder h;
        zel::per_thread_registry::acquire(h);
        EXPECT_NE(zel::per_thread_registry::find(h, zel::ticker::registry_key), nullptr);
    }
    next_tick();
    EXPECT_EQ(calls["a"].size(), 1u);
    sub.reset();
    EXPECT_EQ(zel::thread::registry_slot::get(), nullptr);  // no holder left on this thread
    fake_clock::advance_ms(1000);
    EXPECT_FALSE(zel::message_loop::run_slice());  // the repeating message is gone

    // A new ticker: new start, ids from 0 again (phase 0 for a 300 ms period), last tick 0.
    auto again = zel::ticker::acquire_shared().add(record("b"), 300);
    zel::ticker::release_thread_registration();
    for (tick_number = 1; tick_number <= 3; ++tick_number) next_tick();
    EXPECT_EQ(calls["b"], (std::vector<std::pair<int, int>>{{3, 1}}));
}

TEST_F(Ticker, CallbackDroppingTheLastSubscriptionDestroysTheTickerAfterThePass) {
    zel::shared_ptr<zel::ticker::entry> sub;
    sub = zel::ticker::acquire_shared().add([&](std::int32_t) { sub.reset(); }, 100);
    zel::ticker::release_thread_registration();
    next_tick();
    EXPECT_EQ(zel::thread::registry_slot::get(), nullptr);
    fake_clock::advance_ms(1000);
    EXPECT_FALSE(zel::message_loop::run_slice());
}

TEST_F(Ticker, AThrowingCallbackIsReportedAndTheTickStillCompletes) {
    int throws = 0;
    const zel::location where = zel::location::current();
    auto bad = zel::ticker::acquire_shared().add(
        [&](std::int32_t n) {
            calls["bad"].push_back({tick_number, n});
            if (++throws == 1) throw std::runtime_error("broken subscriber");
        },
        100, where);
    auto after = zel::ticker::acquire_shared().add(record("after"), 100);
    zel::ticker::release_thread_registration();
    zel::ticker::release_thread_registration();
    for (tick_number = 1; tick_number <= 3; ++tick_number) next_tick();
    // The later subscriber got the first tick, and no tick is counted twice.
    using calls_t = std::vector<std::pair<int, int>>;
    EXPECT_EQ(calls["bad"], (calls_t{{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(calls["after"], (calls_t{{1, 1}, {2, 1}, {3, 1}}));
    const auto seen = zel::test::reports::take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, zel::hidden::runtime_report::kind::bug);
    EXPECT_EQ(seen[0].where.line, where.line);
    EXPECT_EQ(seen[0].message, "Ticker callback threw");
    EXPECT_EQ(seen[0].reason, "broken subscriber");
    // The tick gave back its hold: dropping the subscriptions ends the ticker and its message.
    bad.reset();
    after.reset();
    EXPECT_EQ(zel::thread::registry_slot::get(), nullptr);
    fake_clock::advance_ms(1000);
    EXPECT_FALSE(zel::message_loop::run_slice());
}

TEST_F(Ticker, TheLongestPeriodRoundsUpWithoutOverflow) {
    auto sub = zel::ticker::acquire_shared().add(record("a"), INT32_MAX);
    zel::ticker::release_thread_registration();
    EXPECT_EQ(sub->period, INT32_MAX / 100 + 1);
}

}  // namespace
