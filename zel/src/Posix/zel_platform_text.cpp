// Text conversions over the library's charset converters; the user's locale comes from the
// environment (LC_ALL, LC_COLLATE, LANG) through newlocale.
#include "zel_platform_text.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zel_charset.h"
#include "zel_number.h"
#include "zel_platform_error.h"

namespace zel::win {
namespace {

constexpr uint32_t replacement = 0xFFFD;

array_const_ref<unsigned char> bytes_of(const char16_t* text, int32_t count) {
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text), count * 2);
}

// The user's locale for collation and case, made once. Case folding needs a Unicode locale: when
// the environment names none that is installed, or one without UTF-8 (the plain "C" locale), the
// built-in "C.UTF-8" stands in.
locale_t user_locale() {
    static const locale_t loc = [] {
        const locale_t none = static_cast<locale_t>(nullptr);
        locale_t l = newlocale(LC_ALL_MASK, "", none);
        if (l != none && std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") != 0) {
            freelocale(l);
            l = none;
        }
        if (l == none) l = newlocale(LC_ALL_MASK, "C.UTF-8", none);
        if (l == none) l = newlocale(LC_ALL_MASK, "C", none);
        if (l == none) throw_last_error(errno, location::current(), "newlocale(LC_ALL_MASK, \"C\", 0)");
        return l;
    }();
    return loc;
}

// The code points of a decoded text, lower-cased in the user's locale.
std::wstring folded(array_const_ref<unsigned char> bytes, charset::id source, locale_t loc) {
    std::wstring out;
    out.reserve(static_cast<size_t>(bytes.size()));
    for (charset::decoder d(bytes, source, replacement); !d.at_end(); d.advance())
        out.push_back(static_cast<wchar_t>(towlower_l(static_cast<wint_t>(d.code_point), loc)));
    return out;
}

int8_t collate(const std::wstring& a, const std::wstring& b, locale_t loc) {
    const int r = wcscoll_l(a.c_str(), b.c_str(), loc);
    return static_cast<int8_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

bool code_page_charset(uint32_t code_page, charset::id& out) {
    switch (code_page) {
        case 65001:
            out = charset::utf_8;
            return true;
        case 1200:
            out = charset::utf_16le;
            return true;
        case 1201:
            out = charset::utf_16be;
            return true;
        case 12000:
            out = charset::utf_32le;
            return true;
        case 12001:
            out = charset::utf_32be;
            return true;
        case 1250:
            out = charset::windows_1250;
            return true;
        case 1252:
            out = charset::windows_1252;
            return true;
        case 28591:
            out = charset::iso_8859_1;
            return true;
        case 28592:
            out = charset::iso_8859_2;
            return true;
        case 850:
            out = charset::ibm850;
            return true;
        case 852:
            out = charset::ibm852;
            return true;
        default:
            return false;
    }
}

}  // namespace

wstring& utf8_to_utf16(wstring& out, array_const_ref<char> text) {
    utf16::wide_byte_sink sink(out);
    charset::decoder d(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                       charset::utf_8, replacement);
    utf16::append_from_decoder(sink, d);
    return out;
}

wstring& append_utf8_as_utf16(wstring& out, const string& text) { return utf8_to_utf16(out, text); }

wstring& append_utf8_view_as_utf16(wstring& out, const char* text, int32_t length) {
    return utf8_to_utf16(out, array_const_ref<char>(text, length));
}

wstring wstring_from_utf8(array_const_ref<char> text) {
    wstring out;
    utf8_to_utf16(out, text);
    return out;
}

string& utf16_bytes_to_utf8(string& out, const unsigned char* bytes, int32_t byte_length) {
    return utf8::append_from_utf16(out, array_const_ref<unsigned char>(bytes, byte_length));
}

string& utf16_to_utf8(string& out, const char16_t* text, int32_t count) {
    return utf8::append_from_utf16(out, bytes_of(text, count));
}

string& utf16_to_utf8_array(string& out, const wstring& text) { return utf16_to_utf8(out, text.data(), text.size()); }

string& utf8_to_utf16_bytes(string& out, array_const_ref<char> text) {
    return utf16::append_bytes_from_utf8(out, text);
}

string wide_to_multibyte(const wstring& text, uint32_t code_page) {
    string out;
    if (text.empty()) return out;
    charset::id target = charset::none;
    if (!code_page_charset(code_page, target))
        throw_last_error(EINVAL, location::current(), "code_page_charset(code_page, target)");
    charset::convert(out, target, bytes_of(text.data(), text.size()), charset::utf_16le, replacement);
    return out;
}

wstring& expand_environment_strings(wstring& out, const wstring& text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    string name;
    while (p < end) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        const char16_t* close = p + 1;
        while (close < end && *close != u'%') ++close;
        if (close == end) {
            out.append(array_const_ref<char16_t>(p, static_cast<int32_t>(end - p)));
            break;
        }
        name.clear();
        utf16_to_utf8(name, p + 1, static_cast<int32_t>(close - p - 1));
        const char* value = name.empty() ? nullptr : getenv(name.c_str());
        if (value != nullptr) {
            utf8_to_utf16(out, value);
            p = close + 1;
        } else {
            // Not a variable: the '%' and the name stay; the closing '%' may open the next one.
            out.append(array_const_ref<char16_t>(p, static_cast<int32_t>(close - p)));
            p = close;
        }
    }
    return out;
}

string& append_uint32(string& out, uint32_t value) {
    fixed_string digits;
    digits.append_uint(value);
    out.append(digits.view());
    return out;
}

int8_t compare_ascii_ignore_case(array_const_ref<char> a, array_const_ref<char> b) {
    const locale_t loc = user_locale();
    const auto bytes = [](array_const_ref<char> t) {
        return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    };
    return collate(folded(bytes(a), charset::utf_8, loc), folded(bytes(b), charset::utf_8, loc), loc);
}

int8_t compare_ignore_case(array_const_ref<char16_t> a, array_const_ref<char16_t> b) {
    const locale_t loc = user_locale();
    return collate(folded(bytes_of(a.data(), a.size()), charset::utf_16le, loc),
                   folded(bytes_of(b.data(), b.size()), charset::utf_16le, loc), loc);
}

bool char_equals_ignore_case(char16_t a, char16_t b) {
    const locale_t loc = user_locale();
    return towlower_l(a, loc) == towlower_l(b, loc);
}

bool equals_ignore_case(const wstring& a, const wstring& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = a.size() - 1; i >= 0; --i)
        if (!char_equals_ignore_case(a[i], b[i])) return false;
    return true;
}

}  // namespace zel::win
