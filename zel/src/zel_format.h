#pragma once
// The "%{}" text formatter. A pattern holds placeholders "%{spec}"; the arguments, typed at
// compile time, are rendered into them one after the other:
//
//     zel::string s = zel::string::formatted("%{}:%{}", name, port);
//     zel::format::format(out, "id=%{08X} rate=%{.2f}", id, rate);
//
// Rules that hold for every call:
// - nothing is rejected: surplus arguments are appended one after the other (default
//   rendering) behind the pattern's last literal; surplus placeholders stay as written;
//   an unclosed placeholder is literal text; a malformed spec gives the default rendering;
// - "%%{" in literal text stands for "%{";
// - integers take a printf-like spec "[flags][width][.precision][length][conversion]":
//   flags '-', '+', ' ', '#', '0'; conversion 'x'/'X' is hexadecimal (a negative value is a
//   minus sign and the hexadecimal magnitude), everything else decimal. The '0' fill stands
//   before the sign and prefix ("%{05d}" of -42 is "00-42"); precision zeros after them;
// - floating-point values take the same spec with conversion 'e' by default (the shortest
//   digits that read back as the value), 'f' for fixed notation; see zel_format_float.h;
// - texts ignore width and flags; the whole spec may name a filter: "encode:base64",
//   "encode:base64url", "encode:url", "decode:url", "encode:hex", "encode:HEX". Byte arrays
//   default to upper-case hexadecimal; other pointers are "@0x" and 16 upper-case hexadecimal
//   digits;
// - only the output string is changed; formatting allocates nothing but its growth.
//
// Other types take part by providing, in their own namespace (found by argument-dependent
// lookup), an append operation of the same shape:
//
//     zel::string& append_formatted(zel::string& out, const my_type& value, zel::array_const_ref<char> spec);
//
// and, for wide patterns, the same with zel::wstring and array_const_ref<char16_t>. The format spec
// is then free text that the type interprets.

#include <climits>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "zel_array.h"

namespace zel::format {

// The parsed form of a printf-like spec.
struct spec {
    bool left_align = false;  // '-'
    bool show_plus = false;   // '+'
    bool space_sign = false;  // ' '
    bool alternate = false;   // '#'
    bool zero_pad = false;    // '0'
    int32_t width = 0;
    int32_t precision = 1;
    char conversion = 'd';
};

// The precision of a floating-point spec without one.
inline constexpr int32_t no_precision = INT32_MIN;

// ---- Driver steps (narrow patterns).

// Finds the next placeholder: literal = text before its '%', spec = text between "%{" and
// the matching "}", pattern advanced past it; true. Without a complete placeholder:
// literal = the whole pattern, spec and pattern empty; false.
bool next_placeholder(array_const_ref<char>& literal, array_const_ref<char>& spec,
                      array_const_ref<char>& pattern) noexcept;
// Appends literal text with every "%%{" turned into "%{".
string& append_literal(string& out, array_const_ref<char> literal);
// Appends what is left of a pattern: literals unescaped, placeholders copied unchanged.
string& append_rest(string& out, array_const_ref<char> pattern);
// Parses a printf-like spec. The caller sets width, precision and conversion to its
// defaults; the flags start false. On failure the record is left as the caller filled it.
bool parse_spec(spec& s, array_const_ref<char> text) noexcept;

// ---- Wide twins (UTF-16 patterns).
bool next_placeholder_wide(array_const_ref<char16_t>& literal, array_const_ref<char16_t>& spec,
                           array_const_ref<char16_t>& pattern) noexcept;
wstring& append_literal_wide(wstring& out, array_const_ref<char16_t> literal);
wstring& append_rest_wide(wstring& out, array_const_ref<char16_t> pattern);
bool parse_spec_wide(spec& s, array_const_ref<char16_t> text) noexcept;

// ---- Append operations of the built-in argument kinds.

// An integer as magnitude and sign (size: byte size of the source type, not used).
string& append_integer(string& out, uint64_t magnitude, bool negative, int32_t size, array_const_ref<char> spec);
wstring& append_integer_wide(wstring& out, uint64_t magnitude, bool negative, int32_t size,
                             array_const_ref<char16_t> spec);
// Digits and prefix by the parsed spec, then the padded field.
string& append_integer_body(string& out, uint64_t magnitude, bool negative, int32_t size, const spec& s);
wstring& append_integer_body_wide(wstring& out, uint64_t magnitude, bool negative, int32_t size, const spec& s);
string& append_padded(string& out, array_const_ref<char> prefix, array_const_ref<char> digits, bool negative,
                      int32_t size, const spec& s);
wstring& append_padded_wide(wstring& out, array_const_ref<char> prefix, array_const_ref<char> digits, bool negative,
                            int32_t size, const spec& s);

string& append_text_arg(string& out, array_const_ref<char> text, array_const_ref<char> spec);
string& append_bytes_arg(string& out, array_const_ref<unsigned char> bytes, array_const_ref<char> spec);
string& append_wtext_arg(string& out, array_const_ref<char16_t> text, array_const_ref<char> spec);
wstring& append_text_arg_wide(wstring& out, array_const_ref<char> text, array_const_ref<char16_t> spec);
wstring& append_wide_text_arg_wide(wstring& out, array_const_ref<char16_t> text, array_const_ref<char16_t> spec);

string& append_double(string& out, double value, array_const_ref<char> spec);
string& append_float(string& out, float value, array_const_ref<char> spec);

// ---- Argument dispatch.

namespace detail {

template <typename T>
inline constexpr bool is_character_v =
    std::same_as<T, char> || std::same_as<T, signed char> || std::same_as<T, unsigned char> ||
    std::same_as<T, char8_t> || std::same_as<T, char16_t> || std::same_as<T, char32_t> || std::same_as<T, wchar_t>;

template <typename T>
concept integer_argument = std::integral<T> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <typename T>
concept narrow_text = !integer_argument<T> && std::is_convertible_v<const T&, array_const_ref<char>>;
template <typename T>
concept wide_text = !integer_argument<T> && std::is_convertible_v<const T&, array_const_ref<char16_t>>;
template <typename T>
concept byte_range = !integer_argument<T> && std::is_convertible_v<const T&, array_const_ref<unsigned char>>;

// |v| without overflow for the most negative value.
template <integer_argument T>
constexpr uint64_t magnitude_of(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
        return v < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    } else {
        return static_cast<uint64_t>(v);
    }
}

template <typename T>
constexpr bool is_negative(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
        return v < 0;
    } else {
        return false;
    }
}

