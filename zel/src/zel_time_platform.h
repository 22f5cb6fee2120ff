#pragma once
// The clocks (UTC and local wall clock, the monotonic performance counter, the local zone) and the
// conversions between the time representations and broken-down parts through the calendar.
//
// The calendar is the proleptic Gregorian one from 1601-01-01 00:00:00 UTC. Breaking down accepts
// instants up to 30828-09-14 and gives all-zero parts beyond; composing accepts the years 1601 to
// 30827 with valid dates and times and turns any other parts into 1601-01-01 00:00:00 UTC.
// Everything here is stateless and may run on any thread.
#include <cstdint>

#include "zel_time_common.h"

namespace zel::time {

// Clock readings.
int64_t now_us();                   // microseconds since 1970, wall clock
unix_timestamp64 now_unix();        // seconds since 1970, rounded down
unix_timestamp now_unix32();        // "Timestamp overflow" outside 32 bits
double now_since_2001();            // time value
parts now_parts();                  // current UTC broken down
double now_local_since_2001();      // local wall clock broken down, read as if it were UTC
unix_timestamp now_local_unix32();  // the same in 32-bit seconds; "Timestamp overflow" outside 32 bits
// Minutes east of UTC of the local zone at this moment, daylight saving included; 0 when the
// zone cannot be read.
int32_t local_zone_offset();

// Conversions ("Timestamp overflow" outside the calendar's range).
parts microseconds_to_parts(int64_t microseconds);
parts unix_to_parts(int64_t seconds);
parts unix32_to_parts(unix_timestamp seconds);
parts to_parts(double value);
double value_from_parts(const parts& p);
int64_t parts_to_unix(const parts& p);
unix_timestamp parts_to_unix32(const parts& p);

// The monotonic high-resolution counter, read from the platform at each call.
int64_t performance_counter_value();
int64_t performance_counter_frequency();  // counts per second
// The counter sampled once during static initialisation, before main.
int64_t process_start_counter();

// Milliseconds elapsed since a bare counter sample: (now - sample) * 1000 / frequency, truncated.
// The 32-bit form raises "Integer overflow" outside 0 to 2147483647.
int32_t elapsed_since(int64_t sample);
int64_t elapsed_since_ms64(int64_t sample);

// A counter sample with a valid flag; a plain value owned by one user.
struct performance_counter {
    int64_t counter = 0;
    bool valid = false;

    void sample();
    void reset() { valid = false; }
    // Milliseconds since the sample, then clears valid ("Integer overflow" as elapsed_since;
    // valid then stays set).
    int32_t elapsed_ms();
    int64_t elapsed_ms64();
};

}  // namespace zel::time
