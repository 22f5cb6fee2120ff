#include "zel_math_montgomery.h"

#include <string.h>

#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "zel_constant_time.h"
#include "zel_cpu_features.h"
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

namespace {

// x without its leading zero elements. Their count is the modulus's length, public like the key size: found
// without a branch on the values, then declared.
template <typename T>
array_const_ref<T> without_leading_zeros(array_const_ref<T> x) noexcept {
    int32_t zeros = 0;
    limb still_zero = ~static_cast<limb>(0);
    for (int32_t i = 0; i < x.size(); ++i) {
        still_zero &= ~mask_if_nonzero(x[i]);
        zeros += static_cast<int32_t>(still_zero & 1);
    }
    ZEL_CONSTANT_TIME_PUBLIC(&zeros, sizeof zeros);
    return array_const_ref<T>(x.data() + zeros, x.size() - zeros);
}

// r := 2^exponent mod m by the general long division (a public modulus of n limbs).
void power_of_two_by_division(limb* r, int32_t exponent, const limb* m, int32_t n) {
    unbounded_unsigned_integer power, modulus(2 * n);
    power.assign_word(1);
    power.shift_left_growing(exponent);
    montgomery::to_words(modulus.words(), m, n);
    power.reduce(modulus);
    montgomery::from_words(r, n, power.words());
}

}  // namespace

bool montgomery::set_modulus(array_const_ref<unsigned char> big_endian, bool secret) {
    // Leading zero bytes (the sign byte of a DER INTEGER) would widen every operation by a limb.
    big_endian = without_leading_zeros(big_endian);
    const int32_t n = (big_endian.size() + 7) / 8;
    if (n == 0 || n > max_limbs) return false;
    n_ = n;
    from_bytes(m_, n, big_endian);
    finish_setup(secret);
    return secret || (m_[0] & 1) != 0;
}

bool montgomery::set_modulus_words(array_const_ref<uint32_t> words, bool secret) {
    words = without_leading_zeros(words);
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
    kernels_ = choose_kernels(n, cpu::has(cpu::mulx_adx));
#if defined(__x86_64__)
    ifma_ = (n == 16 || n == 32) && cpu::has(cpu::avx512_ifma);
#endif
    // one_ := R mod m, then R^2 mod m as the Montgomery form of 2^(64 n): n doublings of one_ give the form of
    // 2^n, six Montgomery squarings that of 2^(64 n).
    if (!secret && (m_[n - 1] >> 63) != 0) {
        // m > R / 2: R mod m = R - m.
        limb zero[max_limbs] = {};
        subtract_limbs(one_, zero, m_, n);
    } else if (!secret) {
        power_of_two_by_division(one_, 64 * n, m_, n);
    } else {
        // 2^(64 (n - 1)) is below m (its top limb is not zero), doubled 64 times modulo m, each step a
        // constant-time conditional subtraction.
        std::memset(one_, 0, sizeof one_);
        one_[n - 1] = 1;
        for (int32_t step = 0; step < 64; ++step) add(one_, one_, one_);
    }
    if (!secret) return power_of_two_by_division(r2_, 128 * n, m_, n);
    std::memcpy(r2_, one_, sizeof(limb) * static_cast<size_t>(n));
    for (int32_t step = 0; step < n; ++step) add(r2_, r2_, r2_);
    for (int step = 0; step < 6; ++step) square(r2_, r2_);
}

