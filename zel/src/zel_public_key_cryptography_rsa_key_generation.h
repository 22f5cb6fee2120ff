#pragma once
// RSA key pairs: two random primes drawn with the secure generator, each with p - 1 coprime to the public
// exponent, sized so that the modulus has exactly the requested bits; the private exponent is the inverse of e
// modulo lcm(p - 1, q - 1). Generation runs on the calling thread and may be cancelled.

#include <cstdint>

#include "zel_math_prime.h"
#include "zel_public_key_cryptography_rsa.h"

namespace zel::public_key_cryptography::rsa {

// Fills every field of the key (no other primes) and returns true; false, the key untouched, when cancelled or
// when the size cannot be split (28 bits or fewer, and the even sizes up to 54 bits).
bool generate_key(private_key& key, int32_t modulus_bits, uint32_t public_exponent,
                  const math::prime::stop_check& cancel);

}  // namespace zel::public_key_cryptography::rsa
