#include "zel_hash_sha512.h"

#include <cstring>

#include "zel_crypto_endian.h"

namespace zel::hash::sha512_detail {

using crypto_detail::load_be64;
using crypto_detail::rotr64;
using crypto_detail::store_be64;

namespace {

constexpr uint64_t iv384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                               0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                               0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t iv512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                               0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                               0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

}  // namespace

#define ZEL_S0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define ZEL_S1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define ZEL_s0(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define ZEL_s1(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))
#define ZEL_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZEL_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define ZEL_W(i) \
    ((i) < 16 ? w[(i)&15] : (w[(i)&15] += ZEL_s1(w[((i)-2) & 15]) + w[((i)-7) & 15] + ZEL_s0(w[((i)-15) & 15])))
#define ZEL_RND(a, b, c, d, e, f, g, h, i)                               \
    {                                                                    \
        uint64_t t1 = h + ZEL_S1(e) + ZEL_CH(e, f, g) + K[i] + ZEL_W(i); \
        uint64_t t2 = ZEL_S0(a) + ZEL_MAJ(a, b, c);                      \
        d += t1;                                                         \
        h = t1 + t2;                                                     \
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

void compress(uint64_t state[8], const unsigned char* p, size_t count) {
    for (; count > 0; --count, p += 128) {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be64(p + 8 * i);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        ZEL_R8(0)
        ZEL_R8(8) ZEL_R8(16) ZEL_R8(24) ZEL_R8(32) ZEL_R8(40) ZEL_R8(48) ZEL_R8(56) ZEL_R8(64) ZEL_R8(72) state[0] += a;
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

template <int D>
family<D>::~family() {
    reset();
    explicit_bzero(state_, sizeof state_);
    explicit_bzero(buffer_.buffer, sizeof buffer_.buffer);
}

template <int D>
void family<D>::reset() {
    buffer_.clear();
    std::memcpy(state_, D == 48 ? iv384 : iv512, sizeof state_);
}

template <int D>
family<D>& family<D>::put(const unsigned char* data, int32_t size) {
    buffer_.put(data, size, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    return *this;
}

template <int D>
typename family<D>::digest& family<D>::finish(digest& out) {
    // The 128-bit length field: its upper 8 bytes are zero, the lower 8 are written by pad.
    buffer_.pad(true, [this](const unsigned char* b, size_t n) { compress(state_, b, n); });
    unsigned char full[64];
    for (int i = 0; i < 8; ++i) store_be64(full + 8 * i, state_[i]);
    std::memcpy(out.data(), full, D);
    explicit_bzero(full, sizeof full);
    reset();
    return out;
}

template class family<48>;
template class family<64>;

}  // namespace zel::hash::sha512_detail
