#include "zel_math_montgomery.h"

#include <string.h>

#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "zel_constant_time.h"
#include "zel_math_unbounded_unsigned_integer.h"

namespace zel::math {

namespace {

using limb = montgomery::limb;
using wide = unsigned __int128;

// All ones when x is non-zero, without a branch.
inline limb mask_if_nonzero(limb x) noexcept { return static_cast<limb>(0) - ((x | (static_cast<limb>(0) - x)) >> 63); }

// r := a - b over n limbs; the borrow out (0 or 1).
limb subtract_limbs(limb* r, const limb* a, const limb* b, int32_t n) noexcept {
    limb borrow = 0;
    for (int32_t i = 0; i < n; ++i) {
        const wide d = static_cast<wide>(a[i]) - b[i] - borrow;
        r[i] = static_cast<limb>(d);
        borrow = static_cast<limb>(d >> 64) & 1;
    }
    return borrow;
}

// r := a + b over n limbs; the carry out.
limb add_limbs(limb* r, const limb* a, const limb* b, int32_t n) noexcept {
    limb carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        const wide s = static_cast<wide>(a[i]) + b[i] + carry;
        r[i] = static_cast<limb>(s);
        carry = static_cast<limb>(s >> 64);
    }
    return carry;
}

// r := mask ? a : b.
inline void select_limbs(limb* r, limb mask, const limb* a, const limb* b, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

}  // namespace

montgomery::~montgomery() {
    explicit_bzero(m_, sizeof m_);
    explicit_bzero(r2_, sizeof r2_);
    explicit_bzero(one_, sizeof one_);
    m0_inverse_ = 0;
}

void montgomery::from_bytes(limb* x, int32_t x_limbs, array_const_ref<unsigned char> big_endian) noexcept {
    std::memset(x, 0, sizeof(limb) * static_cast<size_t>(x_limbs));
    const int32_t n = big_endian.size();
    for (int32_t i = 0; i < n && i < 8 * x_limbs; ++i) {
        x[i / 8] |= static_cast<limb>(big_endian[n - 1 - i]) << (8 * (i % 8));
    }
}

void montgomery::to_bytes(array_ref<unsigned char> big_endian, const limb* x, int32_t x_limbs) noexcept {
    const int32_t n = big_endian.size();
    for (int32_t i = 0; i < n; ++i) {
        big_endian.data()[n - 1 - i] = i < 8 * x_limbs ? static_cast<unsigned char>(x[i / 8] >> (8 * (i % 8))) : 0;
    }
}

void montgomery::from_words(limb* x, int32_t x_limbs, array_const_ref<uint32_t> words) noexcept {
    std::memset(x, 0, sizeof(limb) * static_cast<size_t>(x_limbs));
    const int32_t n = words.size();
    for (int32_t i = 0; i < n && i < 2 * x_limbs; ++i) {
        x[i / 2] |= static_cast<limb>(words[n - 1 - i]) << (32 * (i % 2));
    }
}

void montgomery::to_words(array_ref<uint32_t> words, const limb* x, int32_t x_limbs) noexcept {
    const int32_t n = words.size();
    for (int32_t i = 0; i < n; ++i) {
        words.data()[n - 1 - i] = i < 2 * x_limbs ? static_cast<uint32_t>(x[i / 2] >> (32 * (i % 2))) : 0;
    }
}

bool montgomery::set_modulus(array_const_ref<unsigned char> big_endian, bool secret) {
    // Leading zero bytes (the sign byte of a DER INTEGER) would widen every operation by a limb. Their count is
    // the modulus's byte length, public like the key size: found without a branch on the bytes, then declared.
    int32_t zeros = 0;
    limb still_zero = ~static_cast<limb>(0);
    for (int32_t i = 0; i < big_endian.size(); ++i) {
        still_zero &= ~mask_if_nonzero(big_endian[i]);
        zeros += static_cast<int32_t>(still_zero & 1);
    }
    ZEL_CONSTANT_TIME_PUBLIC(&zeros, sizeof zeros);
    big_endian = array_const_ref<unsigned char>(big_endian.data() + zeros, big_endian.size() - zeros);
    const int32_t n = (big_endian.size() + 7) / 8;
    if (n == 0 || n > max_limbs) return false;
    n_ = n;
    from_bytes(m_, n, big_endian);
    finish_setup(secret);
    return secret || (m_[0] & 1) != 0;
}

bool montgomery::set_modulus_words(array_const_ref<uint32_t> words, bool secret) {
    const int32_t n = (words.size() + 1) / 2;
    if (n == 0 || n > max_limbs) return false;
    n_ = n;
    from_words(m_, n, words);
    finish_setup(secret);
    return secret || (m_[0] & 1) != 0;
}

void montgomery::finish_setup(bool secret) {
    // -m^-1 mod 2^64 by Newton's iteration (each step doubles the correct low bits; m odd).
    limb inverse = m_[0];
    for (int i = 0; i < 6; ++i) inverse *= 2 - m_[0] * inverse;
    m0_inverse_ = static_cast<limb>(0) - inverse;
    const int32_t n = n_;
    // one_ := R mod m, then R^2 mod m as the Montgomery form of 2^(64 n): n doublings of one_ give the form of
    // 2^n, six Montgomery squarings that of 2^(64 n).
    if (!secret && (m_[n - 1] >> 63) != 0) {
        // m > R / 2: R mod m = R - m.
        limb zero[max_limbs] = {};
        subtract_limbs(one_, zero, m_, n);
    } else if (!secret) {
        unbounded_unsigned_integer r, modulus(2 * n);
        r.assign_word(1);
        r.shift_left_growing(64 * n);
        to_words(modulus.words(), m_, n);
        r.reduce(modulus);
        from_words(one_, n, r.words());
    } else {
        // 1 doubled 64 n times modulo m, each step a constant-time conditional subtraction.
        std::memset(one_, 0, sizeof one_);
        one_[0] = 1;
        for (int32_t step = 0; step < 64 * n; ++step) add(one_, one_, one_);
    }
    std::memcpy(r2_, one_, sizeof(limb) * static_cast<size_t>(n));
    for (int32_t step = 0; step < n; ++step) add(r2_, r2_, r2_);
    for (int step = 0; step < 6; ++step) multiply(r2_, r2_, r2_);
}

namespace {

// Three-limb accumulator of the product-scanning multiplication: acc += x * y.
struct accumulator {
    limb low = 0, middle = 0, high = 0;

