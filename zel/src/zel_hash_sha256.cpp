#include "zel_hash_sha256.h"

#include <cstring>

#include "zel_cpu_features.h"
#include "zel_crypto_endian.h"

namespace zel::hash::sha256_detail {

using crypto_detail::load_be32;
using crypto_detail::rotr32;
using crypto_detail::store_be32;

#if defined(__x86_64__) || defined(__i386__)
void compress_sha_extensions(uint32_t state[8], const unsigned char* blocks, size_t count);
#endif

namespace {

constexpr uint32_t iv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t iv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

// Round constants, shared with the accelerated compression.
extern const uint32_t round_constants[64];
alignas(16) const uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#define ZEL_S0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define ZEL_S1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define ZEL_s0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define ZEL_s1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
#define ZEL_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZEL_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define ZEL_W(i) \
    ((i) < 16 ? w[(i)&15] : (w[(i)&15] += ZEL_s1(w[((i)-2) & 15]) + w[((i)-7) & 15] + ZEL_s0(w[((i)-15) & 15])))
#define ZEL_RND(a, b, c, d, e, f, g, h, i)                                             \
    {                                                                                  \
        uint32_t t1 = h + ZEL_S1(e) + ZEL_CH(e, f, g) + round_constants[i] + ZEL_W(i); \
        uint32_t t2 = ZEL_S0(a) + ZEL_MAJ(a, b, c);                                    \
        d += t1;                                                                       \
        h = t1 + t2;                                                                   \
    }
#define ZEL_R8(i)                            \
    ZEL_RND(a, b, c, d, e, f, g, h, (i) + 0) \
    ZEL_RND(h, a, b, c, d, e, f, g, (i) + 1) \
    ZEL_RND(g, h, a, b, c, d, e, f, (i) + 2) \
    ZEL_RND(f, g, h, a, b, c, d, e, (i) + 3) \
    ZEL_RND(e, f, g, h, a, b, c, d, (i) + 4) \
    ZEL_RND(d, e, f, g, h, a, b, c, (i) + 5) \
    ZEL_RND(c, d, e, f, g, h, a, b, (i) + 6) \
    ZEL_RND(b, c, d, e, f, g, h, a, (i) + 7)

void compress_portable(uint32_t state[8], const unsigned char* p, size_t count) {
    for (; count > 0; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        ZEL_R8(0) ZEL_R8(8) ZEL_R8(16) ZEL_R8(24) ZEL_R8(32) ZEL_R8(40) ZEL_R8(48) ZEL_R8(56) state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef ZEL_S0
#undef ZEL_S1
#undef ZEL_s0
#undef ZEL_s1
#undef ZEL_CH
#undef ZEL_MAJ
#undef ZEL_W
#undef ZEL_RND
#undef ZEL_R8

void compress(uint32_t state[8], const unsigned char* blocks, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::sha)) return compress_sha_extensions(state, blocks, count);
#endif
    compress_portable(state, blocks, count);
}

template <int D>
family<D>::~family() {
    reset();
    explicit_bzero(state_, sizeof state_);
    explicit_bzero(buffer_.buffer, sizeof buffer_.buffer);
}

template <int D>
void family<D>::reset() {
    buffer_.clear();
    std::memcpy(state_, D == 28 ? iv224 : iv256, sizeof state_);
}

template <int D>
family<D>& family<D>::put(const unsigned char* data, int32_t size) {
    buffer_.put(data, size, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    return *this;
}

template <int D>
family<D>& family<D>::put(unsigned char byte) {
    buffer_.put(byte, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    return *this;
}

template <int D>
typename family<D>::digest& family<D>::finish(digest& out) {
    buffer_.pad(true, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    unsigned char full[32];
    for (int i = 0; i < 8; ++i) store_be32(full + 4 * i, state_[i]);
    std::memcpy(out.data(), full, D);
    explicit_bzero(full, sizeof full);
    reset();
    return out;
}

template class family<28>;
template class family<32>;

}  // namespace zel::hash::sha256_detail
