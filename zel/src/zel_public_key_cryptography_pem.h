#pragma once
// PEM armour (the textual encoding of RFC 7468): the reader that turns a text into labelled byte blocks, and
// the writer that renders DER certificates as PEM text. The record is also the in-memory carrier of
// certificate material that callers share read-only.

#include <cstdint>

#include "zel_array.h"

namespace zel::public_key_cryptography::pem {

struct block {
    // The BEGIN line's label as written, without surrounding white space.
    string label;
    // The Base64-decoded content; never empty.
    byte_array data;
};

struct binary_data {
    array<block> blocks;
};

// Label constants; the reader does not use them, callers compare a block's label with them.
inline constexpr const char* label_any_private_key = "ANY PRIVATE KEY";
inline constexpr const char* label_certificate = "CERTIFICATE";
inline constexpr const char* label_dsa_private_key = "DSA PRIVATE KEY";
inline constexpr const char* label_dsa_public_key = "DSA PUBLIC KEY";
inline constexpr const char* label_ec_private_key = "EC PRIVATE KEY";
inline constexpr const char* label_ecdsa_public_key = "ECDSA PUBLIC KEY";
inline constexpr const char* label_encrypted_private_key = "ENCRYPTED PRIVATE KEY";
inline constexpr const char* label_private_key = "PRIVATE KEY";
inline constexpr const char* label_public_key = "PUBLIC KEY";
inline constexpr const char* label_rsa_private_key = "RSA PRIVATE KEY";
inline constexpr const char* label_rsa_public_key = "RSA PUBLIC KEY";
inline constexpr const char* label_trusted_certificate = "TRUSTED CERTIFICATE";

// Appends every well-formed block of the text, in order: "-----BEGIN " and "-----END " in any letter case, the
// labels compared without regard to case, the body decoded as Base64 up to its first character outside the
// alphabet (white space skipped); blocks with other END labels or an empty body are skipped, and reading stops
// at a block without its END line. Never fails.
binary_data& decode(binary_data& out, array_const_ref<char> text);

// Appends "-----BEGIN CERTIFICATE-----", the Base64 of the DER in lines of 70 characters and
// "-----END CERTIFICATE-----", every line break being `separator` and none after the last line; nothing for an
// empty certificate.
string& append_certificate(string& out, array_const_ref<unsigned char> der, array_const_ref<char> separator);
// Every non-empty certificate in order, the separator between two of them.
string& append_certificates(string& out, array_const_ref<array_const_ref<unsigned char>> certificates,
                            array_const_ref<char> separator);

}  // namespace zel::public_key_cryptography::pem
