#include "zel_hash_sha1.h"

#include <cstring>

#include "zel_cpu_features.h"
#include "zel_crypto_endian.h"

namespace zel::hash {

namespace sha1_detail {

using crypto_detail::load_be32;
using crypto_detail::rotl32;

#if defined(__x86_64__) || defined(__i386__)
void compress_sha_extensions(uint32_t state[5], const unsigned char* blocks, size_t count);
#endif

#define ZEL_W(i) \
    ((i) < 16 ? w[i] : (w[(i)&15] = rotl32(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1)))
#define ZEL_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define ZEL_F1(b, c, d) ((b) ^ (c) ^ (d))
#define ZEL_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define ZEL_RND(F, K, a, b, c, d, e, i)                  \
    {                                                    \
        e += rotl32(a, 5) + F(b, c, d) + (K) + ZEL_W(i); \
        b = rotl32(b, 30);                               \
    }
#define ZEL_R5(F, K, i)                   \
    ZEL_RND(F, K, a, b, c, d, e, (i) + 0) \
    ZEL_RND(F, K, e, a, b, c, d, (i) + 1) \
    ZEL_RND(F, K, d, e, a, b, c, (i) + 2) \
    ZEL_RND(F, K, c, d, e, a, b, (i) + 3) \
    ZEL_RND(F, K, b, c, d, e, a, (i) + 4)
#define ZEL_R20(F, K, i) ZEL_R5(F, K, i) ZEL_R5(F, K, (i) + 5) ZEL_R5(F, K, (i) + 10) ZEL_R5(F, K, (i) + 15)

void compress_portable(uint32_t state[5], const unsigned char* p, size_t count) {
    for (; count > 0; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        ZEL_R20(ZEL_F0, 0x5A827999u, 0)
        ZEL_R20(ZEL_F1, 0x6ED9EBA1u, 20)
        ZEL_R20(ZEL_F2, 0x8F1BBCDCu, 40)
        ZEL_R20(ZEL_F1, 0xCA62C1D6u, 60)
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef ZEL_W
#undef ZEL_F0
#undef ZEL_F1
#undef ZEL_F2
#undef ZEL_RND
#undef ZEL_R5
#undef ZEL_R20

void compress(uint32_t state[5], const unsigned char* blocks, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::sha)) return compress_sha_extensions(state, blocks, count);
#endif
    compress_portable(state, blocks, count);
}

}  // namespace sha1_detail

namespace sha1 {

namespace {
constexpr uint32_t iv[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
}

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
    buffer_.put(data, size, [this](const unsigned char* b, size_t n) { sha1_detail::compress(state_, b, n); });
    return *this;
}

computer_optimized& computer_optimized::put(unsigned char byte) {
    buffer_.put(byte, [this](const unsigned char* b, size_t n) { sha1_detail::compress(state_, b, n); });
    return *this;
}

computer_optimized::digest& computer_optimized::finish(digest& out) {
    buffer_.pad(true, [this](const unsigned char* b, size_t n) { sha1_detail::compress(state_, b, n); });
    for (int i = 0; i < 5; ++i) crypto_detail::store_be32(out.data() + 4 * i, state_[i]);
    reset();
    return out;
}

}  // namespace sha1
}  // namespace zel::hash
