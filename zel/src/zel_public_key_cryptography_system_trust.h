#pragma once
// The system's trusted certificates: the platform CA bundle read into the "Trusted Certificates" set of a
// certificate store. This is the trust of a TLS connection for which nothing else was configured.

#include <cstdint>

#include "zel_array.h"
#include "zel_public_key_cryptography_certificate_store.h"

namespace zel::public_key_cryptography {

// Adds every CERTIFICATE and TRUSTED CERTIFICATE block of the PEM text to "Trusted Certificates" (other
// blocks and blocks that do not parse are skipped); returns how many were accepted.
int32_t add_trusted_pem(certificate_store& store, array_const_ref<char> pem_text);

// The bundle file named by SSL_CERT_FILE when set, else /etc/ssl/certs/ca-certificates.crt, through
// add_trusted_pem; -1 when the file cannot be read.
int32_t load_system_trust(certificate_store& store);

}  // namespace zel::public_key_cryptography
