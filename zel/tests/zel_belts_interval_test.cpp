// interval on the main loop, driven by the test's clock.
#include <gtest/gtest.h>

#include <vector>

#include "support/belts_marbles.h"
#include "support/zel_test_loop.h"
#include "zel_belts_operators_connectable.h"
#include "zel_belts_operators_creating.h"

namespace {

using zel::belts::belt;
using zel::belts::interval;
using zel::test::fake_clock;
using zel::test::recorder;
using zel::time::duration;

class BeltsInterval : public zel::test::loop_test {};

TEST_F(BeltsInterval, CountsFromZeroOncePerPeriodUntilReleased) {
    belt<int> ticks = interval(duration(100000));
    recorder<int> r;
    r.subscribe(ticks);
    pump();
    EXPECT_EQ(r.text(), "");
    fake_clock::advance_ms(99);
    pump();
    EXPECT_EQ(r.text(), "");
    fake_clock::advance_ms(1);
    pump();
    fake_clock::advance_ms(100);
    pump();
    EXPECT_EQ(r.text(), "0 1");
    r.release();
    fake_clock::advance_ms(500);
    pump();
    EXPECT_EQ(r.text(), "0 1");
    EXPECT_FALSE(zel::message_loop::run_slice());  // the timer is gone
}

TEST_F(BeltsInterval, EachSubscriberHasItsOwnTimerAndCounter) {
    belt<int> ticks = interval(duration(10000));
    recorder<int> a;
    a.subscribe(ticks);
    fake_clock::advance_ms(10);
    pump();
    recorder<int> b;
    b.subscribe(ticks);
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(a.text(), "0 1");
    EXPECT_EQ(b.text(), "0");
}

TEST_F(BeltsInterval, ThePeriodIsTruncatedToMilliseconds) {
    recorder<int> r;
    r.subscribe(interval(duration(1999)));
    fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(r.text(), "0");
}

TEST_F(BeltsInterval, ReleasingTheSubscriptionInsideATickIsSafe) {
    std::vector<int> seen;
    zel::handle2 h;
    h = interval(duration(5000)).subscribe([&](const int& v) {
        seen.push_back(v);
        if (v == 1) h.reset();
    });
    for (int k = 0; k < 4; ++k) {
        fake_clock::advance_ms(5);
        pump();
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(BeltsInterval, AConnectableSharesOneTickerAndRestartsItAfterEveryoneLeft) {
    auto shared = zel::belts::make_connectable(interval(duration(10000)));
    belt<int> ticks = shared->auto_connect(1);
    recorder<int> a, b;
    a.subscribe(ticks);
    fake_clock::advance_ms(10);
    pump();
    b.subscribe(ticks);
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(a.text(), "0 1");
    EXPECT_EQ(b.text(), "1");
    a.release();
    b.release();
    fake_clock::advance_ms(50);
    EXPECT_FALSE(zel::message_loop::run_slice());
    recorder<int> c;
    c.subscribe(ticks);
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(c.text(), "0");
}

}  // namespace
