#pragma once
// Single code points in UTF-8, UTF-16 and UTF-32, membership in a few Unicode classes, and the
// removal of invalid bytes and direction marks from UTF-8 text. The coders are the building blocks
// of the character-set converters; they never allocate and never read past the given view.

#include <cstdint>

#include "zel_array.h"

namespace zel::utf8 {

// The bytes of one encoded code point; count 0 means the code point cannot be encoded.
struct encoded_one {
    uint8_t count;
    uint8_t bytes[4];
};

// Encodes code points below 0x200000, surrogate values and values above 0x10FFFF included.
constexpr encoded_one encode_one(uint32_t c) noexcept {
    if (c < 0x80) return {1, {uint8_t(c), 0, 0, 0}};
    if (c < 0x800) return {2, {uint8_t(0xC0 | c >> 6), uint8_t(0x80 | (c & 0x3F)), 0, 0}};
    if (c < 0x10000)
        return {3, {uint8_t(0xE0 | c >> 12), uint8_t(0x80 | ((c >> 6) & 0x3F)), uint8_t(0x80 | (c & 0x3F)), 0}};
    if (c < 0x200000)
        return {4,
                {uint8_t(0xF0 | c >> 18), uint8_t(0x80 | ((c >> 12) & 0x3F)), uint8_t(0x80 | ((c >> 6) & 0x3F)),
                 uint8_t(0x80 | (c & 0x3F))}};
    return {0, {0, 0, 0, 0}};
}

// Decodes the code point at the front of p[0..n): the bytes used (1 to 4), or 0 for empty or
// invalid input (stray continuation byte, lead byte 0xF8-0xFF, overlong form, truncated sequence),
// in which case out is not written. Encoded surrogates and values up to 0x1FFFFF are accepted.
inline int32_t decode_one(uint32_t& out, const unsigned char* p, int32_t n) noexcept {
    if (n <= 0) return 0;
    const uint32_t b0 = p[0];
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    auto cont = [p](int i) { return (p[i] & 0xC0) == 0x80; };
    if (b0 >= 0xC0 && b0 <= 0xDF) {
        if (n < 2 || !cont(1)) return 0;
        const uint32_t v = (b0 & 0x1F) << 6 | (p[1] & 0x3Fu);
        if (v < 0x80) return 0;
        out = v;
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || !cont(1) || !cont(2)) return 0;
        const uint32_t v = (b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (v < 0x800) return 0;
        out = v;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF7) {
        if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        const uint32_t v = (b0 & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        if (v < 0x10000) return 0;
        out = v;
        return 4;
    }
    return 0;
}

inline int32_t decode_one(uint32_t& out, array_const_ref<unsigned char> bytes) noexcept {
    return decode_one(out, bytes.data(), bytes.size());
}

// The number of bytes decode_one would use at the front of the view (0 when invalid).
inline int32_t sequence_length(array_const_ref<unsigned char> bytes) noexcept {
    uint32_t ignored;
    return decode_one(ignored, bytes.data(), bytes.size());
}

// Appends the UTF-8 form of the code point byte by byte through the holder's push_back(char). A code point
// of 0x200000 and above cannot be encoded: U+FFFD is appended instead and the result is false.
template <typename Holder>
bool append_code_point(Holder& out, uint32_t code_point) {
    encoded_one e = encode_one(code_point);
    const bool encoded = e.count != 0;
    if (!encoded) e = encode_one(0xFFFD);
    for (int32_t i = 0; i < e.count; ++i) out.push_back(static_cast<char>(e.bytes[i]));
    return encoded;
}

// Removes, in place, every byte that does not start a valid sequence and the direction controls
// U+200E, U+200F and U+202A-U+202E. Returns the same string.
string& strip_invalid_and_bidi(string& text);

}  // namespace zel::utf8

namespace zel::utf16 {

// The units of one encoded code point; count 0 means the code point cannot be encoded.
struct encoded_one {
    int16_t count;
    uint16_t units[2];
};

// One unit below 0x10000 (surrogate values pass as single units), a surrogate pair below 0x110000.
constexpr encoded_one encode_one(uint32_t c) noexcept {
    if (c < 0x10000) return {1, {uint16_t(c), 0}};
    if (c < 0x110000) return {2, {uint16_t(0xD800 | (((c - 0x10000) >> 10) & 0x3FF)), uint16_t(0xDC00 | (c & 0x3FF))}};
    return {0, {0, 0}};
}

// As encode_one, with the two bytes of each unit swapped: stored, the units read big-endian.
constexpr encoded_one encode_one_be(uint32_t c) noexcept {
    encoded_one e = encode_one(c);
    for (auto& u : e.units) u = uint16_t(u << 8 | u >> 8);
    return e;
}

// Units used (1 or 2), or 0 for empty input or a high surrogate without a low one after it. A lone
// low surrogate is returned as it is.
inline int32_t decode_one(uint32_t& out, const char16_t* p, int32_t n) noexcept {
    if (n <= 0) return 0;
    const uint32_t u0 = p[0];
    if (u0 < 0xD800 || u0 > 0xDBFF) {
        out = u0;
        return 1;
    }
    if (n < 2 || p[1] < 0xDC00 || p[1] > 0xDFFF) return 0;
    out = (((u0 & 0x3FF) << 10) | (p[1] & 0x3FFu)) + 0x10000;
    return 2;
}

inline int32_t decode_one(uint32_t& out, array_const_ref<char16_t> units) noexcept {
    return decode_one(out, units.data(), units.size());
}

namespace detail {
template <bool BigEndian>
inline int32_t decode_one_bytes(uint32_t& out, const unsigned char* p, int32_t n) noexcept {
    auto unit = [p](int i) -> uint32_t {
        return BigEndian ? (uint32_t(p[i]) << 8 | p[i + 1]) : (uint32_t(p[i + 1]) << 8 | p[i]);
    };
    if (n < 2) return 0;
    const uint32_t u0 = unit(0);
    if (u0 < 0xD800 || u0 > 0xDBFF) {
        out = u0;
        return 2;
    }
    if (n < 4) return 0;
    const uint32_t u1 = unit(2);
    if (u1 < 0xDC00 || u1 > 0xDFFF) return 0;
    out = (((u0 & 0x3FF) << 10) | (u1 & 0x3FF)) + 0x10000;
    return 4;
}
}  // namespace detail

// Byte forms: bytes used (2 or 4), 0 for short or invalid input.
inline int32_t decode_one_be_bytes(uint32_t& out, array_const_ref<unsigned char> bytes) noexcept {
    return detail::decode_one_bytes<true>(out, bytes.data(), bytes.size());
}
inline int32_t decode_one_le_bytes(uint32_t& out, array_const_ref<unsigned char> bytes) noexcept {
    return detail::decode_one_bytes<false>(out, bytes.data(), bytes.size());
}

}  // namespace zel::utf16

namespace zel::utf32 {

namespace detail {
template <bool BigEndian>
inline int32_t decode_one_bytes(uint32_t& out, const unsigned char* p, int32_t n) noexcept {
    if (n < 4) return 0;
    out = BigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                    : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return 4;
}
}  // namespace detail

// Four bytes in the stated order, the value not range-checked: 4, or 0 when fewer remain.
inline int32_t decode_one_be_bytes(uint32_t& out, array_const_ref<unsigned char> bytes) noexcept {
    return detail::decode_one_bytes<true>(out, bytes.data(), bytes.size());
}
inline int32_t decode_one_le_bytes(uint32_t& out, array_const_ref<unsigned char> bytes) noexcept {
    return detail::decode_one_bytes<false>(out, bytes.data(), bytes.size());
}

}  // namespace zel::utf32

namespace zel::unicode {

// Class membership after Unicode 6.1.
bool is_alphabetic(uint32_t c) noexcept;                // the Alphabetic property
bool is_digit(uint32_t c) noexcept;                     // 0-9 only
bool is_ideographic(uint32_t c) noexcept;               // the Ideographic property
bool is_cjk_radical_or_ideograph(uint32_t c) noexcept;  // U+2E80-U+2FDE and U+4E00-U+9FAE
bool is_white_space(uint32_t c) noexcept;               // the White_Space property (with U+180E)

}  // namespace zel::unicode
