#include "zel_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "support/time_test_support.h"
#include "zel_exception.h"
#include "zel_format.h"
#include "zel_time_platform.h"

namespace {

using zel::time::parts;

#include "data/time_oracle.inc"

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
zel::array_const_ref<char> ref(const char* s) {
    return zel::array_const_ref<char>(s, static_cast<int32_t>(std::strlen(s)));
}

using zel::test::time::make;
using zel::test::time::raised;

TEST(TimeConversions, NarrowToThirtyTwoBits) {
    EXPECT_EQ(zel::time::to_int32_checked(2147483647), 2147483647);
    EXPECT_EQ(zel::time::to_int32_checked(-2147483648LL), -2147483647 - 1);
    EXPECT_EQ(raised([] { zel::time::to_int32_checked(2147483648LL); }), "Timestamp overflow");
    EXPECT_EQ(raised([] { zel::time::to_int32_checked(-2147483649LL); }), "Timestamp overflow");
    EXPECT_EQ(zel::time::unix_timestamp::from_seconds(-5).seconds, -5);
    EXPECT_EQ(raised([] { zel::time::unix_timestamp::from_seconds(1LL << 31); }), "Timestamp overflow");
}

TEST(TimeConversions, FromMicrosecondsRoundsDown) {
    EXPECT_EQ(zel::time::unix_timestamp::from_microseconds(-1).seconds, -1);
    EXPECT_EQ(zel::time::unix_timestamp::from_microseconds(-1000000).seconds, -1);
    EXPECT_EQ(zel::time::unix_timestamp::from_microseconds(-1000001).seconds, -2);
    EXPECT_EQ(zel::time::unix_timestamp::from_microseconds(999999).seconds, 0);
    EXPECT_EQ(zel::time::unix_timestamp::from_microseconds((1LL << 31) * 1000000 - 1).seconds, 2147483647);
    EXPECT_EQ(raised([] { zel::time::unix_timestamp::from_microseconds((1LL << 31) * 1000000); }),
              "Timestamp overflow");
}

TEST(TimeConversions, TimeValues) {
    EXPECT_EQ(zel::time::value_from_microseconds(978307200000000LL), 0.0);
    EXPECT_EQ(zel::time::value_from_microseconds(978307200500000LL), 0.5);
    EXPECT_EQ(zel::time::value_from_microseconds(978307199500000LL), -0.5);
    EXPECT_EQ(zel::time::value_from_microseconds(-1), -978307200.0 - 0.000001);
    EXPECT_EQ(zel::time::value_from_unix64(0), -978307200.0);
    EXPECT_EQ(zel::time::value_from_unix32(zel::time::unix_timestamp(978307201)), 1.0);
    // Seconds that a double cannot hold exactly, and a difference that overflows 64 bits.
    EXPECT_EQ(raised([] { zel::time::value_from_unix64((1LL << 62) + 1 + 978307200); }), "Timestamp overflow.");
    EXPECT_EQ(raised([] { zel::time::value_from_unix64(INT64_MIN + 5); }), "Timestamp overflow.");
    EXPECT_EQ(zel::time::value_from_unix64((1LL << 60) + 978307200), std::ldexp(1.0, 60));
}

TEST(TimeConversions, NtpRoundTripsUntilTheEraWraps) {
    for (const auto& c : ntp_cases) {
        SCOPED_TRACE(c.microseconds);
        EXPECT_EQ(zel::time::ntp_from_microseconds(c.microseconds), c.ntp);
        EXPECT_EQ(zel::time::microseconds_from_ntp(c.ntp), c.back);
        EXPECT_EQ(c.back, c.microseconds);
    }
    // 2036-02-07 06:28:16 UTC: the NTP seconds wrap and the time comes back 2^32 s early.
    const int64_t wrap = (4294967296LL - 2208988800LL) * 1000000;
    EXPECT_EQ(zel::time::ntp_from_microseconds(wrap), 0u);
    EXPECT_EQ(zel::time::microseconds_from_ntp(zel::time::ntp_from_microseconds(wrap + 7)),
              wrap + 7 - 4294967296LL * 1000000);
}

TEST(TimeConversions, NtpArithmetic) {
    const uint64_t base = 0x83AA7E8000000000ULL;
    EXPECT_EQ(zel::time::ntp_add_seconds(base, 3), base + (3ULL << 32));
    EXPECT_EQ(zel::time::ntp_add_seconds(base, -3), base - (3ULL << 32));
    EXPECT_EQ(zel::time::ntp_add_milliseconds(base, 1500), base + (1ULL << 32) + (500ULL << 32) / 1000);
    EXPECT_EQ(zel::time::ntp_add_milliseconds(base, -1500), base - (1ULL << 32) - (500ULL << 32) / 1000);
    EXPECT_EQ(zel::time::ntp_add_milliseconds(0, -1), 0 - ((1ULL << 32) / 1000));  // wraps
    EXPECT_EQ(zel::time::ntp_add_milliseconds(0, INT32_MIN), 0 - ((2147483ULL << 32) + ((648ULL << 32) / 1000)));
}

TEST(TimeCalendar, ValidatesDatesAndTimes) {
    EXPECT_TRUE(zel::time::is_valid_date(make(2000, 2, 29)));
    EXPECT_FALSE(zel::time::is_valid_date(make(1900, 2, 29)));
    EXPECT_TRUE(zel::time::is_valid_date(make(2024, 2, 29)));
    EXPECT_FALSE(zel::time::is_valid_date(make(2023, 2, 29)));
    EXPECT_FALSE(zel::time::is_valid_date(make(2023, 4, 31)));
    EXPECT_FALSE(zel::time::is_valid_date(make(2023, 13, 1)));
    EXPECT_FALSE(zel::time::is_valid_date(make(2023, 0, 1)));
    EXPECT_FALSE(zel::time::is_valid_date(make(2023, 1, 0)));
    EXPECT_TRUE(zel::time::is_valid_date(make(0, 12, 31)));  // any year passes
    EXPECT_TRUE(zel::time::is_valid_time(make(0, 1, 1, 23, 59, 59, 999)));
    EXPECT_FALSE(zel::time::is_valid_time(make(0, 1, 1, 24, 0, 0)));
    EXPECT_FALSE(zel::time::is_valid_time(make(0, 1, 1, 0, 60, 0)));
    EXPECT_FALSE(zel::time::is_valid_time(make(0, 1, 1, 0, 0, 60)));
    EXPECT_FALSE(zel::time::is_valid_time(make(0, 1, 1, 0, 0, 0, 1000)));
}

TEST(TimeCalendar, JulianDateAndWeekdayMatchPython) {
    EXPECT_EQ(zel::time::julian_date(make(2000, 1, 1)), 2451544.5);
    EXPECT_EQ(zel::time::weekday(make(2000, 1, 1)), 5);  // Saturday
    for (const auto& c : calendar_cases) {
        SCOPED_TRACE(c.unix_seconds);
        const parts p = make(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
        EXPECT_DOUBLE_EQ(zel::time::julian_date(p), c.julian);
        EXPECT_EQ(zel::time::weekday(p), c.weekday);
    }
    EXPECT_EQ(raised([] { zel::time::julian_date(make(2000, 2, 30)); }), "Invalid time parts");
    EXPECT_EQ(raised([] { zel::time::weekday(make(2000, 1, 1, 24)); }), "Invalid time parts");
}

TEST(TimeFormats, W3cPrecisionLevels) {
    const parts p = make(1999, 12, 31, 23, 59, 59, 999);
    const char* expected[] = {
        "1999", "1999-12", "1999-12-31", "1999-12-31T23:59Z", "1999-12-31T23:59:59Z", "1999-12-31T23:59:59.999Z"};
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(str(zel::time::to_iso8601w3c_precision(p, level)), expected[level]);
    EXPECT_EQ(str(zel::time::to_iso8601w3c(make(2000, 3, 4, 5, 6, 7, 89))), "2000-03-04T05:06:07.089Z");
    // Fixed widths keep the last digits; nothing is checked.
    EXPECT_EQ(str(zel::time::to_iso8601w3c(make(12345, 13, 32, 25, 61, 61, 1234))), "2345-13-32T25:61:61.234Z");
    zel::string out("x");
    zel::time::append_iso8601w3c(out, make(7, 1, 2), 2);
    EXPECT_EQ(str(out), "x0007-01-02");
}

TEST(TimeFormats, Rfc1123MatchesPython) {
    EXPECT_EQ(str(zel::time::to_rfc1123(make(2000, 1, 1))), "Sat, 01 Jan 2000 00:00:00 GMT");
    EXPECT_EQ(str(zel::time::to_rfc1123(make(1994, 11, 6, 8, 49, 37, 999))), "Sun, 06 Nov 1994 08:49:37 GMT");
    for (const auto& c : rfc1123_cases) {
        EXPECT_EQ(str(zel::time::to_rfc1123(make(c.year, c.month, c.day, c.hour, c.minute, c.second))), c.text);
    }
    zel::string out("keep");
    EXPECT_EQ(raised([&] { zel::time::append_rfc1123(out, make(2000, 2, 30)); }), "Invalid time parts");
    EXPECT_EQ(str(out), "keep");
}

TEST(TimeFormats, NamedFormats) {
    const parts p = make(2001, 2, 3, 4, 5, 6, 7);
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"rfc1123", "Sat, 03 Feb 2001 04:05:06 GMT"},
        {"iso8601w3c", "2001-02-03T04:05:06.007Z"},
        {"iso8601w3c:datehmsm", "2001-02-03T04:05:06.007Z"},
        {"iso8601w3c:datehms", "2001-02-03T04:05:06Z"},
        {"iso8601w3c:datehm", "2001-02-03T04:05Z"},
        {"iso8601w3c:date", "2001-02-03"},
        {"rfc3339", "2001-02-03T04:05:06.007Z"},
        {"rfc3339:date", "2001-02-03"},
        {"rfc3339:time", "04:05:06.007Z"},
    };
    for (const auto& c : cases) {
        zel::string out("<");
        EXPECT_TRUE(zel::time::append_formatted(out, ref(c.name), p)) << c.name;
        EXPECT_EQ(str(out), std::string("<") + c.text);
    }
    for (const char* other : {"", "RFC1123", "rfc3339:", "iso8601w3c:dateh", "rfc1123 "}) {
        zel::string out("<");
        EXPECT_FALSE(zel::time::append_formatted(out, ref(other), p)) << other;
        EXPECT_EQ(str(out), "<");
    }
    zel::string out;
    zel::time::append_rfc3339_date(out, p);
    zel::time::append_rfc3339_time(out, p);
    EXPECT_EQ(str(out), "2001-02-0304:05:06.007Z");
}