namespace {

// Overwrites scratch that held secret limbs; the empty asm keeps the stores from being dropped as dead.
inline void wipe(limb* x, int32_t n) noexcept {
    std::memset(x, 0, sizeof(limb) * static_cast<size_t>(n));
    asm volatile("" : : "r"(x) : "memory");
}

// The end of every kernel: t (n limbs and a top limb of 0 or 1, below 2m) becomes r := t - m when t >= m (the
// top limb set or the subtraction without borrow), chosen by mask; the scratch is wiped.
template <int32_t N>
inline void finish_reduction(limb* r, limb* t, limb top, const limb* m, int32_t n) noexcept {
    limb reduced[N > 0 ? N : montgomery::max_limbs];
    const limb borrow = subtract_limbs(reduced, t, m, n);
    select_limbs(r, mask_if_nonzero(top | (borrow ^ 1)), reduced, t, n);
    wipe(reduced, n);
}

// Montgomery multiplication by coarsely integrated operand scanning: for each limb b[i], one pass over the
// limbs adds a * b[i] and q * m (q clears the low limb) and moves the sum down by a limb. The two carries run
// in 128-bit sums. The running sum stays below a + m < 2R, the result below 2m before one masked subtraction.
// N > 0 fixes the width at compile time (the common key sizes, loops unrolled), N = 0 takes it from n.
template <int32_t N>
void multiply_portable(limb* r, const limb* a, const limb* b, const limb* m, limb m0_inverse, int32_t n_) noexcept {
    const int32_t n = N > 0 ? N : n_;
    limb t[(N > 0 ? N : montgomery::max_limbs) + 1];
    std::memset(t, 0, sizeof(limb) * static_cast<size_t>(n + 1));
    for (int32_t i = 0; i < n; ++i) {
        const limb bi = b[i];
        wide p = static_cast<wide>(a[0]) * bi + t[0];
        limb c1 = static_cast<limb>(p >> 64);
        const limb q = static_cast<limb>(p) * m0_inverse;
        wide s = static_cast<wide>(q) * m[0] + static_cast<limb>(p);
        limb c2 = static_cast<limb>(s >> 64);
#pragma GCC unroll 16
        for (int32_t j = 1; j < n; ++j) {
            p = static_cast<wide>(a[j]) * bi + t[j] + c1;
            c1 = static_cast<limb>(p >> 64);
            s = static_cast<wide>(q) * m[j] + static_cast<limb>(p) + c2;
            c2 = static_cast<limb>(s >> 64);
            t[j - 1] = static_cast<limb>(s);
        }
        const wide u = static_cast<wide>(t[n]) + c1 + c2;
        t[n - 1] = static_cast<limb>(u);
        t[n] = static_cast<limb>(u >> 64);
    }
    finish_reduction<N>(r, t, t[n], m, n);
    wipe(t, n + 1);
}

// t (2n limbs, then the top limb returned) := the Montgomery reduction t / R mod m, left in t[n .. 2n): n passes,
// each adding q * m at limb i with the carry out of the previous pass entering one limb higher.
template <int32_t N>
limb reduce_portable(limb* t, const limb* m, limb m0_inverse, int32_t n) noexcept {
    limb top = 0;
    for (int32_t i = 0; i < n; ++i) {
        const limb q = t[i] * m0_inverse;
        limb c = 0;
#pragma GCC unroll 16
        for (int32_t j = 0; j < n; ++j) {
            const wide s = static_cast<wide>(q) * m[j] + t[i + j] + c;
            t[i + j] = static_cast<limb>(s);
            c = static_cast<limb>(s >> 64);
        }
        const wide u = static_cast<wide>(t[i + n]) + c + top;
        t[i + n] = static_cast<limb>(u);
        top = static_cast<limb>(u >> 64);
    }
    return top;
}

// a * a: each cross product a[i] a[j] (i < j) is formed once, the sum doubled by a shift, the squares of the
// limbs added, then the product reduced.
template <int32_t N>
void square_portable(limb* r, const limb* a, const limb* m, limb m0_inverse, int32_t n_) noexcept {
    const int32_t n = N > 0 ? N : n_;
    limb t[2 * (N > 0 ? N : montgomery::max_limbs)];
    std::memset(t, 0, sizeof(limb) * static_cast<size_t>(2 * n));
    for (int32_t i = 0; i + 1 < n; ++i) {
        limb c = 0;
        for (int32_t j = i + 1; j < n; ++j) {
            const wide s = static_cast<wide>(a[i]) * a[j] + t[i + j] + c;
            t[i + j] = static_cast<limb>(s);
            c = static_cast<limb>(s >> 64);
        }
        t[i + n] = c;
    }
    limb shifted_out = 0;
    for (int32_t k = 0; k < 2 * n; ++k) {
        const limb v = t[k];
        t[k] = (v << 1) | shifted_out;
        shifted_out = v >> 63;
    }
    limb c = 0;
    for (int32_t i = 0; i < n; ++i) {
        const wide d = static_cast<wide>(a[i]) * a[i];
        const wide low = static_cast<wide>(t[2 * i]) + static_cast<limb>(d) + c;
        t[2 * i] = static_cast<limb>(low);
        const wide high = static_cast<wide>(t[2 * i + 1]) + static_cast<limb>(d >> 64) + static_cast<limb>(low >> 64);
        t[2 * i + 1] = static_cast<limb>(high);
        c = static_cast<limb>(high >> 64);
    }
    const limb top = reduce_portable<N>(t, m, m0_inverse, n);
    finish_reduction<N>(r, t + n, top, m, n);
    wipe(t, 2 * n);
}

// r := a / R mod m: a alone reduced.
template <int32_t N, limb (*reduce)(limb*, const limb*, limb, int32_t)>
void reduce_kernel(limb* r, const limb* a, const limb* m, limb m0_inverse, int32_t n_) noexcept {
    const int32_t n = N > 0 ? N : n_;
    limb t[2 * (N > 0 ? N : montgomery::max_limbs) + 2] = {};
    std::memcpy(t, a, sizeof(limb) * static_cast<size_t>(n));
    finish_reduction<N>(r, t + n, reduce(t, m, m0_inverse, n), m, n);
    wipe(t, 2 * n + 2);
}

#if defined(__x86_64__)

// u[0 .. 8) += x[0 .. 8) * y + carry; returns the limb carried out (the sum is below 2^576). MULX leaves the
// flags alone, so the low halves of the products enter through ADCX's carry chain while the high halves enter
// one limb up through ADOX's overflow chain. Written as assembly because the compiler turns _addcarryx_u64 into
// a single ADC chain, never the two interleaved ones; volatile so that it is never dropped.
inline limb multiply_add_8(limb* u, const limb* x, limb y, limb carry) noexcept {
    limb low, high, word;
    asm volatile(
        "xorl %k[low], %k[low]\n\t"
        "movq 0(%[u]), %[word]\n\t"
        "adoxq %[carry], %[word]\n\t"
#define ZEL_MONTGOMERY_STEP(at, next) \
    "mulxq " #at                      \
    "(%[x]), %[low], %[high]\n\t"     \
    "adcxq %[low], %[word]\n\t"       \
    "movq %[word], " #at              \
    "(%[u])\n\t"                      \
    "movq " #next                     \
    "(%[u]), %[word]\n\t"             \
    "adoxq %[high], %[word]\n\t"
        ZEL_MONTGOMERY_STEP(0, 8) ZEL_MONTGOMERY_STEP(8, 16) ZEL_MONTGOMERY_STEP(16, 24) ZEL_MONTGOMERY_STEP(24, 32)
            ZEL_MONTGOMERY_STEP(32, 40) ZEL_MONTGOMERY_STEP(40, 48) ZEL_MONTGOMERY_STEP(48, 56)
#undef ZEL_MONTGOMERY_STEP
                "mulxq 56(%[x]), %[low], %[high]\n\t"
                "adcxq %[low], %[word]\n\t"
                "movq %[word], 56(%[u])\n\t"
                "movl $0, %k[low]\n\t"
                "adcxq %[low], %[high]\n\t"
                "adoxq %[low], %[high]\n\t"
        : [low] "=&r"(low), [high] "=&r"(high), [word] "=&r"(word), [carry] "+r"(carry)
        : [u] "r"(u), [x] "r"(x), "d"(y)
        : "cc", "memory");
    return high;
}

// u[0 .. n) += x * y + carry for n a multiple of 8; returns the limb carried out.
inline limb multiply_add_blocks(limb* u, const limb* x, limb y, int32_t n, limb carry) noexcept {
    for (int32_t k = 0; k < n; k += 8) carry = multiply_add_8(u + k, x + k, y, carry);
    return carry;
}

// u[0 .. n] += x * y, the carry out of u[n] added to u[n + 1], which must not overflow.
inline void multiply_add_row(limb* u, const limb* x, limb y, int32_t n) noexcept {
    const wide s = static_cast<wide>(u[n]) + multiply_add_blocks(u, x, y, n, 0);
    u[n] = static_cast<limb>(s);
    u[n + 1] += static_cast<limb>(s >> 64);
}

// reduce_portable in rows of 8-limb blocks.
template <int32_t N>
limb reduce_adx(limb* t, const limb* m, limb m0_inverse, int32_t) noexcept {
    limb top = 0;
    for (int32_t i = 0; i < N; ++i) {
        const wide u = static_cast<wide>(t[i + N]) + multiply_add_blocks(t + i, m, t[i] * m0_inverse, N, 0) + top;
        t[i + N] = static_cast<limb>(u);
        top = static_cast<limb>(u >> 64);
    }
    return top;
}

// The same Montgomery multiplication by separated operand scanning in 8-limb MULX/ADCX/ADOX blocks: for each
// b[i] the row a * b[i] and then q * m enter the running sum at limb i, whose low limb then is zero. The limb
// above each row is still zero when the row's carry reaches it (the sum stays below 2R at limb i).
template <int32_t N>
void multiply_adx(limb* r, const limb* a, const limb* b, const limb* m, limb m0_inverse, int32_t) noexcept {
    limb t[2 * N + 2] = {};
    for (int32_t i = 0; i < N; ++i) {
        multiply_add_row(t + i, a, b[i], N);
        multiply_add_row(t + i, m, t[i] * m0_inverse, N);
    }
    finish_reduction<N>(r, t + N, t[2 * N], m, N);
    wipe(t, 2 * N + 2);
}

// a * a: each cross product a[i] a[j] (i < j) once, the limbs up to the next multiple of 8 by 128-bit sums and
// the rest of the row in 8-limb blocks; the sum doubled with the squares of the limbs added in one pass; then
// the reduction in rows of blocks.
template <int32_t N>
void square_adx(limb* r, const limb* a, const limb* m, limb m0_inverse, int32_t) noexcept {
    limb t[2 * N + 2] = {};
    for (int32_t i = 0; i + 1 < N; ++i) {
        const int32_t from = (i / 8 + 1) * 8;
        limb c = 0;
        for (int32_t j = i + 1; j < from; ++j) {
            const wide s = static_cast<wide>(a[i]) * a[j] + t[i + j] + c;
            t[i + j] = static_cast<limb>(s);
            c = static_cast<limb>(s >> 64);
        }
        // t[i + N] is still zero: earlier rows end below it.
        t[i + N] = multiply_add_blocks(t + i + from, a + from, a[i], N - from, c);
    }
    limb shifted_out = 0, c = 0;
    for (int32_t i = 0; i < N; ++i) {
        const wide d = static_cast<wide>(a[i]) * a[i];
        const limb v0 = t[2 * i], v1 = t[2 * i + 1];
        const wide low = static_cast<wide>((v0 << 1) | shifted_out) + static_cast<limb>(d) + c;
        const wide high =
            static_cast<wide>((v1 << 1) | (v0 >> 63)) + static_cast<limb>(d >> 64) + static_cast<limb>(low >> 64);
        shifted_out = v1 >> 63;
        t[2 * i] = static_cast<limb>(low);
        t[2 * i + 1] = static_cast<limb>(high);
        c = static_cast<limb>(high >> 64);
    }
    finish_reduction<N>(r, t + N, reduce_adx<N>(t, m, m0_inverse, N), m, N);
    wipe(t, 2 * N + 2);
}

#endif

}  // namespace

