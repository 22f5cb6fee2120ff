#include "zel_public_key_cryptography_ecc_fixed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// The P-256 kernels against the generic Montgomery arithmetic on the same prime: conversions (also of values
// at or above p, which they accept), products, squares, sums and inverses on edge and random operands.
TEST(EccFixed, P256KernelsMatchTheGenericArithmetic) {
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

}  // namespace
