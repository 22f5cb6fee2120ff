#include "zel_public_key_cryptography_ecc_fixed.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "zel_cpu_features.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace zel::public_key_cryptography::ecc::hidden::fixed {

using u64 = uint64_t;
using u128 = unsigned __int128;

bool number::assign(math::unbounded_unsigned_integer::const_words_ref words) noexcept {
    const int n = words.size();
    for (int i = 0; i < n - 2 * max_limbs; ++i)
        if (words[i] != 0) return false;
    for (auto& l : limb) l = 0;
    for (int i = 0; i < n && i < 2 * max_limbs; ++i) {
        const u64 w = words[n - 1 - i];
        limb[i / 2] |= w << (32 * (i % 2));
    }
    return true;
}

void number::copy_to(math::unbounded_unsigned_integer& out, int limbs) const {
    out.reserve_words(2 * limbs);
    out.assign_word(0, 64 * limbs);
    auto words = out.words();
    const int n = words.size();
    for (int i = 0; i < 2 * limbs; ++i) words[n - 1 - i] = static_cast<uint32_t>(limb[i / 2] >> (32 * (i % 2)));
}

void number::wipe() noexcept { explicit_bzero(limb, sizeof limb); }

#define ZEL_ECC_INLINE __attribute__((always_inline)) inline

namespace {

// All-ones when the bit is set.
inline u64 mask_of(u64 bit) { return 0 - (bit & 1); }

// out := a + b + carry, returning the carry out; out := a - b - borrow, returning the borrow. On x86-64 the
// compiler makes single carry chains of these (ADC, SBB).
#if defined(__x86_64__)
ZEL_ECC_INLINE unsigned char add_carry(unsigned char carry, u64 a, u64 b, u64& out) {
    unsigned long long r;
    carry = _addcarry_u64(carry, a, b, &r);
    out = r;
    return carry;
}
ZEL_ECC_INLINE unsigned char subtract_borrow(unsigned char borrow, u64 a, u64 b, u64& out) {
    unsigned long long r;
    borrow = _subborrow_u64(borrow, a, b, &r);
    out = r;
    return borrow;
}
#else
ZEL_ECC_INLINE unsigned char add_carry(unsigned char carry, u64 a, u64 b, u64& out) {
    const u128 s = static_cast<u128>(a) + b + carry;
    out = static_cast<u64>(s);
    return static_cast<unsigned char>(s >> 64);
}
ZEL_ECC_INLINE unsigned char subtract_borrow(unsigned char borrow, u64 a, u64 b, u64& out) {
    const u128 d = static_cast<u128>(a) - b - borrow;
    out = static_cast<u64>(d);
    return static_cast<unsigned char>((d >> 64) & 1);
}
#endif

// The limbs of the P-256 prime 2^256 - 2^224 + 2^192 + 2^96 - 1, least significant first.
constexpr u64 p256_limbs[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};

#if defined(__x86_64__)
// t := a * b in eight limbs (4 by 4 limbs) with MULX, ADCX and ADOX: after the first row, the low halves of
// each row's products enter through ADCX's carry chain and the high halves one limb up through ADOX's overflow
// chain. Assembly because the compiler makes one ADC chain of _addcarryx_u64, never the two interleaved ones;
// volatile because the operands are read through the pointers: the compiler must never merge two such statements
// with the same pointers (it did, in the loops of an inversion) nor move one across the stores before it.
ZEL_ECC_INLINE void multiply_wide_4_adx(u64* t, const u64* a, const u64* b) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, low, high;
#define ZEL_ECC_ROW(b_at, r0, r1, r2, r3, r4) \
    "movq " #b_at                             \
    "(%[b]), %%rdx\n\t"                       \
    "xorl %k[" #r4 "], %k[" #r4               \
    "]\n\t"                                   \
    "mulxq 0(%[a]), %[low], %[high]\n\t"      \
    "adcxq %[low], %[" #r0                    \
    "]\n\t"                                   \
    "adoxq %[high], %[" #r1                   \
    "]\n\t"                                   \
    "mulxq 8(%[a]), %[low], %[high]\n\t"      \
    "adcxq %[low], %[" #r1                    \
    "]\n\t"                                   \
    "adoxq %[high], %[" #r2                   \
    "]\n\t"                                   \
    "mulxq 16(%[a]), %[low], %[high]\n\t"     \
    "adcxq %[low], %[" #r2                    \
    "]\n\t"                                   \
    "adoxq %[high], %[" #r3                   \
    "]\n\t"                                   \
    "mulxq 24(%[a]), %[low], %[high]\n\t"     \
    "adcxq %[low], %[" #r3                    \
    "]\n\t"                                   \
    "adoxq %[high], %[" #r4                   \
    "]\n\t"                                   \
    "movl $0, %k[low]\n\t"                    \
    "adcxq %[low], %[" #r4 "]\n\t"
    asm volatile(
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %[t0], %[t1]\n\t"
        "mulxq 8(%[a]), %[low], %[t2]\n\t"
        "addq %[low], %[t1]\n\t"
        "mulxq 16(%[a]), %[low], %[t3]\n\t"
        "adcq %[low], %[t2]\n\t"
        "mulxq 24(%[a]), %[low], %[t4]\n\t"
        "adcq %[low], %[t3]\n\t"
        "adcq $0, %[t4]\n\t" ZEL_ECC_ROW(8, t1, t2, t3, t4, t5) ZEL_ECC_ROW(16, t2, t3, t4, t5, t6)
            ZEL_ECC_ROW(24, t3, t4, t5, t6, t7)
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [low] "=&r"(low), [high] "=&r"(high)
        : [a] "r"(a), [b] "r"(b)
        : "rdx", "cc", "memory");
#undef ZEL_ECC_ROW
    t[0] = t0;
    t[1] = t1;
    t[2] = t2;
    t[3] = t3;
    t[4] = t4;
    t[5] = t5;
    t[6] = t6;
    t[7] = t7;
}
#endif

