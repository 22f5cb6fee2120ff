#pragma once
// Points and spans of time as the library holds them, the checked conversions between them,
// NTP timestamps and the calendar arithmetic on broken-down time. Pure computation, any thread.
//
// Representations:
//   microsecond time  int64_t, microseconds since 1970-01-01 00:00:00 UTC (stamps of log statements)
//   time value        double, seconds since 2001-01-01 00:00:00 UTC (978307200 s after 1970)
//   unix_timestamp    signed 32-bit seconds since 1970; unix_timestamp64 the same in 64 bits
//   duration          signed 64-bit microseconds (zel_time.h, with its text)
//   NTP timestamp     uint64_t: whole seconds since 1900 (mod 2^32) in the high word, the
//                     fraction of a second in units of 2^-32 s in the low word
// Failures raise zel::general_exception with "Timestamp overflow", "Timestamp overflow.",
// "Invalid time parts" or "Arithmetic overflow" and leave the output untouched.
#include <compare>
#include <cstdint>

namespace zel::time {

// Seconds between the epochs the library converts between.
inline constexpr int64_t seconds_1970_since_2001 = 978307200;
inline constexpr int64_t seconds_1601_to_2001 = 12622780800;
inline constexpr int64_t seconds_1601_to_1970 = 11644473600;
inline constexpr int64_t seconds_1900_to_1970 = 2208988800;

// Broken-down time: UTC unless a caller says otherwise; no weekday, no zone.
struct parts {
    uint16_t year = 0;
    uint16_t month = 0;  // 1 to 12
    uint16_t day = 0;    // 1 to 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;

    friend bool operator==(const parts&, const parts&) = default;
};

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`, comparing the fields from the year to the
// millisecond.
int compare(const parts& a, const parts& b) noexcept;

// Signed 32-bit seconds since 1970-01-01 00:00:00 UTC.
struct unix_timestamp {
    int32_t seconds = 0;

    constexpr unix_timestamp() = default;
    constexpr explicit unix_timestamp(int32_t s) : seconds(s) {}

    // "Timestamp overflow" outside the 32-bit range.
    static unix_timestamp from_seconds(int64_t seconds);
    // Seconds rounded toward minus infinity (-1 us gives -1); "Timestamp overflow" outside 32 bits.
    static unix_timestamp from_microseconds(int64_t microseconds);

    friend auto operator<=>(const unix_timestamp&, const unix_timestamp&) = default;
};

// Signed 64-bit seconds since 1970-01-01 00:00:00 UTC.
struct unix_timestamp64 {
    int64_t seconds = 0;

    constexpr unix_timestamp64() = default;
    constexpr explicit unix_timestamp64(int64_t s) : seconds(s) {}

    friend auto operator<=>(const unix_timestamp64&, const unix_timestamp64&) = default;
};

// Tags typed counts of time.
namespace unit {
enum type : int32_t { microseconds = 0, milliseconds = 1, seconds = 2 };
}

// 64-bit count to 32 bits unchanged; "Timestamp overflow" outside the 32-bit range.
int32_t to_int32_checked(int64_t value);

// Microsecond time to a time value; "Timestamp overflow" when the seconds cannot be held exactly.
double value_from_microseconds(int64_t microseconds);
// 64-bit seconds to a time value; "Timestamp overflow." (with the full stop) as above.
double value_from_unix64(int64_t seconds);
double value_from_unix32(unix_timestamp seconds);

// NTP timestamps. The conversions wrap at the NTP era boundary (2036-02-07 06:28:16 UTC).
uint64_t ntp_from_microseconds(int64_t microseconds);
int64_t microseconds_from_ntp(uint64_t ntp);
uint64_t ntp_add_milliseconds(uint64_t ntp, int32_t milliseconds);
uint64_t ntp_add_seconds(uint64_t ntp, int32_t seconds);

// Month 1 to 12 and a day of that month (proleptic Gregorian leap rule); any year passes.
bool is_valid_date(const parts& p);
// Hour at most 23, minute and second at most 59, millisecond at most 999.
bool is_valid_time(const parts& p);
// Days of a month (1 to 12) in a year.
int days_in_month(int year, int month);

// The Julian date of the parts (2000-01-01 00:00:00.000 gives 2451544.5). "Invalid time parts"
// for parts outside the calendar, "Arithmetic overflow" at the integer limits.
double julian_date(const parts& p);
// 0 for Monday to 6 for Sunday; raises as julian_date.
int weekday(const parts& p);

}  // namespace zel::time
