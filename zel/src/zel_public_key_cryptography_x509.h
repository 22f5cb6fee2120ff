#pragma once
// The in-memory X.509 certificate (versions 1 to 3): reading from DER, writing back to DER, the certificate's
// XML dump for log entries, binary name equality and the validity check. The record keeps the signed part's
// DER exactly as received so that signatures are checked over the bytes that were signed.
//
// Readers never throw for bad input: they return false and leave their destination unchanged. A certificate
// is a plain value; all of its byte storage is wiped before release.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"
#include "zel_public_key_cryptography_algorithm_identifier.h"
#include "zel_public_key_cryptography_private_key_info.h"
#include "zel_public_key_cryptography_x509_extensions.h"
#include "zel_time_common.h"

namespace zel::xml {
struct tree;
}

namespace zel::public_key_cryptography::x509 {

namespace oid {
inline constexpr uint32_t common_name[] = {2, 5, 4, 3};
}

// One RDN: attribute-type identifiers mapped to the complete DER of their values, sorted by identifier.
using relative_distinguished_name = oid_map;

struct name {
    array<relative_distinguished_name> rdns;

    // The content of a Name SEQUENCE; `out` is replaced only on success.
    static bool read(asn1::bytes_view content, name& out);
    // Appends the whole Name SEQUENCE.
    void write(array<unsigned char>& out) const;
    // Same RDN count, same attribute counts, and for every attribute the same type with byte-equal value. No
    // case folding, no string-type normalisation.
    static bool equals(const name& a, const name& b) noexcept;
    // One "Name" child per RDN, one child per attribute named after its type ("Attribute" for others).
    static xml::tree& to_xml(const name& n, xml::tree& element);
};

struct validity {
    time::parts not_before;
    time::parts not_after;

    // Both bounds and t are valid calendar times and not_before <= t <= not_after (inclusive, no leeway).
    static bool contains(const validity& v, const time::parts& t) noexcept;
};

// A UTCTime (13 characters, years 1950-2049) or GeneralizedTime (15 characters) ending in "Z", from the
// front of `der`; values are not range-checked. On success `der` is advanced.
bool read_time(time::parts& out, asn1::bytes_view& der);
// A BIT STRING element from the front of `der` (at least the unused-bit octet and one byte, count below 8).
bool read_bit_string(asn1::bit_string& out, asn1::bytes_view& der);

struct tbs_certificate {
    uint32_t version = 0;  // 0 v1, 1 v2, 2 v3
    byte_block serial_number;
    algorithm_identifier signature;
    x509::name issuer;
    x509::validity validity;
    x509::name subject;
    x509::subject_public_key_info subject_public_key_info;
    asn1::bit_string issuer_unique_identifier;
    asn1::bit_string subject_unique_identifier;
    x509::extensions extensions;

    // The content of a TBSCertificate SEQUENCE.
    static bool read(asn1::bytes_view content, tbs_certificate& out);
    // Appends the fields (not the surrounding SEQUENCE): the version always, times as GeneralizedTime.
    void write_content(array<unsigned char>& out) const;
    static xml::tree& to_xml(const tbs_certificate& tbs, xml::tree& element);
};

struct certificate {
    x509::tbs_certificate tbs_certificate;
    // The complete DER of the TBSCertificate as read or as written by the creator.
    byte_block tbs_certificate_blob;
    algorithm_identifier signature_algorithm;
    asn1::bit_string signature;

    // The content of a Certificate SEQUENCE; nothing may follow the signature. On success the view is
    // advanced past the content and the certificate replaced.
    bool read(asn1::bytes_view& content);
    // Appends the whole Certificate SEQUENCE.
    void write(array<unsigned char>& out) const;
    // Appends the blob, the signature algorithm and the signature without the outer SEQUENCE.
    void write_content(array<unsigned char>& out) const;
    // Reads one whole Certificate SEQUENCE from the front of `der`; bytes after it are not looked at.
    bool read_der(asn1::bytes_view der);
    static xml::tree& to_xml(const certificate& c, xml::tree& element);
};

// Directory string content as text: UTF8String (0x0C) as it is, BMPString (0x1E), UniversalString (0x1C) and
// PrintableString (0x13) decoded without any replacement; every other type, and any replacement, refused.
bool directory_string_to_text(uint32_t string_type, asn1::bytes_view content, string& out);

}  // namespace zel::public_key_cryptography::x509
