#include "zel_public_key_cryptography_dh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crypto_test_support.h"
#include "zel_math_unbounded_unsigned_integer.h"

using namespace zel_test;
namespace dh = zel::public_key_cryptography::dh;
using big = zel::math::unbounded_unsigned_integer;
using words = std::vector<uint32_t>;

namespace {

struct dh_case {
    int bits;
    const char *base, *exponent, *result;
};
const dh_case dh_cases[] = {
#include "data/dh_vectors.inc"
};

words from_hex_words(const std::string& hex, size_t count) {
    std::string h = hex;
    while (h.size() < 8 * count) h.insert(h.begin(), '0');
    words w;
    for (size_t i = h.size() - 8 * count; i < h.size(); i += 8)
        w.push_back(static_cast<uint32_t>(std::stoul(h.substr(i, 8), nullptr, 16)));
    return w;
}

std::string to_hex_words(const words& w) {
    std::string s;
    char buf[9];
    for (uint32_t v : w) {
        snprintf(buf, sizeof buf, "%08x", v);
        s += buf;
    }
    const size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

template <int B>
std::string power_of(const std::string& base, const std::string& exponent) {
    constexpr size_t n = B / 32;
    words m(n + 1, 0);
    const auto prime = dh::group_prime<B>();
    std::copy(prime.begin(), prime.end(), m.begin() + 1);
    words b = from_hex_words(base, n + 1);
    const size_t e_words = (exponent.size() + 7) / 8 + 1;
    const words e = from_hex_words(exponent, e_words);
    dh::power<B>(zel::array_const_ref<uint32_t>(m.data(), static_cast<int32_t>(m.size())),
                 zel::array_ref<uint32_t>(b.data(), static_cast<int32_t>(b.size())),
                 zel::array_const_ref<uint32_t>(e.data(), static_cast<int32_t>(e.size())));
    return to_hex_words(b);
}

std::string power_any(int bits, const std::string& base, const std::string& exponent) {
    switch (bits) {
        case 1536:
            return power_of<1536>(base, exponent);
        case 2048:
            return power_of<2048>(base, exponent);
        case 3072:
            return power_of<3072>(base, exponent);
        default:
            return power_of<4096>(base, exponent);
    }
}

}  // namespace

TEST(DiffieHellman, PowerMatchesPythonOverEveryGroup) {
    for (const dh_case& c : dh_cases) {
        EXPECT_EQ(power_any(c.bits, c.base, c.exponent), c.result) << c.bits << " " << c.exponent;
    }
}

TEST(DiffieHellman, PowerAgreesWithTheGeneralArithmeticForOtherModuli) {
    // An odd modulus that is not a group prime, and a base above it.
    words m(65, 0), b(65, 0), e{0x12345678, 0x9abcdef0, 0x0fedcba9};
    for (size_t i = 1; i < m.size(); ++i) m[i] = static_cast<uint32_t>(0x6b8b4567u * (i + 3));
    m.back() |= 1;
    m[1] &= 0x7fffffff;
    for (size_t i = 1; i < b.size(); ++i) b[i] = 0xffffffff;
    big modulus, base, exponent;
    modulus.set(zel::array_const_ref<uint32_t>(m.data(), 65));
    base.set(zel::array_const_ref<uint32_t>(b.data(), 65));
    exponent.set(zel::array_const_ref<uint32_t>(e.data(), 3));
    base.reduce(modulus);
    modulus.power_modulo(base, exponent.words());
    dh::power<2048>(zel::array_const_ref<uint32_t>(m.data(), 65), zel::array_ref<uint32_t>(b.data(), 65),
                    zel::array_const_ref<uint32_t>(e.data(), 3));
    const auto r = base.words();
    EXPECT_EQ(to_hex_words(b), to_hex_words(words(r.begin(), r.end())));
    // No exponent words at all: 1.
    dh::power<2048>(zel::array_const_ref<uint32_t>(m.data(), 65), zel::array_ref<uint32_t>(b.data(), 65), {});
    EXPECT_EQ(to_hex_words(b), "1");
}

TEST(DiffieHellman, ReduceHandlesTheShortcutsAndLongDivision) {
    constexpr int n = 48;
    words x(2 * n + 1, 0), m(2 * n + 1, 0);
    // x < m: m becomes x.
    x.back() = 5;
    m.back() = 7;
    m[2 * n - 1] = 1;
    dh::reduce<1536>(zel::array_ref<uint32_t>(x.data(), 2 * n + 1), zel::array_ref<uint32_t>(m.data(), 2 * n + 1));
    EXPECT_EQ(to_hex_words(m), "5");
    // x == m: 0.
    words y(2 * n + 1, 0), k(2 * n + 1, 0);
    y[3] = k[3] = 9;
    dh::reduce<1536>(zel::array_ref<uint32_t>(y.data(), 2 * n + 1), zel::array_ref<uint32_t>(k.data(), 2 * n + 1));
    EXPECT_EQ(to_hex_words(k), "0");
    // Top word of x in use: long division with a widened dividend.
    words full(2 * n + 1, 0xfedcba98), d(2 * n + 1, 0);
    d[n] = 0x80000001;
    d.back() = 3;
    big dividend, divisor;
    dividend.set(zel::array_const_ref<uint32_t>(full.data(), 2 * n + 1));
    divisor.set(zel::array_const_ref<uint32_t>(d.data(), 2 * n + 1));
    dividend.reduce(divisor);
    dh::reduce<1536>(zel::array_ref<uint32_t>(full.data(), 2 * n + 1), zel::array_ref<uint32_t>(d.data(), 2 * n + 1));
    const auto r = dividend.words();
    EXPECT_EQ(to_hex_words(d), to_hex_words(words(r.begin(), r.end())));
}

TEST(DiffieHellman, KeyPairTakesTheSmallestGroupOfAtLeastMinBits) {
    struct row {
        int32_t min_bits;
        int32_t status;
        int32_t p_bytes;
    };
    for (const row& r : {row{1024, 0, 192}, row{0, 0, 192}, row{-5, 0, 192}, row{1536, 0, 192}, row{1537, 0, 256},
                         row{3072, 0, 384}, row{4096, 0, 512}, row{4097, 4, 256}}) {
        dh::key_pair pair;
        int32_t status = -1;
        if (r.min_bits == 4097) {
            ASSERT_EQ(dh::generate_key_pair(status, pair, 1537), 0);
        }
        const zel::byte_block before = pair.p;
        EXPECT_EQ(dh::generate_key_pair(status, pair, r.min_bits), r.status) << r.min_bits;
        EXPECT_EQ(status, r.status);
        ASSERT_EQ(pair.p.size(), r.p_bytes) << r.min_bits;
        if (r.status != 0) {
            EXPECT_TRUE(pair.p == before);
            continue;
        }
        ASSERT_EQ(pair.g.size(), 1);
        EXPECT_EQ(pair.g.data()[0], 2);
        EXPECT_NE(pair.ys.data()[0], 0);
        EXPECT_LE(pair.ys.size(), r.p_bytes);
        // ys = 2^x mod p, checked with the general arithmetic.
        const zel::protected_byte_block::access x(pair.x);
        EXPECT_LE(x.view().size(), 64);
        big p((pair.p.size() + 3) / 4), base, e((x.view().size() + 3) / 4 + 1), ys((pair.ys.size() + 3) / 4);
        big::from_bytes(p.words(), pair.p.view());
        big::from_bytes(e.words(), x.view());
        big::from_bytes(ys.words(), pair.ys.view());
        base.assign_word(2);
        p.power_modulo(base, e.words());
        EXPECT_EQ(big::compare(base.words(), ys.words()), 0);
    }
}
