#pragma once
// Fixed-width Montgomery arithmetic modulo an odd number of up to 8192 bits, the engine of the RSA and
// Diffie-Hellman exponentiations. Numbers are arrays of 64-bit limbs, least significant first, exactly
// `limbs()` long; values in Montgomery form are x * R mod m with R = 2^(64 * limbs()).
//
// Timing: multiplication, reduction, the secret exponentiation and the conversions take a time that depends
// only on the limb count and on the byte lengths of their inputs, never on the values (no branch or memory
// index on them). Only public_power and the public set-up branch on values.

#include <cstdint>

#include "zel_array.h"

namespace zel::math {

class montgomery {
public:
    using limb = uint64_t;
    static constexpr int32_t max_limbs = 128;

    // Sets the modulus from big-endian bytes; leading zero bytes are dropped (their count, like the key size, is
    // not secret). False for none left, more than max_limbs limbs and an even public modulus (a secret one is
    // not examined: an even one gives wrong results that the caller must detect). `secret`: R mod m and R^2 mod m
    // are computed by constant-time doublings and squarings; otherwise by long division (R mod m as R - m when
    // m > R / 2).
    bool set_modulus(array_const_ref<unsigned char> big_endian, bool secret);
    // The same from 32-bit words, most significant first (leading zero words dropped).
    bool set_modulus_words(array_const_ref<uint32_t> words, bool secret);

    int32_t limbs() const noexcept { return n_; }
    const limb* modulus() const noexcept { return m_; }

    // r := a * b / R mod m, below m; a < R, b < m (r may alias either).
    void multiply(limb* r, const limb* a, const limb* b) const noexcept;
    // r := a * a / R mod m.
    void square(limb* r, const limb* a) const noexcept;
    // r := (a + b) mod m and (a - b) mod m for a, b < m.
    void add(limb* r, const limb* a, const limb* b) const noexcept;
    void subtract(limb* r, const limb* a, const limb* b) const noexcept;

    // r := x * R mod m for a number of any length given as limbs (least significant first).
    void to_montgomery(limb* r, const limb* x, int32_t x_limbs) const noexcept;
    // r := a / R mod m (out of Montgomery form).
    void from_montgomery(limb* r, const limb* a) const noexcept;
    // The Montgomery form of 1.
    const limb* one() const noexcept { return one_; }

    // r := base^e (both in Montgomery form), e given as big-endian bytes and scanned in fixed 4-bit windows
    // over max(8 * its byte length, minimum_bits) bits with table reads that touch every entry. For 16 and 32
    // limbs while cpu::avx512_ifma is enabled, this and public_power run in 52-bit limbs in AVX-512 IFMA (same
    // results, same timing rule).
    void secret_power(limb* r, const limb* base, array_const_ref<unsigned char> exponent,
                      int32_t minimum_bits) const noexcept;
    // Two secret_power calls on two engines (the halves of an RSA private operation) with the same results, run
    // side by side where both engines have the same width in AVX-512 IFMA and their exponents span the same bits.
    static void secret_power_pair(const montgomery& first, limb* r1, const limb* base1,
                                  array_const_ref<unsigned char> exponent1, int32_t minimum_bits1,
                                  const montgomery& second, limb* r2, const limb* base2,
                                  array_const_ref<unsigned char> exponent2, int32_t minimum_bits2) noexcept;
    // The same for a public exponent: square and multiply over its significant bits.
    void public_power(limb* r, const limb* base, array_const_ref<unsigned char> exponent) const noexcept;

    // Conversions between limbs and big-endian bytes (right-aligned; the bytes beyond the limbs are dropped
    // or zero-filled) and 32-bit words, most significant first.
    static void from_bytes(limb* x, int32_t x_limbs, array_const_ref<unsigned char> big_endian) noexcept;
    static void to_bytes(array_ref<unsigned char> big_endian, const limb* x, int32_t x_limbs) noexcept;
    static void from_words(limb* x, int32_t x_limbs, array_const_ref<uint32_t> words) noexcept;
    static void to_words(array_ref<uint32_t> words, const limb* x, int32_t x_limbs) noexcept;

    ~montgomery();

private:
    // The multiplication, squaring and reduction kernels for a width: the MULX/ADX ones for 16, 24, 32, 48 and 64 limbs
    // when `accelerated` (only on a processor with those instructions), otherwise the portable ones. Both compute the
    // same results; set_modulus takes the accelerated kernels while cpu::mulx_adx is enabled.
    struct kernels {
        void (*multiply)(limb* r, const limb* a, const limb* b, const limb* m, limb m0_inverse, int32_t n) noexcept;
        void (*square)(limb* r, const limb* a, const limb* m, limb m0_inverse, int32_t n) noexcept;
        void (*reduce)(limb* r, const limb* a, const limb* m, limb m0_inverse, int32_t n) noexcept;
    };
    static kernels choose_kernels(int32_t n, bool accelerated) noexcept;

    void finish_setup(bool secret);
    // secret_power over `bits` bits for K engines of N limbs (16 or 32) at once in AVX-512 IFMA (see the .cpp).
    template <int32_t N, int32_t K>
    static void secret_power_ifma(const montgomery* const* engines, limb* const* r, const limb* const* base,
                                  const array_const_ref<unsigned char>* exponent, int32_t bits) noexcept;
    // public_power for N limbs (16 or 32) in AVX-512 IFMA.
    template <int32_t N>
    void public_power_ifma(limb* r, const limb* base, array_const_ref<unsigned char> exponent) const noexcept;

    int32_t n_ = 0;
    limb m0_inverse_ = 0;  // -m^-1 mod 2^64
    kernels kernels_ = {};
    bool ifma_ = false;  // the powers in IFMA (16 and 32 limbs while cpu::avx512_ifma is enabled)
    limb m_[max_limbs] = {};
    limb r2_[max_limbs] = {};
    limb one_[max_limbs] = {};
};

}  // namespace zel::math