TEST(TimeFormats, FormatterPlaceholders) {
    const parts p = make(2001, 2, 3, 4, 5, 6, 7);
    zel::string out;
    zel::format::format(out, "[%{}|%{rfc1123}|%{rfc3339:time}|%{x}]", p, p, p, p);
    EXPECT_EQ(str(out),
              "[2001-02-03T04:05:06.007Z|Sat, 03 Feb 2001 04:05:06 GMT|04:05:06.007Z|2001-02-03T04:05:06.007Z]");
    out.clear();
    zel::format::format(out, "%{}/%{iso8601w3c:date}/%{}/%{rfc1123}", zel::time::unix_timestamp(-1),
                        zel::time::unix_timestamp(86400), zel::time::unix_timestamp64(10000000000LL),
                        zel::time::unix_timestamp64(784111777));
    EXPECT_EQ(str(out), "-1/1970-01-02/10000000000/Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(TimeFormats, DurationText) {
    const struct {
        int64_t us;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-1500, "-1ms500us"},
        {1500, "1ms500us"},
        {1, "1us"},
        {1000, "1000us"},
        {1001, "1ms1us"},
        {1000000, "1000ms"},
        {60000000, "60s"},
        {86400000000, "24h"},
        {86400000001, "1d1us"},
        {90061001001, "1d1h1m1s1ms1us"},
        {172800000000, "2d"},
        {172800000001, "2d1us"},
        {INT64_MIN, "-106751991d4h54s775ms808us"},
        {INT64_MAX, "106751991d4h54s775ms807us"},
    };
    for (const auto& c : cases) {
        zel::string out("=");
        zel::time::duration(c.us).to_string(out);
        EXPECT_EQ(str(out), std::string("=") + c.text) << c.us;
    }
}

