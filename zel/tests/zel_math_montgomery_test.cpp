#include "zel_math_montgomery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zel_cpu_features.h"
#include "zel_math_unbounded_unsigned_integer.h"

namespace {

using zel::math::montgomery;
using big = zel::math::unbounded_unsigned_integer;
using limb = montgomery::limb;
using limbs = std::vector<limb>;

big to_big(const limbs& x) {
    big out(2 * static_cast<int>(x.size()));
    montgomery::to_words(out.words(), x.data(), static_cast<int32_t>(x.size()));
    return out;
}

// x * 2^(64 shift) mod m, by the general arithmetic.
big reduced(const limbs& x, int shift, const big& m) {
    big value = to_big(x);
    value.shift_left_growing(64 * shift);
    value.reduce(m);
    return value;
}

big product_mod(const limbs& a, const limbs& b, const big& m) {
    big value = to_big(a);
    value.multiply(to_big(b).words());
    value.reduce(m);
    return value;
}

bool below(const limbs& x, const big& m) { return big::compare(to_big(x).words(), m.words()) < 0; }

// The engine on one modulus twice: with the portable kernels and with the fastest the processor has.
struct engines {
    montgomery portable, fast;
    explicit engines(const limbs& modulus) {
        std::vector<uint32_t> words(2 * modulus.size());
        montgomery::to_words(zel::array_ref<uint32_t>(words.data(), static_cast<int32_t>(words.size())), modulus.data(),
                             static_cast<int32_t>(modulus.size()));
        const zel::array_const_ref<uint32_t> view(words.data(), static_cast<int32_t>(words.size()));
        zel::cpu::restrict_features(~static_cast<unsigned>(zel::cpu::mulx_adx));
        EXPECT_TRUE(portable.set_modulus_words(view, false));
        zel::cpu::restrict_features(~0u);
        EXPECT_TRUE(fast.set_modulus_words(view, false));
    }
};

// Moduli of each width: random with the top bit set, random with a short top limb, and all limbs ones. The
// widths cover every kernel specialised for a key size (16 to 64 limbs) and the general one (1, 3, 9, 17).
std::vector<limbs> moduli(std::mt19937_64& random, int32_t n) {
    limbs high(static_cast<size_t>(n)), low(static_cast<size_t>(n)), ones(static_cast<size_t>(n), ~limb{0});
    for (int32_t i = 0; i < n; ++i) high[static_cast<size_t>(i)] = low[static_cast<size_t>(i)] = random();
    high.back() |= limb{1} << 63;
    low.back() >>= 40;
    low.back() |= 1;
    high[0] |= 1;
    low[0] |= 1;
    return {high, low, ones};
}

// Operands below m: 0, 1, m - 1, m - 2, ones in every limb below the top one, and random values.
std::vector<limbs> operands(std::mt19937_64& random, const limbs& m) {
    const size_t n = m.size();
    limbs zero(n), one(n), m1 = m, m2 = m, ones(n, ~limb{0});
    one[0] = 1;
    m1[0] -= 1;
    m2[0] -= 2;
    ones.back() = m.back() - 1;
    std::vector<limbs> out = {zero, one, m1, m2, ones};
    for (int k = 0; k < 4; ++k) {
        limbs x(n);
        for (limb& v : x) v = random();
        x.back() = m.back() == 0 ? 0 : x.back() % m.back();
        out.push_back(x);
    }
    return out;
}

TEST(Montgomery, PortableAndAcceleratedKernelsAgreeWithTheGeneralArithmetic) {
    std::mt19937_64 random(20261218);
    for (int32_t n : {1, 3, 9, 16, 17, 24, 32, 48, 64}) {
        for (const limbs& m : moduli(random, n)) {
            SCOPED_TRACE("limbs " + std::to_string(n));
            const big modulus = to_big(m);
            engines e(m);
            const std::vector<limbs> values = operands(random, m);
            const limbs all_ones(static_cast<size_t>(n), ~limb{0});
            for (const limbs& a : values) {
                limbs square_p(static_cast<size_t>(n)), square_f(static_cast<size_t>(n));
                e.portable.square(square_p.data(), a.data());
                e.fast.square(square_f.data(), a.data());
                // r * R = a * a (mod m), r < m.
                const big expected_square = product_mod(a, a, modulus);
                for (const limbs* r : {&square_p, &square_f}) {
                    ASSERT_TRUE(below(*r, modulus));
                    ASSERT_EQ(big::compare(reduced(*r, n, modulus).words(), expected_square.words()), 0);
                }
                // a < R is allowed for the first factor: all limbs ones beside the operands below m.
                for (const limbs* first : {&a, &all_ones}) {
                    for (const limbs& b : values) {
                        limbs product_p(static_cast<size_t>(n)), product_f(static_cast<size_t>(n));
                        e.portable.multiply(product_p.data(), first->data(), b.data());
                        e.fast.multiply(product_f.data(), first->data(), b.data());
                        ASSERT_EQ(product_p, product_f);
                        ASSERT_TRUE(below(product_p, modulus));
                        ASSERT_EQ(big::compare(reduced(product_p, n, modulus).words(),
                                               product_mod(*first, b, modulus).words()),
                                  0);
                    }
                }
            }
        }
    }
}

TEST(Montgomery, PowersAndConversionsAgreeWithTheGeneralArithmetic) {
    std::mt19937_64 random(17);
    for (int32_t n : {1, 3, 16, 32}) {
        const limbs m = moduli(random, n)[0];
        const big modulus = to_big(m);
        engines e(m);
        // A base longer than the modulus goes in by chunks.
        limbs base(static_cast<size_t>(2 * n + 1));
        for (limb& v : base) v = random();
        std::vector<unsigned char> exponent(static_cast<size_t>(8 * n + 3));
        for (unsigned char& c : exponent) c = static_cast<unsigned char>(random());
        std::vector<uint32_t> exponent_words((exponent.size() + 3) / 4);
        big::from_bytes(zel::array_ref<uint32_t>(exponent_words.data(), static_cast<int32_t>(exponent_words.size())),
                        zel::array_const_ref<unsigned char>(exponent.data(), static_cast<int32_t>(exponent.size())));
        big expected = to_big(base);
        modulus.power_modulo(expected, zel::array_const_ref<uint32_t>(exponent_words.data(),
                                                                      static_cast<int32_t>(exponent_words.size())));
        const zel::array_const_ref<unsigned char> e_view(exponent.data(), static_cast<int32_t>(exponent.size()));
        for (montgomery* engine : {&e.portable, &e.fast}) {
            limbs base_m(static_cast<size_t>(n)), power_m(static_cast<size_t>(n)), power(static_cast<size_t>(n));
            engine->to_montgomery(base_m.data(), base.data(), static_cast<int32_t>(base.size()));
            engine->secret_power(power_m.data(), base_m.data(), e_view, 0);
            engine->from_montgomery(power.data(), power_m.data());
            EXPECT_EQ(big::compare(to_big(power).words(), expected.words()), 0) << "secret, limbs " << n;
            engine->public_power(power_m.data(), base_m.data(), e_view);
            engine->from_montgomery(power.data(), power_m.data());
            EXPECT_EQ(big::compare(to_big(power).words(), expected.words()), 0) << "public, limbs " << n;
        }
    }
}

// The 16- and 32-limb exponentiations (secret and public) in AVX-512 IFMA against the same engine without it: every
// modulus shape and operand above as a base in Montgomery form, exponents of every shape, with and without a minimum
// length.
TEST(Montgomery, IfmaExponentiationAgreesWithTheOtherKernels) {
    if (!zel::cpu::has(zel::cpu::avx512_ifma)) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    std::mt19937_64 random(52);
    std::vector<std::vector<unsigned char>> exponents = {
        {}, {0}, {1}, {2}, std::vector<unsigned char>(128, 0xff), std::vector<unsigned char>(128, 0)};
    for (size_t length : {128, 131}) {
        std::vector<unsigned char> e(length);
        for (unsigned char& c : e) c = static_cast<unsigned char>(random());
        exponents.push_back(e);
    }
    for (int32_t n : {16, 32}) {
        for (const limbs& m : moduli(random, n)) {
            std::vector<uint32_t> words(2 * m.size());
            montgomery::to_words(zel::array_ref<uint32_t>(words.data(), 2 * n), m.data(), n);
            const zel::array_const_ref<uint32_t> view(words.data(), 2 * n);
            montgomery with, without;
            zel::cpu::restrict_features(~static_cast<unsigned>(zel::cpu::avx512_ifma));
            ASSERT_TRUE(without.set_modulus_words(view, true));
            zel::cpu::restrict_features(~0u);
            ASSERT_TRUE(with.set_modulus_words(view, true));
            // The 32-limb runs take m - 1, the ones below the top limb and one random operand (time).
            std::vector<limbs> bases = operands(random, m);
            if (n == 32) bases = {bases[2], bases[4], bases[5]};
            for (const limbs& base : bases) {
                for (const std::vector<unsigned char>& e : exponents) {
                    const zel::array_const_ref<unsigned char> e_view(e.data(), static_cast<int32_t>(e.size()));
                    limbs p1(m.size()), p2(m.size());
                    with.public_power(p1.data(), base.data(), e_view);
                    without.public_power(p2.data(), base.data(), e_view);
                    ASSERT_EQ(p1, p2) << "public, limbs " << n << ", exponent bytes " << e.size();
                    for (int32_t minimum_bits : {0, 64 * n}) {
                        limbs r1(m.size()), r2(m.size());
                        with.secret_power(r1.data(), base.data(), e_view, minimum_bits);
                        without.secret_power(r2.data(), base.data(), e_view, minimum_bits);
                        ASSERT_EQ(r1, r2)
                            << "limbs " << n << ", exponent bytes " << e.size() << ", minimum " << minimum_bits;
                    }
                }
            }
        }
    }
}

// Two exponentiations side by side give what two single ones give: 16- and 32-limb moduli of every shape paired
// (run together where the processor has IFMA), exponents of equal and of different lengths, and widths that do not
// pair.
TEST(Montgomery, PairedExponentiationsEqualSingleOnes) {
    std::mt19937_64 random(2);
    std::vector<limbs> pool = moduli(random, 16);
    pool.push_back(moduli(random, 17)[0]);
    for (const limbs& m : moduli(random, 32)) pool.push_back(m);
    const auto engine_for = [](montgomery& engine, const limbs& m) {
        std::vector<uint32_t> words(2 * m.size());
        montgomery::to_words(zel::array_ref<uint32_t>(words.data(), static_cast<int32_t>(words.size())), m.data(),
                             static_cast<int32_t>(m.size()));
        return engine.set_modulus_words(
            zel::array_const_ref<uint32_t>(words.data(), static_cast<int32_t>(words.size())), true);
    };
    for (size_t i = 0; i < pool.size(); ++i) {
        const limbs& m1 = pool[i];
        const limbs& m2 = pool[(i + 1) % pool.size()];
        montgomery first, second;
        ASSERT_TRUE(engine_for(first, m1));
        ASSERT_TRUE(engine_for(second, m2));
        const limbs base1 = operands(random, m1).back(), base2 = operands(random, m2).back();
        for (size_t length2 : {128, 131}) {
            std::vector<unsigned char> e1(128), e2(length2);
            for (unsigned char& c : e1) c = static_cast<unsigned char>(random());
            for (unsigned char& c : e2) c = static_cast<unsigned char>(random());
            const zel::array_const_ref<unsigned char> v1(e1.data(), 128), v2(e2.data(), static_cast<int32_t>(length2));
            limbs p1(m1.size()), p2(m2.size()), s1(m1.size()), s2(m2.size());
            montgomery::secret_power_pair(first, p1.data(), base1.data(), v1, 64 * first.limbs(), second, p2.data(),
                                          base2.data(), v2, 64 * second.limbs());
            first.secret_power(s1.data(), base1.data(), v1, 64 * first.limbs());
            second.secret_power(s2.data(), base2.data(), v2, 64 * second.limbs());
            EXPECT_EQ(p1, s1) << "pair " << i << ", second exponent " << length2;
            EXPECT_EQ(p2, s2) << "pair " << i << ", second exponent " << length2;
        }
    }
}

}  // namespace
