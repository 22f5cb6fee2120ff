#include "zel_math_prime.h"

#include <array>

namespace zel::math::prime {
namespace {

// The 2048th prime is 17863: a sieve over that range finds the table cheaply at compile time.
constexpr std::uint32_t sieve_limit = 17864;

constexpr std::array<std::uint32_t, small_prime_count> make_table() {
    std::array<bool, sieve_limit> composite{};
    std::array<std::uint32_t, small_prime_count> table{};
    std::int32_t found = 0;
    for (std::uint32_t n = 2; n < sieve_limit && found < small_prime_count; ++n) {
        if (composite[n]) continue;
        table[found++] = n;
        for (std::uint32_t m = n * n; m < sieve_limit; m += n) composite[m] = true;
    }
    return table;
}

constexpr std::array<std::uint32_t, small_prime_count> table = make_table();
static_assert(table[0] == 2 && table[small_prime_count - 1] == 17863);

}  // namespace

array_const_ref<std::uint32_t> small_primes(std::int32_t count) noexcept {
    return array_const_ref<std::uint32_t>(table.data(), count);
}

}  // namespace zel::math::prime
