#include "zel_hash_md5.h"

#include <cstring>

#include "zel_crypto_endian.h"

namespace zel::hash::md5 {

namespace {

using crypto_detail::load_le32;
using crypto_detail::rotl32;

constexpr uint32_t iv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

#define ZEL_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZEL_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define ZEL_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZEL_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define ZEL_STEP(f, a, b, c, d, k, t, s) \
    {                                    \
        a += f(b, c, d) + x[k] + (t);    \
        a = rotl32(a, s) + b;            \
    }

void compress(uint32_t state[4], const unsigned char* p, size_t count) {
    for (; count > 0; --count, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

        ZEL_STEP(ZEL_F, a, b, c, d, 0, 0xd76aa478, 7)
        ZEL_STEP(ZEL_F, d, a, b, c, 1, 0xe8c7b756, 12)
        ZEL_STEP(ZEL_F, c, d, a, b, 2, 0x242070db, 17)
        ZEL_STEP(ZEL_F, b, c, d, a, 3, 0xc1bdceee, 22)
        ZEL_STEP(ZEL_F, a, b, c, d, 4, 0xf57c0faf, 7)
        ZEL_STEP(ZEL_F, d, a, b, c, 5, 0x4787c62a, 12)
        ZEL_STEP(ZEL_F, c, d, a, b, 6, 0xa8304613, 17)
        ZEL_STEP(ZEL_F, b, c, d, a, 7, 0xfd469501, 22)
        ZEL_STEP(ZEL_F, a, b, c, d, 8, 0x698098d8, 7)
        ZEL_STEP(ZEL_F, d, a, b, c, 9, 0x8b44f7af, 12)
        ZEL_STEP(ZEL_F, c, d, a, b, 10, 0xffff5bb1, 17)
        ZEL_STEP(ZEL_F, b, c, d, a, 11, 0x895cd7be, 22)
        ZEL_STEP(ZEL_F, a, b, c, d, 12, 0x6b901122, 7)
        ZEL_STEP(ZEL_F, d, a, b, c, 13, 0xfd987193, 12)
        ZEL_STEP(ZEL_F, c, d, a, b, 14, 0xa679438e, 17)
        ZEL_STEP(ZEL_F, b, c, d, a, 15, 0x49b40821, 22)

        ZEL_STEP(ZEL_G, a, b, c, d, 1, 0xf61e2562, 5)
        ZEL_STEP(ZEL_G, d, a, b, c, 6, 0xc040b340, 9)
        ZEL_STEP(ZEL_G, c, d, a, b, 11, 0x265e5a51, 14)
        ZEL_STEP(ZEL_G, b, c, d, a, 0, 0xe9b6c7aa, 20)
        ZEL_STEP(ZEL_G, a, b, c, d, 5, 0xd62f105d, 5)
        ZEL_STEP(ZEL_G, d, a, b, c, 10, 0x02441453, 9)
        ZEL_STEP(ZEL_G, c, d, a, b, 15, 0xd8a1e681, 14)
        ZEL_STEP(ZEL_G, b, c, d, a, 4, 0xe7d3fbc8, 20)
        ZEL_STEP(ZEL_G, a, b, c, d, 9, 0x21e1cde6, 5)
        ZEL_STEP(ZEL_G, d, a, b, c, 14, 0xc33707d6, 9)
        ZEL_STEP(ZEL_G, c, d, a, b, 3, 0xf4d50d87, 14)
        ZEL_STEP(ZEL_G, b, c, d, a, 8, 0x455a14ed, 20)
        ZEL_STEP(ZEL_G, a, b, c, d, 13, 0xa9e3e905, 5)
        ZEL_STEP(ZEL_G, d, a, b, c, 2, 0xfcefa3f8, 9)
        ZEL_STEP(ZEL_G, c, d, a, b, 7, 0x676f02d9, 14)
        ZEL_STEP(ZEL_G, b, c, d, a, 12, 0x8d2a4c8a, 20)

        ZEL_STEP(ZEL_H, a, b, c, d, 5, 0xfffa3942, 4)
        ZEL_STEP(ZEL_H, d, a, b, c, 8, 0x8771f681, 11)
        ZEL_STEP(ZEL_H, c, d, a, b, 11, 0x6d9d6122, 16)
        ZEL_STEP(ZEL_H, b, c, d, a, 14, 0xfde5380c, 23)
        ZEL_STEP(ZEL_H, a, b, c, d, 1, 0xa4beea44, 4)
        ZEL_STEP(ZEL_H, d, a, b, c, 4, 0x4bdecfa9, 11)
        ZEL_STEP(ZEL_H, c, d, a, b, 7, 0xf6bb4b60, 16)
        ZEL_STEP(ZEL_H, b, c, d, a, 10, 0xbebfbc70, 23)
        ZEL_STEP(ZEL_H, a, b, c, d, 13, 0x289b7ec6, 4)
        ZEL_STEP(ZEL_H, d, a, b, c, 0, 0xeaa127fa, 11)
        ZEL_STEP(ZEL_H, c, d, a, b, 3, 0xd4ef3085, 16)
        ZEL_STEP(ZEL_H, b, c, d, a, 6, 0x04881d05, 23)
        ZEL_STEP(ZEL_H, a, b, c, d, 9, 0xd9d4d039, 4)
        ZEL_STEP(ZEL_H, d, a, b, c, 12, 0xe6db99e5, 11)
        ZEL_STEP(ZEL_H, c, d, a, b, 15, 0x1fa27cf8, 16)
        ZEL_STEP(ZEL_H, b, c, d, a, 2, 0xc4ac5665, 23)

        ZEL_STEP(ZEL_I, a, b, c, d, 0, 0xf4292244, 6)
        ZEL_STEP(ZEL_I, d, a, b, c, 7, 0x432aff97, 10)
        ZEL_STEP(ZEL_I, c, d, a, b, 14, 0xab9423a7, 15)
        ZEL_STEP(ZEL_I, b, c, d, a, 5, 0xfc93a039, 21)
        ZEL_STEP(ZEL_I, a, b, c, d, 12, 0x655b59c3, 6)
        ZEL_STEP(ZEL_I, d, a, b, c, 3, 0x8f0ccc92, 10)
        ZEL_STEP(ZEL_I, c, d, a, b, 10, 0xffeff47d, 15)
        ZEL_STEP(ZEL_I, b, c, d, a, 1, 0x85845dd1, 21)
        ZEL_STEP(ZEL_I, a, b, c, d, 8, 0x6fa87e4f, 6)
        ZEL_STEP(ZEL_I, d, a, b, c, 15, 0xfe2ce6e0, 10)
        ZEL_STEP(ZEL_I, c, d, a, b, 6, 0xa3014314, 15)
        ZEL_STEP(ZEL_I, b, c, d, a, 13, 0x4e0811a1, 21)
        ZEL_STEP(ZEL_I, a, b, c, d, 4, 0xf7537e82, 6)
        ZEL_STEP(ZEL_I, d, a, b, c, 11, 0xbd3af235, 10)
        ZEL_STEP(ZEL_I, c, d, a, b, 2, 0x2ad7d2bb, 15)
        ZEL_STEP(ZEL_I, b, c, d, a, 9, 0xeb86d391, 21)

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

#undef ZEL_F
#undef ZEL_G
#undef ZEL_H
#undef ZEL_I
#undef ZEL_STEP

}  // namespace

computer_optimized::~computer_optimized() {
    reset();
    explicit_bzero(state_, sizeof state_);
    explicit_bzero(buffer_.buffer, sizeof buffer_.buffer);
}

void computer_optimized::reset() {
    buffer_.clear();
    std::memcpy(state_, iv, sizeof state_);
}

computer_optimized& computer_optimized::put(const unsigned char* data, int32_t size) {
    buffer_.put(data, size, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    return *this;
}

computer_optimized& computer_optimized::put(unsigned char byte) {
    buffer_.put(byte, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    return *this;
}

computer_optimized::digest& computer_optimized::finish(digest& out) {
    buffer_.pad(false, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    for (int i = 0; i < 4; ++i) crypto_detail::store_le32(out.data() + 4 * i, state_[i]);
    reset();
    return out;
}

}  // namespace zel::hash::md5
