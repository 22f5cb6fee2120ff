#include "zel_time_common.h"

#include <cmath>
#include <limits>

#include "zel_exception.h"
#include "zel_location.h"

namespace zel::time {
namespace {

constexpr int64_t micro = 1000000;

[[noreturn]] void raise(const char* message, const location& where = location::current()) {
    throw_general_exception(message, where);
}

// Floor division for a positive divisor.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Whether a 64-bit integer survives the round trip through a double.
bool exact_in_double(int64_t v) {
    constexpr int64_t limit = int64_t{1} << 53;
    if (v >= -limit && v <= limit) return true;
    double d = static_cast<double>(v);
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
    return static_cast<int64_t>(d) == v;
}

}  // namespace

unix_timestamp unix_timestamp::from_seconds(int64_t seconds) {
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        raise("Timestamp overflow");
    return unix_timestamp(static_cast<int32_t>(seconds));
}

unix_timestamp unix_timestamp::from_microseconds(int64_t microseconds) {
    int64_t s = floor_div(microseconds, micro);
    if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) raise("Timestamp overflow");
    return unix_timestamp(static_cast<int32_t>(s));
}

int32_t to_int32_checked(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        raise("Timestamp overflow");
    return static_cast<int32_t>(value);
}

double value_from_microseconds(int64_t microseconds) {
    int64_t s = floor_div(microseconds, micro);
    int64_t since_2001;
    if (__builtin_sub_overflow(s, seconds_1970_since_2001, &since_2001) || !exact_in_double(since_2001))
        raise("Timestamp overflow");
    return static_cast<double>(since_2001) + static_cast<double>(microseconds - s * micro) / 1e6;
}

double value_from_unix64(int64_t seconds) {
    int64_t since_2001;
    if (__builtin_sub_overflow(seconds, seconds_1970_since_2001, &since_2001) || !exact_in_double(since_2001))
        raise("Timestamp overflow.");
    return static_cast<double>(since_2001);
}

double value_from_unix32(unix_timestamp seconds) {
    return static_cast<double>(int64_t{seconds.seconds} - seconds_1970_since_2001);
}

uint64_t ntp_from_microseconds(int64_t microseconds) {
    int64_t s = microseconds / micro;  // toward zero
    uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(s + seconds_1900_to_1970));
    int64_t rest = microseconds - s * micro;
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(floor_div(rest * (int64_t{1} << 32), micro)));
    return (uint64_t{high} << 32) | low;
}

int64_t microseconds_from_ntp(uint64_t ntp) {
    int64_t high = static_cast<int64_t>(ntp >> 32);
    uint64_t low = ntp & 0xFFFFFFFFu;
    return (high - seconds_1900_to_1970) * micro + static_cast<int64_t>((low * 1000000u + 0x80000000u) >> 32);
}

uint64_t ntp_add_milliseconds(uint64_t ntp, int32_t milliseconds) {
    uint64_t m = milliseconds < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{milliseconds})
                                  : static_cast<uint64_t>(milliseconds);
    uint64_t delta = ((m / 1000) << 32) + (((m % 1000) << 32) / 1000);
    return milliseconds < 0 ? ntp - delta : ntp + delta;
}

uint64_t ntp_add_seconds(uint64_t ntp, int32_t seconds) {
    uint64_t m = seconds < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{seconds}) : static_cast<uint64_t>(seconds);
    return seconds < 0 ? ntp - (m << 32) : ntp + (m << 32);
}

int days_in_month(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0))) return 29;
    return days[month - 1];
}

bool is_valid_date(const parts& p) {
    return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= days_in_month(p.year, p.month);
}

bool is_valid_time(const parts& p) { return p.hour <= 23 && p.minute <= 59 && p.second <= 59 && p.millisecond <= 999; }

double julian_date(const parts& p) {
    if (!is_valid_date(p) || !is_valid_time(p)) raise("Invalid time parts");
    const int64_t c = p.month;
    const int64_t d = floor_div(c - 3, 12);
    const int64_t shifted = int64_t{p.year} + d;
    const int64_t century = floor_div(shifted, 100);
    const int64_t year_of_century = shifted - century * 100;
    if (century * 146097 > std::numeric_limits<int32_t>::max() ||
        century * 146097 < std::numeric_limits<int32_t>::min())
        raise("Arithmetic overflow");
    const int64_t day_number = int64_t{p.day} + 1721119 + floor_div(153 * c - 1836 * d - 457, 5) +
                               floor_div(year_of_century * 36525, 100) + floor_div(century * 146097, 4);
    const int64_t ms_of_day = ((int64_t{p.hour} * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    return static_cast<double>(day_number) + static_cast<double>(ms_of_day) / 86400000.0 - 0.5;
}

int weekday(const parts& p) {
    double jd = julian_date(p);
    double shifted = jd < 0 ? jd - 0.5 : jd + 0.5;
    if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) raise("Arithmetic overflow");
    int64_t n = static_cast<int64_t>(shifted);
    return static_cast<int>((n < 0 ? -n : n) % 7);
}

int compare(const parts& a, const parts& b) noexcept {
    const uint16_t x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond};
    const uint16_t y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond};
    for (int i = 0; i < 7; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

}  // namespace zel::time