template <typename T>
inline constexpr bool always_false_v = false;

template <typename T>
void append_argument(string& out, const T& value, array_const_ref<char> spec) {
    if constexpr (integer_argument<T>) {
        append_integer(out, magnitude_of(value), is_negative(value), static_cast<int32_t>(sizeof(T)), spec);
    } else if constexpr (std::same_as<T, double>) {
        append_double(out, value, spec);
    } else if constexpr (std::same_as<T, float>) {
        append_float(out, value, spec);
    } else if constexpr (narrow_text<T>) {
        append_text_arg(out, array_const_ref<char>(value), spec);
    } else if constexpr (byte_range<T>) {
        append_bytes_arg(out, array_const_ref<unsigned char>(value), spec);
    } else if constexpr (wide_text<T>) {
        append_wtext_arg(out, array_const_ref<char16_t>(value), spec);
    } else if constexpr (is_character_v<T>) {
        static_assert(always_false_v<T>, "format a character as a one-character view, or cast it to int");
    } else if constexpr (std::is_pointer_v<T>) {
        string::append_pointer(out, static_cast<const void*>(value), spec);
    } else {
        append_formatted(out, value, spec);  // the type's own append operation
    }
}

template <typename T>
void append_argument_wide(wstring& out, const T& value, array_const_ref<char16_t> spec) {
    if constexpr (integer_argument<T>) {
        append_integer_wide(out, magnitude_of(value), is_negative(value), static_cast<int32_t>(sizeof(T)), spec);
    } else if constexpr (narrow_text<T>) {
        append_text_arg_wide(out, array_const_ref<char>(value), spec);
    } else if constexpr (wide_text<T>) {
        append_wide_text_arg_wide(out, array_const_ref<char16_t>(value), spec);
    } else if constexpr (is_character_v<T>) {
        static_assert(always_false_v<T>, "format a character as a one-character view, or cast it to int");
    } else {
        append_formatted(out, value, spec);  // the type's own append operation
    }
}

}  // namespace detail

// One step of the driver: the next placeholder, its literal, the argument; the rest is
// left in `pattern`.
template <typename T>
void format_string_step(string& out, array_const_ref<char>& pattern, const T& argument) {
    array_const_ref<char> literal, spec;
    next_placeholder(literal, spec, pattern);
    append_literal(out, literal);
    detail::append_argument(out, argument, spec);
}

template <typename T>
void format_string_step_wide(wstring& out, array_const_ref<char16_t>& pattern, const T& argument) {
    array_const_ref<char16_t> literal, spec;
    next_placeholder_wide(literal, spec, pattern);
    append_literal_wide(out, literal);
    detail::append_argument_wide(out, argument, spec);
}

// Appends the formatted pattern to out.
template <typename... Args>
string& format(string& out, array_const_ref<char> pattern, const Args&... args) {
    (format_string_step(out, pattern, args), ...);
    return append_rest(out, pattern);
}

template <typename... Args>
wstring& format(wstring& out, array_const_ref<char16_t> pattern, const Args&... args) {
    (format_string_step_wide(out, pattern, args), ...);
    return append_rest_wide(out, pattern);
}

}  // namespace zel::format

namespace zel {

// A source location as "file.cpp:line" (the format spec is not used).
string& append_formatted(string& out, const location& where, array_const_ref<char> spec);

}  // namespace zel