#if defined(__x86_64__)
// t := a^2 in eight limbs with MULX, ADCX and ADOX: the six products a[i] a[j] with i < j, doubled, then the
// four squares.
ZEL_ECC_INLINE void square_wide_4_adx(u64* t, const u64* a) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, low, high;
    asm volatile(
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"
        "mulxq 16(%[a]), %[low], %[t3]\n\t"
        "addq %[low], %[t2]\n\t"
        "mulxq 24(%[a]), %[low], %[t4]\n\t"
        "adcq %[low], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "xorl %k[t5], %k[t5]\n\t"
        "mulxq 16(%[a]), %[low], %[high]\n\t"
        "adcxq %[low], %[t3]\n\t"
        "adoxq %[high], %[t4]\n\t"
        "mulxq 24(%[a]), %[low], %[high]\n\t"
        "adcxq %[low], %[t4]\n\t"
        "adoxq %[high], %[t5]\n\t"
        "movl $0, %k[low]\n\t"
        "adcxq %[low], %[t5]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[low], %[t6]\n\t"
        "addq %[low], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        "xorl %k[t7], %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[high]\n\t"
        "addq %[high], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[low], %[high]\n\t"
        "adcq %[low], %[t2]\n\t"
        "adcq %[high], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[low], %[high]\n\t"
        "adcq %[low], %[t4]\n\t"
        "adcq %[high], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[low], %[high]\n\t"
        "adcq %[low], %[t6]\n\t"
        "adcq %[high], %[t7]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [low] "=&r"(low), [high] "=&r"(high)
        : [a] "r"(a)
        : "rdx", "cc", "memory");
    t[0] = t0;
    t[1] = t1;
    t[2] = t2;
    t[3] = t3;
    t[4] = t4;
    t[5] = t5;
    t[6] = t6;
    t[7] = t7;
}
#endif

// With `p256` set, the modulus is p256_limbs and multiplication and squaring reduce by its special form;
// every other operation is the generic one. With `adx` as well, the products are made with MULX/ADCX/ADOX
// (only where the processor has them).
template <int N, bool p256 = false, bool adx = false>
struct field {
    u64 m[N];
    u64 m0inv;        // -m^-1 mod 2^64
    u64 one[N];       // R mod m
    u64 rr[N];        // R^2 mod m
    u64 exponent[N];  // m - 2
    int bits;

    void init(const number& modulus) {
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) m[i] = modulus.limb[i];
        u64 inv = 1;
        for (int i = 0; i < 7; ++i) inv *= 2 - m[0] * inv;
        m0inv = 0 - inv;
        bits = 0;
        for (int i = N - 1; i >= 0 && bits == 0; --i)
            if (m[i]) bits = 64 * i + 64 - __builtin_clzll(m[i]);
        u64 x[N] = {1};
        for (int i = 0; i < 64 * N; ++i) add(x, x, x);
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) one[i] = x[i];
        for (int i = 0; i < 64 * N; ++i) add(x, x, x);
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) rr[i] = x[i];
        u64 borrow = 2;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) {
            const u128 d = static_cast<u128>(m[i]) - borrow;
            exponent[i] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
    }

    // r := t - m when t (N limbs and a carry) is at least m, else t.
    ZEL_ECC_INLINE void reduce_once(u64* r, const u64* t, u64 carry) const {
        u64 s[N], top;
        unsigned char borrow = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) borrow = subtract_borrow(borrow, t[i], m[i], s[i]);
        borrow = subtract_borrow(borrow, carry, 0, top);
        const u64 keep = mask_of(borrow);
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) r[i] = (t[i] & keep) | (s[i] & ~keep);
    }

    ZEL_ECC_INLINE void add(u64* r, const u64* a, const u64* b) const {
        u64 t[N];
        unsigned char carry = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) carry = add_carry(carry, a[i], b[i], t[i]);
        reduce_once(r, t, carry);
    }

    ZEL_ECC_INLINE void sub(u64* r, const u64* a, const u64* b) const {
        u64 t[N];
        unsigned char borrow = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) borrow = subtract_borrow(borrow, a[i], b[i], t[i]);
        const u64 back = mask_of(borrow);
        unsigned char carry = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) carry = add_carry(carry, t[i], m[i] & back, r[i]);
    }

    // Montgomery product a * b / R mod m (operands may alias the result), word by word of b: the low and
    // the high halves of each row of products go through separate carry chains.
    ZEL_ECC_INLINE void mul(u64* r, const u64* a, const u64* b) const {
        if constexpr (p256) {
            u64 w[8];
#if defined(__x86_64__)
            if constexpr (adx)
                multiply_wide_4_adx(w, a, b);
            else
#endif
                multiply_wide_p256(w, a, b);
            reduce_p256(r, w);
            return;
        }
        u64 t[N + 2] = {};
        u64 lo[N], hi[N];
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) {
            const u64 bi = b[i];
#pragma GCC unroll 9
            for (int j = 0; j < N; ++j) {
                const u128 p = static_cast<u128>(a[j]) * bi;
                lo[j] = static_cast<u64>(p);
                hi[j] = static_cast<u64>(p >> 64);
            }
            unsigned char carry = 0;
#pragma GCC unroll 9
            for (int j = 0; j < N; ++j) carry = add_carry(carry, t[j], lo[j], t[j]);
            carry = add_carry(carry, t[N], 0, t[N]);
            t[N + 1] = carry;
            carry = 0;
#pragma GCC unroll 9
            for (int j = 1; j < N; ++j) carry = add_carry(carry, t[j], hi[j - 1], t[j]);
            carry = add_carry(carry, t[N], hi[N - 1], t[N]);
            t[N + 1] += carry;
            // t := (t + q m) / 2^64 with q making the low word zero.
            const u64 q = t[0] * m0inv;
#pragma GCC unroll 9
            for (int j = 0; j < N; ++j) {
                const u128 p = static_cast<u128>(q) * m[j];
                lo[j] = static_cast<u64>(p);
                hi[j] = static_cast<u64>(p >> 64);
            }
            carry = 0;
#pragma GCC unroll 9
            for (int j = 0; j < N; ++j) carry = add_carry(carry, t[j], lo[j], t[j]);
            carry = add_carry(carry, t[N], 0, t[N]);
            t[N + 1] += carry;
            carry = 0;
#pragma GCC unroll 9
            for (int j = 1; j < N; ++j) carry = add_carry(carry, t[j], hi[j - 1], t[j - 1]);
            carry = add_carry(carry, t[N], hi[N - 1], t[N - 1]);
            t[N] = t[N + 1] + carry;
        }
        reduce_once(r, t, t[N]);
    }

    ZEL_ECC_INLINE void sqr(u64* r, const u64* a) const {
        if constexpr (p256) {
            u64 t[8];
#if defined(__x86_64__)
            if constexpr (adx)
                square_wide_4_adx(t, a);
            else
#endif
                square_wide_p256(t, a);
            reduce_p256(r, t);
        } else {
            mul(r, a, a);
        }
    }

    // t[j] += a[j] * factor for j from `from` to 3, and t[4] := the carry out.
    static ZEL_ECC_INLINE void add_row_p256(u64* t, const u64* a, int from, u64 factor) {
        u64 c = 0;
#pragma GCC unroll 4
        for (int j = from; j < 4; ++j) {
            const u128 p = static_cast<u128>(a[j]) * factor + t[j] + c;
            t[j] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        t[4] = c;
    }

    // t := a * b in eight limbs.
    static ZEL_ECC_INLINE void multiply_wide_p256(u64* t, const u64* a, const u64* b) {
        t[0] = t[1] = t[2] = t[3] = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) add_row_p256(t + i, a, 0, b[i]);
    }

    // t := a^2 in eight limbs: the products a[i] a[j] with i < j once, doubled, then the squares.
    static ZEL_ECC_INLINE void square_wide_p256(u64* t, const u64* a) {
        t[0] = t[1] = t[2] = t[3] = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 3; ++i) add_row_p256(t + i, a, i + 1, a[i]);
        t[7] = t[6] >> 63;
