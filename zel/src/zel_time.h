#pragma once
// Time as text: the W3C profile of ISO 8601 at precision levels, RFC 1123, RFC 3339 and basic
// ISO 8601 dates, and the compact text of durations.
//
// Writers append to a string. The W3C and RFC 3339 writers write what the parts hold; RFC 1123
// validates the parts first ("Invalid time parts"). Readers take a character view, answer true or
// false and leave their outputs untouched on false; they return the parts as written, in the
// zone of the text, with the zone offset in minutes east of UTC.
#include <cstdint>

#include "zel_array.h"
#include "zel_time_common.h"

namespace zel::time {

// A span of time in microseconds.
struct duration {
    int64_t microseconds = 0;

    constexpr duration() = default;
    constexpr explicit duration(int64_t us) : microseconds(us) {}

    // Appends "0", or an optional "-" followed by the units d, h, m, s, ms, us from the largest;
    // a unit is written only while the rest is strictly greater than it, so one second reads
    // 1000ms and 90061001001 us reads 1d1h1m1s1ms1us.
    string& to_string(string& out) const;

    friend auto operator<=>(const duration&, const duration&) = default;
};

// Level 0 writes the year, 1 adds the month, 2 the day, 3 hours and minutes with "T" and "Z",
// 4 the seconds, 5 the milliseconds: 2000-03-04T05:06:07.089Z.
string& append_iso8601w3c(string& out, const parts& p, int level);
string to_iso8601w3c_precision(const parts& p, int level);
string to_iso8601w3c(const parts& p);  // level 5

// "Sat, 01 Jan 2000 00:00:00 GMT"; milliseconds are dropped.
string& append_rfc1123(string& out, const parts& p);
string to_rfc1123(const parts& p);

string& append_rfc3339_date(string& out, const parts& p);  // year-month-day
string& append_rfc3339_time(string& out, const parts& p);  // hour:minute:second.millisecondsZ

// Appends the parts in the named format and answers true: "rfc1123", "iso8601w3c",
// "iso8601w3c:datehmsm", "iso8601w3c:datehms", "iso8601w3c:datehm", "iso8601w3c:date", "rfc3339",
// "rfc3339:date", "rfc3339:time" (compared exactly). Any other name appends nothing: false.
bool append_formatted(string& out, array_const_ref<char> format, const parts& p);

// Placeholders of the "%{}" formatter: the text between the braces is a format name as above.
// Parts with any other name are written in the W3C form at level 5; Unix times are converted to
// UTC parts for a format name ("Timestamp overflow" outside the calendar) and otherwise written
// as the integer.
string& append_formatted(string& out, const parts& p, array_const_ref<char> spec);
string& append_formatted(string& out, unix_timestamp t, array_const_ref<char> spec);
string& append_formatted(string& out, unix_timestamp64 t, array_const_ref<char> spec);

// Readers.
bool parse_rfc1123(array_const_ref<char> text, parts& out, int32_t& offset_minutes);
bool parse_iso8601(array_const_ref<char> text, parts& out, int32_t& offset_minutes);  // RFC 3339
bool parse_iso8601_date(array_const_ref<char> text, parts& inout);                    // sets the date fields
bool parse_iso8601_basic_date(array_const_ref<char> text, parts& inout);              // YYYY, YYYY-MM, YYYYMMDD
bool parse_iso8601_basic(array_const_ref<char> text, parts& out);                     // basic date "T" hh[mm[ss]]

}  // namespace zel::time
