#include "zel_public_key_cryptography_ecc_fixed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zel_cpu_features.h"

namespace {

using namespace zel::public_key_cryptography::ecc::hidden::fixed;

number limbs(uint64_t l0, uint64_t l1, uint64_t l2, uint64_t l3, uint64_t l4 = 0) {
    number x;
    x.limb[0] = l0;
    x.limb[1] = l1;
    x.limb[2] = l2;
    x.limb[3] = l3;
    x.limb[4] = l4;
    return x;
}

bool same(const number& a, const number& b) {
    for (int i = 0; i < max_limbs; ++i)
        if (a.limb[i] != b.limb[i]) return false;
    return true;
}

std::string hex(const number& x) {
    char text[80];
    std::snprintf(text, sizeof text, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(x.limb[3]),
                  static_cast<unsigned long long>(x.limb[2]), static_cast<unsigned long long>(x.limb[1]),
                  static_cast<unsigned long long>(x.limb[0]));
    return text;
}

const number p256 = limbs(0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001);

// Runs the body with the MULX/ADX kernels allowed (where the processor has them) and with the portable ones.
class EccFixedKernels : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) zel::cpu::restrict_features(~static_cast<unsigned>(zel::cpu::mulx_adx));
    }
    void TearDown() override { zel::cpu::restrict_features(~0u); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, EccFixedKernels, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Detected" : "Portable"; });

// The P-256 kernels against the generic Montgomery arithmetic on the same prime: conversions (also of values
// at or above p, which they accept), products, squares, sums and inverses on edge and random operands.
TEST_P(EccFixedKernels, P256KernelsMatchTheGenericArithmetic) {
    auto special = modular::create(p256);
    auto generic = modular::create_generic(p256);
    ASSERT_TRUE(special && generic);

    std::vector<number> operands = {
        limbs(0, 0, 0, 0),
        limbs(1, 0, 0, 0),
        limbs(2, 0, 0, 0),
        limbs(0xfffffffffffffffe, 0x00000000ffffffff, 0, 0xffffffff00000001),  // p - 1
        limbs(0xfffffffffffffffd, 0x00000000ffffffff, 0, 0xffffffff00000001),  // p - 2
        limbs(0, 0x0000000100000000, 0, 0),                                    // 2^96
        limbs(0, 0, 0, 0xffffffff00000000),
        limbs(0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff, 0xffffffff00000000),
    };
    std::mt19937_64 random(256);
    for (int i = 0; i < 200; ++i) {
        number x = limbs(random(), random(), random(), random());
        if (x.limb[3] >= p256.limb[3]) x.limb[3] = random() >> 1;
        operands.push_back(x);
    }
    // Converted to Montgomery form by each side; values at or above p are reduced on the way.
    for (const number& raw :
         {p256, limbs(0, 0x0000000100000000, 0, 0xffffffff00000001), limbs(~0ull, ~0ull, ~0ull, ~0ull)}) {
        number a = raw, b = raw;
        special->to_montgomery(a);
        generic->to_montgomery(b);
        EXPECT_TRUE(same(a, b)) << hex(raw);
        special->from_montgomery(a);
        generic->from_montgomery(b);
        EXPECT_TRUE(same(a, b)) << hex(raw);
        number c = raw;
        special->from_montgomery(c);
        number d = raw;
        generic->from_montgomery(d);
        EXPECT_TRUE(same(c, d)) << hex(raw);
    }

    for (size_t i = 0; i < operands.size(); ++i) {
        number a = operands[i], b = operands[i];
        special->to_montgomery(a);
        generic->to_montgomery(b);
        ASSERT_TRUE(same(a, b)) << hex(operands[i]);
        number sa = a, sb = b;
        special->multiply(sa, sa);
        generic->multiply(sb, sb);
        EXPECT_TRUE(same(sa, sb)) << "square of " << hex(operands[i]);
        number ia = a, ib = b;
        special->invert_secret(ia);
        generic->invert_secret(ib);
        EXPECT_TRUE(same(ia, ib)) << "inverse of " << hex(operands[i]);
        for (size_t j = 0; j < operands.size(); j += (i < 8 ? 1 : 17)) {
            number x = operands[i], y = operands[j];
            special->multiply(x, operands[j]);
            generic->multiply(y, operands[i]);
            EXPECT_TRUE(same(x, y)) << hex(operands[i]) << " * " << hex(operands[j]);
            number s = operands[i], t = operands[i];
            special->add(s, operands[j]);
            generic->add(t, operands[j]);
            EXPECT_TRUE(same(s, t)) << hex(operands[i]) << " + " << hex(operands[j]);
        }
    }
}

// Only the P-256 prime takes the special kernel: the group order, also 4 limbs, stays generic.
TEST(EccFixed, OtherModuliKeepTheGenericArithmetic) {
    const number n = limbs(0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000);
    auto special = modular::create(n);
    auto generic = modular::create_generic(n);
    number x = limbs(0x0123456789abcdef, 0xfedcba9876543210, 7, 0x1234), y = x;
    special->to_montgomery(x);
    generic->to_montgomery(y);
    special->multiply(x, x);
    generic->multiply(y, y);
    special->from_montgomery(x);
    generic->from_montgomery(y);
    EXPECT_TRUE(same(x, y));
}

// 5-limb sums for scalars up to 2^257.
number sum(const number& a, const number& b) {
    number r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < 5; ++i) {
        carry += static_cast<unsigned __int128>(a.limb[i]) + b.limb[i];
        r.limb[i] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
    return r;
}

// The base point multiplied from its table equals the multiple made by the public ladder, for scalars at the
// edges of the windows and of the group order and up to 2^257 (k above n as k mod n): among them the scalars
// for which the sum before the top window is the added entry itself (2^256 + c, c = 2^256 - n) and its
// negative (2n).
TEST_P(EccFixedKernels, P256BaseMultiplesMatchTheLadder) {
    const number a = limbs(0xfffffffffffffffc, 0x00000000ffffffff, 0, 0xffffffff00000001);
    const number b = limbs(0x3bce3c3e27d2604b, 0x651d06b0cc53b0f6, 0xb3ebbd55769886bc, 0x5ac635d8aa3a93e7);
    curve::affine g;
    g.x = limbs(0xf4a13945d898c296, 0x77037d812deb33a0, 0xf8bce6e563a440f2, 0x6b17d1f2e12c4247);
    g.y = limbs(0xcbb6406837bf51f5, 0x2bce33576b315ece, 0x8ee7eb4a7c0f9e16, 0x4fe342e2fe1a7f9b);
    g.infinity = false;
    auto c = curve::create(p256, a, b);
    ASSERT_TRUE(c);
    c->set_base(g);
    const number n = limbs(0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000);
    const number c_low = limbs(0x0c46353d039cdaaf, 0x4319055258e8617b, 0, 0x00000000ffffffff);  // 2^256 - n
    const number two_256 = limbs(0, 0, 0, 0, 1);
    struct scalar_case {
        number k, reduced;  // reduced = k mod n
    };
    std::vector<scalar_case> cases = {
        {limbs(0, 0, 0, 0), limbs(0, 0, 0, 0)},
        {limbs(1, 0, 0, 0), limbs(1, 0, 0, 0)},
        {limbs(15, 0, 0, 0), limbs(15, 0, 0, 0)},
        {limbs(16, 0, 0, 0), limbs(16, 0, 0, 0)},
        {limbs(0, 0, 0, 0xf000000000000000), limbs(0, 0, 0, 0xf000000000000000)},
        {limbs(~0ull, ~0ull, ~0ull, 0x0fffffffffffffff), limbs(~0ull, ~0ull, ~0ull, 0x0fffffffffffffff)},
        {limbs(0xf3b9cac2fc632550, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000),
         limbs(0xf3b9cac2fc632550, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000)},  // n - 1
        {n, limbs(0, 0, 0, 0)},
        {sum(n, limbs(1, 0, 0, 0)), limbs(1, 0, 0, 0)},
        {limbs(~0ull, ~0ull, ~0ull, ~0ull), limbs(c_low.limb[0] - 1, c_low.limb[1], 0, c_low.limb[3])},  // n + c - 1
        {two_256, c_low},
        {sum(two_256, c_low), sum(c_low, c_low)},
        {sum(n, n), limbs(0, 0, 0, 0)},
    };
    std::mt19937_64 random(257);
    for (int i = 0; i < 20; ++i) {
        number k = limbs(random(), random(), random(), random() >> 1);
        cases.push_back({k, k});
    }
    for (const scalar_case& sc : cases) {
        curve::affine from_table, from_ladder;
        c->multiply_base_secret(from_table, sc.k);
        c->multiply_public(from_ladder, g, sc.reduced);
        EXPECT_EQ(from_table.infinity, from_ladder.infinity) << hex(sc.k) << " / " << sc.k.limb[4];
        if (!from_ladder.infinity) {
            EXPECT_TRUE(same(from_table.x, from_ladder.x)) << hex(sc.k) << " / " << sc.k.limb[4];
            EXPECT_TRUE(same(from_table.y, from_ladder.y)) << hex(sc.k) << " / " << sc.k.limb[4];
        }
    }
}

}  // namespace
