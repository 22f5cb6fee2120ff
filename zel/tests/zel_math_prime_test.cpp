#include "zel_math_prime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zel_random_fortuna.h"

namespace {

TEST(SmallPrimes, ViewsThePrefixOfTheTable) {
    auto four = zel::math::prime::small_primes(4);
    ASSERT_EQ(four.size(), 4);
    EXPECT_EQ(four[0], 2u);
    EXPECT_EQ(four[1], 3u);
    EXPECT_EQ(four[2], 5u);
    EXPECT_EQ(four[3], 7u);
    EXPECT_EQ(zel::math::prime::small_primes(0).size(), 0);
}

TEST(SmallPrimes, TableHoldsExactlyThePrimesUpTo17863) {
    auto all = zel::math::prime::small_primes(zel::math::prime::small_prime_count);
    ASSERT_EQ(all.size(), 2048);
    // Sieve independently and compare the whole table.
    static bool composite[17864];
    std::int32_t index = 0;
    for (std::uint32_t n = 2; n <= 17863; ++n) {
        if (composite[n]) continue;
        for (std::uint32_t m = n * n; m <= 17863; m += n) composite[m] = true;
        ASSERT_LT(index, 2048);
        EXPECT_EQ(all[index], n) << index;
        ++index;
    }
    EXPECT_EQ(index, 2048);
    EXPECT_EQ(all[2047], 17863u);
}

}  // namespace

namespace {

using big = zel::math::unbounded_unsigned_integer;
namespace prime = zel::math::prime;

struct prime_case {
    const char* hex;
    bool prime;
};
const prime_case prime_cases[] = {
#include "data/prime_vectors.inc"
};

big from_hex(const std::string& hex) {
    std::string h = hex;
    while (h.size() % 8 != 0) h.insert(h.begin(), '0');
    big n(static_cast<int>(h.size() / 8));
    for (size_t i = 0; i < h.size(); i += 8)
        n.words()[static_cast<int32_t>(i / 8)] = static_cast<uint32_t>(std::stoul(h.substr(i, 8), nullptr, 16));
    return n;
}

big small(uint32_t v) {
    big n;
    n.assign_word(v);
    return n;
}

const prime::stop_check never{};

}  // namespace

// The strong pseudoprimes are built to pass many bases: up to a quarter of all bases lie for them, so the few
// rounds the table gives a random candidate of their size would let one through now and then. 64 rounds leave
// a chance below 2^-128.
TEST(PrimeTest, AgreesWithOpenSslOnPrimesCarmichaelNumbersAndStrongPseudoprimes) {
    for (const prime_case& c : prime_cases) {
        const big n = from_hex(c.hex);
        const zel::optional<bool> verdict = prime::is_probable_prime(n, 64, never);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(*verdict, c.prime) << c.hex;
    }
}

TEST(PrimeTest, SmallAndEvenNumbersAndZeroRounds) {
    int draws = 0;
    const prime::stop_check counting = [&draws] {
        ++draws;
        return false;
    };
    EXPECT_FALSE(*prime::is_probable_prime(small(2), 5, counting));
    EXPECT_FALSE(*prime::is_probable_prime(small(1), 5, counting));
    EXPECT_FALSE(*prime::is_probable_prime(small(0), 5, counting));
    EXPECT_FALSE(*prime::is_probable_prime(small(1000), 5, counting));
    EXPECT_EQ(draws, 0);  // decided before any round
    EXPECT_TRUE(*prime::is_probable_prime(small(3), 5, never));
    EXPECT_TRUE(*prime::is_probable_prime(small(561), 0, never));  // zero rounds pass any odd n >= 3
    const prime::stop_check stop_now = [] { return true; };
    EXPECT_FALSE(prime::is_probable_prime(small(65537), 3, stop_now).has_value());
}

