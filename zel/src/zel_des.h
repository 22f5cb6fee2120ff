#pragma once
// The Data Encryption Standard (FIPS PUB 46-3) on single 8-byte blocks: the primitive from which Triple DES
// (zel::tdea) is built. Nothing else uses single DES. Bits are numbered from the most significant bit of the
// first byte, as in the standard.
//
// A schedule holds key material: its owner wipes it (explicit_bzero) before releasing it. A schedule is
// read-only once made; any number of threads may use it.

#include <cstdint>

#include "zel_array.h"

namespace zel::hidden::des {

// The 16 round subkeys of 48 bits, 6 bytes each, in round order.
struct schedule {
    unsigned char subkeys[16][6];
};

// Derives the subkeys from the first 8 bytes of the key (at least 8 must be there); the parity bit of each
// key byte (its last bit) takes no part.
void make_schedule(schedule& out, array_const_ref<unsigned char> key) noexcept;

// Encrypt or decrypt the first 8 bytes of the block (at least 8 must be there) in place.
void encrypt_block(const schedule& s, array_ref<unsigned char> block) noexcept;
void decrypt_block(const schedule& s, array_ref<unsigned char> block) noexcept;

}  // namespace zel::hidden::des
