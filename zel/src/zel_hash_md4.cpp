#include "zel_hash_md4.h"

#include <cstring>

#include "zel_crypto_endian.h"

namespace zel::hash::md4 {

namespace {

using crypto_detail::load_le32;
using crypto_detail::rotl32;

constexpr unsigned char padding[64] = {0x80};

#define ZEL_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZEL_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define ZEL_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZEL_STEP(f, a, b, c, d, k, t, s) a = rotl32(a + f(b, c, d) + x[k] + (t), s);

}  // namespace

computer::~computer() {
    reset();
    explicit_bzero(buffer_, sizeof buffer_);
}

void computer::reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    bits_low_ = 0;
    bits_high_ = 0;
}

void computer::compress() {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(buffer_ + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

    ZEL_STEP(ZEL_F, a, b, c, d, 0, 0, 3)
    ZEL_STEP(ZEL_F, d, a, b, c, 1, 0, 7)
    ZEL_STEP(ZEL_F, c, d, a, b, 2, 0, 11)
    ZEL_STEP(ZEL_F, b, c, d, a, 3, 0, 19)
    ZEL_STEP(ZEL_F, a, b, c, d, 4, 0, 3)
    ZEL_STEP(ZEL_F, d, a, b, c, 5, 0, 7)
    ZEL_STEP(ZEL_F, c, d, a, b, 6, 0, 11)
    ZEL_STEP(ZEL_F, b, c, d, a, 7, 0, 19)
    ZEL_STEP(ZEL_F, a, b, c, d, 8, 0, 3)
    ZEL_STEP(ZEL_F, d, a, b, c, 9, 0, 7)
    ZEL_STEP(ZEL_F, c, d, a, b, 10, 0, 11)
    ZEL_STEP(ZEL_F, b, c, d, a, 11, 0, 19)
    ZEL_STEP(ZEL_F, a, b, c, d, 12, 0, 3)
    ZEL_STEP(ZEL_F, d, a, b, c, 13, 0, 7)
    ZEL_STEP(ZEL_F, c, d, a, b, 14, 0, 11)
    ZEL_STEP(ZEL_F, b, c, d, a, 15, 0, 19)

    ZEL_STEP(ZEL_G, a, b, c, d, 0, 0x5a827999, 3)
    ZEL_STEP(ZEL_G, d, a, b, c, 4, 0x5a827999, 5)
    ZEL_STEP(ZEL_G, c, d, a, b, 8, 0x5a827999, 9)
    ZEL_STEP(ZEL_G, b, c, d, a, 12, 0x5a827999, 13)
    ZEL_STEP(ZEL_G, a, b, c, d, 1, 0x5a827999, 3)
    ZEL_STEP(ZEL_G, d, a, b, c, 5, 0x5a827999, 5)
    ZEL_STEP(ZEL_G, c, d, a, b, 9, 0x5a827999, 9)
    ZEL_STEP(ZEL_G, b, c, d, a, 13, 0x5a827999, 13)
    ZEL_STEP(ZEL_G, a, b, c, d, 2, 0x5a827999, 3)
    ZEL_STEP(ZEL_G, d, a, b, c, 6, 0x5a827999, 5)
    ZEL_STEP(ZEL_G, c, d, a, b, 10, 0x5a827999, 9)
    ZEL_STEP(ZEL_G, b, c, d, a, 14, 0x5a827999, 13)
    ZEL_STEP(ZEL_G, a, b, c, d, 3, 0x5a827999, 3)
    ZEL_STEP(ZEL_G, d, a, b, c, 7, 0x5a827999, 5)
    ZEL_STEP(ZEL_G, c, d, a, b, 11, 0x5a827999, 9)
    ZEL_STEP(ZEL_G, b, c, d, a, 15, 0x5a827999, 13)

    ZEL_STEP(ZEL_H, a, b, c, d, 0, 0x6ed9eba1, 3)
    ZEL_STEP(ZEL_H, d, a, b, c, 8, 0x6ed9eba1, 9)
    ZEL_STEP(ZEL_H, c, d, a, b, 4, 0x6ed9eba1, 11)
    ZEL_STEP(ZEL_H, b, c, d, a, 12, 0x6ed9eba1, 15)
    ZEL_STEP(ZEL_H, a, b, c, d, 2, 0x6ed9eba1, 3)
    ZEL_STEP(ZEL_H, d, a, b, c, 10, 0x6ed9eba1, 9)
    ZEL_STEP(ZEL_H, c, d, a, b, 6, 0x6ed9eba1, 11)
    ZEL_STEP(ZEL_H, b, c, d, a, 14, 0x6ed9eba1, 15)
    ZEL_STEP(ZEL_H, a, b, c, d, 1, 0x6ed9eba1, 3)
    ZEL_STEP(ZEL_H, d, a, b, c, 9, 0x6ed9eba1, 9)
    ZEL_STEP(ZEL_H, c, d, a, b, 5, 0x6ed9eba1, 11)
    ZEL_STEP(ZEL_H, b, c, d, a, 13, 0x6ed9eba1, 15)
    ZEL_STEP(ZEL_H, a, b, c, d, 3, 0x6ed9eba1, 3)
    ZEL_STEP(ZEL_H, d, a, b, c, 11, 0x6ed9eba1, 9)
    ZEL_STEP(ZEL_H, c, d, a, b, 7, 0x6ed9eba1, 11)
    ZEL_STEP(ZEL_H, b, c, d, a, 15, 0x6ed9eba1, 15)

    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    explicit_bzero(x, sizeof x);
}

#undef ZEL_F
#undef ZEL_G
#undef ZEL_H
#undef ZEL_STEP

void computer::put_byte(unsigned char byte) {
    const uint32_t position = (bits_low_ >> 3) & 63;
    buffer_[position] = byte;
    bits_low_ += 8;
    if (bits_low_ < 8) ++bits_high_;
    if (position == 63) compress();
}

computer& computer::put(const unsigned char* data, int32_t size) {
    for (int32_t i = 0; i < size; ++i) put_byte(data[i]);
    return *this;
}

computer::digest& computer::finish(digest& out) {
    unsigned char count[8];
    crypto_detail::store_le32(count, bits_low_);
    crypto_detail::store_le32(count + 4, bits_high_);
    const uint32_t position = (bits_low_ >> 3) & 63;
    put(padding, static_cast<int32_t>(position < 56 ? 56 - position : 120 - position));
    put(count, 8);
    for (int i = 0; i < 4; ++i) crypto_detail::store_le32(out.data() + 4 * i, state_[i]);
    reset();
    return out;
}

}  // namespace zel::hash::md4
