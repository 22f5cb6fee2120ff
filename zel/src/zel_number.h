#pragma once
// Strict integer parsers and heap-free number text.
//
// Parsers never skip blanks, stop at the first character that is not a digit and report
// the rest behind the last digit; the caller's bounds are part of every call and a value
// outside them is a failure. On failure nothing is written (neither value nor rest).
// Writers fill fixed-size buffers that live on the caller's stack.

#include <cstdint>
#include <string_view>

#include "zel_array.h"

namespace zel {

// ---- parsers ---------------------------------------------------------------------------

// Signed decimal with an optional "+" or "-".
bool parse_integer(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                   array_const_ref<char>* rest = nullptr);
// Signed hexadecimal (either case, no "0x" prefix) with an optional sign.
bool parse_hex_integer(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                       array_const_ref<char>* rest = nullptr);
// Signed decimal over UTF-16 text.
bool parse_integer_wide(int64_t& value, int64_t min, int64_t max, array_const_ref<char16_t> text,
                        array_const_ref<char16_t>* rest = nullptr);
// The whole text as a signed 32-bit decimal with an optional sign; value written only on success.
bool parse_int32_exact(int32_t& value, array_const_ref<char> text);
// Unsigned decimal; "+" is allowed, "-" admits only zero.
bool parse_decimal(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                   array_const_ref<char>* rest = nullptr);
// Unsigned hexadecimal (no prefix); "-" admits only zero.
bool parse_hex_unsigned(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                        array_const_ref<char>* rest = nullptr);
// Radix from the text: "0x"/"0X" hexadecimal, a leading "0" octal, else decimal.
bool parse_integer_auto(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                        array_const_ref<char>* rest = nullptr);
bool parse_unsigned_auto(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                         array_const_ref<char>* rest = nullptr);

// ---- fixed-size number text ------------------------------------------------------------

// Up to Capacity characters and a terminating NUL, on the stack. Appending past the
// capacity raises the capacity error; the buffer then holds what was written so far.
template <typename C, int32_t Capacity>
class fixed_text_buffer {
public:
    static constexpr int32_t capacity = Capacity;

    fixed_text_buffer() noexcept : size_(0), text_{} {}
    fixed_text_buffer(const fixed_text_buffer&) noexcept = default;
    fixed_text_buffer& operator=(const fixed_text_buffer&) noexcept = default;

    int32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const C* data() const noexcept { return text_; }
    const C* c_str() const noexcept { return text_; }
    const C* begin() const noexcept { return text_; }
    const C* end() const noexcept { return text_ + size_; }
    array_const_ref<C> view() const noexcept { return array_const_ref<C>(text_, size_); }
    operator array_const_ref<C>() const noexcept { return view(); }
    operator std::basic_string_view<C>() const noexcept { return {text_, static_cast<std::size_t>(size_)}; }

    void clear() noexcept {
        size_ = 0;
        text_[0] = 0;
    }

    friend bool operator==(const fixed_text_buffer& a, array_const_ref<C> b) noexcept {
        return array_const_ref<C>::equals(a.view(), b);
    }

protected:
    void push(C c);
    // Reverses the characters from `start` to the end (digits are produced backwards).
    void reverse_from(int32_t start) noexcept;

    int32_t size_;
    C text_[Capacity + 1];
};

// Decimal text of up to 21 characters.
template <typename C>
class basic_fixed_string : public fixed_text_buffer<C, 21> {
public:
    void append_int(int32_t value) { append_int64(value); }
    void append_int64(int64_t value);
    void append_uint(uint32_t value) { append_uint64(value); }
    void append_uint64(uint64_t value);

    // Raises the capacity error of the library; every fixed-capacity container calls it
    // when it is full.
    [[noreturn]] static void raise_full(const void* buffer, int32_t position);
};

// Upper-case hexadecimal text of up to 16 characters, no prefix, no leading zeros.
template <typename C>
class basic_fixed_hex_string : public fixed_text_buffer<C, 16> {
public:
    void append_hex(uint32_t value) { append_hex64(value); }
    void append_hex64(uint64_t value);
};

using fixed_string = basic_fixed_string<char>;
using fixed_wstring = basic_fixed_string<char16_t>;
using fixed_hex_string = basic_fixed_hex_string<char>;
using fixed_hex_wstring = basic_fixed_hex_string<char16_t>;

extern template class fixed_text_buffer<char, 21>;
extern template class fixed_text_buffer<char16_t, 21>;
extern template class fixed_text_buffer<char, 16>;
extern template class fixed_text_buffer<char16_t, 16>;
extern template class fixed_text_buffer<char, 15>;
extern template class fixed_text_buffer<char, 40>;
extern template class basic_fixed_string<char>;
extern template class basic_fixed_string<char16_t>;
extern template class basic_fixed_hex_string<char>;
extern template class basic_fixed_hex_string<char16_t>;

// Digits of value in radix 2..16 (upper case), NUL-terminated; returns the length.
// 0 gives "0". The buffer holds at least 33 characters.
int32_t format_unsigned(char* buffer, uint32_t value, int32_t radix);

// Fixed-point text of value with the given number of decimals, NUL-terminated, into a
// caller buffer large enough for it. A zero fraction is dropped unless keep_point is set
// (and decimals > 0). Serves integer parts below 2^32 and at most 9 decimals.
char* format_fixed_point(char* buffer, double value, int32_t decimals, bool keep_point);

}  // namespace zel