#pragma GCC unroll 4
        for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
        t[1] <<= 1;
        unsigned char carry = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const u128 p = static_cast<u128>(a[i]) * a[i];
            carry = add_carry(carry, t[2 * i], static_cast<u64>(p), t[2 * i]);
            carry = add_carry(carry, t[2 * i + 1], static_cast<u64>(p >> 64), t[2 * i + 1]);
        }
    }

    // r := t / 2^256 mod p for t below 2^256 p. The Montgomery factor is the low limb itself (p = -1 mod 2^64),
    // and s + q p = s - q + q 2^96 + q (2^64 - 2^32 + 1) 2^192 clears that limb exactly: no multiplication by p.
    // The low half goes through the four steps in four limbs (each (s + q p) / 2^64 stays below 2^256, so
    // nothing carries out); it ends at most p and the high half below p is added at the end.
    ZEL_ECC_INLINE void reduce_p256(u64* r, const u64* t) const {
        u64 s0 = t[0], s1 = t[1], s2 = t[2], s3 = t[3];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const u64 q = s0;
            const u128 qc = static_cast<u128>(q) * 0xffffffff00000001;
            unsigned char carry = add_carry(0, s1, q << 32, s0);
            carry = add_carry(carry, s2, q >> 32, s1);
            carry = add_carry(carry, s3, static_cast<u64>(qc), s2);
            s3 = static_cast<u64>(qc >> 64) + carry;
        }
        u64 sum[4];
        unsigned char carry = add_carry(0, s0, t[4], sum[0]);
        carry = add_carry(carry, s1, t[5], sum[1]);
        carry = add_carry(carry, s2, t[6], sum[2]);
        carry = add_carry(carry, s3, t[7], sum[3]);
        reduce_once(r, sum, carry);
    }

    void to_mont(u64* x) const { mul(x, x, rr); }
    void from_mont(u64* x) const {
        u64 unit[N] = {1};
        mul(x, x, unit);
    }

    // y := y^(2^count) * z, one step of an addition chain.
    ZEL_ECC_INLINE void square_times_mul(u64* y, int count, const u64* z) const {
        for (int i = 0; i < count; ++i) sqr(y, y);
        mul(y, y, z);
    }

    // x := x^(p - 2) on P-256, p - 2 = ffffffff00000001 0000000000000000 00000000ffffffff fffffffffffffffd, by
    // runs of ones: 255 squarings and 12 products.
    void invert_p256(u64* x) const {
        u64 x2[N], x3[N], x6[N], x12[N], x15[N], x30[N], x32[N], r[N];
        sqr(x2, x);
        mul(x2, x2, x);  // 2 ones
        sqr(x3, x2);
        mul(x3, x3, x);  // 3 ones
        copy(x6, x3);
        square_times_mul(x6, 3, x3);
        copy(x12, x6);
        square_times_mul(x12, 6, x6);
        copy(x15, x12);
        square_times_mul(x15, 3, x3);
        copy(x30, x15);
        square_times_mul(x30, 15, x15);
        copy(x32, x30);
        square_times_mul(x32, 2, x2);
        copy(r, x32);
        square_times_mul(r, 32, x);  // ffffffff00000001
        square_times_mul(r, 128, x32);
        square_times_mul(r, 32, x32);
        square_times_mul(r, 30, x30);
        square_times_mul(r, 2, x);  // ...fffffffd
        copy(x, r);
        explicit_bzero(x2, sizeof x2);
        explicit_bzero(x3, sizeof x3);
        explicit_bzero(x6, sizeof x6);
        explicit_bzero(x12, sizeof x12);
        explicit_bzero(x15, sizeof x15);
        explicit_bzero(x30, sizeof x30);
        explicit_bzero(x32, sizeof x32);
        explicit_bzero(r, sizeof r);
    }

    // x := x^(m-2); the exponent is public, the base is not.
    void invert(u64* x) const {
        if constexpr (p256) {
            invert_p256(x);
            return;
        }
        u64 table[16][N];
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) table[0][i] = one[i];
        for (int j = 1; j < 16; ++j) mul(table[j], table[j - 1], x);
        u64 r[N];
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) r[i] = one[i];
        for (int w = (bits + 3) / 4 - 1; w >= 0; --w) {
            for (int d = 0; d < 4; ++d) sqr(r, r);
            const int digit = static_cast<int>((exponent[w / 16] >> (4 * (w % 16))) & 15);
            if (digit) mul(r, r, table[digit]);
        }
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) x[i] = r[i];
        explicit_bzero(table, sizeof table);
    }

    bool is_zero(const u64* x) const {
        u64 acc = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) acc |= x[i];
        return acc == 0;
    }
    static bool equal(const u64* a, const u64* b) {
        u64 acc = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) acc |= a[i] ^ b[i];
        return acc == 0;
    }
    static void copy(u64* r, const u64* a) {
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) r[i] = a[i];
    }
};

