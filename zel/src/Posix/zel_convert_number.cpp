#include "zel_convert_number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zel_exception.h"
#include "zel_format_float.h"

namespace zel::convert {

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

int32_t format_c(char* buffer, std::size_t size, std::size_t max_count, const char* format, locale_t locale, ...) {
    if (buffer == nullptr || size == 0) return -1;
    const std::size_t limit = max_count < size - 1 ? max_count : size - 1;
    // uselocale changes the calling thread's locale only; the old one comes back at once.
    const locale_t old = locale != nullptr ? uselocale(locale) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, locale);
    const int n = std::vsnprintf(buffer, limit + 1, format, args);
    va_end(args);
    if (old != nullptr) uselocale(old);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    if (static_cast<std::size_t>(n) > limit) return -1;
    return static_cast<int32_t>(n);
}

namespace {

// The "%f" text of the value in the "C" locale; its length, or -1 when it is longer than 31
// characters.
int32_t fixed_text(double value, char (&buffer)[349]) noexcept {
    // "%f" of the largest double has 317 characters.
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, 6);
    const std::ptrdiff_t length = r.ptr - buffer;
    if (r.ec != std::errc() || length > 31) return -1;
    return static_cast<int32_t>(length);
}

}  // namespace

fixed_number_text format_double(double value) {
    char buffer[349];
    const int32_t length = fixed_text(value, buffer);
    if (length < 0) throw_general_exception("Buffer overflow");
    fixed_number_text out;
    std::memcpy(out.text, buffer, static_cast<std::size_t>(length));
    out.text[length] = 0;
    out.length = length;
    return out;
}

string& append_double_text(string& out, double value) {
    const double magnitude = std::fabs(value);
    if (std::isfinite(value) && magnitude != 0 && magnitude < 1e-6) return format::append_double(out, value, "f");
    char buffer[349];
    const int32_t length = fixed_text(value, buffer);
    if (length < 0) return format::append_double(out, value, "");
    out.append(buffer, length);
    return out;
}

void parse_double(parse_result& result, const char* text) {
    char* end = nullptr;
    const locale_t loc = c_locale();
    const double value = loc != nullptr ? strtod_l(text, &end, loc) : strtod(text, &end);
    if (end == text) {
        result.value = 0.0;
        return;
    }
    result.value = value;
    result.count += static_cast<int32_t>(end - text);
}

void parse_double_text(parse_result& result, const char* text, int32_t length) {
    if (length < 32) {
        char buffer[32] = {};
        if (length > 0) std::memcpy(buffer, text, static_cast<std::size_t>(length));
        parse_double(result, buffer);
        return;
    }
    const string copy(text, length);
    parse_double(result, copy.c_str());
}

}  // namespace zel::convert