struct rfc1123_read {
    const char* text;
    bool ok;
    parts p;
    int32_t offset;
};

TEST(TimeParsing, Rfc1123Reader) {
    const rfc1123_read cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"06 Nov 94 08:49 -0130", true, make(1994, 11, 6, 8, 49, 0), -90},
        {"Sun, 06 Nov 1994 08:49:37 UTC", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"Sun, 06 Nov 1994 08:49:37 UT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"Sun, 06  Nov 1994 08:49:37 GMT", false, {}, 0},
        {"Xyz, 6 Nov 1994 08:49:37 +0200", true, make(1994, 11, 6, 8, 49, 37), 120},
        {"6 Nov 2001 23:59:59 PST", true, make(2001, 11, 6, 23, 59, 59), -480},
        {"6 Nov 2001 00:00 EDT", true, make(2001, 11, 6), -240},
        {"6 Nov 2001 00:00 EST", true, make(2001, 11, 6), -300},
        {"6 Nov 2001 00:00 CDT", true, make(2001, 11, 6), -300},
        {"6 Nov 2001 00:00 CST", true, make(2001, 11, 6), -360},
        {"6 Nov 2001 00:00 MDT", true, make(2001, 11, 6), -360},
        {"6 Nov 2001 00:00 MST", true, make(2001, 11, 6), -420},
        {"6 Nov 2001 00:00 PDT", true, make(2001, 11, 6), -420},
        {"6 Nov 2001 00:00 pst", false, {}, 0},
        {"6 nov 2001 00:00 GMT", false, {}, 0},
        {"6 Nov 2001 00:00 CET", false, {}, 0},
        {"6 Nov 2001 00:00 +01", false, {}, 0},
        // Two-digit years: 00-49 are 20yy, 50-99 are 19yy.
        {"1 Jan 00 00:00 GMT", true, make(2000, 1, 1), 0},
        {"1 Jan 49 00:00 GMT", true, make(2049, 1, 1), 0},
        {"1 Jan 50 00:00 GMT", true, make(1950, 1, 1), 0},
        {"1 Jan 99 00:00 GMT", true, make(1999, 1, 1), 0},
        {"1 Jan 999 00:00 GMT", false, {}, 0},
        // Comments and tabs as separators.
        {"(a (nested \\) comment))Sun, (x)06(y)Nov(z)1994 08:49:37 GMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {" (a) Sun, 06 Nov 1994 08:49:37 GMT", false, {}, 0},
        {"Sun,\t06\tNov\t1994\t08:49:37\tGMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"Sun, 06 Nov 1994 (c)08:49:37 GMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"Sun, 06 Nov 1994 (unclosed 08:49:37 GMT", false, {}, 0},
        {"Sun, 06Nov 1994 08:49:37 GMT", false, {}, 0},
        {"Sun, 06 Nov 1994  08:49:37 GMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        // Range checks.
        {"29 Feb 2000 23:59:59 GMT", true, make(2000, 2, 29, 23, 59, 59), 0},
        {"29 Feb 1900 00:00 GMT", false, {}, 0},
        {"31 Apr 2000 00:00 GMT", false, {}, 0},
        {"0 Jan 2000 00:00 GMT", false, {}, 0},
        {"1 Jan 2000 24:00 GMT", false, {}, 0},
        {"1 Jan 2000 00:60 GMT", false, {}, 0},
        {"1 Jan 2000 00:00:60 GMT", false, {}, 0},
        {"1 Jan 2000 00:00:00GMT", false, {}, 0},
        {"1 Jan 2000 00:00:00 ", false, {}, 0},
        {"", false, {}, 0},
        {"Sun,", false, {}, 0},
        {"1 Jan 2000 0:00 GMT", false, {}, 0},
        {"1 Jan 2000 00:00 GMT and more", true, make(2000, 1, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        parts p = make(1, 2, 3, 4, 5, 6, 7);
        int32_t offset = 12345;
        EXPECT_EQ(zel::time::parse_rfc1123(ref(c.text), p, offset), c.ok);
        if (c.ok) {
            EXPECT_EQ(p, c.p);
            EXPECT_EQ(offset, c.offset);
        } else {
            EXPECT_EQ(p, make(1, 2, 3, 4, 5, 6, 7));
            EXPECT_EQ(offset, 12345);
        }
    }
    for (const auto& c : rfc1123_cases) {
        parts p;
        int32_t offset = 1;
        ASSERT_TRUE(zel::time::parse_rfc1123(ref(c.text), p, offset)) << c.text;
        EXPECT_EQ(p, make(c.year, c.month, c.day, c.hour, c.minute, c.second));
        EXPECT_EQ(offset, 0);
    }
}

TEST(TimeParsing, Rfc3339Reader) {
    for (const auto& c : iso8601_cases) {
        SCOPED_TRACE(c.text);
        parts p;
        int32_t offset = 1;
        ASSERT_TRUE(zel::time::parse_iso8601(ref(c.text), p, offset));
        EXPECT_EQ(p, make(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond));
        EXPECT_EQ(offset, c.offset);
    }
    parts p;
    int32_t offset = 0;
    ASSERT_TRUE(zel::time::parse_iso8601(ref("1994-11-06T08:49:37.5+02:00"), p, offset));
    EXPECT_EQ(p, make(1994, 11, 6, 8, 49, 37, 500));
    EXPECT_EQ(offset, 120);
    ASSERT_TRUE(zel::time::parse_iso8601(ref("1994-11-06t08:49:37.123456789z"), p, offset));
    EXPECT_EQ(p.millisecond, 123);
    for (const char* bad :
         {"1994-11-06T08:49:37.5", "1994-11-06T08:49:37Zx", "1994-11-06T08:49:37.+02:00", "1994-11-06T08:49:60Z",
          "1994-11-31T08:49:00Z", "1994-11-06 08:49:37Z", "1994-11-06T08:49Z", "1994-11-06T08:49:37+0200",
          "94-11-06T08:49:37Z", "1994-11-06T24:00:00Z", "1994-11-06T08:49:37+02:0", ""}) {
        parts q = make(9, 9, 9);
        int32_t o = 77;
        EXPECT_FALSE(zel::time::parse_iso8601(ref(bad), q, o)) << bad;
        EXPECT_EQ(q, make(9, 9, 9));
        EXPECT_EQ(o, 77);
    }
}

TEST(TimeParsing, DateReadersKeepTheTime) {
    parts p = make(1, 1, 1, 10, 20, 30, 400);
    EXPECT_TRUE(zel::time::parse_iso8601_date(ref("2024-02-29"), p));
    EXPECT_EQ(p, make(2024, 2, 29, 10, 20, 30, 400));
    EXPECT_FALSE(zel::time::parse_iso8601_date(ref("2023-02-29"), p));
    EXPECT_FALSE(zel::time::parse_iso8601_date(ref("2024-02-29T"), p));
    EXPECT_FALSE(zel::time::parse_iso8601_date(ref("20240229"), p));
    EXPECT_EQ(p, make(2024, 2, 29, 10, 20, 30, 400));

    const struct {
        const char* text;
        bool ok;
        int y, m, d;
    } basic[] = {{"1994", true, 1994, 1, 1},   {"1994-11", true, 1994, 11, 1}, {"19941106", true, 1994, 11, 6},
                 {"1994-13", false, 0, 0, 0},  {"199411", false, 0, 0, 0},     {"1994-11-06", false, 0, 0, 0},
                 {"19940230", false, 0, 0, 0}, {"199a", false, 0, 0, 0},       {"", false, 0, 0, 0}};
    for (const auto& c : basic) {
        parts q = make(5, 5, 5, 1, 2, 3, 4);
        EXPECT_EQ(zel::time::parse_iso8601_basic_date(ref(c.text), q), c.ok) << c.text;
        EXPECT_EQ(q, c.ok ? make(c.y, c.m, c.d, 1, 2, 3, 4) : make(5, 5, 5, 1, 2, 3, 4)) << c.text;
    }
}

TEST(TimeParsing, BasicDateAndTime) {
    const struct {
        const char* text;
        bool ok;
        parts p;
    } cases[] = {
        {"19941106T0849", true, make(1994, 11, 6, 8, 49)},
        {"19941106t084959", true, make(1994, 11, 6, 8, 49, 59)},
        {"1994T08", true, make(1994, 1, 1, 8)},
        {"1994-11T2359", true, make(1994, 11, 1, 23, 59)},
        {"1994-11-06T08", false, {}},
        {"19941106T084", false, {}},
        {"19941106T2400", false, {}},
        {"19941106T0860", false, {}},
        {"19941106", false, {}},
        {"19941106T084959Z", false, {}},
    };
    for (const auto& c : cases) {
        parts p = make(9, 9, 9, 9, 9, 9, 9);
        EXPECT_EQ(zel::time::parse_iso8601_basic(ref(c.text), p), c.ok) << c.text;
        EXPECT_EQ(p, c.ok ? c.p : make(9, 9, 9, 9, 9, 9, 9)) << c.text;
    }
}

}  // namespace
