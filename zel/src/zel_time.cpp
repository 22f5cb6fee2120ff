#include "zel_time.h"

#include <cstring>

#include "zel_number.h"
#include "zel_time_platform.h"

namespace zel::time {
namespace {

void put(string& out, const char* text, int32_t n) { out.append(array_const_ref<char>(text, n)); }
void put(string& out, const char* text) { put(out, text, static_cast<int32_t>(std::strlen(text))); }

// A field in a fixed width: leading zeros, and only the last `width` digits of a longer number.
void put_fixed(string& out, unsigned value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    put(out, digits, width);
}

void put_decimal(string& out, uint64_t value) {
    fixed_string digits;
    digits.append_uint64(value);
    out.append(digits.view());
}

void put_date(string& out, const parts& p) {
    put_fixed(out, p.year, 4);
    put(out, "-", 1);
    put_fixed(out, p.month, 2);
    put(out, "-", 1);
    put_fixed(out, p.day, 2);
}

bool equals(array_const_ref<char> a, const char* b) {
    const size_t n = std::strlen(b);
    return static_cast<size_t>(a.size()) == n && std::memcmp(a.data(), b, n) == 0;
}

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* day_names[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text being read; reading past the end yields NUL.
struct reader {
    const char* p;
    int32_t n;
    int32_t i = 0;

    char at(int32_t k) const { return i + k < n ? p[i + k] : '\0'; }
    bool digits(int count, unsigned& value) const {
        unsigned v = 0;
        for (int k = 0; k < count; ++k) {
            if (!is_digit(at(k))) return false;
            v = v * 10 + static_cast<unsigned>(at(k) - '0');
        }
        value = v;
        return true;
    }
    bool take_digits(int count, unsigned& value) {
        if (!digits(count, value)) return false;
        i += count;
        return true;
    }
    bool take(char c) {
        if (at(0) != c || i >= n) return false;
        ++i;
        return true;
    }
};

// Folding white space and comments of RFC 5322: at most one blank or tab, then any number of
// comments (nesting, backslash escapes). `present` tells whether the step counts as a separator.
// False when a comment runs past the end of the text.
bool cfws(reader& r, bool& present) {
    bool took_blank = false;
    if (r.i < r.n && is_blank(r.at(0))) {
        ++r.i;
        took_blank = true;
    }
    bool had_comment = false;
    while (r.i < r.n && r.at(0) == '(') {
        had_comment = true;
        int depth = 0;
        do {
            if (r.i >= r.n) return false;
            const char c = r.p[r.i++];
            if (c == '\\') {
                if (r.i >= r.n) return false;
                ++r.i;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        } while (depth > 0);
    }
    present = had_comment || took_blank;
    return true;
}

bool valid_reading(const parts& p) {
    return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= days_in_month(p.year, p.month) && p.hour <= 23 &&
           p.minute <= 59 && p.second <= 59;
}

}  // namespace

string& append_iso8601w3c(string& out, const parts& p, int level) {
    put_fixed(out, p.year, 4);
    if (level >= 1) {
        put(out, "-", 1);
        put_fixed(out, p.month, 2);
    }
    if (level >= 2) {
        put(out, "-", 1);
        put_fixed(out, p.day, 2);
    }
    if (level >= 3) {
        put(out, "T", 1);
        put_fixed(out, p.hour, 2);
        put(out, ":", 1);
        put_fixed(out, p.minute, 2);
    }
    if (level >= 4) {
        put(out, ":", 1);
        put_fixed(out, p.second, 2);
    }
    if (level >= 5) {
        put(out, ".", 1);
        put_fixed(out, p.millisecond, 3);
    }
    if (level >= 3) put(out, "Z", 1);
    return out;
}

string to_iso8601w3c_precision(const parts& p, int level) {
    string out;
    append_iso8601w3c(out, p, level);
    return out;
}

string to_iso8601w3c(const parts& p) { return to_iso8601w3c_precision(p, 5); }

string& append_rfc1123(string& out, const parts& p) {
    const int day_of_week = weekday(p);  // validates the parts first
    put(out, day_names[day_of_week], 3);
    put(out, ", ", 2);
    put_fixed(out, p.day, 2);
    put(out, " ", 1);
    put(out, month_names[p.month - 1], 3);
    put(out, " ", 1);
    put_fixed(out, p.year, 4);
    put(out, " ", 1);
    put_fixed(out, p.hour, 2);
    put(out, ":", 1);
    put_fixed(out, p.minute, 2);
    put(out, ":", 1);
    put_fixed(out, p.second, 2);
    put(out, " GMT", 4);
    return out;
}

string to_rfc1123(const parts& p) {
    string out;
    append_rfc1123(out, p);
    return out;
}

string& append_rfc3339_date(string& out, const parts& p) {
    put_date(out, p);
    return out;
}

string& append_rfc3339_time(string& out, const parts& p) {
    put_fixed(out, p.hour, 2);
    put(out, ":", 1);
    put_fixed(out, p.minute, 2);
    put(out, ":", 1);
    put_fixed(out, p.second, 2);
    put(out, ".", 1);
    put_fixed(out, p.millisecond, 3);
    put(out, "Z", 1);
    return out;
}

bool append_formatted(string& out, array_const_ref<char> format, const parts& p) {
    if (equals(format, "rfc1123")) {
        append_rfc1123(out, p);
    } else if (equals(format, "iso8601w3c") || equals(format, "iso8601w3c:datehmsm") || equals(format, "rfc3339")) {
        append_iso8601w3c(out, p, 5);
    } else if (equals(format, "iso8601w3c:datehms")) {
        append_iso8601w3c(out, p, 4);
    } else if (equals(format, "iso8601w3c:datehm")) {
        append_iso8601w3c(out, p, 3);
    } else if (equals(format, "iso8601w3c:date") || equals(format, "rfc3339:date")) {
        put_date(out, p);
    } else if (equals(format, "rfc3339:time")) {
        append_rfc3339_time(out, p);
    } else {
        return false;
    }
    return true;
}

string& append_formatted(string& out, const parts& p, array_const_ref<char> spec) {
    if (!append_formatted(out, spec, p)) append_iso8601w3c(out, p, 5);
    return out;
}

namespace {

bool is_format_name(array_const_ref<char> spec) {
    for (const char* name : {"rfc1123", "iso8601w3c", "iso8601w3c:datehmsm", "iso8601w3c:datehms", "iso8601w3c:datehm",
                             "iso8601w3c:date", "rfc3339", "rfc3339:date", "rfc3339:time"})
        if (equals(spec, name)) return true;
    return false;
}

}  // namespace

string& append_formatted(string& out, unix_timestamp t, array_const_ref<char> spec) {
    if (is_format_name(spec)) return append_formatted(out, unix32_to_parts(t), spec);
    fixed_string digits;
    digits.append_int(t.seconds);
    out.append(digits.view());
    return out;
}

string& append_formatted(string& out, unix_timestamp64 t, array_const_ref<char> spec) {
    if (is_format_name(spec)) return append_formatted(out, unix_to_parts(t.seconds), spec);
    fixed_string digits;
    digits.append_int64(t.seconds);
    out.append(digits.view());
    return out;
}

string& duration::to_string(string& out) const {
    if (microseconds == 0) {
        put(out, "0", 1);
        return out;
    }
    uint64_t v = static_cast<uint64_t>(microseconds);
    if (microseconds < 0) {
        put(out, "-", 1);
        v = uint64_t{0} - v;
    }
    static constexpr struct {
        uint64_t size;
        const char* suffix;
    } units[] = {{86400000000, "d"}, {3600000000, "h"}, {60000000, "m"}, {1000000, "s"}, {1000, "ms"}};
    for (const auto& u : units) {
        if (v > u.size) {
            put_decimal(out, v / u.size);
            put(out, u.suffix);
            v %= u.size;
        }
    }
    if (v > 0) {
        put_decimal(out, v);
        put(out, "us", 2);
    }
    return out;
}

bool parse_rfc1123(array_const_ref<char> text, parts& out, int32_t& offset_minutes) {
    reader r{text.data(), text.size()};
    bool present = false;
    if (!cfws(r, present)) return false;
    // Day of the week: any three characters followed by a comma.
    if (r.at(3) == ',' && r.i + 3 < r.n) {
        r.i += 4;
        if (!cfws(r, present)) return false;
    }
    if (!cfws(r, present)) return false;

    parts p;
    unsigned value = 0;
    if (!r.take_digits(1, value)) return false;
    if (is_digit(r.at(0))) {
        value = value * 10 + static_cast<unsigned>(r.at(0) - '0');
        ++r.i;
    }
    p.day = static_cast<uint16_t>(value);
    if (!cfws(r, present) || !present) return false;

    int month = 0;
    for (int m = 0; m < 12 && month == 0; ++m)
        if (r.i + 3 <= r.n && std::memcmp(r.p + r.i, month_names[m], 3) == 0) month = m + 1;
    if (month == 0) return false;
    r.i += 3;
    p.month = static_cast<uint16_t>(month);
    if (!cfws(r, present) || !present) return false;

    if (r.take_digits(4, value)) {
        p.year = static_cast<uint16_t>(value);
    } else if (r.take_digits(2, value)) {
        // Two-digit years: 00-49 are 2000-2049, 50-99 are 1950-1999.
        p.year = static_cast<uint16_t>(value < 50 ? 2000 + value : 1900 + value);
    } else {
        return false;
    }
    if (!is_blank(r.at(0)) || r.i >= r.n) return false;
    ++r.i;
    if (!cfws(r, present)) return false;

    if (!r.take_digits(2, value)) return false;
    p.hour = static_cast<uint16_t>(value);
    if (!r.take(':') || !r.take_digits(2, value)) return false;
    p.minute = static_cast<uint16_t>(value);
    if (r.at(0) == ':' && r.i < r.n) {
        ++r.i;
        if (!r.take_digits(2, value)) return false;
        p.second = static_cast<uint16_t>(value);
    }
    if (!is_blank(r.at(0)) || r.i >= r.n) return false;
    ++r.i;

    static constexpr struct {
        const char* name;
        int32_t offset;
    } zones[] = {{"GMT", 0},    {"UT", 0},     {"EDT", -240}, {"EST", -300}, {"CDT", -300},
                 {"CST", -360}, {"MDT", -360}, {"MST", -420}, {"PDT", -420}, {"PST", -480}};
    int32_t offset = 0;
    bool zone = false;
    if (r.at(0) == '+' || r.at(0) == '-') {
        const bool negative = r.at(0) == '-';
        ++r.i;
        unsigned hours = 0, minutes = 0;
        if (!r.take_digits(2, hours) || !r.take_digits(2, minutes)) return false;
        offset = static_cast<int32_t>(hours * 60 + minutes);
        if (negative) offset = -offset;
        zone = true;
    } else {
        for (const auto& z : zones) {
            const int32_t len = static_cast<int32_t>(std::strlen(z.name));
            if (r.i + len <= r.n && std::memcmp(r.p + r.i, z.name, static_cast<size_t>(len)) == 0) {
                offset = z.offset;
                zone = true;
                break;
            }
        }
    }
    if (!zone || !valid_reading(p)) return false;
    out = p;
    offset_minutes = offset;
    return true;
}

bool parse_iso8601(array_const_ref<char> text, parts& out, int32_t& offset_minutes) {
    reader r{text.data(), text.size()};
    parts p;
    unsigned v = 0;
    if (!r.take_digits(4, v)) return false;
    p.year = static_cast<uint16_t>(v);
    if (!r.take('-') || !r.take_digits(2, v)) return false;
    p.month = static_cast<uint16_t>(v);
    if (!r.take('-') || !r.take_digits(2, v)) return false;
    p.day = static_cast<uint16_t>(v);
    if (!r.take('T') && !r.take('t')) return false;
    if (!r.take_digits(2, v)) return false;
    p.hour = static_cast<uint16_t>(v);
    if (!r.take(':') || !r.take_digits(2, v)) return false;
    p.minute = static_cast<uint16_t>(v);
    if (!r.take(':') || !r.take_digits(2, v)) return false;
    p.second = static_cast<uint16_t>(v);
    if (r.take('.')) {
        if (!is_digit(r.at(0)) || r.i >= r.n) return false;
        unsigned ms = 0;
        int count = 0;
        while (r.i < r.n && is_digit(r.at(0))) {
            if (count < 3) ms = ms * 10 + static_cast<unsigned>(r.at(0) - '0');
            ++count;
            ++r.i;
        }
        for (; count < 3; ++count) ms *= 10;
        p.millisecond = static_cast<uint16_t>(ms);
    }
    int32_t offset = 0;
    if (r.take('Z') || r.take('z')) {
        offset = 0;
    } else if (r.at(0) == '+' || r.at(0) == '-') {
        const bool negative = r.at(0) == '-';
        ++r.i;
        unsigned hours = 0, minutes = 0;
        if (!r.take_digits(2, hours) || !r.take(':') || !r.take_digits(2, minutes)) return false;
        offset = static_cast<int32_t>(hours * 60 + minutes);
        if (negative) offset = -offset;
    } else {
        return false;
    }
    if (r.i != r.n || !valid_reading(p)) return false;
    out = p;
    offset_minutes = offset;
    return true;
}

bool parse_iso8601_date(array_const_ref<char> text, parts& inout) {
    reader r{text.data(), text.size()};
    parts p = inout;
    unsigned v = 0;
    if (text.size() != 10 || !r.take_digits(4, v)) return false;
    p.year = static_cast<uint16_t>(v);
    if (!r.take('-') || !r.take_digits(2, v)) return false;
    p.month = static_cast<uint16_t>(v);
    if (!r.take('-') || !r.take_digits(2, v)) return false;
    p.day = static_cast<uint16_t>(v);
    if (!is_valid_date(p)) return false;
    inout = p;
    return true;
}

bool parse_iso8601_basic_date(array_const_ref<char> text, parts& inout) {
    reader r{text.data(), text.size()};
    parts p = inout;
    unsigned y = 0, m = 1, d = 1;
    switch (text.size()) {
        case 4:
            if (!r.take_digits(4, y)) return false;
            break;
        case 7:
            if (!r.take_digits(4, y) || !r.take('-') || !r.take_digits(2, m)) return false;
            break;
        case 8:
            if (!r.take_digits(4, y) || !r.take_digits(2, m) || !r.take_digits(2, d)) return false;
            break;
        default:
            return false;
    }
    p.year = static_cast<uint16_t>(y);
    p.month = static_cast<uint16_t>(m);
    p.day = static_cast<uint16_t>(d);
    if (!is_valid_date(p)) return false;
    inout = p;
    return true;
}

bool parse_iso8601_basic(array_const_ref<char> text, parts& out) {
    int32_t cut = -1;
    for (int32_t k = 0; k < text.size() && cut < 0; ++k)
        if (text.data()[k] == 'T' || text.data()[k] == 't') cut = k;
    if (cut < 0) return false;
    parts p = out;
    if (!parse_iso8601_basic_date(array_const_ref<char>(text.data(), cut), p)) return false;
    reader r{text.data() + cut + 1, text.size() - cut - 1};
    unsigned h = 0, m = 0, s = 0;
    switch (r.n) {
        case 6:
            if (!r.take_digits(2, h) || !r.take_digits(2, m) || !r.take_digits(2, s)) return false;
            break;
        case 4:
            if (!r.take_digits(2, h) || !r.take_digits(2, m)) return false;
            break;
        case 2:
            if (!r.take_digits(2, h)) return false;
            break;
        default:
            return false;
    }
    p.hour = static_cast<uint16_t>(h);
    p.minute = static_cast<uint16_t>(m);
    p.second = static_cast<uint16_t>(s);
    p.millisecond = 0;
    if (!is_valid_time(p)) return false;
    out = p;
    return true;
}

}  // namespace zel::time
