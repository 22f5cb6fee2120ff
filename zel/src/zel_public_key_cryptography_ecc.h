#pragma once
// Elliptic-curve key generation, ECDSA signing and verification of caller-computed digests, and ECDH (SEC 1
// 3.2, 4.1.3, 4.1.4, 3.3.1) over a domain built from a key record. Every operation writes a result code, 0 on
// success, and leaves its outputs unchanged on failure. Private scalars and nonces go only through
// constant-time arithmetic; points from outside are checked before use.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"
#include "zel_protected_byte_block.h"
#include "zel_public_key_cryptography_ecc_domain.h"

namespace zel::public_key_cryptography::ecc {

struct signature {
    // Big-endian magnitudes.
    byte_block r;
    byte_block s;

    // The content of an Ecdsa-Sig-Value SEQUENCE in strict DER: two INTEGERs with minimal lengths and minimal
    // positive contents, nothing behind them. The contents become r and s unchanged.
    bool read(asn1::bytes_view content);
    // A whole Ecdsa-Sig-Value SEQUENCE, strictly as above, with nothing behind it.
    bool read_sequence(asn1::bytes_view der);
    // Appends INTEGER r and INTEGER s.
    void write(array<unsigned char>& out) const;
};

// Result 1: no domain. The private key gets the shortest big-endian octets of d, the public key 0x04 | x | y.
void generate_key_pair(int32_t& result, protected_byte_block& private_key, byte_block& public_key, const domain* d);
// Results: 4 empty digest, 2 private key empty or not in [1, n-1], 1 no domain. r and s in L_n octets each.
void ecdsa_sign(int32_t& result, signature& out, asn1::bytes_view digest, const protected_byte_block& private_key,
                const domain* d);
// Results: 3 empty digest, empty or invalid public key, no domain; 1 invalid signature.
void ecdsa_verify(int32_t& result, const signature& sig, asn1::bytes_view digest, asn1::bytes_view public_key,
                  const domain* d);
// Results: 2 private key empty or not in [1, n-1], 3 peer key empty, not on the curve or not of order n,
// 1 no domain, 4 shared point at infinity. The secret is x in L_p octets, leading zeros kept.
void ecdh_shared_secret(int32_t& result, protected_byte_block& secret, const protected_byte_block& private_key,
                        asn1::bytes_view peer_public_key, const domain* d);

// The digest as a big-endian integer, cut to its leftmost `bits` bits when longer.
math::unbounded_unsigned_integer digest_to_integer(int bits, asn1::bytes_view digest);

}  // namespace zel::public_key_cryptography::ecc
