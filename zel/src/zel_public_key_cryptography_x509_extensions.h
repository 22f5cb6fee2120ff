#pragma once
// The extensions of an X.509 certificate: one slot per extension the system decodes, the others kept raw in
// certificate order, their DER reading and writing, the XML nodes of the certificate dump, and the rule by
// which chain validation decides that a certificate carries critical extensions it does not understand.
//
// Reading never throws: a malformed Extensions field fails, a known extension whose value does not decode is
// kept among the other extensions. Byte storage is wiped before release (zel::byte_block).

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"
#include "zel_optional.h"

namespace zel::xml {
struct tree;
}

namespace zel::public_key_cryptography::x509 {

// One GeneralName: the tag number of its alternative and its content octets (for a directory name the DER of
// the Name's content, for an IP address 4 or 16 bytes, in a name constraint 8 or 32 with the mask).
struct general_name {
    uint32_t type = 0;
    byte_block value;

    static constexpr uint32_t other_name = 0;
    static constexpr uint32_t rfc822_name = 1;
    static constexpr uint32_t dns_name = 2;
    static constexpr uint32_t x400_address = 3;
    static constexpr uint32_t directory_name = 4;
    static constexpr uint32_t edi_party_name = 5;
    static constexpr uint32_t uniform_resource_identifier = 6;
    static constexpr uint32_t ip_address = 7;
    static constexpr uint32_t registered_id = 8;

    // Attribute "Type" and the value as text (OID, IP address, 7-bit text) or hexadecimal.
    xml::tree& to_xml(xml::tree& element) const;
    friend bool operator==(const general_name& a, const general_name& b) noexcept {
        return a.type == b.type && a.value == b.value;
    }
};

struct general_subtree {
    general_name base;
    int32_t minimum = 0;
    int32_t maximum = -1;  // -1: absent
};

struct authority_key_identifier {
    bool critical = false;
    byte_block key_identifier;                // empty when absent
    byte_block authority_cert_serial_number;  // empty when absent
    xml::tree& to_xml(xml::tree& element) const;
};

struct subject_key_identifier {
    bool critical = false;
    byte_block key_identifier;
    xml::tree& to_xml(xml::tree& element) const;
};

struct key_usage {
    bool critical = false;
    // The BIT STRING left-aligned: named bit n is bit 31 - n.
    uint32_t bits = 0;

    static constexpr uint32_t digital_signature = 0x80000000u;
    static constexpr uint32_t non_repudiation = 0x40000000u;
    static constexpr uint32_t key_encipherment = 0x20000000u;
    static constexpr uint32_t data_encipherment = 0x10000000u;
    static constexpr uint32_t key_agreement = 0x08000000u;
    static constexpr uint32_t key_cert_sign = 0x04000000u;
    static constexpr uint32_t crl_sign = 0x02000000u;
    static constexpr uint32_t encipher_only = 0x01000000u;
    static constexpr uint32_t decipher_only = 0x00800000u;

    // True when every bit of the mask is set.
    static bool has(uint32_t bits, uint32_t mask) noexcept { return (bits & mask) == mask; }
    xml::tree& to_xml(xml::tree& element) const;
};

struct alternative_names {
    bool critical = false;
    array<general_name> names;  // at least one when read
    xml::tree& to_xml(xml::tree& element) const;
};

struct basic_constraints {
    bool critical = false;
    bool ca = false;
    int32_t path_length_constraint = -1;  // -1: absent
    xml::tree& to_xml(xml::tree& element) const;
};

struct name_constraints {
    bool critical = false;
    array<general_subtree> permitted_subtrees;
    array<general_subtree> excluded_subtrees;
    // True when every subtree is a dNSName or an iPAddress without minimum and maximum: the forms that chain
    // validation applies.
    bool only_applied_forms() const noexcept;
    xml::tree& to_xml(xml::tree& element) const;
};

struct policy_constraints {
    bool critical = false;
    int32_t require_explicit_policy = -1;
    int32_t inhibit_policy_mapping = -1;
    xml::tree& to_xml(xml::tree& element) const;
};

struct extended_key_usage {
    bool critical = false;
    array<array<uint32_t>> purposes;  // at least one when read
    xml::tree& to_xml(xml::tree& element) const;
};

struct inhibit_any_policy {
    bool critical = false;
    int32_t skip_certs = 0;
    xml::tree& to_xml(xml::tree& element) const;
};

// An extension that no slot took: its identifier, critical flag and the content of its extnValue.
struct extension {
    array<uint32_t> identifier;
    bool critical = false;
    byte_block value;
};

namespace oid {
inline constexpr uint32_t authority_key_identifier[] = {2, 5, 29, 35};
inline constexpr uint32_t subject_key_identifier[] = {2, 5, 29, 14};
inline constexpr uint32_t key_usage[] = {2, 5, 29, 15};
inline constexpr uint32_t subject_alt_name[] = {2, 5, 29, 17};
inline constexpr uint32_t issuer_alt_name[] = {2, 5, 29, 18};
inline constexpr uint32_t basic_constraints[] = {2, 5, 29, 19};
inline constexpr uint32_t name_constraints[] = {2, 5, 29, 30};
inline constexpr uint32_t policy_constraints[] = {2, 5, 29, 36};
inline constexpr uint32_t extended_key_usage[] = {2, 5, 29, 37};
inline constexpr uint32_t inhibit_any_policy[] = {2, 5, 29, 54};

inline constexpr uint32_t any_extended_key_usage[] = {2, 5, 29, 37, 0};
inline constexpr uint32_t server_authentication[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
inline constexpr uint32_t client_authentication[] = {1, 3, 6, 1, 5, 5, 7, 3, 2};
inline constexpr uint32_t code_signing[] = {1, 3, 6, 1, 5, 5, 7, 3, 3};
inline constexpr uint32_t email_protection[] = {1, 3, 6, 1, 5, 5, 7, 3, 4};
inline constexpr uint32_t time_stamping[] = {1, 3, 6, 1, 5, 5, 7, 3, 8};
inline constexpr uint32_t ocsp_signing[] = {1, 3, 6, 1, 5, 5, 7, 3, 9};
}  // namespace oid

struct extensions {
    optional<x509::authority_key_identifier> authority_key_identifier;
    optional<x509::subject_key_identifier> subject_key_identifier;
    optional<x509::key_usage> key_usage;
    optional<alternative_names> subject_alt_name;
    optional<alternative_names> issuer_alt_name;
    optional<x509::basic_constraints> basic_constraints;
    optional<x509::name_constraints> name_constraints;
    optional<x509::policy_constraints> policy_constraints;
    optional<x509::extended_key_usage> extended_key_usage;
    optional<x509::inhibit_any_policy> inhibit_any_policy;
    array<extension> other_extensions;

    // No slot filled and no other extension.
    bool empty() const noexcept;

    // The content of the Extensions SEQUENCE (at least one Extension). On success `out` is replaced; on
    // failure it is unchanged.
    static bool read(asn1::bytes_view content, extensions& out);
    // Appends the Extension elements: the filled slots in field order, then the other extensions.
    static void write(const extensions& record, array<unsigned char>& out);
    // One child per filled slot, then one "Extension" per other extension.
    static xml::tree& to_xml(const extensions& record, xml::tree& element);
};

// True when an other extension is critical, or a critical PolicyConstraints or InhibitAnyPolicy is present,
// or a critical NameConstraints holds forms that chain validation does not apply (anything but dNSName and
// iPAddress subtrees).
bool has_unsupported_critical_extensions(const extensions& record) noexcept;

}  // namespace zel::public_key_cryptography::x509
