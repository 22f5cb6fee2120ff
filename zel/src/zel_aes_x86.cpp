// AES block functions on AES-NI, reading the portable schedule (big-endian words, walked from the last stored
// round key to the first in both directions); chosen at run time when the processor has AES-NI.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace zel::aes_detail {

namespace {

__attribute__((target("aes,sse4.1,ssse3"))) inline __m128i round_key(const uint32_t* words) {
    const __m128i swap_words = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), swap_words);
}

__attribute__((target("sse4.1"))) inline __m128i counter_block(__m128i base, uint32_t n) {
    return _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(n)), 3);
}

}  // namespace

__attribute__((target("aes,sse4.1,ssse3"))) void encrypt_block_ni(const uint32_t* rk, int32_t rounds,
                                                                  unsigned char* block) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), round_key(rk + 4 * rounds));
    for (int32_t r = rounds - 1; r > 0; --r) s = _mm_aesenc_si128(s, round_key(rk + 4 * r));
    s = _mm_aesenclast_si128(s, round_key(rk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

__attribute__((target("aes,sse4.1,ssse3"))) void decrypt_block_ni(const uint32_t* rk, int32_t rounds,
                                                                  unsigned char* block) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), round_key(rk + 4 * rounds));
    for (int32_t r = rounds - 1; r > 0; --r) s = _mm_aesdec_si128(s, round_key(rk + 4 * r));
    s = _mm_aesdeclast_si128(s, round_key(rk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

// Counter mode on AES-NI, eight blocks at a time: each full block of data is XORed with the encryption of the
// counter block, whose last four bytes then grow by one (big-endian, modulo 2^32); a final partial block
// takes the leading bytes of one more keystream block without advancing the counter.
__attribute__((target("aes,sse4.1,ssse3"))) void counter_mode_ni(const uint32_t* rk, int32_t rounds,
                                                                 unsigned char* counter, unsigned char* data,
                                                                 int64_t size) {
    __m128i keys[15];
    for (int32_t r = 0; r <= rounds; ++r) keys[r] = round_key(rk + 4 * (rounds - r));
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    uint32_t c = __builtin_bswap32(static_cast<uint32_t>(_mm_extract_epi32(base, 3)));

    for (; size >= 128; size -= 128, data += 128, c += 8) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(counter_block(base, c + i), keys[0]);
        for (int32_t r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], keys[r]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            b[i] = _mm_aesenclast_si128(b[i], keys[rounds]);
            __m128i* p = reinterpret_cast<__m128i*>(data + 16 * i);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b[i]));
        }
    }
    for (; size > 0; data += 16) {
        __m128i b = _mm_xor_si128(counter_block(base, c), keys[0]);
        for (int32_t r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, keys[r]);
        b = _mm_aesenclast_si128(b, keys[rounds]);
        if (size >= 16) {
            __m128i* p = reinterpret_cast<__m128i*>(data);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b));
            ++c;
            size -= 16;
        } else {
            alignas(16) unsigned char stream[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(stream), b);
            for (int64_t i = 0; i < size; ++i) data[i] ^= stream[i];
            explicit_bzero(stream, sizeof stream);
            size = 0;
        }
    }
    const uint32_t be = __builtin_bswap32(c);
    __builtin_memcpy(counter + 12, &be, 4);
    explicit_bzero(keys, sizeof keys);
}

}  // namespace zel::aes_detail

#endif