template <int N, bool p256 = false, bool adx = false>
class modular_ final : public modular {
public:
    explicit modular_(const number& m) { f_.init(m); }
    int limbs() const noexcept override { return N; }
    int bits() const noexcept override { return f_.bits; }
    void to_montgomery(number& x) const noexcept override { f_.to_mont(x.limb); }
    void from_montgomery(number& x) const noexcept override { f_.from_mont(x.limb); }
    void multiply(number& x, const number& y) const noexcept override { f_.mul(x.limb, x.limb, y.limb); }
    void add(number& x, const number& y) const noexcept override { f_.add(x.limb, x.limb, y.limb); }
    void invert_secret(number& x) const noexcept override { f_.invert(x.limb); }

private:
    field<N, p256, adx> f_;
};

// With `p256` set, the curve is P-256 itself (its field kernels and its prime group order), not merely a curve
// over its prime.
template <int N, bool p256 = false, bool adx = false>
class curve_ final : public curve {
public:
    curve_(const number& p, const number& a, const number& b) {
        f_.init(p);
        field<N>::copy(a_, a.limb);
        f_.to_mont(a_);
        u64 minus_three[N] = {3};
        f_.to_mont(minus_three);
        u64 zero[N] = {};
        f_.sub(minus_three, zero, minus_three);
        a_kind_ = f_.is_zero(a_) ? a_zero : field<N>::equal(a_, minus_three) ? a_minus_three : a_general;
        u64 bm[N];
        field<N>::copy(bm, b.limb);
        f_.to_mont(bm);
        f_.add(b3_, bm, bm);
        f_.add(b3_, b3_, bm);
        windows_ = (f_.bits + 1 + 3) / 4;
    }

    int limbs() const noexcept override { return N; }

    void set_base(const affine& base) override {
        base_ = base;
        has_base_ = !base.infinity;
    }

    bool is_base(const affine& point) const noexcept override {
        if (!has_base_ || point.infinity) return false;
        for (int i = 0; i < max_limbs; ++i)
            if (point.x.limb[i] != base_.x.limb[i] || point.y.limb[i] != base_.y.limb[i]) return false;
        return true;
    }

    void multiply_base_secret(affine& out, const number& k) const noexcept override {
        std::call_once(comb_built_, [this] { build_comb(); });
        if constexpr (p256) {
            multiply_base_secret_mixed(out, k);
            return;
        }
        projective r, chosen;
        set_infinity(r);
        for (int w = 0; w < windows_; ++w) {
            const u64 digit = (k.limb[w / 16] >> (4 * (w % 16))) & 15;
            const u64* row = comb_.data() + static_cast<size_t>(w) * 15 * 2 * N;
            for (int i = 0; i < N; ++i) chosen.x[i] = chosen.y[i] = 0;
            for (u64 j = 1; j < 16; ++j) {
                const u64 take = mask_of(((j ^ digit) - 1) >> 63);
                const u64* entry = row + (j - 1) * 2 * N;
                for (int i = 0; i < N; ++i) {
                    chosen.x[i] |= entry[i] & take;
                    chosen.y[i] |= entry[N + i] & take;
                }
            }
            const u64 none = mask_of((digit - 1) >> 63);
            for (int i = 0; i < N; ++i) {
                chosen.y[i] |= f_.one[i] & none;
                chosen.z[i] = f_.one[i] & ~none;
            }
            add(r, r, chosen);
        }
        to_affine_secret(out, r);
        explicit_bzero(&r, sizeof r);
        explicit_bzero(&chosen, sizeof chosen);
    }

    void multiply_secret(affine& out, const affine& point, const number& k) const noexcept override {
        // The multiples 1P to 15P of the (public) point, made exactly and brought to affine form at once.
        jacobian multiples[16];
        build_table(multiples, point);
        u64 table[15][2][N];
        if (!to_affine_table(table, multiples)) return multiply_secret_complete(out, point, k);
        // Jacobian coordinates, Z = 0 for the point at infinity; every special case is selected with masks.
        jacobian_ct r;
        field<N>::copy(r.x, f_.one);
        field<N>::copy(r.y, f_.one);
        for (int i = 0; i < N; ++i) r.z[i] = 0;
        u64 x[N], y[N];
        for (int w = windows_ - 1; w >= 0; --w) {
            for (int d = 0; d < 4; ++d) double_ct(r, r);
            const u64 digit = (k.limb[w / 16] >> (4 * (w % 16))) & 15;
            for (int i = 0; i < N; ++i) x[i] = y[i] = 0;
            for (u64 j = 1; j < 16; ++j) {
                const u64 take = mask_of(((j ^ digit) - 1) >> 63);
                for (int i = 0; i < N; ++i) {
                    x[i] |= table[j - 1][0][i] & take;
                    y[i] |= table[j - 1][1][i] & take;
                }
            }
            // On the P-256 curve every point but infinity has the prime order n > 2^255, and above the last
            // window r = 16 floor(k / 16^(w+1)) P with 16 floor(k / 16^(w+1)) < 2^253: r is never the point
            // added, so only the last window needs the doubling case (the choice follows w alone).
            add_affine_ct(r, x, y, ~mask_of((digit - 1) >> 63), !p256 || w == 0);
        }
        to_affine_secret(out, r);
        explicit_bzero(&r, sizeof r);
        explicit_bzero(x, sizeof x);
        explicit_bzero(y, sizeof y);
    }

