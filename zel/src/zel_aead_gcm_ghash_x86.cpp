// GHASH block multiplication with PCLMULQDQ: eight blocks at a time against H^8..H^1 with one reduction.
// Chosen at set-up when the processor has it; results are those of the table-driven multiplication.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace zel::aead::gcm::x86 {

namespace {

#define ZEL_TARGET __attribute__((target("pclmul,sse4.1,ssse3")))

ZEL_TARGET inline __m128i reverse_bytes(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// 256-bit carry-less product of a and b (byte-reversed GCM elements), accumulated into lo and hi.
ZEL_TARGET inline void multiply_add(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
    const __m128i l = _mm_clmulepi64_si128(a, b, 0x00);
    const __m128i h = _mm_clmulepi64_si128(a, b, 0x11);
    const __m128i m = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
    lo = _mm_xor_si128(lo, _mm_xor_si128(l, _mm_slli_si128(m, 8)));
    hi = _mm_xor_si128(hi, _mm_xor_si128(h, _mm_srli_si128(m, 8)));
}

// Shifts the 256-bit product left by one bit (the reflected representation) and reduces it modulo
// x^128 + x^7 + x^2 + x + 1.
ZEL_TARGET inline __m128i reduce(__m128i lo, __m128i hi) {
    __m128i t7 = _mm_srli_epi32(lo, 31);
    __m128i t8 = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    const __m128i t9 = _mm_srli_si128(t7, 12);
    t8 = _mm_slli_si128(t8, 4);
    t7 = _mm_slli_si128(t7, 4);
    lo = _mm_or_si128(lo, t7);
    hi = _mm_or_si128(_mm_or_si128(hi, t8), t9);

    t7 = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)), _mm_slli_epi32(lo, 25));
    t8 = _mm_srli_si128(t7, 4);
    t7 = _mm_slli_si128(t7, 12);
    lo = _mm_xor_si128(lo, t7);
    __m128i t2 = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)), _mm_srli_epi32(lo, 7));
    t2 = _mm_xor_si128(t2, t8);
    lo = _mm_xor_si128(lo, t2);
    return _mm_xor_si128(hi, lo);
}

ZEL_TARGET inline __m128i multiply(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    multiply_add(a, b, lo, hi);
    return reduce(lo, hi);
}

inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// powers[i] = H^(i+1), byte-reversed.
ZEL_TARGET void compute_powers(const unsigned char* h, unsigned char (*powers)[16]) {
    const __m128i h1 = reverse_bytes(load(h));
    __m128i p = h1;
    store(powers[0], p);
    for (int i = 1; i < 8; ++i) {
        p = multiply(p, h1);
        store(powers[i], p);
    }
}

ZEL_TARGET void multiply_blocks(const unsigned char (*powers)[16], unsigned char* x_bytes, const unsigned char* data,
                                int64_t count) {
    __m128i x = reverse_bytes(load(x_bytes));
    const __m128i h1 = load(powers[0]);
    for (; count >= 8; count -= 8, data += 128) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        multiply_add(_mm_xor_si128(x, reverse_bytes(load(data))), load(powers[7]), lo, hi);
#pragma GCC unroll 7
        for (int i = 1; i < 8; ++i) multiply_add(reverse_bytes(load(data + 16 * i)), load(powers[7 - i]), lo, hi);
        x = reduce(lo, hi);
    }
    for (; count > 0; --count, data += 16) x = multiply(_mm_xor_si128(x, reverse_bytes(load(data))), h1);
    store(x_bytes, reverse_bytes(x));
}

#undef ZEL_TARGET

}  // namespace zel::aead::gcm::x86

#endif
