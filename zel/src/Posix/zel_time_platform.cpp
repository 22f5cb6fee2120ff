// Clocks over clock_gettime and the zone over localtime_r. The calendar counts 100-nanosecond
// ticks from 1601-01-01 UTC internally so that every range limit matches the library's time scale.
#include "zel_time_platform.h"

#include <time.h>

#include <cerrno>
#include <limits>

#include "zel_exception.h"
#include "zel_location.h"

namespace zel::time {
namespace {

constexpr uint64_t ticks_per_second = 10000000;
constexpr uint64_t ticks_per_ms = 10000;
constexpr uint64_t tick_1970 = 116444736000000000ULL;
constexpr uint64_t tick_limit = uint64_t{1} << 63;  // first tick that cannot be broken down
constexpr int64_t days_1601_to_1970 = 134774;

[[noreturn]] void raise(const char* message, const location& where = location::current()) {
    throw_general_exception(message, where);
}

constexpr int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, parts& p) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    p.year = static_cast<uint16_t>(yoe + era * 400 + (m <= 2));
    p.month = static_cast<uint16_t>(m);
    p.day = static_cast<uint16_t>(d);
}

// Ticks to UTC parts; ticks of 2^63 and above give all-zero parts.
parts parts_from_ticks(uint64_t ticks) {
    parts p;
    if (ticks >= tick_limit) return p;
    const uint64_t ms = ticks / ticks_per_ms;
    const uint64_t days = ms / 86400000;
    uint64_t ms_of_day = ms % 86400000;
    civil_from_days(static_cast<int64_t>(days) - days_1601_to_1970, p);
    p.millisecond = static_cast<uint16_t>(ms_of_day % 1000);
    ms_of_day /= 1000;
    p.second = static_cast<uint16_t>(ms_of_day % 60);
    ms_of_day /= 60;
    p.minute = static_cast<uint16_t>(ms_of_day % 60);
    p.hour = static_cast<uint16_t>(ms_of_day / 60);
    return p;
}

// UTC parts to ticks; parts outside 1601 to 30827 or outside the calendar give tick 0.
uint64_t ticks_from_parts(const parts& p) {
    if (p.year < 1601 || p.year > 30827 || !is_valid_date(p) || !is_valid_time(p)) return 0;
    const int64_t days = days_from_civil(p.year, p.month, p.day) + days_1601_to_1970;
    const int64_t ms = days * 86400000 + ((int64_t{p.hour} * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    return static_cast<uint64_t>(ms) * ticks_per_ms;
}

int64_t seconds_from_ticks(uint64_t ticks) {
    // The tick range below 2^63 keeps the difference inside signed 64 bits.
    return floor_div(static_cast<int64_t>(ticks - tick_1970), static_cast<int64_t>(ticks_per_second));
}

double value_from_ticks(uint64_t ticks) {
    return static_cast<double>(ticks % ticks_per_second) / 1e7 + static_cast<double>(ticks / ticks_per_second) -
           static_cast<double>(seconds_1601_to_2001);
}

struct timespec read_clock(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    return ts;
}

uint64_t ticks_from_timespec(const struct timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec + seconds_1601_to_1970) * ticks_per_second +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// The local wall clock broken down, with milliseconds.
parts local_parts_now() {
    const struct timespec ts = read_clock(CLOCK_REALTIME);
    struct tm local {};
    time_t t = ts.tv_sec;
    if (!localtime_r(&t, &local)) return parts_from_ticks(ticks_from_timespec(ts));
    parts p;
    p.year = static_cast<uint16_t>(local.tm_year + 1900);
    p.month = static_cast<uint16_t>(local.tm_mon + 1);
    p.day = static_cast<uint16_t>(local.tm_mday);
    p.hour = static_cast<uint16_t>(local.tm_hour);
    p.minute = static_cast<uint16_t>(local.tm_min);
    // A leap second shown as :60 is folded into :59.
    p.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    p.millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return p;
}

const int64_t start_counter = performance_counter_value();

}  // namespace

int64_t now_us() {
    const struct timespec ts = read_clock(CLOCK_REALTIME);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

unix_timestamp64 now_unix() { return unix_timestamp64(static_cast<int64_t>(read_clock(CLOCK_REALTIME).tv_sec)); }

unix_timestamp now_unix32() {
    const int64_t s = read_clock(CLOCK_REALTIME).tv_sec;
    if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) raise("Timestamp overflow");
    return unix_timestamp(static_cast<int32_t>(s));
}

double now_since_2001() { return value_from_ticks(ticks_from_timespec(read_clock(CLOCK_REALTIME))); }

parts now_parts() { return parts_from_ticks(ticks_from_timespec(read_clock(CLOCK_REALTIME))); }

double now_local_since_2001() { return value_from_ticks(ticks_from_parts(local_parts_now())); }

unix_timestamp now_local_unix32() {
    const int64_t s = seconds_from_ticks(ticks_from_parts(local_parts_now()));
    if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) raise("Timestamp overflow");
    return unix_timestamp(static_cast<int32_t>(s));
}