    inline void add_product(limb x, limb y) noexcept {
        const wide p = static_cast<wide>(x) * y;
#if defined(__x86_64__)
        // The carry intrinsics keep the three limbs in registers (add, adc, adc).
        unsigned long long l = low, m = middle;
        const unsigned char c = _addcarry_u64(0, l, static_cast<limb>(p), &l);
        high += _addcarry_u64(c, m, static_cast<limb>(p >> 64), &m);
        low = l;
        middle = m;
#else
        const wide s = static_cast<wide>(low) + static_cast<limb>(p);
        low = static_cast<limb>(s);
        const wide s2 = static_cast<wide>(middle) + static_cast<limb>(p >> 64) + static_cast<limb>(s >> 64);
        middle = static_cast<limb>(s2);
        high += static_cast<limb>(s2 >> 64);
#endif
    }
    // acc += 2 * other.
    inline void add_twice(const accumulator& other) noexcept {
        add(other);
        add(other);
    }
    inline void add(const accumulator& other) noexcept {
#if defined(__x86_64__)
        unsigned long long l = low, m = middle, h = high;
        unsigned char c = _addcarry_u64(0, l, other.low, &l);
        c = _addcarry_u64(c, m, other.middle, &m);
        _addcarry_u64(c, h, other.high, &h);
        low = l;
        middle = m;
        high = h;
#else
        const wide s = static_cast<wide>(low) + other.low;
        low = static_cast<limb>(s);
        const wide s2 = static_cast<wide>(middle) + other.middle + static_cast<limb>(s >> 64);
        middle = static_cast<limb>(s2);
        high += other.high + static_cast<limb>(s2 >> 64);
#endif
    }
    // Returns the low limb and moves the accumulator down by one limb.
    inline limb shift() noexcept {
        const limb out = low;
        low = middle;
        middle = high;
        high = 0;
        return out;
    }
};

// The end of both kernels: the top limbs from the accumulator into t (n + 1 limbs, below 2m), then r := t - m
// when t >= m (the top limb set or the subtraction without borrow), chosen by mask; the scratch is wiped.
inline void finish_reduction(limb* r, accumulator& acc, limb* t, limb* q, const limb* m, int32_t n) noexcept {
    t[n - 1] = acc.shift();
    t[n] = acc.low;
    limb reduced[montgomery::max_limbs];
    const limb borrow = subtract_limbs(reduced, t, m, n);
    select_limbs(r, mask_if_nonzero(t[n] | (borrow ^ 1)), reduced, t, n);
    explicit_bzero(q, sizeof(limb) * static_cast<size_t>(n));
    explicit_bzero(t, sizeof(limb) * static_cast<size_t>(n + 1));
    explicit_bzero(reduced, sizeof(limb) * static_cast<size_t>(n));
}

// Montgomery multiplication by product scanning with the reduction interleaved (column k sums every a[i] b[k-i]
// and q[i] m[k-i]; q[k] clears the low limb of the column): the products are independent of each other and
// only the accumulator's additions chain. The result is below 2m before one masked subtraction brings it
// below m. N > 0 fixes the width at compile time (the common key sizes), N = 0 takes it from n.
template <int32_t N>
inline void multiply_kernel(limb* r, const limb* a, const limb* b, const limb* m, limb m0_inverse,
                            int32_t n_) noexcept {
    const int32_t n = N > 0 ? N : n_;
    limb q[(N > 0 ? N : montgomery::max_limbs)];
    limb t[(N > 0 ? N : montgomery::max_limbs) + 1];
    accumulator acc;
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t i = 0; i < k; ++i) {
            acc.add_product(a[i], b[k - i]);
            acc.add_product(q[i], m[k - i]);
        }
        acc.add_product(a[k], b[0]);
        q[k] = acc.low * m0_inverse;
        acc.add_product(q[k], m[0]);
        acc.shift();
    }
    for (int32_t k = n; k < 2 * n - 1; ++k) {
        for (int32_t i = k - n + 1; i < n; ++i) {
            acc.add_product(a[i], b[k - i]);
            acc.add_product(q[i], m[k - i]);
        }
        t[k - n] = acc.shift();
    }
    finish_reduction(r, acc, t, q, m, n);
}

