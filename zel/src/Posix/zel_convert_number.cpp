#include "zel_convert_number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>

#include "zel_exception.h"

namespace zel::convert {

namespace {

// One process-wide "C" locale object, made on first use and kept until exit.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

fixed_number_text format_double(double value) {
    // "%f" of the largest double has 317 characters.
    char buffer[349];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, 6);
    const std::ptrdiff_t length = r.ptr - buffer;
    if (r.ec != std::errc() || length > 31) throw_general_exception("Buffer overflow");
    fixed_number_text out;
    std::memcpy(out.text, buffer, static_cast<std::size_t>(length));
    out.text[length] = 0;
    out.length = static_cast<int32_t>(length);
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
