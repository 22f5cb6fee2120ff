#pragma once
// Instruction-set extensions that the hash, cipher and multi-limb arithmetic cores may use. Every accelerated path
// computes exactly what the portable path computes; the features only choose which code runs.

namespace zel::cpu {

enum feature : unsigned {
    aes_pclmul = 1u << 0,   // AES-NI, PCLMULQDQ and SSSE3/SSE4.1 together
    sha = 1u << 1,          // the SHA-1/SHA-256 extensions with SSSE3/SSE4.1
    mulx_adx = 1u << 2,     // BMI2's MULX with ADX's ADCX/ADOX (the multi-limb arithmetic)
    avx512_ifma = 1u << 3,  // AVX-512F with IFMA's 52-bit multiply-add, the registers saved by the system
};

// The features detected on this processor, less those switched off by restrict_features.
unsigned enabled_features();

inline bool has(feature f) { return (enabled_features() & f) != 0; }

// Limits the features in use to `mask` (process-wide); restrict_features(~0u) restores what was detected.
// Lets tests run the portable and the accelerated paths side by side.
void restrict_features(unsigned mask);

}  // namespace zel::cpu
