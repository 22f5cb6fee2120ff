#pragma once
// The elliptic-curve key record (curve parameters, public point, private scalar) and its DER forms:
// ECParameters, ECPrivateKey (RFC 5915), the EC SubjectPublicKeyInfo (RFC 5480) and EC keys inside PKCS #8.
// Readers return false and leave the record unchanged on malformed, unsupported or inconsistent input.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"
#include "zel_protected_byte_block.h"
#include "zel_public_key_cryptography_algorithm_identifier.h"
#include "zel_public_key_cryptography_ecc_parameters.h"
#include "zel_public_key_cryptography_private_key_info.h"

namespace zel::public_key_cryptography::ecc {

struct key : parameters {
    // The public point as an octet string; may be empty.
    byte_block public_key;
    // The private scalar, big-endian; may be empty.
    protected_byte_block private_key;

    // One ECParameters element (its identifier and content) becomes the parameter description: a named
    // curve, SpecifiedECDomain over a prime field, or NULL (an empty, invalid description).
    bool read_parameters(uint32_t identifier, asn1::bytes_view content);
    // The content of an ECPrivateKey SEQUENCE, merged into the record.
    bool read_private_key(asn1::bytes_view content);
    // An id-ecPublicKey private key from PKCS #8, merged into the record.
    bool read_private_key_info(const private_key_info& info);
    // An EC public key (id-ecPublicKey or its restricted and supplemented forms), merged into the record. The
    // key octets are not decoded here.
    bool read_subject_public_key_info(const x509::subject_public_key_info& info);
    // Appends the content of an ECPrivateKey SEQUENCE: version 1, the private key and, for a valid
    // description, [0] with the ECParameters.
    void write_private_key(array<unsigned char>& out) const;
    // id-ecPublicKey with the ECParameters of the record and the public key.
    x509::subject_public_key_info subject_public_key_info() const;
};

}  // namespace zel::public_key_cryptography::ecc
