#include "zel_cpu_features.h"

#include <atomic>

namespace zel::cpu {

namespace {

unsigned detect() {
    unsigned found = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool base = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    if (base && __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul")) found |= aes_pclmul;
    if (base && __builtin_cpu_supports("sha")) found |= sha;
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
