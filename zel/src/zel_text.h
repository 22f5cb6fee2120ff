#pragma once
// Small text helpers shared by the logs and the string type: the printable rendering of
// received protocol bytes, range replacement inside a string, trimming of views, and the
// file-name part of a path.

#include <cstdint>

#include "zel_array.h"

namespace zel::text {

// True when the bytes are shown as hexadecimal rather than as text: fewer than four
// printable bytes, or more than three quarters not printable. Printable: 0x20 to 0x7E,
// tab, line feed and carriage return.
bool looks_binary(array_const_ref<char> bytes) noexcept;

// The bytes for a log: binary content (looks_binary) as upper-case hexadecimal in lines of
// 64 digits; otherwise the text with every byte that is not printable written as "<XX>".
string printable(array_const_ref<char> bytes);
// The same rendering of a string's own bytes, reusing its buffer where it can.
string append_printable(string&& bytes);

// Replaces `count` characters at `position` by the view, which may lie inside the string;
// every copied character is taken from the text as it was before. Throws the capacity
// error, with the string unchanged, when the result would not fit.
void replace(string& s, int32_t position, int32_t count, array_const_ref<char> v);
// The in-place path, for a result that fits the capacity.
void replace_in_place(string& s, int32_t position, int32_t count, array_const_ref<char> v);
// The growing path, for a result that does not fit: a new block of
// size + max(extra, min(size / 2, room)) characters.
void replace_grow(string& s, int32_t position, int32_t count, array_const_ref<char> v);

// ASCII case folding, whatever the process's locale: 'A' to 'Z' become 'a' to 'z', every other
// byte stays as it is.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
// Equal texts when ASCII case is ignored.
bool equals_ascii_ignore_case(array_const_ref<char> a, array_const_ref<char> b) noexcept;
// Order of texts with ASCII case ignored: bytes compared after ascii_lower as unsigned values, then the
// shorter (a prefix) first. -1, 0 or 1.
int compare_ascii_ignore_case(array_const_ref<char> a, array_const_ref<char> b) noexcept;

// White space as the "C" locale's isspace has it (blank, \t, \n, \v, \f, \r), whatever the
// process's locale.
bool is_space(char c) noexcept;
// The view without its trailing white space.
array_const_ref<char> trim_right(array_const_ref<char> text) noexcept;
// The view without its leading characters that belong to `set`.
array_const_ref<char> skip_leading_chars(array_const_ref<char> text, array_const_ref<char> set) noexcept;

}  // namespace zel::text

namespace zel::path {

// The part after the last '/' or '\'; the whole text without a separator.
array_const_ref<char> file_name_of(array_const_ref<char> path) noexcept;

}  // namespace zel::path
