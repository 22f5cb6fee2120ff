#pragma once
// The private-key information of PKCS #8 (PrivateKeyInfo, RFC 5208) and its version 2, OneAsymmetricKey
// (RFC 5958), as the key loaders read it before handing the algorithm and the key octets to the RSA or
// elliptic-curve key decoders; and the sorted map from object identifiers to raw values that holds its
// attributes (and the relative distinguished names and extensions of certificates).

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"
#include "zel_protected_byte_block.h"
#include "zel_public_key_cryptography_algorithm_identifier.h"

namespace zel::public_key_cryptography {

// {object identifier arcs, value}, sorted by identifier (arc by arc as unsigned numbers, a prefix before the
// longer identifier), one entry per identifier.
class oid_map {
public:
    struct entry {
        array<uint32_t> arcs;
        byte_block value;
    };

    // The value slot of the identifier; when absent, an entry with an empty value is inserted in sorted
    // position first.
    byte_block& slot(oid_arcs_view arcs);
    // The value of the identifier, or null.
    const byte_block* find(oid_arcs_view arcs) const noexcept;

    int32_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const entry& operator[](int32_t i) const noexcept { return entries_[i]; }
    const entry* begin() const noexcept { return entries_.begin(); }
    const entry* end() const noexcept { return entries_.end(); }

    // Identifier order: -1, 0 or 1.
    static int compare(oid_arcs_view a, oid_arcs_view b) noexcept;

private:
    // The first position whose identifier is not below `arcs`.
    int32_t lower_bound(oid_arcs_view arcs) const noexcept;

    array<entry> entries_;
};

struct private_key_info {
    algorithm_identifier algorithm;
    // The content octets of privateKey, scrambled at rest.
    protected_byte_block private_key;
    // OneAsymmetricKey's publicKey [1]; empty (no bytes) when absent.
    asn1::bit_string public_key;
    oid_map attributes;

    // Reads the content of a PrivateKeyInfo or OneAsymmetricKey SEQUENCE (the caller has read its identifier
    // and length). On success the record is replaced and `content` advanced behind what was read; on failure
    // nothing changes. Version 0 ignores what follows the attributes; other versions read an optional [1]
    // public key and ignore what follows it.
    bool read(asn1::bytes_view& content);
    // The content of an attributes [0] element: a sequence of {OBJECT IDENTIFIER, values} SEQUENCEs, a later
    // attribute replacing an earlier one of the same identifier. `out` is replaced only on success.
    static bool read_attributes(oid_map& out, asn1::bytes_view content);
};

}  // namespace zel::public_key_cryptography