    // multiply_base_secret on P-256 by mixed additions of the affine table entries in Jacobian coordinates.
    // Before window w the sum holds s = k mod 16^w, and the entry added is c = d 16^w with 0 < d < 16; up to
    // w = 63, s < c < n, so the sum is never the entry itself (its negative and the point at infinity are exact
    // without the doubling case). Only the window at bit 256 needs the doubling case (the choice follows w
    // alone).
    void multiply_base_secret_mixed(affine& out, const number& k) const noexcept {
        jacobian_ct r;
        field<N>::copy(r.x, f_.one);
        field<N>::copy(r.y, f_.one);
        u64 x[N], y[N];
        for (int w = 0; w < windows_; ++w) {
            const u64 digit = (k.limb[w / 16] >> (4 * (w % 16))) & 15;
            const u64* row = comb_.data() + static_cast<size_t>(w) * 15 * 2 * N;
            for (int i = 0; i < N; ++i) x[i] = y[i] = 0;
            for (u64 j = 1; j < 16; ++j) {
                const u64 take = mask_of(((j ^ digit) - 1) >> 63);
                const u64* entry = row + (j - 1) * 2 * N;
                for (int i = 0; i < N; ++i) {
                    x[i] |= entry[i] & take;
                    y[i] |= entry[N + i] & take;
                }
            }
            add_affine_ct(r, x, y, ~mask_of((digit - 1) >> 63), w >= 64);
        }
        to_affine_secret(out, r);
        explicit_bzero(&r, sizeof r);
        explicit_bzero(x, sizeof x);
        explicit_bzero(y, sizeof y);
    }

    // The same with complete projective formulas: for points of order 15 or less, whose table has the point at
    // infinity in it.
    void multiply_secret_complete(affine& out, const affine& point, const number& k) const noexcept {
        projective table[16];
        set_infinity(table[0]);
        to_projective(table[1], point);
        for (int i = 2; i < 16; ++i) add(table[i], table[i - 1], table[1]);
        projective r, chosen;
        set_infinity(r);
        for (int w = windows_ - 1; w >= 0; --w) {
            for (int d = 0; d < 4; ++d) add(r, r, r);
            const u64 digit = (k.limb[w / 16] >> (4 * (w % 16))) & 15;
            select(chosen, table, digit);
            add(r, r, chosen);
        }
        to_affine_secret(out, r);
        explicit_bzero(table, sizeof table);
        explicit_bzero(&r, sizeof r);
        explicit_bzero(&chosen, sizeof chosen);
    }

    void multiply_public(affine& out, const affine& point, const number& k) const noexcept override {
        jacobian table[16];
        build_table(table, point);
        jacobian r;
        for (int w = top_window(k); w >= 0; --w) {
            for (int d = 0; d < 4 && !r.infinity; ++d) doubled(r, r);
            const int digit = static_cast<int>((k.limb[w / 16] >> (4 * (w % 16))) & 15);
            if (digit) added(r, r, table[digit]);
        }
        to_affine_public(out, r);
    }

    void multiply_add_public(affine& out, const affine& point, const number& k, const affine& other,
                             const number& l) const noexcept override {
        jacobian table_p[16], table_q[16];
        build_table(table_p, point);
        build_table(table_q, other);
        jacobian r;
        const int top = top_window(k) > top_window(l) ? top_window(k) : top_window(l);
        for (int w = top; w >= 0; --w) {
            for (int d = 0; d < 4 && !r.infinity; ++d) doubled(r, r);
            const int dk = static_cast<int>((k.limb[w / 16] >> (4 * (w % 16))) & 15);
            const int dl = static_cast<int>((l.limb[w / 16] >> (4 * (w % 16))) & 15);
            if (dk) added(r, r, table_p[dk]);
            if (dl) added(r, r, table_q[dl]);
        }
        to_affine_public(out, r);
    }

private:
    struct projective {
        u64 x[N], y[N], z[N];
    };
    struct jacobian_ct {
        u64 x[N] = {}, y[N] = {}, z[N] = {};
    };
    struct jacobian : jacobian_ct {
        bool infinity = true;
    };

    // All-ones when x is zero.
    static u64 zero_mask(const u64* x) {
        u64 acc = 0;
        for (int i = 0; i < N; ++i) acc |= x[i];
        return mask_of(((acc | (0 - acc)) >> 63) ^ 1);
    }

    static void choose(u64* r, const u64* a, u64 take_a, const u64* b) {
        for (int i = 0; i < N; ++i) r[i] = (a[i] & take_a) | (b[i] & ~take_a);
    }

    // 2P in Jacobian coordinates without a branch; Z = 0 (infinity) and Y = 0 (order 2) give Z = 0.
    void double_ct(jacobian_ct& r, const jacobian_ct& p) const {
        u64 xx[N], yy[N], yyyy[N], zz[N], s[N], m[N], t[N];
        f_.sqr(yy, p.y);
        f_.sqr(zz, p.z);
        if (a_kind_ == a_minus_three) {
            f_.sub(t, p.x, zz);
            f_.add(m, p.x, zz);
            f_.mul(m, m, t);
            f_.add(t, m, m);
            f_.add(m, t, m);
        } else {
            f_.sqr(xx, p.x);
            f_.add(m, xx, xx);
            f_.add(m, m, xx);
            if (a_kind_ != a_zero) {
                f_.sqr(t, zz);
                times_a(t, t);
                f_.add(m, m, t);
            }
        }
        f_.sqr(yyyy, yy);
        f_.mul(s, p.x, yy);
        f_.add(s, s, s);
        f_.add(s, s, s);
        f_.mul(t, p.y, p.z);
        f_.add(r.z, t, t);
        f_.sqr(t, m);
        f_.sub(t, t, s);
        f_.sub(t, t, s);
        f_.sub(s, s, t);
        field<N>::copy(r.x, t);
        f_.mul(s, m, s);
        f_.add(yyyy, yyyy, yyyy);
        f_.add(yyyy, yyyy, yyyy);
        f_.add(yyyy, yyyy, yyyy);
        f_.sub(r.y, s, yyyy);
    }

