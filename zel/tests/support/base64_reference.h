#pragma once
// The straightforward Base64 decoder that zel::base64::append_decoded must agree with on every input: one
// character at a time, each byte appended on its own. Used as the oracle of the tests and the fuzz entry
// point.

#include <cstdint>
#include <string>

#include "zel_array.h"

namespace zel_test {

// Decodes text as append_decoded does (variant 1 URL-safe, anything else standard) into out; returns the
// number of characters consumed.
inline int32_t reference_base64_decode(std::string& out, zel::array_const_ref<char> text, int variant) {
    const char c62 = variant == 1 ? '-' : '+';
    const char c63 = variant == 1 ? '_' : '/';
    const auto value = [&](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == static_cast<unsigned char>(c62)) return 62;
        if (c == static_cast<unsigned char>(c63)) return 63;
        return -1;
    };
    const auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };

    const int32_t n = text.size();
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    int32_t i = 0;
    const auto skip_space = [&] {
        while (i < n && is_space(t[i])) ++i;
    };
    const auto put = [&](int b) { out.push_back(static_cast<char>(b & 255)); };

    skip_space();
    int32_t consumed = 0;
    while (i < n) {
        const unsigned char c1 = t[i++];
        skip_space();
        if (i == n) return consumed;
        const int v1 = value(c1);
        if (v1 < 0) return consumed;

        const int v2 = value(t[i++]);
        skip_space();
        if (v2 < 0) return consumed;
        const int b0 = (v1 << 2) | (v2 >> 4);

        if (i == n) {
            put(b0);
            return n;
        }
        const unsigned char c3 = t[i++];
        skip_space();
        if (c3 == '=') {
            put(b0);
            if (i < n && t[i] == '=') {
                ++i;
                skip_space();
            }
            return i;
        }
        const int v3 = value(c3);
        if (v3 < 0) return consumed;
        const int b1 = (v2 << 4) | (v3 >> 2);

        if (i == n) {
            put(b0);
            put(b1);
            return n;
        }
        const unsigned char c4 = t[i++];
        skip_space();
        if (c4 == '=') {
            put(b0);
            put(b1);
            return i;
        }
        const int v4 = value(c4);
        if (v4 < 0) return consumed;
        put(b0);
        put(b1);
        put((v3 << 6) | v4);
        consumed = i;
    }
    return n;
}

}  // namespace zel_test
