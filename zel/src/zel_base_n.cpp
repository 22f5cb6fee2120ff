#include "zel_base_n.h"

#include <array>

namespace zel::base64 {
namespace {

const char* const alphabets[2] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
};

constexpr int8_t invalid = -1;

// Character value by byte: 0 to 63 for the alphabet, invalid for everything else (white space, "=", bytes
// from 128 up).
constexpr std::array<int8_t, 256> decode_table(char c62, char c63) {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = invalid;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = int8_t(i);
        t['a' + i] = int8_t(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = int8_t(52 + i);
    t[static_cast<unsigned char>(c62)] = 62;
    t[static_cast<unsigned char>(c63)] = 63;
    return t;
}

constexpr std::array<int8_t, 256> decode_tables[2] = {decode_table('+', '/'), decode_table('-', '_')};

// For whole groups: entry 256 k + c holds the value of character c at place k of a group, shifted to its
// place in the group's 24 bits, or bit 24 alone when c is not in the alphabet.
constexpr uint32_t not_in_alphabet = 1u << 24;

constexpr std::array<uint32_t, 1024> group_table(const std::array<int8_t, 256>& values) {
    std::array<uint32_t, 1024> t{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            t[256 * k + c] = values[c] < 0 ? not_in_alphabet : static_cast<uint32_t>(values[c]) << (18 - 6 * k);
    return t;
}

constexpr std::array<uint32_t, 1024> group_tables[2] = {group_table(decode_tables[0]), group_table(decode_tables[1])};

const char* alphabet(int variant) noexcept { return alphabets[variant == 1 ? 1 : 0]; }
const int8_t* table(int variant) noexcept { return decode_tables[variant == 1 ? 1 : 0].data(); }

// Output length as an int32, raising the capacity error when it cannot be one.
int32_t checked_length(int64_t length, const location& where = location::current()) {
    if (length > INT32_MAX) throw_capacity_too_large(where);
    return static_cast<int32_t>(length);
}

// Calls put(c) for each encoded character.
template <class Put>
void encode(const unsigned char* b, int32_t n, const char* a, Put&& put) {
    int32_t i = 0;
    for (; n - i >= 3; i += 3) {
        put(a[b[i] >> 2]);
        put(a[((b[i] & 3) << 4) | (b[i + 1] >> 4)]);
        put(a[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)]);
        put(a[b[i + 2] & 63]);
    }
    if (n - i == 1) {
        put(a[b[i] >> 2]);
        put(a[(b[i] & 3) << 4]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        put(a[b[i] >> 2]);
        put(a[((b[i] & 3) << 4) | (b[i + 1] >> 4)]);
        put(a[(b[i + 1] & 15) << 2]);
        put('=');
    }
}

template <class Array>
Array& append_encoded_to(Array& out, array_const_ref<unsigned char> bytes, int variant) {
    const int32_t old_size = out.size();
    out.resize(checked_length(old_size + encoded_length(bytes.size())));
    auto* w = out.data() + old_size;
    encode(bytes.data(), bytes.size(), alphabet(variant),
           [&w](char c) { *w++ = static_cast<typename Array::value_type>(static_cast<unsigned char>(c)); });
    return out;
}

bool is_space(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decodes whole groups of four alphabet characters from t[i] on while they last and out has room
// (out[w] to out[limit]), three bytes each; returns whether any group was decoded.
template <class T>
bool decode_groups(const unsigned char* t, int32_t n, int32_t& i, const uint32_t* places, T* out, int32_t& w,
                   int32_t limit) noexcept {
    const int32_t first = i;
    int32_t groups = (n - i) / 4;
    if (groups > (limit - w) / 3) groups = (limit - w) / 3;
    const unsigned char* p = t + i;
    T* o = out + w;
    for (; groups > 0; --groups, p += 4, o += 3) {
        const uint32_t bits = places[p[0]] | places[256 + p[1]] | places[512 + p[2]] | places[768 + p[3]];
        if (bits >= not_in_alphabet) break;
        o[0] = static_cast<T>(bits >> 16);
        o[1] = static_cast<T>((bits >> 8) & 255);
        o[2] = static_cast<T>(bits & 255);
    }
    i = static_cast<int32_t>(p - t);
    w = static_cast<int32_t>(o - out);
    return i != first;
}

template <class Array>
int32_t decode_to(Array& out, array_const_ref<char> text, int variant) {
    const int32_t n = text.size();
    const int64_t wanted = int64_t(out.size()) + int64_t(n) * 3 / 4;
    out.reserve(static_cast<int32_t>(wanted < Array::capacity_limit ? wanted : Array::capacity_limit));

    using T = typename Array::value_type;
    // The bytes of whole groups are written straight into room made up front (never more than was
    // reserved); the rest is appended one by one. The room left over is cut off before returning.
    int32_t w = out.size();
    const int64_t room = int64_t(w) + int64_t(n / 4) * 3;
    out.resize(static_cast<int32_t>(room < Array::capacity_limit ? room : Array::capacity_limit));
    const int32_t limit = out.size();
    const auto put = [&](T b) {
        if (w < limit) {
            out[w] = b;
        } else {
            out.push_back(b);
        }
        ++w;
    };
    const auto finish = [&](int32_t result) {
        if (w < limit) out.resize(w);
        return result;
    };

    const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
    const int8_t* values = table(variant);
    const uint32_t* places = group_tables[variant == 1 ? 1 : 0].data();
    int32_t i = 0;
    auto skip_space = [&] {
        while (i < n && is_space(t[i])) ++i;
    };

    skip_space();
    int32_t consumed = 0;
    while (i < n) {
        // Whole groups of four alphabet characters, each taken as the step below takes it.
        if (w < limit && decode_groups(t, n, i, places, out.data(), w, limit)) {
            skip_space();
            consumed = i;
            continue;
        }
        const unsigned char c1 = t[i++];
        skip_space();
        if (i == n) return finish(consumed);
        const int v1 = values[c1];
        if (v1 < 0) return finish(consumed);

        const int v2 = values[t[i++]];
        skip_space();
        if (v2 < 0) return finish(consumed);
        const T b0 = static_cast<T>((v1 << 2) | (v2 >> 4));

        if (i == n) {
            put(b0);
            return finish(n);
        }
        const unsigned char c3 = t[i++];
        skip_space();
        if (c3 == '=') {
            put(b0);
            if (i < n && t[i] == '=') {
                ++i;
                skip_space();
            }
            return finish(i);
        }
        const int v3 = values[c3];
        if (v3 < 0) return finish(consumed);
        const T b1 = static_cast<T>(((v2 << 4) | (v3 >> 2)) & 255);

        if (i == n) {
            put(b0);
            put(b1);
            return finish(n);
        }
        const unsigned char c4 = t[i++];
        skip_space();
        if (c4 == '=') {
            put(b0);
            put(b1);
            return finish(i);
        }
        const int v4 = values[c4];
        if (v4 < 0) return finish(consumed);
        put(b0);
        put(b1);
        put(static_cast<T>(((v3 << 6) | v4) & 255));
        consumed = i;
    }
    return finish(n);
}

}  // namespace

string& append_encoded(string& out, array_const_ref<unsigned char> bytes, int variant) {
    return append_encoded_to(out, bytes, variant);
}

string& append_encoded_text(string& out, array_const_ref<char> text, int variant) {
    return append_encoded_to(
        out, array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()), variant);
}

byte_array& append_encoded_bytes(byte_array& out, array_const_ref<unsigned char> bytes, int variant) {
    return append_encoded_to(out, bytes, variant);
}

wstring& append_encoded_wide(wstring& out, array_const_ref<unsigned char> bytes, int variant) {
    return append_encoded_to(out, bytes, variant);
}

wstring& append_encoded_wide(wstring& out, const byte_array& bytes, int variant) {
    return append_encoded_to(out, bytes.view(), variant);
}

stable_array<char>& encode_to_stable(stable_array<char>& out, array_const_ref<unsigned char> bytes, int variant) {
    string encoded;
    append_encoded(encoded, bytes, variant);
    stable_array<char> pooled;
    if (!stable_array<char>::pool_find(encoded, pooled)) pooled = stable_array<char>::adopt(std::move(encoded));
    out = std::move(pooled);
    return out;
}

string& append_encoded_lines(string& out, array_const_ref<unsigned char> bytes, int32_t line_length,
                             array_const_ref<char> separator, int variant) {
    const int64_t e = encoded_length(bytes.size());
    const int64_t breaks = e == 0 ? 0 : (e - 1) / line_length;
    const int32_t old_size = out.size();
    out.resize(checked_length(old_size + e + breaks * separator.size()));
    char* w = out.data() + old_size;
    int32_t left = line_length;  // characters left on the current line
    encode(bytes.data(), bytes.size(), alphabet(variant), [&](char c) {
        if (left == 0) {
            for (char s : separator) *w++ = s;
            left = line_length;
        }
        *w++ = c;
        --left;
    });
    return out;
}

int32_t append_decoded(byte_array& out, array_const_ref<char> text, int variant) {
    return decode_to(out, text, variant);
}

int32_t append_decoded_text(string& out, array_const_ref<char> text, int variant) {
    return decode_to(out, text, variant);
}

bool is_valid(array_const_ref<char> text, int variant) noexcept {
    int32_t n = text.size();
    if (n == 0) return true;
    if (n % 4 == 1) return false;
    if (n % 4 == 0 && text[n - 1] == '=') {
        --n;
        if (text[n - 1] == '=') --n;
    }
    const char c62 = variant == 1 ? '-' : '+';
    const char c63 = variant == 1 ? '_' : '/';
    for (int32_t i = n - 1; i >= 0; --i) {
        const char c = text[i];
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == c62 || c == c63;
        if (!ok) return false;
    }
    return true;
}

}  // namespace zel::base64

namespace zel::base32 {

array_const_ref<char>& encode(array_const_ref<char>& out, array_ref<char> buffer, array_const_ref<unsigned char> bytes,
                              int variant) noexcept {
    static const char* const alphabets[2] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "0123456789ABCDEFGHIJKLMNOPQRSTUV"};
    const char* a = alphabets[variant == 1 ? 1 : 0];
    const int64_t length = (int64_t(bytes.size()) + 4) / 5 * 8;
    if (buffer.size() < length) {
        out = array_const_ref<char>(buffer.data(), 0);
        return out;
    }
    // Characters that carry input bits for a last group of 1, 2, 3 or 4 bytes.
    static const int carrying[5] = {8, 2, 4, 5, 7};
    char* w = buffer.data();
    const unsigned char* b = bytes.data();
    for (int32_t i = 0; i < bytes.size(); i += 5) {
        const int32_t k = bytes.size() - i < 5 ? bytes.size() - i : 5;
        uint64_t bits = 0;
        for (int j = 0; j < 5; ++j) bits = bits << 8 | (j < k ? b[i + j] : 0u);
        const int used = carrying[k == 5 ? 0 : k];
        for (int j = 0; j < 8; ++j) *w++ = j < used ? a[(bits >> (35 - 5 * j)) & 31] : '=';
    }
    out = array_const_ref<char>(buffer.data(), static_cast<int32_t>(length));
    return out;
}

}  // namespace zel::base32
