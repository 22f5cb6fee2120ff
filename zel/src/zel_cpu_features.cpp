#include "zel_cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zel::cpu {

namespace {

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
