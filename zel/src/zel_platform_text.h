#pragma once
// Text conversions between the library's strings and what the operating system takes: UTF-8 to and
// from UTF-16 wide strings, wide text to a code page, environment-variable expansion and
// case-insensitive comparisons in the user's locale. Conversions never fail on bad input: invalid
// sequences become U+FFFD (or '?' in a single-byte code page). All functions are reentrant.
// Numbers in the "C" locale are in zel_convert_number.h.
#include <cstdint>

#include "zel_array.h"

namespace zel::win {

// UTF-8 to UTF-16, appended to `out`.
wstring& utf8_to_utf16(wstring& out, array_const_ref<char> text);
wstring& append_utf8_as_utf16(wstring& out, const string& text);
wstring& append_utf8_view_as_utf16(wstring& out, const char* text, int32_t length);
// A new wide string holding the UTF-8 text converted.
wstring wstring_from_utf8(array_const_ref<char> text);

// UTF-16 to UTF-8, appended to `out`; unpaired surrogates become U+FFFD.
string& utf16_to_utf8(string& out, const char16_t* text, int32_t count);
string& utf16_to_utf8_array(string& out, const wstring& text);
// UTF-16LE given as bytes (two per unit).
string& utf16_bytes_to_utf8(string& out, const unsigned char* bytes, int32_t byte_length);
// UTF-8 to UTF-16LE bytes appended to a byte string.
string& utf8_to_utf16_bytes(string& out, array_const_ref<char> text);

// The wide text in a code page: 65001 (UTF-8), 1200/1201 (UTF-16LE/BE), 12000/12001 (UTF-32LE/BE),
// 1250, 1252, 28591 (ISO 8859-1), 28592 (ISO 8859-2), 850, 852. Unmappable characters become '?'.
// An empty text gives an empty string; an unknown code page raises zel::win::platform_exception
// (EINVAL) after logging the call.
string wide_to_multibyte(const wstring& text, uint32_t code_page);

// Appends the text with every %NAME% replaced by the value of the environment variable NAME; a
// name that is not set, and a '%' without a closing one, stay as written.
wstring& expand_environment_strings(wstring& out, const wstring& text);

// Decimal text of the number appended.
string& append_uint32(string& out, uint32_t value);

// Comparisons in the user's locale (its collation order), ignoring case: -1 less, 0 equal,
// 1 greater. The byte texts are read in the system's multibyte encoding (UTF-8). Without a UTF-8
// locale in the environment the "C.UTF-8" locale is used.
int8_t compare_ascii_ignore_case(array_const_ref<char> a, array_const_ref<char> b);
int8_t compare_ignore_case(array_const_ref<char16_t> a, array_const_ref<char16_t> b);

// Equal lengths and equal units after lower-casing in the user's locale.
bool equals_ignore_case(const wstring& a, const wstring& b);
bool char_equals_ignore_case(char16_t a, char16_t b);

}  // namespace zel::win