TEST(PrimeTest, RoundTableRows) {
    struct row {
        int32_t bits, rounds;
    };
    for (const row r : {row{0, 50}, row{159, 50}, row{160, 34}, row{161, 33}, row{163, 33}, row{164, 32}, row{1853, 3},
                        row{1854, 2}, row{8192, 2}, row{927, 4}, row{926, 5}}) {
        EXPECT_EQ(prime::round_count(r.bits), r.rounds) << r.bits;
    }
}

TEST(PrimeTest, SieveMovesPastSmallFactorsOfNAndNMinusOne) {
    big n;
    n.assign_word(100, 64);
    ASSERT_TRUE(*prime::sieve_candidate(n.words(), never));
    EXPECT_EQ(n.words()[1], 35879u);
    EXPECT_EQ(n.words()[0], 0u);

    const big start = from_hex("c90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74");
    big m;
    m.set(start.words(), 32 * (start.word_count() + 1));
    ASSERT_TRUE(*prime::sieve_candidate(m.words(), never));
    EXPECT_GE(big::compare(m.words(), start.words()), 0);
    EXPECT_EQ(m.words()[m.word_count() - 1] & 1, 1u);
    for (uint32_t p : prime::small_primes(prime::small_prime_count)) {
        if (p == 2) continue;
        const uint32_t r = big::modulo_word(m.words(), p);
        EXPECT_GT(r, 1u) << p;
    }
    big stopped;
    stopped.assign_word(100, 64);
    EXPECT_FALSE(prime::sieve_candidate(stopped.words(), [] { return true; }).has_value());
}

TEST(PrimeTest, WellKnownPrimesByValue) {
    big curve25519;
    curve25519.assign_word(1);
    curve25519.shift_left_growing(255);
    big::subtract_word(curve25519.words(), 19);
    EXPECT_TRUE(prime::is_well_known(curve25519.words()));
    big padded;
    padded.set(curve25519.words(), 32 * 12);  // leading zero words do not matter
    EXPECT_TRUE(prime::is_well_known(padded.words()));
    big::add_word(curve25519.words(), 2);
    EXPECT_FALSE(prime::is_well_known(curve25519.words()));
    const big modp2048 = from_hex(
        "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404ddef9519b3cd3a43"
        "1b"
        "302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7edee386bfb5a899fa5ae9f24117c4b1f"
        "e6"
        "49286651ece45b3dc2007cb8a163bf0598da48361c55d39a69163fa8fd24cf5f83655d23dca3ad961c62f356208552bb9ed52907709696"
        "6d"
        "670c354e4abc9804f1746c08ca18217c32905e462e36ce3be39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf6955817"
        "18"
        "3995497cea956ae515d2261898fa051015728e5a8aacaa68ffffffffffffffff");
    EXPECT_TRUE(prime::is_well_known(modp2048.words()));
}

TEST(PrimeDraw, DrawsInRangeWithTheConditionAndStopsWhenCancelled) {
    big lower, upper, r, x;
    lower.assign_word(1);
    lower.shift_left_growing(127);
    upper.assign_word(1);
    upper.shift_left_growing(128);
    big::subtract_word(upper.words(), 1);
    r.assign_word(65537);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(prime::random::draw_in_place_with_relative_prime_constraint(
            [](zel::array_ref<unsigned char> b) { zel::random::fill_secure(b); }, x, lower, upper, r, never));
        EXPECT_EQ(big::bit_length(x.words()), 128);
        EXPECT_NE(big::modulo_word(x.words(), 65537), 1u);
        EXPECT_TRUE(*prime::is_probable_prime(x, 50, never));
    }
    big untouched;
    untouched.assign_word(7);
    EXPECT_FALSE(prime::random::draw_in_place([](zel::array_ref<unsigned char> b) { zel::random::fill_secure(b); },
                                              untouched, lower, upper, {}, [] { return true; }));
    EXPECT_EQ(untouched.words()[untouched.word_count() - 1], 7u);
}
