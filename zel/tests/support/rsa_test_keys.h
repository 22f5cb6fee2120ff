#pragma once
// RSA keys of the tests: the OpenSSL-made keys of rsa_openssl_vectors.inc and keys given as DER hex.

#include <string>

#include "crypto_test_support.h"
#include "zel_public_key_cryptography_rsa.h"

namespace zel_test {

// A private key from PKCS #8 PrivateKeyInfo DER (hex); fails the current test when it does not read.
zel::public_key_cryptography::private_key rsa_key_from_pkcs8(const std::string& der_hex);
// A public key from SubjectPublicKeyInfo DER (hex); false when it does not read.
bool rsa_public_key_from_spki(zel::public_key_cryptography::public_key& key, const std::string& der_hex);
// The RSAPrivateKey SEQUENCE content of PKCS #1 DER (hex).
bytes rsa_sequence_content(const std::string& der_hex);

}  // namespace zel_test