montgomery::kernels montgomery::choose_kernels(int32_t n, bool accelerated) noexcept {
    const auto of_width = [accelerated](auto width) -> kernels {
        constexpr int32_t N = decltype(width)::value;
#if defined(__x86_64__)
        if constexpr (N > 0) {
            if (accelerated) return {multiply_adx<N>, square_adx<N>, reduce_kernel<N, reduce_adx<N>>};
        }
#endif
        (void)accelerated;
        return {multiply_portable<N>, square_portable<N>, reduce_kernel<N, reduce_portable<N>>};
    };
    switch (n) {
        case 16:
            return of_width(std::integral_constant<int32_t, 16>());
        case 24:
            return of_width(std::integral_constant<int32_t, 24>());
        case 32:
            return of_width(std::integral_constant<int32_t, 32>());
        case 48:
            return of_width(std::integral_constant<int32_t, 48>());
        case 64:
            return of_width(std::integral_constant<int32_t, 64>());
        default:
            return of_width(std::integral_constant<int32_t, 0>());
    }
}

void montgomery::multiply(limb* r, const limb* a, const limb* b) const noexcept {
    kernels_.multiply(r, a, b, m_, m0_inverse_, n_);
}

void montgomery::square(limb* r, const limb* a) const noexcept { kernels_.square(r, a, m_, m0_inverse_, n_); }

