// SHA-1 compression with the x86 SHA extensions; chosen at run time when the processor has them.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zel::hash::sha1_detail {

// Four rounds per step q (0 to 19); the message schedule runs three steps ahead in a ring of four registers.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_extensions(uint32_t state[5], const unsigned char* p,
                                                                         size_t count) {
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; count > 0; --count, p += 64) {
        const __m128i abcd_save = abcd;
        const __m128i e0_save = e0;
        __m128i e1 = _mm_setzero_si128();
        __m128i m[4];
#pragma GCC unroll 20
        for (int q = 0; q < 20; ++q) {
            if (q < 4)
                m[q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), byte_swap);
            __m128i& cur = (q & 1) ? e1 : e0;
            __m128i& other = (q & 1) ? e0 : e1;
            if (q == 0) {
                e0 = _mm_add_epi32(e0, m[0]);
            } else {
                cur = _mm_sha1nexte_epu32(cur, m[q & 3]);
            }
            other = abcd;
            if (q >= 3 && q <= 18) m[(q + 1) & 3] = _mm_sha1msg2_epu32(m[(q + 1) & 3], m[q & 3]);
            switch (q / 5) {
                case 0:
                    abcd = _mm_sha1rnds4_epu32(abcd, cur, 0);
                    break;
                case 1:
                    abcd = _mm_sha1rnds4_epu32(abcd, cur, 1);
                    break;
                case 2:
                    abcd = _mm_sha1rnds4_epu32(abcd, cur, 2);
                    break;
                default:
                    abcd = _mm_sha1rnds4_epu32(abcd, cur, 3);
                    break;
            }
            if (q >= 1 && q <= 16) m[(q - 1) & 3] = _mm_sha1msg1_epu32(m[(q - 1) & 3], m[q & 3]);
            if (q >= 2 && q <= 17) m[(q - 2) & 3] = _mm_xor_si128(m[(q - 2) & 3], m[q & 3]);
        }
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace zel::hash::sha1_detail

#endif
