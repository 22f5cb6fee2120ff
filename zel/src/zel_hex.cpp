#include "zel_hex.h"

#include "zel_stable_array.h"

namespace zel::hex {

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

template <typename C>
array<C, 0>& encode(array<C, 0>& out, const unsigned char* bytes, int32_t n, bool lower) {
    if (n == 0) return out;
    const char* table = lower ? lower_digits : upper_digits;
    const int32_t start = out.size();
    out.replace_fill(start, 0, C(0), 2 * n);
    C* p = out.data() + start;
    for (int32_t i = n - 1; i >= 0; --i) {
        p[2 * i] = C(table[bytes[i] >> 4]);
        p[2 * i + 1] = C(table[bytes[i] & 15]);
    }
    return out;
}

inline bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

string& append_encoded(string& out, array_const_ref<unsigned char> bytes, bool lower) {
    return encode(out, bytes.data(), bytes.size(), lower);
}

string& append_encoded(string& out, array_const_ref<char> chars, bool lower) {
    return encode(out, reinterpret_cast<const unsigned char*>(chars.data()), chars.size(), lower);
}

wstring& append_encoded(wstring& out, array_const_ref<unsigned char> bytes, bool lower) {
    return encode(out, bytes.data(), bytes.size(), lower);
}

string& append_encoded_grouped(string& out, array_const_ref<unsigned char> bytes, int32_t group,
                               array_const_ref<char> separator, bool lower) {
    const int64_t digits = 2 * static_cast<int64_t>(bytes.size());
    const int64_t separators = ((digits > 1 ? digits : 1) - 1) / group;
    const int64_t grow = digits + separators * separator.size();
    if (grow == 0) return out;
    if (grow > INT32_MAX) throw_capacity_too_large(location::current());
    const char* table = lower ? lower_digits : upper_digits;
    int32_t at = out.size();
    out.replace_fill(at, 0, '\0', static_cast<int32_t>(grow));
    char* p = out.data();
    int32_t left = group;
    for (int32_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = bytes.data()[i];
        for (int nibble = 0; nibble < 2; ++nibble) {
            if (left == 0) {
                for (char c : separator) p[at++] = c;
                left = group;
            }
            p[at++] = table[nibble == 0 ? b >> 4 : b & 15];
            --left;
        }
    }
    return out;
}

int32_t append_decoded(byte_array& out, array_const_ref<char> text) {
    const char* p = text.data();
    const int32_t n = text.size();
    out.reserve(out.size() + n / 2);
    int32_t i = 0;
    while (i < n && is_space(p[i])) ++i;
    if (i == n) return n;
    int32_t used = 0;
    for (;;) {
        const char high = p[i++];
        while (i < n && is_space(p[i])) ++i;
        if (i == n) return used;
        const char low = p[i++];
        while (i < n && is_space(p[i])) ++i;
        const int h = digit_value(high), l = digit_value(low);
        if (h < 0 || l < 0) return used;
        out.push_back(static_cast<unsigned char>(h << 4 | l));
        used = i;
        if (i == n) return n;
    }
}

}  // namespace zel::hex

namespace zel {

void stable_array<char>::assign_hex(array_const_ref<unsigned char> bytes, bool lower) {
    string digits;
    hex::append_encoded(digits, bytes, lower);
    stable_array pooled;
    if (pool_find(digits.view(), pooled)) {
        *this = static_cast<stable_array&&>(pooled);
    } else {
        *this = adopt(static_cast<string&&>(digits));  // the buffer becomes the shared text
    }
}

}  // namespace zel
