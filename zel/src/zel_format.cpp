#include "zel_format.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "zel_base_n.h"
#include "zel_charset.h"
#include "zel_hex.h"
#include "zel_number.h"
#include "zel_uri.h"

namespace zel::format {

namespace {

// ---------------------------------------------------------------- driver steps

template <typename C>
bool scan_placeholder(array_const_ref<C>& literal, array_const_ref<C>& spec, array_const_ref<C>& pattern) noexcept {
    const C* p = pattern.data();
    const int32_t n = pattern.size();
    for (int32_t i = 0; i + 1 < n;) {
        if (p[i] != C('%')) {
            ++i;
            continue;
        }
        if (p[i + 1] != C('{')) {
            i += 2;  // the character after a '%' is not examined again
            continue;
        }
        // Inside: up to the '}' that matches, counting nested braces. Without one the rest
        // of the pattern is literal.
        int32_t depth = 0;
        for (int32_t j = i + 2; j < n; ++j) {
            if (p[j] == C('{')) {
                ++depth;
            } else if (p[j] == C('}')) {
                if (depth == 0) {
                    literal = array_const_ref<C>(p, i);
                    spec = array_const_ref<C>(p + i + 2, j - i - 2);
                    pattern = array_const_ref<C>(p + j + 1, n - j - 1);
                    return true;
                }
                --depth;
            }
        }
        break;
    }
    literal = pattern;
    spec = array_const_ref<C>();
    pattern = array_const_ref<C>();
    return false;
}

template <typename C>
void unescape_literal(array<C, 0>& out, array_const_ref<C> literal) {
    const C* p = literal.data();
    int32_t n = literal.size();
    if (n == 0) return;
    for (;;) {
        int32_t at = -1;
        for (int32_t i = 0; i + 2 < n; ++i) {
            if (p[i] == C('%') && p[i + 1] == C('%') && p[i + 2] == C('{')) {
                at = i;
                break;
            }
        }
        if (at < 0) break;
        out.append(p, at);
        p += at + 1;  // drop the first '%', continue at the second
        n -= at + 1;
    }
    out.append(p, n);
}

template <typename C>
void append_rest_of(array<C, 0>& out, array_const_ref<C> pattern) {
    if (pattern.size() == 0) return;
    array_const_ref<C> literal, spec;
    while (scan_placeholder(literal, spec, pattern)) {
        unescape_literal(out, literal);
        out += C('%');
        out += C('{');
        out.append(spec);
        out += C('}');
    }
    unescape_literal(out, literal);
}

// ---------------------------------------------------------------- spec parsing

// The format spec as narrow characters; a wide unit above 0x7F becomes a character that no rule
// accepts (it can only be a conversion letter, which then matches nothing).
template <typename C>
inline char narrow(C c) noexcept {
    if constexpr (sizeof(C) == 1) {
        return static_cast<char>(c);
    } else {
        return c < 0x80 ? static_cast<char>(c) : '\x7F';
    }
}

template <typename C>
bool read_number(int32_t& value, array_const_ref<C>& text) noexcept {
    int64_t v = 0;
    array_const_ref<C> rest;
    bool ok;
    if constexpr (sizeof(C) == 1) {
        ok = parse_integer(v, INT32_MIN, INT32_MAX, text, &rest);
    } else {
        ok = parse_integer_wide(v, INT32_MIN, INT32_MAX, text, &rest);
    }
    if (!ok) return false;
    value = static_cast<int32_t>(v);
    text = rest;
    return true;
}

template <typename C>
bool parse_spec_of(spec& s, array_const_ref<C> text) noexcept {
    spec r = s;
    r.left_align = r.show_plus = r.space_sign = r.alternate = r.zero_pad = false;
    auto at = [&](int32_t i) { return narrow(text.data()[i]); };
    auto drop = [&](int32_t k) { text = array_const_ref<C>(text.data() + k, text.size() - k); };

    for (; text.size() > 0; drop(1)) {
        const char c = at(0);
        if (c == '-') {
            r.left_align = true;
        } else if (c == '+') {
            r.show_plus = true;
        } else if (c == ' ') {
            r.space_sign = true;
        } else if (c == '#') {
            r.alternate = true;
        } else if (c == '0') {
            r.zero_pad = true;
        } else {
            break;
        }
    }
    read_number(r.width, text);  // no number: the caller's width stays
    if (text.size() > 0 && at(0) == '.') {
        drop(1);
        if (!read_number(r.precision, text)) return false;
    }
    static constexpr const char* modifiers[] = {"hh", "h", "ll", "l", "j", "z", "t", "L"};
    for (const char* m : modifiers) {
        const int32_t len = m[1] == 0 ? 1 : 2;
        if (text.size() >= len && at(0) == m[0] && (len == 1 || at(1) == m[1])) {
            drop(len);
            break;
        }
    }
    if (text.size() > 1) return false;
    if (text.size() == 1) r.conversion = at(0);
    s = r;
    return true;
}

// ---------------------------------------------------------------- integers

template <typename C>
void append_padded_of(array<C, 0>& out, array_const_ref<char> prefix, array_const_ref<char> digits, bool negative,
                      const spec& s) {
    const int64_t n = digits.size();
    const int64_t d = std::max<int64_t>(s.precision, n);
    const int64_t sign = (negative || s.show_plus || s.space_sign) ? 1 : 0;
    const int64_t minimum = sign + prefix.size() + d;
    const int64_t field = std::max<int64_t>(s.width, minimum);
    const int64_t fill = field - minimum;
    if (fill > 0 && !s.left_align)
        out.replace_fill(out.size(), 0, C(s.zero_pad ? '0' : ' '), static_cast<int32_t>(fill));
    if (negative) {
        out += C('-');
    } else if (s.show_plus) {
        out += C('+');
    } else if (s.space_sign) {
        out += C(' ');
    }
    for (char c : prefix) out += C(c);
    out.replace_fill(out.size(), 0, C('0'), static_cast<int32_t>(d - n));
    if constexpr (sizeof(C) == 1) {
        out.append(digits);
    } else {
        for (char c : digits) out += C(c);
    }
    if (fill > 0 && s.left_align) out.replace_fill(out.size(), 0, C(' '), static_cast<int32_t>(fill));
}

template <typename C>
void append_integer_body_of(array<C, 0>& out, uint64_t magnitude, bool negative, const spec& s) {
    if (s.precision == 0 && magnitude == 0) {
        append_padded_of(out, array_const_ref<char>(), array_const_ref<char>(), negative, s);
        return;
    }
    if (s.conversion == 'x' || s.conversion == 'X') {
        fixed_hex_string digits;
        digits.append_hex64(magnitude);
        char text[16];
        const int32_t n = digits.size();
        for (int32_t i = 0; i < n; ++i) {
            const char c = digits.data()[i];
            text[i] = s.conversion == 'x' && c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const char prefix[2] = {'0', s.conversion};
        append_padded_of(out, array_const_ref<char>(prefix, s.alternate ? 2 : 0), array_const_ref<char>(text, n),
                         negative, s);
        return;
    }
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    append_padded_of(out, array_const_ref<char>(), array_const_ref<char>(digits, static_cast<int32_t>(end - digits)),
                     negative, s);
}

inline spec integer_defaults() noexcept { return spec{}; }

// ---------------------------------------------------------------- text filters

enum class filter { none, base64, base64url, url_encode, url_decode, hex_lower, hex_upper };

template <typename C>
filter filter_of(array_const_ref<C> spec) noexcept {
    struct entry {
        const char* name;
        filter f;
    };
    static constexpr entry filters[] = {
        {"encode:base64", filter::base64},  {"encode:base64url", filter::base64url}, {"encode:url", filter::url_encode},
        {"decode:url", filter::url_decode}, {"encode:hex", filter::hex_lower},       {"encode:HEX", filter::hex_upper},
    };
    for (const entry& e : filters) {
        const int32_t len = static_cast<int32_t>(std::char_traits<char>::length(e.name));
        if (spec.size() != len) continue;
        bool same = true;
        for (int32_t i = 0; i < len && same; ++i) same = spec.data()[i] == C(e.name[i]);
        if (same) return e.f;
    }
    return filter::none;
}

// The UTF-16 units as bytes in memory order, low byte first.
static_assert(std::endian::native == std::endian::little, "UTF-16 unit bytes are taken in memory order");
array_const_ref<unsigned char> unit_bytes(array_const_ref<char16_t> text) noexcept {
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), 2 * text.size());
}

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
wstring& append_utf16_of_utf8(wstring& out, array_const_ref<char> text) {
    charset::decoder source(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        charset::utf_8, 0xFFFD);
    utf16::wide_byte_sink sink(out);
    utf16::append_from_decoder(sink, source);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- public steps

bool next_placeholder(array_const_ref<char>& literal, array_const_ref<char>& spec,
                      array_const_ref<char>& pattern) noexcept {
    return scan_placeholder(literal, spec, pattern);
}

bool next_placeholder_wide(array_const_ref<char16_t>& literal, array_const_ref<char16_t>& spec,
                           array_const_ref<char16_t>& pattern) noexcept {
    return scan_placeholder(literal, spec, pattern);
}

string& append_literal(string& out, array_const_ref<char> literal) {
    unescape_literal(out, literal);
    return out;
}

wstring& append_literal_wide(wstring& out, array_const_ref<char16_t> literal) {
    unescape_literal(out, literal);
    return out;
}

string& append_rest(string& out, array_const_ref<char> pattern) {
    append_rest_of(out, pattern);
    return out;
}

wstring& append_rest_wide(wstring& out, array_const_ref<char16_t> pattern) {
    append_rest_of(out, pattern);
    return out;
}

bool parse_spec(spec& s, array_const_ref<char> text) noexcept { return parse_spec_of(s, text); }

bool parse_spec_wide(spec& s, array_const_ref<char16_t> text) noexcept { return parse_spec_of(s, text); }

string& append_integer(string& out, uint64_t magnitude, bool negative, int32_t size, array_const_ref<char> spec) {
    if (spec.size() == 0) {
        // The default rendering: the sign and the decimal digits, written in place into the room
        // behind the text when they fit there; otherwise appended from a buffer, so the string
        // grows as any append makes it grow.
        const int32_t at = out.size();
        const int32_t room = out.capacity() - at;
        if (room > (negative ? 1 : 0)) {
            char* const start = out.data() + at;
            const std::to_chars_result written = std::to_chars(start + (negative ? 1 : 0), start + room, magnitude);
            if (written.ec == std::errc()) {
                if (negative) *start = '-';
                out.resize_uninitialized(at + static_cast<int32_t>(written.ptr - start));
                return out;
            }
            *start = '\0';  // the end slot, whatever a failed attempt left there
        }
        char text[21];
        char* p = text;
        if (negative) *p++ = '-';
        p = std::to_chars(p, text + sizeof text, magnitude).ptr;
        out.append(text, static_cast<int32_t>(p - text));
        return out;
    }
    format::spec s = integer_defaults();
    parse_spec(s, spec);
    return append_integer_body(out, magnitude, negative, size, s);
}

wstring& append_integer_wide(wstring& out, uint64_t magnitude, bool negative, int32_t size,
                             array_const_ref<char16_t> spec) {
    format::spec s = integer_defaults();
    parse_spec_wide(s, spec);
    return append_integer_body_wide(out, magnitude, negative, size, s);
}

string& append_integer_body(string& out, uint64_t magnitude, bool negative, int32_t, const spec& s) {
    append_integer_body_of(out, magnitude, negative, s);
    return out;
}

wstring& append_integer_body_wide(wstring& out, uint64_t magnitude, bool negative, int32_t, const spec& s) {
    append_integer_body_of(out, magnitude, negative, s);
    return out;
}

string& append_padded(string& out, array_const_ref<char> prefix, array_const_ref<char> digits, bool negative, int32_t,
                      const spec& s) {
    append_padded_of(out, prefix, digits, negative, s);
    return out;
}

wstring& append_padded_wide(wstring& out, array_const_ref<char> prefix, array_const_ref<char> digits, bool negative,
                            int32_t, const spec& s) {
    append_padded_of(out, prefix, digits, negative, s);
    return out;
}

string& append_text_arg(string& out, array_const_ref<char> text, array_const_ref<char> spec) {
    switch (filter_of(spec)) {
        case filter::none:
            out.append(text);
            return out;
        case filter::base64:
            return base64::append_encoded_text(out, text, 0);
        case filter::base64url:
            return base64::append_encoded_text(out, text, 1);
        case filter::url_encode:
            return url::append_encoded(out, text);
        case filter::url_decode:
            return url::append_decoded(out, text);
        case filter::hex_lower:
            return hex::append_encoded(out, text, true);
        case filter::hex_upper:
            return hex::append_encoded(out, text, false);
    }
    return out;
}

string& append_bytes_arg(string& out, array_const_ref<unsigned char> bytes, array_const_ref<char> spec) {
    const array_const_ref<char> chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (filter_of(spec)) {
        case filter::base64:
            return base64::append_encoded(out, bytes, 0);
        case filter::base64url:
            return base64::append_encoded(out, bytes, 1);
        case filter::url_encode:
            return url::append_encoded(out, chars);
        case filter::url_decode:
            return url::append_decoded(out, chars);
        case filter::hex_lower:
            return hex::append_encoded(out, bytes, true);
        default:
            return hex::append_encoded(out, bytes, false);
    }
}

string& append_wtext_arg(string& out, array_const_ref<char16_t> text, array_const_ref<char> spec) {
    const array_const_ref<unsigned char> units = unit_bytes(text);
    const filter f = filter_of(spec);
    switch (f) {
        case filter::base64:
            return base64::append_encoded(out, units, 0);
        case filter::base64url:
            return base64::append_encoded(out, units, 1);
        case filter::hex_lower:
            return hex::append_encoded(out, units, true);
        case filter::hex_upper:
            return hex::append_encoded(out, units, false);
        case filter::url_encode:
        case filter::url_decode: {
            string utf8;
            utf8::append_from_utf16(utf8, units);
            return f == filter::url_encode ? url::append_encoded(out, utf8.view())
                                           : url::append_decoded(out, utf8.view());
        }
        case filter::none:
            return utf8::append_from_utf16(out, units);
    }
    return out;
}

wstring& append_text_arg_wide(wstring& out, array_const_ref<char> text, array_const_ref<char16_t> spec) {
    const array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const filter f = filter_of(spec);
    switch (f) {
        case filter::base64:
            return base64::append_encoded_wide(out, bytes, 0);
        case filter::base64url:
            return base64::append_encoded_wide(out, bytes, 1);
        case filter::hex_lower:
            return hex::append_encoded(out, bytes, true);
        case filter::hex_upper:
            return hex::append_encoded(out, bytes, false);
        case filter::url_encode:
        case filter::url_decode: {
            string coded;
            if (f == filter::url_encode) {
                url::append_encoded(coded, text);
            } else {
                url::append_decoded(coded, text);
            }
            return append_utf16_of_utf8(out, coded.view());
        }
        case filter::none:
            return append_utf16_of_utf8(out, text);
    }
    return out;
}

wstring& append_wide_text_arg_wide(wstring& out, array_const_ref<char16_t> text, array_const_ref<char16_t> spec) {
    const array_const_ref<unsigned char> units = unit_bytes(text);
    const filter f = filter_of(spec);
    switch (f) {
        case filter::base64:
            return base64::append_encoded_wide(out, units, 0);
        case filter::base64url:
            return base64::append_encoded_wide(out, units, 1);
        case filter::hex_lower:
            return hex::append_encoded(out, units, true);
        case filter::hex_upper:
            return hex::append_encoded(out, units, false);
        case filter::url_encode:
        case filter::url_decode: {
            string utf8, coded;
            utf8::append_from_utf16(utf8, units);
            if (f == filter::url_encode) {
                url::append_encoded(coded, utf8.view());
            } else {
                url::append_decoded(coded, utf8.view());
            }
            return append_utf16_of_utf8(out, coded.view());
        }
        case filter::none:
            out.append(text);
            return out;
    }
    return out;
}

string& append_pointer(string& out, const void* pointer) {
    append_literal(out, "@0x");
    return append_integer(out, reinterpret_cast<uintptr_t>(pointer), false, static_cast<int32_t>(sizeof pointer),
                          "016X");
}

}  // namespace zel::format

namespace zel {

string& append_formatted(string& out, const location& where, array_const_ref<char>) {
    where.append_to(out);
    return out;
}

}  // namespace zel
