#include "zel_number.h"

#include <cmath>

namespace zel {
namespace {

// Value of a digit character, or 16 for a character that is no digit of any radix.
template <typename C>
inline uint32_t digit_value(C c) noexcept {
    switch (c) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return static_cast<uint32_t>(c - '0');
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'E':
        case 'F':
            return static_cast<uint32_t>(c - 'A' + 10);
        case 'a':
        case 'b':
        case 'c':
        case 'd':
        case 'e':
        case 'f':
            return static_cast<uint32_t>(c - 'a' + 10);
        default:
            return 16;
    }
}

// Accumulates the magnitude in [p, end) and applies the signed limits and bounds.
template <typename C>
bool finish_signed(int64_t& value, int64_t min, int64_t max, const C* p, const C* end, bool negative, uint32_t radix,
                   array_const_ref<C>* rest) {
    if (p == end || digit_value(*p) >= radix) return false;
    uint64_t magnitude = 0;
    for (; p != end; ++p) {
        const uint32_t d = digit_value(*p);
        if (d >= radix) break;
        if (magnitude > (UINT64_MAX - d) / radix) return false;
        magnitude = magnitude * radix + d;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    const int64_t result = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
    if (result < min || result > max) return false;
    if (rest != nullptr) *rest = array_const_ref<C>(p, static_cast<int32_t>(end - p));
    value = result;
    return true;
}

// Accumulates [p, end) checking every step against max, the end against min.
bool finish_unsigned(uint64_t& value, uint64_t min, uint64_t max, const char* p, const char* end, uint32_t radix,
                     array_const_ref<char>* rest) {
    if (p == end || digit_value(*p) >= radix) return false;
    uint64_t result = 0;
    for (; p != end; ++p) {
        const uint32_t d = digit_value(*p);
        if (d >= radix) break;
        if (d > max || result > (max - d) / radix) return false;
        result = result * radix + d;
    }
    if (result < min) return false;
    if (rest != nullptr) *rest = array_const_ref<char>(p, static_cast<int32_t>(end - p));
    value = result;
    return true;
}

template <typename C>
bool parse_signed(int64_t& value, int64_t min, int64_t max, array_const_ref<C> text, array_const_ref<C>* rest,
                  uint32_t radix) {
    const C* p = text.data();
    const C* end = p + text.size();
    if (p == end) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    return finish_signed(value, min, max, p, end, negative, radix, rest);
}

bool parse_unsigned(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                    array_const_ref<char>* rest, uint32_t radix) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end) return false;
    if (*p == '-') {
        min = max = 0;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    return finish_unsigned(value, min, max, p, end, radix, rest);
}

// Radix from the front of [p, end): "0x"/"0X" (dropped) is 16, a leading "0" (kept as
// the first digit) is 8, otherwise 10.
uint32_t take_radix(const char*& p, const char* end) {
    if (p != end && *p == '0') {
        if (end - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            return 16;
        }
        return 8;
    }
    return 10;
}

}  // namespace

bool parse_integer(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text, array_const_ref<char>* rest) {
    return parse_signed(value, min, max, text, rest, 10);
}

bool parse_int32_exact(int32_t& value, array_const_ref<char> text) {
    int64_t v = 0;
    array_const_ref<char> rest;
    if (!parse_integer(v, INT32_MIN, INT32_MAX, text, &rest) || !rest.empty()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool parse_hex_integer(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                       array_const_ref<char>* rest) {
    return parse_signed(value, min, max, text, rest, 16);
}

bool parse_integer_wide(int64_t& value, int64_t min, int64_t max, array_const_ref<char16_t> text,
                        array_const_ref<char16_t>* rest) {
    return parse_signed(value, min, max, text, rest, 10);
}

bool parse_decimal(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                   array_const_ref<char>* rest) {
    return parse_unsigned(value, min, max, text, rest, 10);
}

bool parse_hex_unsigned(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                        array_const_ref<char>* rest) {
    return parse_unsigned(value, min, max, text, rest, 16);
}

bool parse_integer_auto(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                        array_const_ref<char>* rest) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const uint32_t radix = take_radix(p, end);
    return finish_signed(value, min, max, p, end, negative, radix, rest);
}

bool parse_unsigned_auto(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                         array_const_ref<char>* rest) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end) return false;
    if (*p == '-') {
        min = max = 0;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    const uint32_t radix = take_radix(p, end);
    return finish_unsigned(value, min, max, p, end, radix, rest);
}

// ---- fixed-size number text ----------------------------------------------------------------

template <typename C, int32_t Capacity>
void fixed_text_buffer<C, Capacity>::push(C c) {
    if (size_ >= Capacity) fixed_string::raise_full(this, size_);
    text_[size_++] = c;
    text_[size_] = 0;
}

template <typename C, int32_t Capacity>
void fixed_text_buffer<C, Capacity>::reverse_from(int32_t start) noexcept {
    for (int32_t i = start, j = size_ - 1; i < j; ++i, --j) {
        C t = text_[i];
        text_[i] = text_[j];
        text_[j] = t;
    }
}

template <typename C>
void basic_fixed_string<C>::append_int64(int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        this->push('-');
        magnitude = uint64_t{0} - magnitude;
    }
    append_uint64(magnitude);
}

template <typename C>
void basic_fixed_string<C>::append_uint64(uint64_t value) {
    const int32_t start = this->size_;
    do {
        this->push(static_cast<C>('0' + value % 10));
        value /= 10;
    } while (value != 0);
    this->reverse_from(start);
}

template <typename C>
void basic_fixed_string<C>::raise_full(const void*, int32_t) {
    throw_capacity_too_large(location::current());
}

template <typename C>
void basic_fixed_hex_string<C>::append_hex64(uint64_t value) {
    const int32_t start = this->size_;
    do {
        this->push(static_cast<C>("0123456789ABCDEF"[value & 15]));
        value >>= 4;
    } while (value != 0);
    this->reverse_from(start);
}

template class fixed_text_buffer<char, 21>;
template class fixed_text_buffer<char16_t, 21>;
template class fixed_text_buffer<char, 16>;
template class fixed_text_buffer<char16_t, 16>;
template class fixed_text_buffer<char, 15>;
template class fixed_text_buffer<char, 40>;
template class basic_fixed_string<char>;
template class basic_fixed_string<char16_t>;
template class basic_fixed_hex_string<char>;
template class basic_fixed_hex_string<char16_t>;

int32_t format_unsigned(char* buffer, uint32_t value, int32_t radix) {
    const uint32_t r = static_cast<uint32_t>(radix);
    int32_t n = 0;
    do {
        buffer[n++] = "0123456789ABCDEF"[value % r];
        value /= r;
    } while (value != 0);
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
        char t = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = t;
    }
    buffer[n] = '\0';
    return n;
}

char* format_fixed_point(char* buffer, double value, int32_t decimals, bool keep_point) {
    char* out = buffer;
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    double integral = std::floor(value);
    const double scale = static_cast<float>(std::pow(10.0, decimals));
    double fraction = std::round((value - integral) * scale);
    if (fraction == scale) {
        fraction = 0;
        integral += 1;
    }
    out += format_unsigned(out, static_cast<uint32_t>(integral), 10);
    if (fraction == 0 && (!keep_point || decimals <= 0)) return buffer;
    *out++ = '.';
    char digits[16];
    const int32_t k = format_unsigned(digits, static_cast<uint32_t>(fraction), 10);
    for (int32_t i = k; i < decimals; ++i) *out++ = '0';
    for (int32_t i = 0; i <= k; ++i) *out++ = digits[i];
    return buffer;
}

}  // namespace zel