    // The end of a Jacobian addition from H = U2 - U1, R = S2 - S1, U1, S1 and Z1 * Z2: X3 = R^2 - H^3 - 2 U1 H^2,
    // Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H.
    void finish_addition(jacobian_ct& out, const u64* h, const u64* rr, const u64* u1, const u64* s1,
                         const u64* z1z2) const {
        u64 hh[N], hhh[N], v[N], t[N];
        f_.sqr(hh, h);
        f_.mul(hhh, h, hh);
        f_.mul(v, u1, hh);
        f_.mul(out.z, z1z2, h);
        f_.sqr(t, rr);
        f_.sub(t, t, hhh);
        f_.sub(t, t, v);
        f_.sub(t, t, v);
        f_.sub(v, v, t);
        field<N>::copy(out.x, t);
        f_.mul(v, rr, v);
        f_.mul(hhh, s1, hhh);
        f_.sub(out.y, v, hhh);
    }

    // r := r + (x, y) when `present` is all-ones, else r unchanged; r at infinity, r equal to the point and r
    // its negative are all exact.
    // Without `may_double` the caller knows r is never the point itself and the doubling is left out.
    void add_affine_ct(jacobian_ct& r, const u64* x, const u64* y, u64 present, bool may_double = true) const {
        u64 z1z1[N], u2[N], s2[N], h[N], rr[N];
        jacobian_ct sum, twice;
        f_.sqr(z1z1, r.z);
        f_.mul(u2, x, z1z1);
        f_.mul(s2, y, r.z);
        f_.mul(s2, s2, z1z1);
        f_.sub(h, u2, r.x);
        f_.sub(rr, s2, r.y);
        finish_addition(sum, h, rr, r.x, r.y, r.z);
        const u64 at_infinity = zero_mask(r.z);
        if (may_double) {
            double_ct(twice, r);
            const u64 same = zero_mask(h) & zero_mask(rr) & ~at_infinity;
            choose(sum.x, twice.x, same, sum.x);
            choose(sum.y, twice.y, same, sum.y);
            choose(sum.z, twice.z, same, sum.z);
        }
        choose(sum.x, x, at_infinity, sum.x);
        choose(sum.y, y, at_infinity, sum.y);
        choose(sum.z, f_.one, at_infinity, sum.z);
        choose(r.x, sum.x, present, r.x);
        choose(r.y, sum.y, present, r.y);
        choose(r.z, sum.z, present, r.z);
    }

    // The multiples 1 to 15 in affine Montgomery form with one inversion; false when one is at infinity.
    bool to_affine_table(u64 (*table)[2][N], const jacobian* multiples) const {
        u64 prefix[15][N], acc[N];
        field<N>::copy(acc, f_.one);
        for (int i = 0; i < 15; ++i) {
            if (multiples[i + 1].infinity) return false;
            field<N>::copy(prefix[i], acc);
            f_.mul(acc, acc, multiples[i + 1].z);
        }
        f_.invert(acc);
        for (int i = 14; i >= 0; --i) {
            u64 zinv[N], zinv2[N];
            f_.mul(zinv, acc, prefix[i]);
            f_.mul(acc, acc, multiples[i + 1].z);
            f_.sqr(zinv2, zinv);
            f_.mul(table[i][0], multiples[i + 1].x, zinv2);
            f_.mul(zinv2, zinv2, zinv);
            f_.mul(table[i][1], multiples[i + 1].y, zinv2);
        }
        return true;
    }

    // comb_[w][j - 1] = j * 16^w * base in affine Montgomery form, x then y, for j = 1 to 15.
    void build_comb() const {
        const size_t count = static_cast<size_t>(windows_) * 15;
        std::vector<jacobian> points(count);
        jacobian step;
        step.infinity = false;
        field<N>::copy(step.x, base_.x.limb);
        field<N>::copy(step.y, base_.y.limb);
        f_.to_mont(step.x);
        f_.to_mont(step.y);
        field<N>::copy(step.z, f_.one);
        for (int w = 0; w < windows_; ++w) {
            jacobian* row = &points[static_cast<size_t>(w) * 15];
            row[0] = step;
            for (int j = 1; j < 15; ++j) added(row[j], row[j - 1], step);
            added(step, row[14], step);  // 16 * step
        }
        // One inversion for all: prefix products of Z, then back to front.
        std::vector<u64> prefix(count * N);
        u64 acc[N];
        field<N>::copy(acc, f_.one);
        for (size_t i = 0; i < count; ++i) {
            field<N>::copy(&prefix[i * N], acc);
            if (!points[i].infinity) f_.mul(acc, acc, points[i].z);
        }
        f_.invert(acc);
        comb_.assign(count * 2 * N, 0);
        for (size_t i = count; i-- > 0;) {
            if (points[i].infinity) continue;  // never for a base point of order above 16^windows
            u64 zinv[N], zinv2[N];
            f_.mul(zinv, acc, &prefix[i * N]);
            f_.mul(acc, acc, points[i].z);
            f_.sqr(zinv2, zinv);
            u64* entry = &comb_[i * 2 * N];
            f_.mul(entry, points[i].x, zinv2);
            f_.mul(zinv2, zinv2, zinv);
            f_.mul(entry + N, points[i].y, zinv2);
        }
    }

