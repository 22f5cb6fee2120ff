#pragma once
// RSASSA-PKCS1-v1_5 signatures (RFC 8017 section 8.2) with MD5, SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512,
// the hashes given by the ids of zel::hash::computer (2, 4, 5, 6, 7, 8).
//
// Verification accepts exactly the encodings RFC 8017 defines: the k bytes of the recovered encoding must
// equal the encoding rebuilt for the hash that it names, with or without the NULL parameter. Anything else
// (garbage in the padding, the parameters or the lengths) is refused, so signatures cannot be forged for
// small public exponents. Signing and verification never throw for bad input.

#include <cstdint>
#include <initializer_list>

#include "zel_array.h"
#include "zel_public_key_cryptography_rsa.h"

namespace zel::public_key_cryptography::rsa {

enum class verify_result : int32_t {
    valid = 0,
    // The signature is out of range, the digest differs, or the signature algorithm does not match.
    invalid = 1,
    // The encoding names a hash outside the table or, for a digest, not the one asked for.
    unsupported_algorithm = 2,
    // The recovered encoding is not one that signing produces.
    malformed = 3,
};

// The DER DigestInfo prefix (with the NULL parameter) of a hash id, empty for ids outside the table.
array_const_ref<unsigned char> digest_info_prefix(int32_t hash_id) noexcept;

// EMSA-PKCS1-v1_5 with the given prefix and digest, then the private operation: k bytes, k the modulus length
// without leading zero bytes. Empty when k is below prefix + digest + 11 or the private operation fails.
array<unsigned char> sign(const private_key& key, array_const_ref<unsigned char> prefix,
                          array_const_ref<unsigned char> digest);
// sign with the prefix of the hash id; empty for ids outside the table or a digest of another length.
array<unsigned char> sign_digest(array_const_ref<unsigned char> digest, const private_key& key, int32_t hash_id);
array<unsigned char> sign_sha1(const private_key& key, array_const_ref<unsigned char> data);
array<unsigned char> sign_sha256(const private_key& key, array_const_ref<unsigned char> data);

// Checks a signature over the concatenated data views with the hash that the signature names. When an
// expected signature algorithm (such as sha256WithRSAEncryption) is given, it must be the one that goes with
// that hash.
verify_result verify(const public_key& key, const array<uint32_t>* expected_signature_algorithm,
                     array_const_ref<unsigned char> signature,
                     std::initializer_list<array_const_ref<unsigned char>> data);
verify_result verify(const public_key& key, const array<uint32_t>* expected_signature_algorithm,
                     array_const_ref<unsigned char> signature, array_const_ref<array_const_ref<unsigned char>> data);
// Checks a signature over a digest computed by the caller with the given hash.
verify_result verify_digest(array_const_ref<unsigned char> signature, array_const_ref<unsigned char> digest,
                            const public_key& key, int32_t hash_id);

}  // namespace zel::public_key_cryptography::rsa
