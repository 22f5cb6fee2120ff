#pragma once
// Floating-point numbers read and written in the "C" locale whatever locale the process runs
// in (the GUI sets the user's locale at start-up): "%f" text with six fraction digits, and the
// C library's string-to-double reading, and printf-style formatting in a given locale.

#include <locale.h>

#include <cstddef>
#include <cstdint>

#include "zel_array.h"

namespace zel::convert {

// At most 31 characters and a terminating zero.
struct fixed_number_text {
    int32_t length = 0;
    char text[32] = {};

    array_const_ref<char> view() const noexcept { return array_const_ref<char>(text, length); }
    const char* c_str() const noexcept { return text; }
};

// The double as printf's "%f" writes it in the "C" locale (1.5 gives 1.500000); a text longer
// than 31 characters (magnitudes from about 1e24 up) raises zel::general_exception
// "Buffer overflow".
fixed_number_text format_double(double value);

// The number text of the JSON writers: the text of format_double where it keeps the value
// (zero, magnitudes from 1e-6 up to where that text still fits in 31 characters, inf and nan);
// otherwise the shortest digits that read back as the same double, in the forms both JSON
// parsers read: below 1e-6 written out after the point ("0.0000001", "5e-324" as "0." and 323
// digits), above in exponent form with a fraction and an unsigned exponent ("1.0e25",
// "-1.7976931348623157e308"). Never throws but for the output's growth.
string& append_double_text(string& out, double value);

// {value, count}: the parse adds the number of characters it consumed to count.
struct parse_result {
    double value = 0.0;
    int32_t count = 0;
};

// strtod in the "C" locale on a zero-terminated text: leading white space skipped, the longest
// valid prefix read (decimal, hexadecimal, inf, nan); value 0 and count unchanged when nothing
// could be read.
void parse_double(parse_result& result, const char* text);
// The same on a counted text that need not be zero-terminated.
void parse_double_text(parse_result& result, const char* text, int32_t length);

// The process-wide "C" locale object, made on first use and kept until exit.
locale_t c_locale();

// max_count for format_c: as many characters as the buffer holds.
inline constexpr std::size_t format_c_truncate = static_cast<std::size_t>(-1);

// vsnprintf in the given locale (whatever the thread's own locale is): writes at most
// min(max_count, size - 1) characters and a terminating zero into the buffer and returns their
// count. Returns -1 when the text had to be cut (the buffer then holds the cut text), when size
// is 0, or when the format fails.
int32_t format_c(char* buffer, std::size_t size, std::size_t max_count, const char* format, locale_t locale, ...)
    __attribute__((format(printf, 4, 6)));

}  // namespace zel::convert
