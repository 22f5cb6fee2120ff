#include "zel_math_prime.h"

#include <gtest/gtest.h>

#include <cstdint>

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
