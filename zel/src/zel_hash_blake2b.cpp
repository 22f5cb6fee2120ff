#include "zel_hash_blake2b.h"

#include <cstring>

#include "zel_crypto_endian.h"

namespace zel::hash {

namespace {

using crypto_detail::rotr64;

constexpr uint64_t iv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                            0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr unsigned char sigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

#define ZEL_G(a, b, c, d, x, y) \
    a = a + b + (x);            \
    d = rotr64(d ^ a, 32);      \
    c = c + d;                  \
    b = rotr64(b ^ c, 24);      \
    a = a + b + (y);            \
    d = rotr64(d ^ a, 16);      \
    c = c + d;                  \
    b = rotr64(b ^ c, 63);

}  // namespace

blake2b::blake2b(int32_t digest_size, const unsigned char* key, int32_t key_size) {
    counter_ = 0;
    initial_counter_ = 0;
    digest_size_ = digest_size;
    parameter_ = static_cast<uint64_t>(digest_size) | static_cast<uint64_t>(key_size) << 8 | 1ULL << 16 | 1ULL << 24;
    std::memset(key_block_, 0, sizeof key_block_);
    // Keys longer than 64 bytes are outside the contract; the copy never runs past the key block.
    if (key_size > 128) key_size = 128;
    for (int32_t i = 0; i < key_size; ++i) key_block_[i / 8] |= static_cast<uint64_t>(key[i]) << (8 * (i % 8));
    if (key_size > 0) initial_counter_ = 128;
    reset();
}

blake2b::~blake2b() {
    explicit_bzero(&counter_, sizeof counter_);
    explicit_bzero(buffer_, sizeof buffer_);
    explicit_bzero(h_, sizeof h_);
    explicit_bzero(&initial_counter_, sizeof initial_counter_);
    explicit_bzero(&parameter_, sizeof parameter_);
    explicit_bzero(key_block_, sizeof key_block_);
    explicit_bzero(&digest_size_, sizeof digest_size_);
}

void blake2b::reset() {
    counter_ = initial_counter_;
    std::memcpy(buffer_, key_block_, sizeof buffer_);
    std::memcpy(h_, iv, sizeof h_);
    h_[0] ^= parameter_;
}

void blake2b::compress(bool last) {
    uint64_t v0 = h_[0], v1 = h_[1], v2 = h_[2], v3 = h_[3], v4 = h_[4], v5 = h_[5], v6 = h_[6], v7 = h_[7];
    uint64_t v8 = iv[0], v9 = iv[1], v10 = iv[2], v11 = iv[3];
    uint64_t v12 = iv[4] ^ counter_, v13 = iv[5], v14 = last ? ~iv[6] : iv[6], v15 = iv[7];
    const uint64_t* m = buffer_;
    for (int round = 0; round < 12; ++round) {
        const unsigned char* s = sigma[round];
        ZEL_G(v0, v4, v8, v12, m[s[0]], m[s[1]])
        ZEL_G(v1, v5, v9, v13, m[s[2]], m[s[3]])
        ZEL_G(v2, v6, v10, v14, m[s[4]], m[s[5]])
        ZEL_G(v3, v7, v11, v15, m[s[6]], m[s[7]])
        ZEL_G(v0, v5, v10, v15, m[s[8]], m[s[9]])
        ZEL_G(v1, v6, v11, v12, m[s[10]], m[s[11]])
        ZEL_G(v2, v7, v8, v13, m[s[12]], m[s[13]])
        ZEL_G(v3, v4, v9, v14, m[s[14]], m[s[15]])
    }
    h_[0] ^= v0 ^ v8;
    h_[1] ^= v1 ^ v9;
    h_[2] ^= v2 ^ v10;
    h_[3] ^= v3 ^ v11;
    h_[4] ^= v4 ^ v12;
    h_[5] ^= v5 ^ v13;
    h_[6] ^= v6 ^ v14;
    h_[7] ^= v7 ^ v15;
}

#undef ZEL_G

blake2b& blake2b::put(const unsigned char* data, int32_t size) {
    for (int32_t i = 0; i < size; ++i) {
        const uint32_t p = static_cast<uint32_t>(counter_ % 128);
        // A full block is compressed only when another byte arrives, so the last block waits for finish.
        if (counter_ != 0 && p == 0) {
            compress(false);
            std::memset(buffer_, 0, sizeof buffer_);
        }
        buffer_[p / 8] |= static_cast<uint64_t>(data[i]) << (8 * (p % 8));
        ++counter_;
    }
    return *this;
}

fixed_byte_array<64>& blake2b::finish(fixed_byte_array<64>& out) {
    compress(true);
    out.clear();
    for (int32_t i = 0; i < digest_size_; ++i) out.push_back(static_cast<unsigned char>(h_[i / 8] >> (8 * (i % 8))));
    reset();
    return out;
}

void blake2b::finish(unsigned char* out) {
    compress(true);
    const int32_t n = digest_size_ < 64 ? digest_size_ : 64;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(h_[i / 8] >> (8 * (i % 8)));
    reset();
}

}  // namespace zel::hash