    void set_infinity(projective& r) const {
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) r.x[i] = r.z[i] = 0;
        field<N>::copy(r.y, f_.one);
    }

    void to_projective(projective& r, const affine& point) const {
        const u64 inf = mask_of(point.infinity ? 1 : 0);
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) {
            r.x[i] = point.x.limb[i] & ~inf;
            r.y[i] = point.y.limb[i] & ~inf;
        }
        f_.to_mont(r.x);
        f_.to_mont(r.y);
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) {
            r.y[i] = (r.y[i] & ~inf) | (f_.one[i] & inf);
            r.z[i] = f_.one[i] & ~inf;
        }
    }

    // Reads every entry and keeps the one at `index`.
    static void select(projective& r, const projective* table, u64 index) {
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) r.x[i] = r.y[i] = r.z[i] = 0;
        for (u64 j = 0; j < 16; ++j) {
            const u64 take = mask_of(((j ^ index) - 1) >> 63);
#pragma GCC unroll 9
            for (int i = 0; i < N; ++i) {
                r.x[i] |= table[j].x[i] & take;
                r.y[i] |= table[j].y[i] & take;
                r.z[i] |= table[j].z[i] & take;
            }
        }
    }

    // The complete addition law for homogeneous coordinates and any a (Renes, Costello, Batina 2016,
    // algorithm 1): exact for every pair of points whose difference is not of order 2, doublings included.
    void add(projective& out, const projective& p, const projective& q) const {
        u64 t0[N], t1[N], t2[N], t3[N], t4[N], t5[N], x3[N], y3[N], z3[N];
        f_.mul(t0, p.x, q.x);
        f_.mul(t1, p.y, q.y);
        f_.mul(t2, p.z, q.z);
        f_.add(t3, p.x, p.y);
        f_.add(t4, q.x, q.y);
        f_.mul(t3, t3, t4);
        f_.add(t4, t0, t1);
        f_.sub(t3, t3, t4);
        f_.add(t4, p.x, p.z);
        f_.add(t5, q.x, q.z);
        f_.mul(t4, t4, t5);
        f_.add(t5, t0, t2);
        f_.sub(t4, t4, t5);
        f_.add(t5, p.y, p.z);
        f_.add(x3, q.y, q.z);
        f_.mul(t5, t5, x3);
        f_.add(x3, t1, t2);
        f_.sub(t5, t5, x3);
        times_a(z3, t4);
        f_.mul(x3, b3_, t2);
        f_.add(z3, x3, z3);
        f_.sub(x3, t1, z3);
        f_.add(z3, t1, z3);
        f_.mul(y3, x3, z3);
        f_.add(t1, t0, t0);
        f_.add(t1, t1, t0);
        times_a(t2, t2);
        f_.mul(t4, b3_, t4);
        f_.add(t1, t1, t2);
        f_.sub(t2, t0, t2);
        times_a(t2, t2);
        f_.add(t4, t4, t2);
        f_.mul(t0, t1, t4);
        f_.add(y3, y3, t0);
        f_.mul(t0, t5, t4);
        f_.mul(x3, t3, x3);
        f_.sub(x3, x3, t0);
        f_.mul(t0, t3, t1);
        f_.mul(z3, t5, z3);
        f_.add(z3, z3, t0);
        field<N>::copy(out.x, x3);
        field<N>::copy(out.y, y3);
        field<N>::copy(out.z, z3);
    }

    // Jacobian r (Z = 0 at infinity) to affine, in time independent of r; r is overwritten.
    void to_affine_secret(affine& out, jacobian_ct& r) const {
        out.infinity = f_.is_zero(r.z);
        u64 zinv[N], zinv2[N];
        field<N>::copy(zinv, r.z);
        f_.invert(zinv);
        f_.sqr(zinv2, zinv);
        f_.mul(r.x, r.x, zinv2);
        f_.mul(zinv2, zinv2, zinv);
        f_.mul(r.y, r.y, zinv2);
        f_.from_mont(r.x);
        f_.from_mont(r.y);
        out.x = number();
        out.y = number();
        field<N>::copy(out.x.limb, r.x);
        field<N>::copy(out.y.limb, r.y);
        explicit_bzero(zinv, sizeof zinv);
        explicit_bzero(zinv2, sizeof zinv2);
    }

    void to_affine_secret(affine& out, projective& r) const {
        out.infinity = f_.is_zero(r.z);
        u64 zinv[N];
        field<N>::copy(zinv, r.z);
        f_.invert(zinv);
        f_.mul(r.x, r.x, zinv);
        f_.mul(r.y, r.y, zinv);
        f_.from_mont(r.x);
        f_.from_mont(r.y);
        for (int i = 0; i < max_limbs; ++i) out.x.limb[i] = out.y.limb[i] = 0;
#pragma GCC unroll 9
        for (int i = 0; i < N; ++i) {
            out.x.limb[i] = r.x[i];
            out.y.limb[i] = r.y[i];
        }
        explicit_bzero(zinv, sizeof zinv);
    }

    // ---- variable-time Jacobian arithmetic with every special case handled

    void doubled(jacobian& r, const jacobian& p) const {
        if (p.infinity || f_.is_zero(p.y)) {
            r = jacobian();
            return;
        }
        double_ct(r, p);
        r.infinity = false;
    }

    void added(jacobian& r, const jacobian& p, const jacobian& q) const {
        if (p.infinity) {
            r = q;
            return;
        }
        if (q.infinity) {
            r = p;
            return;
        }
        u64 z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], rr[N];
        f_.sqr(z1z1, p.z);
        f_.sqr(z2z2, q.z);
        f_.mul(u1, p.x, z2z2);
        f_.mul(u2, q.x, z1z1);
        f_.mul(s1, p.y, q.z);
        f_.mul(s1, s1, z2z2);
        f_.mul(s2, q.y, p.z);
        f_.mul(s2, s2, z1z1);
        if (field<N>::equal(u1, u2)) {
            if (field<N>::equal(s1, s2))
                doubled(r, p);
            else
                r = jacobian();
            return;
        }
        f_.sub(h, u2, u1);
        f_.sub(rr, s2, s1);
        u64 z[N];
        f_.mul(z, p.z, q.z);
        finish_addition(r, h, rr, u1, s1, z);
        r.infinity = false;
    }

    void build_table(jacobian* table, const affine& point) const {
        table[0] = jacobian();
        table[1].infinity = point.infinity;
        if (!point.infinity) {
            field<N>::copy(table[1].x, point.x.limb);
            field<N>::copy(table[1].y, point.y.limb);
            f_.to_mont(table[1].x);
            f_.to_mont(table[1].y);
            field<N>::copy(table[1].z, f_.one);
        }
        doubled(table[2], table[1]);
        for (int i = 3; i < 16; ++i) added(table[i], table[i - 1], table[1]);
    }

    static int top_window(const number& k) {
        for (int i = N - 1; i >= 0; --i)
            if (k.limb[i]) return (64 * i + 64 - __builtin_clzll(k.limb[i]) - 1) / 4;
        return -1;
    }

    void to_affine_public(affine& out, jacobian& r) const {
        out = affine();
        if (r.infinity) return;
        to_affine_secret(out, r);
        out.infinity = false;
    }

    field<N, p256, adx> f_;
    // r := a * x; a = 0 and a = -3 (most named curves) take additions only. The kind is a curve constant.
    ZEL_ECC_INLINE void times_a(u64* r, const u64* x) const {
        if (a_kind_ == a_zero) {
            for (int i = 0; i < N; ++i) r[i] = 0;
        } else if (a_kind_ == a_minus_three) {
            u64 t[N], zero[N] = {};
            f_.add(t, x, x);
            f_.add(t, t, x);
            f_.sub(r, zero, t);
        } else {
            f_.mul(r, a_, x);
        }
    }

    enum { a_zero, a_minus_three, a_general };
    u64 a_[N];
    int a_kind_;
    u64 b3_[N];
    int windows_;
    affine base_;
    bool has_base_ = false;
    mutable std::once_flag comb_built_;
    mutable std::vector<u64> comb_;
};

