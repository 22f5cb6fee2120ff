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

namespace {

// The tweak times x in GF(2^128), byte 0 being the least significant: each 64-bit half shifts left by one,
// the top bit of the low half carries into the high half and the top bit of the whole folds back as 0x87.
__attribute__((target("aes,sse4.1,ssse3"))) inline __m128i times_x(__m128i t) {
    const __m128i carries = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x13);
    return _mm_xor_si128(_mm_slli_epi64(t, 1), _mm_and_si128(carries, _mm_set_epi32(0, 1, 0, 0x87)));
}

template <bool Decrypt>
__attribute__((target("aes,sse4.1,ssse3"))) inline __m128i cipher_round(__m128i b, __m128i key) {
    return Decrypt ? _mm_aesdec_si128(b, key) : _mm_aesenc_si128(b, key);
}

template <bool Decrypt>
__attribute__((target("aes,sse4.1,ssse3"))) inline __m128i cipher_last_round(__m128i b, __m128i key) {
    return Decrypt ? _mm_aesdeclast_si128(b, key) : _mm_aesenclast_si128(b, key);
}

template <bool Decrypt>
__attribute__((target("aes,sse4.1,ssse3"))) void xts_blocks(const uint32_t* rk, int32_t rounds, unsigned char* tweak,
                                                            unsigned char* data, int64_t blocks) {
    __m128i keys[15];
    for (int32_t r = 0; r <= rounds; ++r) keys[r] = round_key(rk + 4 * (rounds - r));
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tweak));
    __m128i tweaks[8];

    // Eight blocks in flight: their tweaks are computed ahead, then every round runs over all eight.
    for (; blocks >= 8; blocks -= 8, data += 128) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            tweaks[i] = t;
            t = times_x(t);
            b[i] = _mm_xor_si128(
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), tweaks[i]), keys[0]);
        }
        for (int32_t r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) b[i] = cipher_round<Decrypt>(b[i], keys[r]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            b[i] = _mm_xor_si128(cipher_last_round<Decrypt>(b[i], keys[rounds]), tweaks[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16 * i), b[i]);
        }
    }
    for (; blocks > 0; --blocks, data += 16) {
        __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), t), keys[0]);
        for (int32_t r = 1; r < rounds; ++r) b = cipher_round<Decrypt>(b, keys[r]);
        b = _mm_xor_si128(cipher_last_round<Decrypt>(b, keys[rounds]), t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data), b);
        t = times_x(t);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tweak), t);
    explicit_bzero(keys, sizeof keys);
    explicit_bzero(tweaks, sizeof tweaks);
}

}  // namespace

// XTS on AES-NI over whole 16-byte blocks in place, eight at a time: each block is XORed with its tweak,
// enciphered (deciphered), and XORed with the tweak again; the next block's tweak is this one times x. `tweak`
// holds the enciphered tweak of the first block on entry and the tweak after the last block on return.
__attribute__((target("aes,sse4.1,ssse3"))) void xts_ni(const uint32_t* rk, int32_t rounds, bool decrypt,
                                                        unsigned char* tweak, unsigned char* data, int64_t blocks) {
    if (decrypt) {
        xts_blocks<true>(rk, rounds, tweak, data, blocks);
    } else {
        xts_blocks<false>(rk, rounds, tweak, data, blocks);
    }
}

// CBC on AES-NI over whole 16-byte blocks in place. Encryption chains block after block; decryption runs eight
// blocks at a time, since every ciphertext block is known ahead. `chaining` holds the IV on entry and the last
// ciphertext block on return.
__attribute__((target("aes,sse4.1,ssse3"))) void cbc_encrypt_ni(const uint32_t* rk, int32_t rounds,
                                                                unsigned char* chaining, unsigned char* data,
                                                                int64_t blocks) {
    __m128i keys[15];
    for (int32_t r = 0; r <= rounds; ++r) keys[r] = round_key(rk + 4 * (rounds - r));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chaining));
    for (; blocks > 0; --blocks, data += 16) {
        c = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), c), keys[0]);
        for (int32_t r = 1; r < rounds; ++r) c = _mm_aesenc_si128(c, keys[r]);
        c = _mm_aesenclast_si128(c, keys[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data), c);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chaining), c);
    explicit_bzero(keys, sizeof keys);
}

__attribute__((target("aes,sse4.1,ssse3"))) void cbc_decrypt_ni(const uint32_t* rk, int32_t rounds,
                                                                unsigned char* chaining, unsigned char* data,
                                                                int64_t blocks) {
    __m128i keys[15];
    for (int32_t r = 0; r <= rounds; ++r) keys[r] = round_key(rk + 4 * (rounds - r));
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chaining));
    for (; blocks >= 8; blocks -= 8, data += 128) {
        __m128i in[8];
        __m128i b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
            b[i] = _mm_xor_si128(in[i], keys[0]);
        }
        for (int32_t r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) b[i] = _mm_aesdec_si128(b[i], keys[r]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            b[i] = _mm_xor_si128(_mm_aesdeclast_si128(b[i], keys[rounds]), i == 0 ? previous : in[i - 1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16 * i), b[i]);
        }
        previous = in[7];
    }
    for (; blocks > 0; --blocks, data += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        __m128i b = _mm_xor_si128(in, keys[0]);
        for (int32_t r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, keys[r]);
        b = _mm_xor_si128(_mm_aesdeclast_si128(b, keys[rounds]), previous);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data), b);
        previous = in;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chaining), previous);
    explicit_bzero(keys, sizeof keys);
}

}  // namespace zel::aes_detail

#endif
