// The library's table of the first 2048 primes (2 to 17863, ascending), used for trial division.
#pragma once

#include <cstdint>

#include "zel_array.h"

namespace zel::math::prime {

inline constexpr std::int32_t small_prime_count = 2048;

// A view of the first `count` entries of the table; 0 <= count <= small_prime_count.
array_const_ref<std::uint32_t> small_primes(std::int32_t count) noexcept;

}  // namespace zel::math::prime