int limbs_of(const number& m) {
    int n = max_limbs;
    while (n > 0 && m.limb[n - 1] == 0) --n;
    return n < 2 ? 2 : n;
}

// Odd and at least 3.
bool usable_modulus(const number& m) {
    u64 high = 0;
    for (int i = 1; i < max_limbs; ++i) high |= m.limb[i];
    return (m.limb[0] & 1) != 0 && (high != 0 || m.limb[0] >= 3);
}

bool below(const number& a, const number& b) {
    for (int i = max_limbs - 1; i >= 0; --i)
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
    return false;
}

bool is_p256(const number& m, const u64* limbs = p256_limbs) {
    u64 diff = 0;
    for (int i = 0; i < max_limbs; ++i) diff |= m.limb[i] ^ (i < 4 ? limbs[i] : 0);
    return diff == 0;
}

// y^2 = x^3 - 3x + b over the P-256 prime with its b: the group of prime order.
bool is_p256_curve(const number& p, const number& a, const number& b) {
    constexpr u64 a_limbs[4] = {0xfffffffffffffffc, 0x00000000ffffffff, 0, 0xffffffff00000001};
    constexpr u64 b_limbs[4] = {0x3bce3c3e27d2604b, 0x651d06b0cc53b0f6, 0xb3ebbd55769886bc, 0x5ac635d8aa3a93e7};
    return is_p256(p) && is_p256(a, a_limbs) && is_p256(b, b_limbs);
}

}  // namespace

auto_ptr<modular> modular::create(const number& m) {
    if (is_p256(m)) {
#if defined(__x86_64__)
        if (cpu::has(cpu::mulx_adx)) return auto_ptr<modular>(new modular_<4, true, true>(m));
#endif
        return auto_ptr<modular>(new modular_<4, true>(m));
    }
    return create_generic(m);
}

auto_ptr<modular> modular::create_generic(const number& m) {
    if (!usable_modulus(m)) return {};
    switch (limbs_of(m)) {
        case 2:
            return auto_ptr<modular>(new modular_<2>(m));
        case 3:
            return auto_ptr<modular>(new modular_<3>(m));
        case 4:
            return auto_ptr<modular>(new modular_<4>(m));
        case 5:
            return auto_ptr<modular>(new modular_<5>(m));
        case 6:
            return auto_ptr<modular>(new modular_<6>(m));
        case 7:
            return auto_ptr<modular>(new modular_<7>(m));
        case 8:
            return auto_ptr<modular>(new modular_<8>(m));
        default:
            return auto_ptr<modular>(new modular_<9>(m));
    }
}

auto_ptr<curve> curve::create(const number& p, const number& a, const number& b) {
    if (!usable_modulus(p) || !below(a, p) || !below(b, p)) return {};
    if (is_p256_curve(p, a, b)) {
#if defined(__x86_64__)
        if (cpu::has(cpu::mulx_adx)) return auto_ptr<curve>(new curve_<4, true, true>(p, a, b));
#endif
        return auto_ptr<curve>(new curve_<4, true>(p, a, b));
    }
    switch (limbs_of(p)) {
        case 2:
            return auto_ptr<curve>(new curve_<2>(p, a, b));
        case 3:
            return auto_ptr<curve>(new curve_<3>(p, a, b));
        case 4:
            return auto_ptr<curve>(new curve_<4>(p, a, b));
        case 5:
            return auto_ptr<curve>(new curve_<5>(p, a, b));
        case 6:
            return auto_ptr<curve>(new curve_<6>(p, a, b));
        case 7:
            return auto_ptr<curve>(new curve_<7>(p, a, b));
        case 8:
            return auto_ptr<curve>(new curve_<8>(p, a, b));
        default:
            return auto_ptr<curve>(new curve_<9>(p, a, b));
    }
}

}  // namespace zel::public_key_cryptography::ecc::hidden::fixed