int32_t local_zone_offset() {
    time_t t = ::time(nullptr);
    struct tm local {};
    if (t == static_cast<time_t>(-1) || !localtime_r(&t, &local)) return 0;
    return static_cast<int32_t>(local.tm_gmtoff / 60);
}

parts microseconds_to_parts(int64_t microseconds) {
    constexpr int64_t us_1601_to_1970 = seconds_1601_to_1970 * 1000000;
    if (microseconds < -us_1601_to_1970 || microseconds > 1844674407370955161 - us_1601_to_1970)
        raise("Timestamp overflow");
    return parts_from_ticks(static_cast<uint64_t>(microseconds + us_1601_to_1970) * 10);
}

parts unix_to_parts(int64_t seconds) {
    if (seconds > 922337203685 || seconds < -922337203685) raise("Timestamp overflow");
    const int64_t scaled = seconds * static_cast<int64_t>(ticks_per_second);
    if (scaled > 9106927300854775680) raise("Timestamp overflow");
    const int64_t ticks = scaled + static_cast<int64_t>(tick_1970);
    if (ticks < 0) raise("Timestamp overflow");
    return parts_from_ticks(static_cast<uint64_t>(ticks));
}

parts unix32_to_parts(unix_timestamp seconds) {
    return parts_from_ticks(static_cast<uint64_t>(int64_t{seconds.seconds} * static_cast<int64_t>(ticks_per_second) +
                                                  static_cast<int64_t>(tick_1970)));
}

parts to_parts(double value) {
    // NaN fails the first comparison and is refused with the out-of-range values.
    if (!(value >= -static_cast<double>(seconds_1601_to_2001)) || value > std::numeric_limits<double>::max() ||
        value + static_cast<double>(seconds_1601_to_2001) > 1844674407370.0)
        raise("Timestamp overflow");
    return parts_from_ticks(static_cast<uint64_t>((value + static_cast<double>(seconds_1601_to_2001)) * 1e7));
}

double value_from_parts(const parts& p) { return value_from_ticks(ticks_from_parts(p)); }

int64_t parts_to_unix(const parts& p) { return seconds_from_ticks(ticks_from_parts(p)); }

unix_timestamp parts_to_unix32(const parts& p) {
    const int64_t s = parts_to_unix(p);
    if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) raise("Timestamp overflow");
    return unix_timestamp(static_cast<int32_t>(s));
}

int64_t performance_counter_value() {
    const struct timespec ts = read_clock(CLOCK_MONOTONIC);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t performance_counter_frequency() { return 1000000000; }

int64_t process_start_counter() { return start_counter; }

int64_t elapsed_since_ms64(int64_t sample) {
    // (now - sample) * 1000 / 10^9 without the intermediate product.
    return (performance_counter_value() - sample) / 1000000;
}

int32_t elapsed_since(int64_t sample) {
    const int64_t ms = elapsed_since_ms64(sample);
    if (ms < 0 || ms > std::numeric_limits<int32_t>::max()) raise("Integer overflow");
    return static_cast<int32_t>(ms);
}

void performance_counter::sample() {
    counter = performance_counter_value();
    valid = true;
}

int32_t performance_counter::elapsed_ms() {
    const int32_t ms = elapsed_since(counter);
    valid = false;
    return ms;
}

int64_t performance_counter::elapsed_ms64() {
    const int64_t ms = elapsed_since_ms64(counter);
    valid = false;
    return ms;
}

}  // namespace zel::time