// The same for a * a: each cross product a[i] a[k-i] (i < k - i) is formed once and counted twice.
template <int32_t N>
inline void square_kernel(limb* r, const limb* a, const limb* m, limb m0_inverse, int32_t n_) noexcept {
    const int32_t n = N > 0 ? N : n_;
    limb q[(N > 0 ? N : montgomery::max_limbs)];
    limb t[(N > 0 ? N : montgomery::max_limbs) + 1];
    accumulator acc;
    for (int32_t k = 0; k < 2 * n - 1; ++k) {
        const int32_t first = k < n ? 0 : k - n + 1;
        accumulator cross;
        for (int32_t i = first; i < k - i; ++i) cross.add_product(a[i], a[k - i]);
        acc.add_twice(cross);
        if ((k & 1) == 0) acc.add_product(a[k / 2], a[k / 2]);
        for (int32_t i = first; i < (k < n ? k : n); ++i) acc.add_product(q[i], m[k - i]);
        if (k < n) {
            q[k] = acc.low * m0_inverse;
            acc.add_product(q[k], m[0]);
            acc.shift();
        } else {
            t[k - n] = acc.shift();
        }
    }
    finish_reduction(r, acc, t, q, m, n);
}

}  // namespace

void montgomery::multiply(limb* r, const limb* a, const limb* b) const noexcept {
    switch (n_) {
        case 16:
            return multiply_kernel<16>(r, a, b, m_, m0_inverse_, n_);
        case 24:
            return multiply_kernel<24>(r, a, b, m_, m0_inverse_, n_);
        case 32:
            return multiply_kernel<32>(r, a, b, m_, m0_inverse_, n_);
        case 48:
            return multiply_kernel<48>(r, a, b, m_, m0_inverse_, n_);
        case 64:
            return multiply_kernel<64>(r, a, b, m_, m0_inverse_, n_);
        default:
            return multiply_kernel<0>(r, a, b, m_, m0_inverse_, n_);
    }
}

void montgomery::square(limb* r, const limb* a) const noexcept {
    switch (n_) {
        case 16:
            return square_kernel<16>(r, a, m_, m0_inverse_, n_);
        case 24:
            return square_kernel<24>(r, a, m_, m0_inverse_, n_);
        case 32:
            return square_kernel<32>(r, a, m_, m0_inverse_, n_);
        case 48:
            return square_kernel<48>(r, a, m_, m0_inverse_, n_);
        case 64:
            return square_kernel<64>(r, a, m_, m0_inverse_, n_);
        default:
            return square_kernel<0>(r, a, m_, m0_inverse_, n_);
    }
}

void montgomery::add(limb* r, const limb* a, const limb* b) const noexcept {
    limb sum[max_limbs], reduced[max_limbs];
    const limb carry = add_limbs(sum, a, b, n_);
    const limb borrow = subtract_limbs(reduced, sum, m_, n_);
    select_limbs(r, mask_if_nonzero(carry | (borrow ^ 1)), reduced, sum, n_);
    explicit_bzero(sum, sizeof(limb) * static_cast<size_t>(n_));
    explicit_bzero(reduced, sizeof(limb) * static_cast<size_t>(n_));
}

