#include "zel_hash_ripemd160.h"

#include <cstring>

#include "zel_crypto_endian.h"

namespace zel::hash::ripemd160 {

namespace {

using crypto_detail::rotl32;

constexpr unsigned char padding[64] = {0x80};

// Word selection and rotation tables of the five rounds, left line then right line.
constexpr unsigned char select_left[5][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                              {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8},
                                              {3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12},
                                              {1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2},
                                              {4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13}};
constexpr unsigned char select_right[5][16] = {{5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12},
                                               {6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2},
                                               {15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13},
                                               {8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14},
                                               {12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11}};
constexpr unsigned char rotate_left[5][16] = {{11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
                                              {7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12},
                                              {11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5},
                                              {11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12},
                                              {9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6}};
constexpr unsigned char rotate_right[5][16] = {{8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6},
                                               {9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11},
                                               {9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5},
                                               {15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8},
                                               {8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11}};
constexpr uint32_t constant_left[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t constant_right[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

struct line {
    uint32_t a, b, c, d, e;
};

inline uint32_t f1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t f2(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t f3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
inline uint32_t f4(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t f5(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y | ~z); }

// The 16 steps of one round with boolean function F, in two passes of eight written-out steps.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
void round(line& v, const uint32_t* x, const unsigned char* select, const unsigned char* rotate, uint32_t k) {
    for (int pass = 0; pass < 16; pass += 8) {
#pragma GCC unroll 8
        for (int i = pass; i < pass + 8; ++i) {
            const uint32_t t = rotl32(v.a + F(v.b, v.c, v.d) + x[select[i]] + k, rotate[i]) + v.e;
            v.a = v.e;
            v.e = v.d;
            v.d = rotl32(v.c, 10);
            v.c = v.b;
            v.b = t;
        }
    }
}

}  // namespace

void computer::reset() {
    bits_ = 0;
    std::memset(block_, 0, sizeof block_);
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    state_[4] = 0xc3d2e1f0;
}

void computer::compress() {
    line l{state_[0], state_[1], state_[2], state_[3], state_[4]};
    line r = l;
    round<f1>(l, block_, select_left[0], rotate_left[0], constant_left[0]);
    round<f2>(l, block_, select_left[1], rotate_left[1], constant_left[1]);
    round<f3>(l, block_, select_left[2], rotate_left[2], constant_left[2]);
    round<f4>(l, block_, select_left[3], rotate_left[3], constant_left[3]);
    round<f5>(l, block_, select_left[4], rotate_left[4], constant_left[4]);
    round<f5>(r, block_, select_right[0], rotate_right[0], constant_right[0]);
    round<f4>(r, block_, select_right[1], rotate_right[1], constant_right[1]);
    round<f3>(r, block_, select_right[2], rotate_right[2], constant_right[2]);
    round<f2>(r, block_, select_right[3], rotate_right[3], constant_right[3]);
    round<f1>(r, block_, select_right[4], rotate_right[4], constant_right[4]);
    const uint32_t t = state_[1] + l.c + r.d;
    state_[1] = state_[2] + l.d + r.e;
    state_[2] = state_[3] + l.e + r.a;
    state_[3] = state_[4] + l.a + r.b;
    state_[4] = state_[0] + l.b + r.c;
    state_[0] = t;
}

void computer::put_byte(unsigned char byte) {
    const uint32_t position = static_cast<uint32_t>(bits_ >> 3) & 63;
    block_[position >> 2] |= static_cast<uint32_t>(byte) << (8 * (position & 3));
    bits_ += 8;
    if (position == 63) {
        compress();
        std::memset(block_, 0, sizeof block_);
    }
}

computer& computer::put(const unsigned char* data, int32_t size) {
    for (int32_t i = 0; i < size; ++i) put_byte(data[i]);
    return *this;
}

computer::digest& computer::finish(digest& out) {
    unsigned char count[8];
    crypto_detail::store_le64(count, bits_);
    const uint32_t position = static_cast<uint32_t>(bits_ >> 3) & 63;
    put(padding, static_cast<int32_t>(position < 56 ? 56 - position : 120 - position));
    put(count, 8);
    for (int i = 0; i < 5; ++i) crypto_detail::store_le32(out.data() + 4 * i, state_[i]);
    reset();
    return out;
}

}  // namespace zel::hash::ripemd160