void montgomery::add(limb* r, const limb* a, const limb* b) const noexcept {
    limb sum[max_limbs], reduced[max_limbs];
    const limb carry = add_limbs(sum, a, b, n_);
    const limb borrow = subtract_limbs(reduced, sum, m_, n_);
    select_limbs(r, mask_if_nonzero(carry | (borrow ^ 1)), reduced, sum, n_);
    wipe(sum, n_);
    wipe(reduced, n_);
}

void montgomery::subtract(limb* r, const limb* a, const limb* b) const noexcept {
    limb difference[max_limbs], corrected[max_limbs];
    const limb borrow = subtract_limbs(difference, a, b, n_);
    add_limbs(corrected, difference, m_, n_);
    select_limbs(r, mask_if_nonzero(borrow), corrected, difference, n_);
    wipe(difference, n_);
    wipe(corrected, n_);
}

void montgomery::to_montgomery(limb* r, const limb* x, int32_t x_limbs) const noexcept {
    // Horner over chunks of n limbs from the top: v := v * R + chunk, kept in Montgomery form (v * R mod m):
    // multiplying by R^2 and dividing by R moves a value up by R; a chunk (below R) enters as chunk * R mod m.
    const int32_t n = n_;
    const int32_t chunks = (x_limbs + n - 1) / n;
    limb v[max_limbs] = {}, chunk[max_limbs];
    for (int32_t c = chunks - 1; c >= 0; --c) {
        if (c != chunks - 1) multiply(v, v, r2_);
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

void montgomery::from_montgomery(limb* r, const limb* a) const noexcept { kernels_.reduce(r, a, m_, m0_inverse_, n_); }

namespace {

// The exponent's window of 4 bits that starts at bit w * 4 counted from its least significant end (zero beyond
// its bytes; the position is public, the bits are not).
inline limb window_bits(array_const_ref<unsigned char> exponent, int32_t w) noexcept {
    const int32_t bit = w * 4;
    const int32_t byte_from_end = bit / 8;
    if (byte_from_end >= exponent.size()) return 0;
    return (exponent[exponent.size() - 1 - byte_from_end] >> (bit % 8)) & 15;
}

}  // namespace

void montgomery::secret_power(limb* r, const limb* base, array_const_ref<unsigned char> exponent,
                              int32_t minimum_bits) const noexcept {
    const int32_t n = n_;
    const size_t row = sizeof(limb) * static_cast<size_t>(n);
    const int32_t exponent_bytes = exponent.size();
    const int32_t bits = exponent_bytes * 8 > minimum_bits ? exponent_bytes * 8 : minimum_bits;
#if defined(__x86_64__)
    const montgomery* const self = this;
    if (ifma_ && n == 16) return secret_power_ifma<16, 1>(&self, &r, &base, &exponent, bits);
    if (ifma_ && n == 32) return secret_power_ifma<32, 1>(&self, &r, &base, &exponent, bits);
#endif
    // table[k] = base^k for k = 0..15.
    static constexpr int32_t window = 4;
    static constexpr int32_t entries = 1 << window;
    limb table[entries][max_limbs];
    std::memcpy(table[0], one_, row);
    std::memcpy(table[1], base, row);
    for (int32_t k = 2; k < entries; ++k) {
        if (k % 2 == 0)
            square(table[k], table[k / 2]);
        else
            multiply(table[k], table[k - 1], base);
    }

    const int32_t windows = (bits + window - 1) / window;
    limb acc[max_limbs], picked[max_limbs];
    std::memcpy(acc, one_, row);
    for (int32_t w = windows - 1; w >= 0; --w) {
        // The top window starts the product (no squarings of one).
        if (w != windows - 1)
            for (int32_t s = 0; s < window; ++s) square(acc, acc);
        const limb value = window_bits(exponent, w);
        std::memset(picked, 0, row);
        for (int32_t k = 0; k < entries; ++k) {
            const limb mask = ~mask_if_nonzero(value ^ static_cast<limb>(k));
            for (int32_t i = 0; i < n; ++i) picked[i] |= table[k][i] & mask;
        }
        if (w != windows - 1)
            multiply(acc, acc, picked);
        else
            std::memcpy(acc, picked, row);
    }
    std::memcpy(r, acc, row);
    for (int32_t k = 0; k < entries; ++k) wipe(table[k], n);
    explicit_bzero(acc, sizeof acc);
    explicit_bzero(picked, sizeof picked);
}

#if defined(__x86_64__)

// GCC 12 reports the deliberately undefined operands inside its own AVX-512 intrinsics as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"

// The exponentiation of 16 and 32 limbs (the CRT halves of RSA-2048, 2048-bit groups) in AVX-512 IFMA. Numbers
// are 20 or 40 limbs of 52 bits in the lanes of three or five registers (lanes above them zero), multiplied by
// Montgomery's method with R' = 2^1040 or 2^2080 and without the final subtraction: for inputs below 2m the result
// is below 2m (4m < R'), so products chain without a comparison. Each step adds the low halves of a * b[i] and
// q * m, moves the sum down by a lane with the carry out of the cleared lane, then adds the high halves; lanes
// stay below 2^60 and are normalised to 52 bits at the end. Every step is the same sequence of instructions
// whatever the values.
namespace {

// 52-bit limbs for N limbs of 64 bits (16: 20 limbs, R' = 2^1040; 32: 40 limbs, R' = 2^2080; both leave 4m < R')
// and the registers that hold them.
template <int32_t N>
constexpr int32_t ifma_limbs = N == 16 ? 20 : 40;
template <int32_t N>
constexpr int32_t ifma_registers = (ifma_limbs<N> + 7) / 8;
constexpr int32_t ifma_max_lanes = 40;
constexpr limb mask52 = (limb{1} << 52) - 1;

struct alignas(64) ifma_number {
    limb v[ifma_max_lanes];
};

// N limbs of 64 bits as 52-bit limbs, the lanes above them zero.
template <int32_t N>
void to_radix52(ifma_number& out, const limb* x) noexcept {
    for (int32_t j = 0; j < ifma_max_lanes; ++j) out.v[j] = 0;
    for (int32_t j = 0; j < ifma_limbs<N>; ++j) {
        const int32_t bit = 52 * j, w = bit / 64, s = bit % 64;
        limb v = x[w] >> s;
        if (s > 12 && w + 1 < N) v |= x[w + 1] << (64 - s);
        out.v[j] = v & mask52;
    }
}

// Normalised 52-bit limbs (a value below 2^(64 (N + 1))) as N + 1 limbs of 64 bits.
template <int32_t N>
void from_radix52(limb* x, const ifma_number& in) noexcept {
    for (int32_t i = 0; i <= N; ++i) x[i] = 0;
    for (int32_t j = 0; j < ifma_limbs<N>; ++j) {
        const int32_t bit = 52 * j, w = bit / 64, s = bit % 64;
        x[w] |= in.v[j] << s;
        if (s > 12) x[w + 1] |= in.v[j] >> (64 - s);
    }
}

// r[k] := a[k] * b[k] / R' mod m[k] for k < K, each below 2m[k] for a[k], b[k] below 2m[k]; m0_inverse[k] =
// -m[k]^-1 mod 2^52 (r may alias a or b). K = 2 runs two independent products in one loop, so that each one's
// chain of dependent steps fills the other's waits.
template <int32_t N, int32_t K>
__attribute__((target("avx512f,avx512ifma"))) void multiply_ifma(ifma_number* r, const ifma_number* a,
                                                                 const ifma_number* b, const ifma_number* m,
                                                                 const limb* m0_inverse) noexcept {
    constexpr int32_t V = ifma_registers<N>;
    const __m512i zero = _mm512_setzero_si512();
    __m512i av[K][V], mv[K][V], t[K][V];
    limb a_low[K], m_low[K], t_low[K];  // lane 0 of a, m and t, kept in general registers
    for (int32_t k = 0; k < K; ++k) {
        for (int32_t v = 0; v < V; ++v) {
            av[k][v] = _mm512_load_si512(a[k].v + 8 * v);
            mv[k][v] = _mm512_load_si512(m[k].v + 8 * v);
            t[k][v] = zero;
        }
        a_low[k] = a[k].v[0];
        m_low[k] = m[k].v[0];
        t_low[k] = 0;
    }
    for (int32_t i = 0; i < ifma_limbs<N>; ++i) {
        for (int32_t k = 0; k < K; ++k) {
            const limb bi = b[k].v[i];
            const __m512i bv = _mm512_set1_epi64(static_cast<long long>(bi));
            t_low[k] += static_cast<limb>(static_cast<wide>(a_low[k]) * bi) & mask52;
            const limb q = (t_low[k] * m0_inverse[k]) & mask52;
            const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
            const limb carry = (t_low[k] + (static_cast<limb>(static_cast<wide>(q) * m_low[k]) & mask52)) >> 52;
            for (int32_t v = 0; v < V; ++v) t[k][v] = _mm512_madd52lo_epu64(t[k][v], av[k][v], bv);
            for (int32_t v = 0; v < V; ++v) t[k][v] = _mm512_madd52lo_epu64(t[k][v], mv[k][v], qv);
            // Down by a lane; the cleared lane's carry joins the new lane 0.
            for (int32_t v = 0; v + 1 < V; ++v) t[k][v] = _mm512_alignr_epi64(t[k][v + 1], t[k][v], 1);
            t[k][V - 1] = _mm512_alignr_epi64(zero, t[k][V - 1], 1);
            t[k][0] =
                _mm512_add_epi64(t[k][0], _mm512_zextsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(carry))));
            for (int32_t v = 0; v < V; ++v) t[k][v] = _mm512_madd52hi_epu64(t[k][v], av[k][v], bv);
            for (int32_t v = 0; v < V; ++v) t[k][v] = _mm512_madd52hi_epu64(t[k][v], mv[k][v], qv);
            t_low[k] = static_cast<limb>(_mm_cvtsi128_si64(_mm512_castsi512_si128(t[k][0])));
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        ifma_number sum;
        for (int32_t v = 0; v < V; ++v) _mm512_store_si512(sum.v + 8 * v, t[k][v]);
        limb carry = 0;
        for (int32_t j = 0; j < 8 * V; ++j) {
            const limb v = sum.v[j] + carry;
            r[k].v[j] = v & mask52;
            carry = v >> 52;
        }
        wipe(sum.v, 8 * V);
    }
}

// r := entry[index * stride] of 16, reading every entry (no index or branch on its value).
template <int32_t N>
__attribute__((target("avx512f"))) void select_ifma(ifma_number& r, const ifma_number* entry, int32_t stride,
                                                    limb index) noexcept {
    constexpr int32_t V = ifma_registers<N>;
    __m512i out[V];
    for (int32_t v = 0; v < V; ++v) out[v] = _mm512_setzero_si512();
    for (int32_t e = 0; e < 16; ++e) {
        const __m512i mask = _mm512_set1_epi64(static_cast<long long>(~mask_if_nonzero(index ^ static_cast<limb>(e))));
        for (int32_t v = 0; v < V; ++v)
            out[v] = _mm512_or_si512(out[v], _mm512_and_si512(_mm512_load_si512(entry[e * stride].v + 8 * v), mask));
    }
    for (int32_t v = 0; v < V; ++v) _mm512_store_si512(r.v + 8 * v, out[v]);
}

// The IFMA forms of an engine's modulus m (N limbs, r2 = R^2 mod m): m itself, -m^-1 mod 2^52, and T = R'^2 / R
// mod m (below 2m) that takes a number from the form x R to x R' by one product: T = r2 * 2^(3 shift) / R'.
template <int32_t N>
void ifma_setup(const limb* modulus, const limb* r2, limb m0_inverse, ifma_number& m, limb& k0,
                ifma_number& to_ifma) noexcept {
    constexpr int32_t shift = 52 * ifma_limbs<N> - 64 * N;
    to_radix52<N>(m, modulus);
    k0 = m0_inverse & mask52;
    ifma_number power, square;
    to_radix52<N>(square, r2);
    for (int32_t j = 0; j < ifma_max_lanes; ++j) power.v[j] = 0;
    power.v[3 * shift / 52] = limb{1} << (3 * shift % 52);
    multiply_ifma<N, 1>(&to_ifma, &square, &power, &m, &k0);
}

}  // namespace

template <int32_t N, int32_t K>
void montgomery::secret_power_ifma(const montgomery* const* engines, limb* const* r, const limb* const* base,
                                   const array_const_ref<unsigned char>* exponent, int32_t bits) noexcept {
    static constexpr int32_t entries = 16;
    limb k0[K];
    alignas(64) ifma_number m[K], to_ifma[K], from_ifma[K], acc[K], picked[K], table[entries][K];
    for (int32_t k = 0; k < K; ++k) {
        const montgomery& engine = *engines[k];
        ifma_setup<N>(engine.m_, engine.r2_, engine.m0_inverse_, m[k], k0[k], to_ifma[k]);
        // 1 in the form x * R' from R mod m; the same R mod m takes x R' back to x R.
        to_radix52<N>(from_ifma[k], engine.one_);
        multiply_ifma<N, 1>(&table[0][k], &from_ifma[k], &to_ifma[k], &m[k], &k0[k]);
        to_radix52<N>(picked[k], base[k]);
    }
    multiply_ifma<N, K>(table[1], picked, to_ifma, m, k0);
    for (int32_t e = 2; e < entries; ++e) multiply_ifma<N, K>(table[e], table[e / 2], table[e - e / 2], m, k0);

    const int32_t windows = (bits + 3) / 4;
    for (int32_t k = 0; k < K; ++k) acc[k] = table[0][k];
    for (int32_t w = windows - 1; w >= 0; --w) {
        if (w != windows - 1)
            for (int32_t s = 0; s < 4; ++s) multiply_ifma<N, K>(acc, acc, acc, m, k0);
        for (int32_t k = 0; k < K; ++k) select_ifma<N>(picked[k], table[0] + k, K, window_bits(exponent[k], w));
        if (w != windows - 1)
            multiply_ifma<N, K>(acc, acc, picked, m, k0);
        else
            for (int32_t k = 0; k < K; ++k) acc[k] = picked[k];
    }
    // Back to the form x * R, below 2m, then below m.
    multiply_ifma<N, K>(acc, acc, from_ifma, m, k0);
    limb wide_result[N + 1];
    for (int32_t k = 0; k < K; ++k) {
        from_radix52<N>(wide_result, acc[k]);
        finish_reduction<N>(r[k], wide_result, wide_result[N], engines[k]->m_, N);
    }
    wipe(wide_result, N + 1);
    for (int32_t k = 0; k < K; ++k) {
        wipe(acc[k].v, ifma_max_lanes);
        wipe(picked[k].v, ifma_max_lanes);
        for (int32_t e = 0; e < entries; ++e) wipe(table[e][k].v, ifma_max_lanes);
    }
}

template <int32_t N>
void montgomery::public_power_ifma(limb* r, const limb* base, array_const_ref<unsigned char> exponent) const noexcept {
    limb k0;
    alignas(64) ifma_number m, to_ifma, from_ifma, b, acc;
    ifma_setup<N>(m_, r2_, m0_inverse_, m, k0, to_ifma);
    to_radix52<N>(from_ifma, one_);
    to_radix52<N>(acc, base);
    multiply_ifma<N, 1>(&b, &acc, &to_ifma, &m, &k0);
    to_radix52<N>(acc, one_);
    multiply_ifma<N, 1>(&acc, &acc, &to_ifma, &m, &k0);
    bool started = false;
    for (int32_t i = 0; i < exponent.size(); ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if (started) multiply_ifma<N, 1>(&acc, &acc, &acc, &m, &k0);
            if ((exponent[i] >> bit) & 1) {
                if (started) {
                    multiply_ifma<N, 1>(&acc, &acc, &b, &m, &k0);
                } else {
                    acc = b;
                    started = true;
                }
            }
        }
    }
    multiply_ifma<N, 1>(&acc, &acc, &from_ifma, &m, &k0);
    limb wide_result[N + 1];
    from_radix52<N>(wide_result, acc);
    finish_reduction<N>(r, wide_result, wide_result[N], m_, N);
}

