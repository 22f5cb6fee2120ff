#pragma once
// Finite-field Diffie-Hellman over the MODP groups of RFC 3526 with generator 2 (1536, 2048, 3072 and 4096
// bits): ephemeral key pairs for the TLS server's DHE exchange and the fixed-size exponentiation of ZRTP's DH2k
// and DH3k. Numbers are 32-bit word views, most significant first. The functions keep no state and may run on
// any thread; the exponentiation and the reduction allocate nothing.

#include <cstdint>

#include "zel_array.h"
#include "zel_protected_byte_block.h"
#include "zel_wiped_buffer.h"

namespace zel::public_key_cryptography::dh {

// The group prime of B bits as B / 32 words, most significant first; B is 1536, 2048, 3072 or 4096.
template <int B>
array_const_ref<uint32_t> group_prime() noexcept;

// m := x mod m. x has 2n + 1 words (n = B / 32) and is used as scratch; m has at most 2n + 1 words and
// receives the remainder right-aligned.
template <int B>
void reduce(array_ref<uint32_t> x, array_ref<uint32_t> m) noexcept;

// base := base^e mod m for a modulus of n + 1 words (odd, as every group prime is) and a base of n + 1
// words; e has any number of words, and an exponent of zero gives 1. The time taken depends on the word count
// of e, never on its value.
template <int B>
void power(array_const_ref<uint32_t> m, array_ref<uint32_t> base, array_const_ref<uint32_t> e) noexcept;

struct key_pair {
    wiped_buffer p;          // the group prime, B / 8 bytes
    wiped_buffer g;          // the single byte 2
    wiped_buffer ys;         // g^x mod p, big-endian without leading zero bytes
    protected_byte_block x;  // the 512-bit private exponent, big-endian without leading zero bytes

    // A fresh key pair over the B-bit group; false, nothing changed, when min_bits is above B.
    template <int B>
    bool generate(int32_t min_bits);
};

// Generates over the smallest group of at least min_bits bits. Status 0 on success, 4 (key pair unchanged)
// when min_bits is above 4096. Returns the status.
int32_t generate_key_pair(int32_t& status, key_pair& pair, int32_t min_bits);

}  // namespace zel::public_key_cryptography::dh
