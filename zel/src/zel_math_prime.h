#pragma once
// Primes: the library's table of the first 2048 primes (2 to 17863), the Miller-Rabin test with its round table,
// the sieve step that moves a candidate past small factors, the list of published primes accepted without a
// test, and the random prime search of key generation.
//
// Stop and cancel checks are callbacks asked at the points named below; an empty one never stops. Random
// bases come from zel::random::fill_secure. The test runs its exponentiations on the Montgomery engine, in a
// time that does not depend on the candidate's value.

#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_optional.h"

namespace zel::math::prime {

inline constexpr std::int32_t small_prime_count = 2048;

// A view of the first `count` entries of the table; 0 <= count <= small_prime_count.
array_const_ref<std::uint32_t> small_primes(std::int32_t count) noexcept;

using stop_check = callback<bool()>;

// Miller-Rabin with `rounds` random bases: true for a probable prime, false for a composite (every even
// number, 0, 1 and 2 included; rounds 0 passes every odd n >= 3), empty when `stop` asked to stop (before each
// round and each squaring).
optional<bool> is_probable_prime(const unbounded_unsigned_integer& n, int32_t rounds, const stop_check& stop);

// Miller-Rabin rounds for a number of that many bits: 50 below 160 bits, falling to 2 from 1854 bits.
int32_t round_count(int32_t bits) noexcept;

// Moves n (made odd) up by the smallest even step after which neither n nor n - 1 has an odd prime factor up
// to 17863: true and n moved; false when the step would exceed 2^32 - 1 - 17863 (n unchanged); empty when `stop`
// asked to stop (before each new step). The view needs room above n for the step: a carry out of its top word
// is lost.
optional<bool> sieve_candidate(unbounded_unsigned_integer::words_ref n, const stop_check& stop);

// Whether n is one of the published primes accepted without a test (2^255 - 19, the SEC 2 and RFC 5639 curve
// primes and orders, the RFC 3526 MODP primes), compared by value.
bool is_well_known(unbounded_unsigned_integer::const_words_ref n) noexcept;

}  // namespace zel::math::prime

namespace zel::math::prime::random {

// Fills the whole view with random bytes (zel::random::fill_secure for keys).
using byte_source = void (*)(array_ref<unsigned char> bytes);
using candidate_condition = callback<bool(const unbounded_unsigned_integer&)>;

// result := a random x with lower <= x <= upper that passes the sieve, the condition (when set) and
// round_count(bits of upper) Miller-Rabin rounds. False only when cancelled (result unchanged); draws until
// then.
bool draw_in_place(byte_source fill, unbounded_unsigned_integer& result, const unbounded_unsigned_integer& lower,
                   const unbounded_unsigned_integer& upper, const candidate_condition& condition,
                   const stop_check& cancel);

// draw_in_place with the condition gcd(x - 1, r) = 1.
bool draw_in_place_with_relative_prime_constraint(byte_source fill, unbounded_unsigned_integer& result,
                                                  const unbounded_unsigned_integer& lower,
                                                  const unbounded_unsigned_integer& upper,
                                                  const unbounded_unsigned_integer& r, const stop_check& cancel);

}  // namespace zel::math::prime::random
