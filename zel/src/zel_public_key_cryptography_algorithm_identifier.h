#pragma once
// The two DER records that keys, signatures and certificates share: the AlgorithmIdentifier (an object
// identifier with raw parameters) and the SubjectPublicKeyInfo (an algorithm with the key as a bit string).
// Readers never throw for malformed input: they return false and leave their record and view unchanged.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"

namespace zel::xml {
struct tree;
}

namespace zel::public_key_cryptography {

using oid_arcs_view = array_const_ref<uint32_t>;

struct algorithm_identifier {
    // The object identifier's arcs.
    array<uint32_t> algorithm;
    // The DER bytes behind the object identifier inside the SEQUENCE (tag, length and content of the
    // parameters element, for example 05 00 for a NULL); empty when there are none.
    byte_block parameters;

    // A whole AlgorithmIdentifier SEQUENCE from the front of `der`; on success `der` is advanced past it. The
    // parameters are kept as they are, not checked to be one element.
    bool read(asn1::bytes_view& der);
    // The object identifier element at the front of an AlgorithmIdentifier's content into `algorithm`; on
    // success `content` holds what follows it (the parameters), which this call does not store.
    bool read_content(asn1::bytes_view& content);
    // The whole content of an AlgorithmIdentifier SEQUENCE: read_content, then the rest as the parameters.
    bool read_sequence_content(asn1::bytes_view content);
    // Appends the object identifier element and the raw parameters; the caller wraps them in a SEQUENCE.
    void write_content(array<unsigned char>& out) const;
    // Appends the whole SEQUENCE.
    void write(array<unsigned char>& out) const;
    // Sets the element's attribute "Identifier" to the dotted arcs and, when there are parameters, adds a
    // child "Parameters" holding them as upper-case hexadecimal.
    void to_xml(xml::tree& element) const;

    bool is(oid_arcs_view arcs) const noexcept { return oid_arcs_view::equals(algorithm.view(), arcs); }
    template <int32_t N>
    bool is(const uint32_t (&arcs)[N]) const noexcept {
        return is(oid_arcs_view(arcs, N));
    }
    friend bool operator==(const algorithm_identifier& a, const algorithm_identifier& b) noexcept {
        return a.algorithm == b.algorithm && a.parameters == b.parameters;
    }
};

// Object identifiers of the key and signature algorithms.
namespace oid {
inline constexpr uint32_t rsa_encryption[] = {1, 2, 840, 113549, 1, 1, 1};
inline constexpr uint32_t ec_public_key[] = {1, 2, 840, 10045, 2, 1};
}  // namespace oid

namespace x509 {

using public_key_cryptography::algorithm_identifier;

struct subject_public_key_info {
    algorithm_identifier algorithm;
    asn1::bit_string public_key;

    // A whole SubjectPublicKeyInfo SEQUENCE from the front of `der` (nothing may follow the BIT STRING inside
    // it); on success `der` is advanced past it.
    bool read(asn1::bytes_view& der);
    // Appends the whole SEQUENCE.
    void write(array<unsigned char>& out) const;
};

}  // namespace x509

}  // namespace zel::public_key_cryptography
