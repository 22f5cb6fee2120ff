// SHA-256 compression with the x86 SHA extensions; chosen at run time when the processor has them.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zel::hash::sha256_detail {

extern const uint32_t round_constants[64];

__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_extensions(uint32_t state[8], const unsigned char* p,
                                                                         size_t count) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));     // DCBA
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));  // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                                             // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);                                       // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                               // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                    // CDGH

    for (; count > 0; --count, p += 64) {
        const __m128i abef_save = state0;
        const __m128i cdgh_save = state1;
        __m128i m[4];
#pragma GCC unroll 16
        for (int q = 0; q < 16; ++q) {
            if (q < 4)
                m[q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), byte_swap);
            __m128i msg =
                _mm_add_epi32(m[q & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * q)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (q >= 3 && q < 15) {
                const __m128i t = _mm_alignr_epi8(m[q & 3], m[(q - 1) & 3], 4);
                m[(q + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(q + 1) & 3], t), m[q & 3]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if (q >= 1 && q <= 12) m[(q - 1) & 3] = _mm_sha256msg1_epu32(m[(q - 1) & 3], m[q & 3]);
        }
        state0 = _mm_add_epi32(state0, abef_save);
        state1 = _mm_add_epi32(state1, cdgh_save);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

}  // namespace zel::hash::sha256_detail

#endif
