#include "zel_cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zel::cpu {

namespace {

// Whether the system saves the AVX-512 registers (XCR0: SSE, AVX, opmask and both halves of the upper ZMM state).
bool zmm_state_enabled() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return false;
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0xe6) == 0xe6;
#else
    return false;
#endif
}

unsigned detect() {
    unsigned found = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    const bool base = (c & bit_SSSE3) && (c & bit_SSE4_1);
    if (base && (c & bit_AES) && (c & bit_PCLMUL)) found |= aes_pclmul;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        if (base && (b & bit_SHA)) found |= sha;
        if ((b & bit_BMI2) && (b & bit_ADX)) found |= mulx_adx;
        if ((b & bit_AVX512F) && (b & bit_AVX512IFMA) && zmm_state_enabled()) found |= avx512_ifma;
    }
#endif
    return found;
}

std::atomic<unsigned>& restriction() {
    static std::atomic<unsigned> mask{~0u};
    return mask;
}

}  // namespace

unsigned enabled_features() {
    static const unsigned detected = detect();
    return detected & restriction().load(std::memory_order_relaxed);
}

void restrict_features(unsigned mask) { restriction().store(mask, std::memory_order_relaxed); }

}  // namespace zel::cpu
