#include "zel_public_key_cryptography_pem.h"

#include <string.h>

#include "zel_base_n.h"

namespace zel::public_key_cryptography::pem {

namespace {

using text_view = array_const_ref<char>;

constexpr int32_t line_length = 70;
constexpr const char begin_line[] = "-----BEGIN CERTIFICATE-----";
constexpr const char end_line[] = "-----END CERTIFICATE-----";

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The position of `needle` in `haystack` from `from`, or -1.
int32_t find(text_view haystack, int32_t from, text_view needle, bool ignore_case) noexcept {
    for (int32_t i = from; i + needle.size() <= haystack.size(); ++i) {
        int32_t k = 0;
        while (k < needle.size() &&
               (ignore_case ? lower(haystack[i + k]) == lower(needle[k]) : haystack[i + k] == needle[k]))
            ++k;
        if (k == needle.size()) return i;
    }
    return -1;
}

text_view strip(text_view t) noexcept {
    int32_t b = 0, e = t.size();
    while (b < e && is_space(t[b])) ++b;
    while (e > b && is_space(t[e - 1])) --e;
    return text_view(t.data() + b, e - b);
}

bool same_label(text_view a, text_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

text_view slice(text_view t, int32_t from, int32_t to) noexcept { return text_view(t.data() + from, to - from); }

int32_t certificate_size(int32_t der_bytes, int32_t separator) noexcept {
    const int32_t b = static_cast<int32_t>(base64::encoded_length(der_bytes));
    return b + ((b - 1) / line_length + 2) * separator + 52;
}

void append_one(string& out, array_const_ref<unsigned char> der, text_view separator) {
    out += text_view(begin_line, sizeof begin_line - 1);
    out += separator;
    base64::append_encoded_lines(out, der, line_length, separator, 0);
    out += separator;
    out += text_view(end_line, sizeof end_line - 1);
}

}  // namespace

binary_data& decode(binary_data& out, array_const_ref<char> text) {
    const text_view begin_marker("-----BEGIN "), end_marker("-----END "), dashes("-----");
    int32_t at = 0;
    for (;;) {
        const int32_t begin = find(text, at, begin_marker, true);
        if (begin < 0) break;
        const int32_t label_from = begin + begin_marker.size();
        const int32_t label_to = find(text, label_from, dashes, false);
        if (label_to < 0) break;
        const text_view label = strip(slice(text, label_from, label_to));
        const int32_t body_from = label_to + dashes.size();
        const int32_t end = find(text, body_from, end_marker, true);
        if (end < 0) break;
        const int32_t end_label_from = end + end_marker.size();
        const int32_t end_label_to = find(text, end_label_from, dashes, false);
        if (end_label_to < 0) break;
        at = end_label_to + dashes.size();
        if (!same_label(label, strip(slice(text, end_label_from, end_label_to)))) continue;
        byte_array decoded;  // wiped when it goes
        base64::append_decoded(decoded, slice(text, body_from, end), 0);
        if (decoded.empty()) continue;
        block b;
        b.label.assign(label);
        b.data = std::move(decoded);
        out.blocks.push_back(std::move(b));
    }
    return out;
}

string& append_certificate(string& out, array_const_ref<unsigned char> der, array_const_ref<char> separator) {
    if (der.empty()) return out;
    out.reserve(out.size() + certificate_size(der.size(), separator.size()));
    append_one(out, der, separator);
    return out;
}

string& append_certificates(string& out, array_const_ref<array_const_ref<unsigned char>> certificates,
                            array_const_ref<char> separator) {
    int32_t total = 0, written = 0;
    for (const auto& der : certificates) {
        if (der.empty()) continue;
        total += certificate_size(der.size(), separator.size()) + (written++ > 0 ? separator.size() : 0);
    }
    out.reserve(out.size() + total);
    written = 0;
    for (const auto& der : certificates) {
        if (der.empty()) continue;
        if (written++ > 0) out += separator;
        append_one(out, der, separator);
    }
    return out;
}

}  // namespace zel::public_key_cryptography::pem
