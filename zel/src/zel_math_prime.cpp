#include "zel_math_prime.h"

#include <array>

namespace zel::math::prime {
namespace {

constexpr std::array<std::uint32_t, small_prime_count> make_table() {
    std::array<std::uint32_t, small_prime_count> table{};
    std::int32_t found = 0;
    for (std::uint32_t candidate = 2; found < small_prime_count; ++candidate) {
        bool prime = true;
        for (std::int32_t i = 0; i < found && table[i] * table[i] <= candidate; ++i) {
            if (candidate % table[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime) table[found++] = candidate;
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
