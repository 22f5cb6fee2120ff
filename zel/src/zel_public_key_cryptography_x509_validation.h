#pragma once
// Server certificate chains judged against the trusted sets of a certificate store: the address check of the
// leaf, the path from the leaf to a trusted certificate, and the link-by-link validation that logs why a
// chain fails. Issuers may hold RSA keys or ECDSA keys on named curves; MD5 and SHA-1 signatures are refused
// below the anchor. No revocation and no fetching of missing issuers.
//
// Runs on the caller's thread, which holds the store's lock for the whole call.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_x509.h"
#include "zel_time_common.h"

namespace zel::network {
struct address;
}

namespace zel::public_key_cryptography::x509 {

// 0 valid; 1 the chain's structure is wrong; 3 a certificate is not acceptable; 4 unsupported critical
// extension; 5 unsupported signature algorithm.
enum class chain_result : int32_t {
    valid = 0,
    bad_structure = 1,
    not_acceptable = 3,
    unsupported_critical_extension = 4,
    unsupported_signature_algorithm = 5,
};

// The longest path that is built: the leaf and at most this many issuers.
inline constexpr int32_t max_path_links = 10;

// True when the leaf matches the address and either is itself in a trusted set (exact DER) or a path from it
// through received and stored issuers ends at a certificate of a trusted set and validates at time t. The
// name to check is the address's server name, else its host.
bool verify_server_certificates(const network::address* address, array_const_ref<asn1::bytes_view> certificates,
                                const certificate_store& store,
                                array_const_ref<const certificate_store::certificate_set*> trusted_sets,
                                const time::parts& t);

// Checks a finished chain (leaf first, anchor last) and logs the reason of a failure.
chain_result validate_chain(array_const_ref<const certificate*> chain, const time::parts& t);

bool certificate_matches_address(const network::address* address, const certificate& c);
// The certificate's name pattern against a host name: exact, or "*." standing for exactly one first label.
bool host_name_matches(array_const_ref<char> pattern, array_const_ref<char> host) noexcept;
bool is_in_trusted_sets(array_const_ref<const certificate_store::certificate_set*> sets, const certificate& c);

}  // namespace zel::public_key_cryptography::x509
