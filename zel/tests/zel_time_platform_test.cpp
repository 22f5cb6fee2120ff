#include "zel_time_platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "support/time_test_support.h"
#include "zel_exception.h"

namespace {

using zel::time::parts;

#include "data/time_oracle.inc"

using zel::test::time::make;
using zel::test::time::raised;

// Sets the process's zone for one test and restores the previous one.
class zone {
public:
    explicit zone(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~zone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(TimeCalendarConversion, MatchesPythonBothWays) {
    for (const auto& c : calendar_cases) {
        SCOPED_TRACE(c.unix_seconds);
        const parts whole = make(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(zel::time::unix_to_parts(c.unix_seconds), whole);
        EXPECT_EQ(zel::time::parts_to_unix(whole), c.unix_seconds);
        const int64_t us = c.unix_seconds * 1000000 + c.millisecond * 1000 + 999;
        if (c.year <= 30827) {
            const parts with_ms = make(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
            EXPECT_EQ(zel::time::microseconds_to_parts(us), with_ms);
            const double value = static_cast<double>(c.unix_seconds - 978307200) + c.millisecond / 1000.0;
            EXPECT_NEAR(zel::time::value_from_parts(with_ms), value, 1e-4);  // the sum runs through 1601-based seconds
            EXPECT_EQ(zel::time::to_parts(value + 0.0004), with_ms);
        }
    }
}

TEST(TimeCalendarConversion, ThirtyTwoBitLimits) {
    EXPECT_EQ(zel::time::parts_to_unix32(make(2038, 1, 19, 3, 14, 7)).seconds, 2147483647);
    EXPECT_EQ(raised([] { zel::time::parts_to_unix32(make(2038, 1, 19, 3, 14, 8)); }), "Timestamp overflow");
    EXPECT_EQ(zel::time::parts_to_unix32(make(1901, 12, 13, 20, 45, 52)).seconds, INT32_MIN);
    EXPECT_EQ(zel::time::unix32_to_parts(zel::time::unix_timestamp(INT32_MIN)), make(1901, 12, 13, 20, 45, 52));
    EXPECT_EQ(zel::time::unix32_to_parts(zel::time::unix_timestamp(INT32_MAX)), make(2038, 1, 19, 3, 14, 7));
}

TEST(TimeCalendarConversion, RangeOfTheCalendar) {
    EXPECT_EQ(zel::time::unix_to_parts(-11644473600LL), make(1601, 1, 1));
    EXPECT_EQ(raised([] { zel::time::unix_to_parts(-11644473601LL); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::unix_to_parts(922337203686LL); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::unix_to_parts(-922337203686LL); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::unix_to_parts(910692730085LL + 1); }), "Timestamp overflow");
    // The last second that can be broken down, and the first that gives all-zero parts.
    EXPECT_EQ(zel::time::unix_to_parts(910692730085LL), make(30828, 9, 14, 2, 48, 5));
    EXPECT_EQ(zel::time::microseconds_to_parts(910692730085477580LL), make(30828, 9, 14, 2, 48, 5, 477));
    EXPECT_EQ(zel::time::microseconds_to_parts(910692730085477581LL), parts{});
    EXPECT_EQ(zel::time::microseconds_to_parts(-11644473600000000LL), make(1601, 1, 1));
    EXPECT_EQ(raised([] { zel::time::microseconds_to_parts(-11644473600000001LL); }), "Timestamp overflow");
    EXPECT_EQ(zel::time::microseconds_to_parts(1844674407370955161LL - 11644473600000000LL), parts{});
    EXPECT_EQ(raised([] { zel::time::microseconds_to_parts(1844674407370955162LL - 11644473600000000LL); }),
              "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::microseconds_to_parts(INT64_MIN); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::microseconds_to_parts(INT64_MAX); }), "Timestamp overflow");

    EXPECT_EQ(zel::time::to_parts(-12622780800.0), make(1601, 1, 1));
    EXPECT_EQ(zel::time::to_parts(0.0), make(2001, 1, 1));
    EXPECT_EQ(raised([] { zel::time::to_parts(-12622780800.5); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::to_parts(1844674407370.0 - 12622780800.0 + 1); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::to_parts(HUGE_VAL); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::to_parts(NAN); }), "Timestamp overflow");
    EXPECT_EQ(zel::time::to_parts(1844674407370.0 - 12622780800.0), parts{});
}

TEST(TimeCalendarConversion, InvalidPartsBecome1601) {
    for (const parts& p : {make(2001, 2, 29), make(1600, 12, 31), make(30828, 1, 1), make(2001, 1, 1, 24),
                           make(2001, 1, 1, 0, 0, 0, 1000), make(2001, 0, 1)}) {
        EXPECT_EQ(zel::time::parts_to_unix(p), -11644473600LL);
        EXPECT_EQ(zel::time::value_from_parts(p), -12622780800.0);
        EXPECT_EQ(raised([&] { zel::time::parts_to_unix32(p); }), "Timestamp overflow");
    }
    EXPECT_EQ(zel::time::parts_to_unix(make(30827, 12, 31, 23, 59, 59, 999)), 910670515199LL);
}

TEST(TimeClocks, ReadingsAgree) {
    const int64_t before = zel::time::now_us();
    const int64_t unix = zel::time::now_unix().seconds;
    const double since_2001 = zel::time::now_since_2001();
    const parts now = zel::time::now_parts();
    const int32_t unix32 = zel::time::now_unix32().seconds;
    const int64_t after = zel::time::now_us();
    ASSERT_LE(before, after);
    EXPECT_GE(unix, before / 1000000);
    EXPECT_LE(unix, after / 1000000);
    EXPECT_GE(unix32, before / 1000000);
    EXPECT_LE(unix32, after / 1000000);
    // The time value passes through 100 ns ticks since 1601 held in a double: a few microseconds of rounding.
    EXPECT_GE(since_2001, (before - 978307200000000) / 1e6 - 1e-4);
    EXPECT_LE(since_2001, (after - 978307200000000) / 1e6 + 1e-4);
    const int64_t parts_us = zel::time::parts_to_unix(now) * 1000000 + now.millisecond * 1000;
    EXPECT_GE(parts_us, before / 1000 * 1000);
    EXPECT_LE(parts_us, after);
}

TEST(TimeClocks, LocalZoneOffsetIncludesDaylightSaving) {
    {
        zone z("UTC0");
        EXPECT_EQ(zel::time::local_zone_offset(), 0);
    }
    {
        zone z("XST-1");  // one hour east, no daylight saving
        EXPECT_EQ(zel::time::local_zone_offset(), 60);
    }
    {
        zone z("XST-1XDT,J1/0,J365/25");  // one hour east, daylight saving all year
        EXPECT_EQ(zel::time::local_zone_offset(), 120);
    }
    {
        zone z("XST+5:30");
        EXPECT_EQ(zel::time::local_zone_offset(), -330);
    }
}

TEST(TimeClocks, LocalWallClockReadAsUtc) {
    zone z("XST-3");
    const double utc = zel::time::now_since_2001();
    const double local = zel::time::now_local_since_2001();
    const int64_t local32 = zel::time::now_local_unix32().seconds;
    const double after = zel::time::now_since_2001();
    EXPECT_GE(local, utc + 10800 - 0.001);
    EXPECT_LE(local, after + 10800 + 0.001);
    EXPECT_GE(local32, static_cast<int64_t>(utc) + 978307200 + 10800 - 1);
    EXPECT_LE(local32, static_cast<int64_t>(after) + 978307200 + 10800 + 1);
}

TEST(TimeClocks, PerformanceCounter) {
    constexpr int64_t day = 86400LL * 1000000000;
    const int64_t now = zel::time::performance_counter_value();
    EXPECT_EQ(zel::time::performance_counter_frequency(), 1000000000);
    EXPECT_LE(zel::time::process_start_counter(), now);
    EXPECT_GE(zel::time::elapsed_since(zel::time::process_start_counter()), 0);

    // 25 days after the sample the 32-bit form overflows; the 64-bit form still answers.
    zel::time::performance_counter c;
    c.counter = now - 25 * day;
    c.valid = true;
    EXPECT_EQ(raised([&] { c.elapsed_ms(); }), "Integer overflow");
    EXPECT_TRUE(c.valid);
    const int64_t ms = c.elapsed_ms64();
    EXPECT_GE(ms, 2160000000);
    EXPECT_LT(ms, 2160000000 + 600000);
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(raised([&] { zel::time::elapsed_since(now - 25 * day); }), "Integer overflow");
    EXPECT_EQ(raised([&] { zel::time::elapsed_since(now + day); }), "Integer overflow");  // negative
    EXPECT_LE(zel::time::elapsed_since_ms64(now + day), -86400000 + 1);

    c.sample();
    EXPECT_TRUE(c.valid);
    EXPECT_GE(c.elapsed_ms(), 0);
    EXPECT_FALSE(c.valid);
    c.sample();
    c.reset();
    EXPECT_FALSE(c.valid);
}

}  // namespace