void montgomery::subtract(limb* r, const limb* a, const limb* b) const noexcept {
    limb difference[max_limbs], corrected[max_limbs];
    const limb borrow = subtract_limbs(difference, a, b, n_);
    add_limbs(corrected, difference, m_, n_);
    select_limbs(r, mask_if_nonzero(borrow), corrected, difference, n_);
    explicit_bzero(difference, sizeof(limb) * static_cast<size_t>(n_));
    explicit_bzero(corrected, sizeof(limb) * static_cast<size_t>(n_));
}

void montgomery::to_montgomery(limb* r, const limb* x, int32_t x_limbs) const noexcept {
    // Horner over chunks of n limbs from the top: v := v * R + chunk, kept in Montgomery form (v * R mod m):
    // multiplying by R^2 and dividing by R moves a value up by R; a chunk (below R) enters as chunk * R mod m.
    const int32_t n = n_;
    const int32_t chunks = (x_limbs + n - 1) / n;
    limb v[max_limbs] = {}, chunk[max_limbs];
    for (int32_t c = chunks - 1; c >= 0; --c) {
        multiply(v, v, r2_);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = c * n + i;
            chunk[i] = at < x_limbs ? x[at] : 0;
        }
        multiply(chunk, chunk, r2_);
        add(v, v, chunk);
    }
    std::memcpy(r, v, sizeof(limb) * static_cast<size_t>(n));
    explicit_bzero(v, sizeof v);
    explicit_bzero(chunk, sizeof chunk);
}

void montgomery::from_montgomery(limb* r, const limb* a) const noexcept {
    limb unit[max_limbs] = {};
    unit[0] = 1;
    multiply(r, a, unit);
}

void montgomery::secret_power(limb* r, const limb* base, array_const_ref<unsigned char> exponent,
                              int32_t minimum_bits) const noexcept {
    const int32_t n = n_;
    const size_t row = sizeof(limb) * static_cast<size_t>(n);
    // table[k] = base^k for k = 0..15.
    static constexpr int32_t window = 4;
    static constexpr int32_t entries = 1 << window;
    limb table[entries][max_limbs];
    std::memcpy(table[0], one_, row);
    std::memcpy(table[1], base, row);
    for (int32_t k = 2; k < entries; ++k) multiply(table[k], table[k - 1], base);

    const int32_t exponent_bytes = exponent.size();
    const int32_t bits = exponent_bytes * 8 > minimum_bits ? exponent_bytes * 8 : minimum_bits;
    const int32_t windows = (bits + window - 1) / window;
    limb acc[max_limbs], picked[max_limbs];
    std::memcpy(acc, one_, row);
    for (int32_t w = windows - 1; w >= 0; --w) {
        for (int32_t s = 0; s < window; ++s) square(acc, acc);
        // The window's bits w*4 .. w*4+3 counted from the least significant end of the exponent.
        const int32_t bit = w * window;
        const int32_t byte_from_end = bit / 8;
        limb value = 0;
        if (byte_from_end < exponent_bytes) {
            value = (exponent[exponent_bytes - 1 - byte_from_end] >> (bit % 8)) & (entries - 1);
        }
        std::memset(picked, 0, row);
        for (int32_t k = 0; k < entries; ++k) {
            const limb mask = ~mask_if_nonzero(value ^ static_cast<limb>(k));
            for (int32_t i = 0; i < n; ++i) picked[i] |= table[k][i] & mask;
        }
        multiply(acc, acc, picked);
    }
    std::memcpy(r, acc, row);
    explicit_bzero(table, sizeof table);
    explicit_bzero(acc, sizeof acc);
    explicit_bzero(picked, sizeof picked);
}

void montgomery::public_power(limb* r, const limb* base, array_const_ref<unsigned char> exponent) const noexcept {
    const int32_t n = n_;
    limb acc[max_limbs], b[max_limbs];
    std::memcpy(b, base, sizeof(limb) * static_cast<size_t>(n));
    std::memcpy(acc, one_, sizeof(limb) * static_cast<size_t>(n));
    bool started = false;
    for (int32_t i = 0; i < exponent.size(); ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if (started) square(acc, acc);
            if ((exponent[i] >> bit) & 1) {
                if (started) {
                    multiply(acc, acc, b);
                } else {
                    std::memcpy(acc, b, sizeof(limb) * static_cast<size_t>(n));
                    started = true;
                }
            }
        }
    }
    std::memcpy(r, acc, sizeof(limb) * static_cast<size_t>(n));
}

}  // namespace zel::math