#pragma GCC diagnostic pop

#endif

void montgomery::secret_power_pair(const montgomery& first, limb* r1, const limb* base1,
                                   array_const_ref<unsigned char> exponent1, int32_t minimum_bits1,
                                   const montgomery& second, limb* r2, const limb* base2,
                                   array_const_ref<unsigned char> exponent2, int32_t minimum_bits2) noexcept {
#if defined(__x86_64__)
    const int32_t bits1 = exponent1.size() * 8 > minimum_bits1 ? exponent1.size() * 8 : minimum_bits1;
    const int32_t bits2 = exponent2.size() * 8 > minimum_bits2 ? exponent2.size() * 8 : minimum_bits2;
    if (first.ifma_ && second.ifma_ && first.n_ == second.n_ && bits1 == bits2) {
        const montgomery* const engines[2] = {&first, &second};
        limb* const r[2] = {r1, r2};
        const limb* const base[2] = {base1, base2};
        const array_const_ref<unsigned char> exponent[2] = {exponent1, exponent2};
        if (first.n_ == 16) return secret_power_ifma<16, 2>(engines, r, base, exponent, bits1);
        return secret_power_ifma<32, 2>(engines, r, base, exponent, bits1);
    }
#endif
    first.secret_power(r1, base1, exponent1, minimum_bits1);
    second.secret_power(r2, base2, exponent2, minimum_bits2);
}

void montgomery::public_power(limb* r, const limb* base, array_const_ref<unsigned char> exponent) const noexcept {
    const int32_t n = n_;
#if defined(__x86_64__)
    if (ifma_ && n == 16) return public_power_ifma<16>(r, base, exponent);
    if (ifma_ && n == 32) return public_power_ifma<32>(r, base, exponent);
#endif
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
