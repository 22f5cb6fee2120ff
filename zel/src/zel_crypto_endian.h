#pragma once
// Unaligned loads and stores of 32- and 64-bit words in either byte order, for the hash and cipher cores.
// Header-only: every call compiles to a plain (byte-swapped) move.

#include <cstdint>
#include <cstring>

namespace zel::crypto_detail {

inline uint32_t load_le32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t load_be32(const unsigned char* p) { return __builtin_bswap32(load_le32(p)); }

inline uint64_t load_le64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t load_be64(const unsigned char* p) { return __builtin_bswap64(load_le64(p)); }

inline void store_le32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store_be32(unsigned char* p, uint32_t v) { store_le32(p, __builtin_bswap32(v)); }
inline void store_le64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void store_be64(unsigned char* p, uint64_t v) { store_le64(p, __builtin_bswap64(v)); }

inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
inline uint64_t rotr64(uint64_t v, int n) { return (v >> n) | (v << (64 - n)); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the hash and cipher cores assume a little-endian host");

}  // namespace zel::crypto_detail
