#include "zel_hash_lookup3.h"

#include <bit>
#include <cstring>

namespace zel::hash {
namespace {

constexpr std::uint32_t rot(std::uint32_t x, int k) { return std::rotl(x, k); }

// clang-format off
inline void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

inline void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

// clang-format on

// Word readers for the three alignments of the input. Each yields the little-endian value of 4 bytes.
inline std::uint32_t word_aligned4(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // a single aligned load
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline std::uint32_t word_aligned2(const unsigned char* p) {
    std::uint16_t lo;
    std::uint16_t hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + 2, 2);
    if constexpr (std::endian::native == std::endian::big) {
        lo = __builtin_bswap16(lo);
        hi = __builtin_bswap16(hi);
    }
    return static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16);
}

inline std::uint32_t word_bytes(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

template <std::uint32_t (*Word)(const unsigned char*)>
inline std::uint32_t hash_blocks(const unsigned char* p, std::uint32_t length, std::uint32_t a) {
    std::uint32_t b = a;
    std::uint32_t c = a;
    while (length > 12) {
        a += Word(p);
        b += Word(p + 4);
        c += Word(p + 8);
        mix(a, b, c);
        p += 12;
        length -= 12;
    }
    if (length == 0) return c;

    // The last 1 to 12 bytes, zero-extended to 12; nothing behind the text is read.
    unsigned char tail[12] = {};
    std::memcpy(tail, p, length);
    a += word_bytes(tail);
    b += word_bytes(tail + 4);
    c += word_bytes(tail + 8);
    final_mix(a, b, c);
    return c;
}

}  // namespace

std::uint32_t lookup3(array_const_ref<unsigned char> bytes, std::uint32_t seed) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t initial = 0xDEADBEEFu + length + seed;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    if ((address & 3) == 0) return hash_blocks<word_aligned4>(p, length, initial);
    if ((address & 1) == 0) return hash_blocks<word_aligned2>(p, length, initial);
    return hash_blocks<word_bytes>(p, length, initial);
}

}  // namespace zel::hash
