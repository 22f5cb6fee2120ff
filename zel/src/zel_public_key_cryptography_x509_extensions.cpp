#include "zel_public_key_cryptography_x509_extensions.h"

#include "zel_asn1_text.h"
#include "zel_format.h"
#include "zel_hex.h"
#include "zel_net_address.h"
#include "zel_public_key_cryptography_x509_der.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::public_key_cryptography::x509 {

namespace {

using asn1::bytes_view;
using oid_view = array_const_ref<uint32_t>;

using der::arcs;
using der::hex_text;

// ---- readers of the extension values ---------------------------------------------------------------------

// One general name: any element; its tag number (class and constructed bit dropped) and its content.
bool read_general_name(general_name& out, bytes_view& in) {
    uint32_t tag = 0;
    int32_t length = 0;
    bytes_view rest = in;
    if (!asn1::consume_identifier(tag, rest) || !asn1::consume_length(length, rest) || length > rest.size())
        return false;
    out.type = tag & 0x1FFFFFFFu;
    out.value.assign(bytes_view(rest.data(), length));
    in = bytes_view(rest.data() + length, rest.size() - length);
    return true;
}

bool read_general_names(array<general_name>& out, bytes_view value) {
    bytes_view content;
    if (!asn1::consume_element(asn1::tag_sequence, value, content) || content.empty()) return false;
    array<general_name> names;
    while (!content.empty()) {
        general_name name;
        if (!read_general_name(name, content)) return false;
        names.push_back(std::move(name));
    }
    out = std::move(names);
    return true;
}

// An optional primitive context element whose content is an INTEGER of 1 to 4 bytes.
bool read_optional_context_uint(int32_t& out, uint32_t tag, bytes_view& in) {
    uint32_t value = 0;
    bytes_view rest = in;
    if (in.empty()) return true;
    if (!asn1::read_optional_uint(value, tag, in, &rest)) return false;
    if (rest.size() != in.size()) out = static_cast<int32_t>(value);
    in = rest;
    return true;
}

bool read_authority_key_identifier(authority_key_identifier& out, bytes_view value) {
    bytes_view content;
    if (!asn1::consume_element(asn1::tag_sequence, value, content)) return false;
    authority_key_identifier read;
    bytes_view rest = content;
    if (!asn1::read_optional_bytes(read.key_identifier, 0x80000000u, content, &rest)) return false;
    content = rest;
    bytes_view skipped;
    if (!content.empty() && content[0] == 0xA1 && !asn1::consume_element(0xA0000001u, content, skipped)) return false;
    rest = content;
    if (!asn1::read_optional_bytes(read.authority_cert_serial_number, 0x80000002u, content, &rest)) return false;
    out.key_identifier = std::move(read.key_identifier);
    out.authority_cert_serial_number = std::move(read.authority_cert_serial_number);
    return true;
}

bool read_key_usage(uint32_t& bits, bytes_view value) {
    bytes_view content;
    if (!asn1::consume_element(asn1::tag_bit_string, value, content) || content.size() < 2 || content[0] >= 8)
        return false;
    uint32_t word = 0;
    for (int32_t i = 1; i < content.size() && i <= 4; ++i) word |= uint32_t(content[i]) << (32 - 8 * i);
    bits = word;
    return true;
}

bool read_basic_constraints(basic_constraints& out, bytes_view value) {
    bytes_view content;
    if (!asn1::consume_element(asn1::tag_sequence, value, content)) return false;
    bool ca = false;
    bytes_view rest = content;
    if (!asn1::read_optional_boolean(ca, asn1::tag_boolean, content, &rest)) return false;
    content = rest;
    int32_t path_length = -1;
    if (!content.empty() && content[0] == asn1::tag_integer) {
        uint32_t n = 0;
        if (!asn1::read_uint(n, asn1::tag_integer, content)) return false;
        path_length = static_cast<int32_t>(n);
    }
    out.ca = ca;
    out.path_length_constraint = path_length;
    return true;
}

bool read_subtrees(array<general_subtree>& out, bytes_view content) {
    if (content.empty()) return false;
    array<general_subtree> subtrees;
    while (!content.empty()) {
        bytes_view subtree;
        if (!asn1::consume_element(asn1::tag_sequence, content, subtree)) return false;
        general_subtree read;
        if (!read_general_name(read.base, subtree) || !read_optional_context_uint(read.minimum, 0x80000000u, subtree) ||
            !read_optional_context_uint(read.maximum, 0x80000001u, subtree))
            return false;
        subtrees.push_back(std::move(read));
    }
    out = std::move(subtrees);
    return true;
}

bool read_name_constraints(name_constraints& out, bytes_view value) {
    bytes_view content, element;
    if (!asn1::consume_element(asn1::tag_sequence, value, content)) return false;
    name_constraints read;
    if (!content.empty() && content[0] == 0xA0 &&
        (!asn1::consume_element(0xA0000000u, content, element) || !read_subtrees(read.permitted_subtrees, element)))
        return false;
    if (!content.empty() && content[0] == 0xA1 &&
        (!asn1::consume_element(0xA0000001u, content, element) || !read_subtrees(read.excluded_subtrees, element)))
        return false;
    out.permitted_subtrees = std::move(read.permitted_subtrees);
    out.excluded_subtrees = std::move(read.excluded_subtrees);
    return true;
}

bool read_policy_constraints(policy_constraints& out, bytes_view value) {
    bytes_view content;
    if (!asn1::consume_element(asn1::tag_sequence, value, content)) return false;
    int32_t require = -1, inhibit = -1;
    if (!read_optional_context_uint(require, 0x80000000u, content) ||
        !read_optional_context_uint(inhibit, 0x80000001u, content))
        return false;
    out.require_explicit_policy = require;
    out.inhibit_policy_mapping = inhibit;
    return true;
}

bool read_extended_key_usage(extended_key_usage& out, bytes_view value) {
    bytes_view content;
    if (!asn1::consume_element(asn1::tag_sequence, value, content) || content.empty()) return false;
    array<array<uint32_t>> purposes;
    while (!content.empty()) {
        bytes_view oid;
        array<uint32_t> purpose;
        if (!asn1::consume_element(asn1::tag_object_identifier, content, oid) || !asn1::read_oid_content(purpose, oid))
            return false;
        purposes.push_back(std::move(purpose));
    }
    out.purposes = std::move(purposes);
    return true;
}

// Offers one extension to the slot: taken only when the slot is empty, the identifier matches exactly and the
// value decodes.
template <typename Record, int32_t N, typename Reader>
bool offer(optional<Record>& slot, const uint32_t (&identifier)[N], const extension& e, Reader&& reader) {
    if (slot.has_value() || !oid_view::equals(e.identifier.view(), arcs(identifier))) return false;
    Record record;
    if (!reader(record, e.value.view())) return false;
    record.critical = e.critical;
    slot = std::move(record);
    return true;
}

bool take(extensions& out, const extension& e) {
    return offer(out.authority_key_identifier, oid::authority_key_identifier, e, read_authority_key_identifier) ||
           offer(out.subject_key_identifier, oid::subject_key_identifier, e,
                 [](subject_key_identifier& r, bytes_view v) {
                     bytes_view content;
                     if (!asn1::consume_element(asn1::tag_octet_string, v, content)) return false;
                     r.key_identifier.assign(content);
                     return true;
                 }) ||
           offer(out.key_usage, oid::key_usage, e,
                 [](key_usage& r, bytes_view v) { return read_key_usage(r.bits, v); }) ||
           offer(out.subject_alt_name, oid::subject_alt_name, e,
                 [](alternative_names& r, bytes_view v) { return read_general_names(r.names, v); }) ||
           offer(out.issuer_alt_name, oid::issuer_alt_name, e,
                 [](alternative_names& r, bytes_view v) { return read_general_names(r.names, v); }) ||
           offer(out.basic_constraints, oid::basic_constraints, e, read_basic_constraints) ||
           offer(out.name_constraints, oid::name_constraints, e, read_name_constraints) ||
           offer(out.policy_constraints, oid::policy_constraints, e, read_policy_constraints) ||
           offer(out.extended_key_usage, oid::extended_key_usage, e, read_extended_key_usage) ||
           offer(out.inhibit_any_policy, oid::inhibit_any_policy, e, [](inhibit_any_policy& r, bytes_view v) {
               uint32_t n = 0;
               if (!asn1::read_uint(n, asn1::tag_integer, v)) return false;
               r.skip_certs = static_cast<int32_t>(n);
               return true;
           });
}

// ---- writers ---------------------------------------------------------------------------------------------

void write_general_name(der::writer& w, const general_name& name) {
    w.primitive(0x80000000u + name.type, name.value.view());
}

void write_general_names(der::writer& w, const array<general_name>& names) {
    auto seq = w.open(asn1::tag_sequence);
    for (const general_name& name : names) write_general_name(w, name);
    w.close(seq);
}

void write_subtrees(der::writer& w, uint32_t tag, const array<general_subtree>& subtrees) {
    if (subtrees.empty()) return;
    auto outer = w.open(tag);
    for (const general_subtree& s : subtrees) {
        auto seq = w.open(asn1::tag_sequence);
        write_general_name(w, s.base);
        if (s.minimum != 0) w.uint(0x80000000u, static_cast<uint32_t>(s.minimum));
        if (s.maximum != -1) w.uint(0x80000001u, static_cast<uint32_t>(s.maximum));
        w.close(seq);
    }
    w.close(outer);
}

template <typename Record, typename Body>
void write_extension(der::writer& w, const optional<Record>& slot, oid_view identifier, Body&& body) {
    if (!slot.has_value()) return;
    auto seq = w.open(asn1::tag_sequence);
    w.oid(identifier);
    if (slot->critical) asn1::append_boolean(w.out, asn1::tag_boolean, true);
    auto octets = w.open(asn1::tag_octet_string);
    body(*slot);
    w.close(octets);
    w.close(seq);
}

// ---- XML --------------------------------------------------------------------------------------------------

stable_array<char> interned(array_const_ref<char> text) { return stable_array<char>::intern(text); }

stable_array<char> unsigned_text(int32_t value) {
    string text;
    format::format(text, "%{}", static_cast<uint32_t>(value));
    return interned(text);
}

stable_array<char> flag_text(bool value) { return interned(value ? "Yes" : "No"); }

stable_array<char> oid_text(oid_view identifier) {
    string text;
    asn1::append_oid_text(text, identifier);
    return interned(text);
}

xml::tree& finish_known(xml::tree& element, oid_view identifier, bool critical) {
    element.attributes.set_move("Identifier", oid_text(identifier));
    element.attributes.set_move("IsCritical", flag_text(critical));
    return element;
}

// The longest run of two or more zero groups becomes "::" (the first such run on a tie).
void append_ipv6_text(string& out, bytes_view bytes) {
    uint16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > best_length) best = i, best_length = j - i;
        i = j;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out.append("::");
            i += best_length - 1;
            continue;
        }
        if (i > 0 && i != best + best_length) out.push_back(':');
        format::format(out, "%{X}", words[i]);
    }
}

}  // namespace

bool name_constraints::only_applied_forms() const noexcept {
    for (const auto* list : {&permitted_subtrees, &excluded_subtrees})
        for (const general_subtree& s : *list)
            if ((s.base.type != general_name::dns_name && s.base.type != general_name::ip_address) || s.minimum != 0 ||
                s.maximum != -1)
                return false;
    return true;
}

bool extensions::empty() const noexcept {
    return !authority_key_identifier && !subject_key_identifier && !key_usage && !subject_alt_name &&
           !issuer_alt_name && !basic_constraints && !name_constraints && !policy_constraints && !extended_key_usage &&
           !inhibit_any_policy && other_extensions.empty();
}

bool extensions::read(bytes_view content, extensions& out) {
    if (content.empty()) return false;
    array<extension> raw;
    while (!content.empty()) {
        bytes_view element, oid, octets;
        extension e;
        if (!asn1::consume_element(asn1::tag_sequence, content, element) ||
            !asn1::consume_element(asn1::tag_object_identifier, element, oid) ||
            !asn1::read_oid_content(e.identifier, oid))
            return false;
        bytes_view rest = element;
        if (!asn1::read_optional_boolean(e.critical, asn1::tag_boolean, element, &rest)) return false;
        element = rest;
        if (!asn1::consume_element(asn1::tag_octet_string, element, octets) || !element.empty()) return false;
        e.value.assign(octets);
        raw.push_back(std::move(e));
    }
    extensions read;
    for (extension& e : raw)
        if (!take(read, e)) read.other_extensions.push_back(std::move(e));
    out = std::move(read);
    return true;
}

void extensions::write(const extensions& r, array<unsigned char>& out) {
    der::writer w{out};
    write_extension(w, r.authority_key_identifier, arcs(oid::authority_key_identifier),
                    [&](const x509::authority_key_identifier& v) {
                        auto seq = w.open(asn1::tag_sequence);
                        if (!v.key_identifier.empty()) w.primitive(0x80000000u, v.key_identifier.view());
                        if (!v.authority_cert_serial_number.empty())
                            w.primitive(0x80000002u, v.authority_cert_serial_number.view());
                        w.close(seq);
                    });
    write_extension(
        w, r.subject_key_identifier, arcs(oid::subject_key_identifier),
        [&](const x509::subject_key_identifier& v) { w.primitive(asn1::tag_octet_string, v.key_identifier.view()); });
    write_extension(w, r.key_usage, arcs(oid::key_usage), [&](const x509::key_usage& v) {
        const unsigned char bits[3] = {7, static_cast<unsigned char>(v.bits >> 24),
                                       static_cast<unsigned char>((v.bits >> 16) & 0x80)};
        w.primitive(asn1::tag_bit_string, bytes_view(bits, 3));
    });
    write_extension(w, r.subject_alt_name, arcs(oid::subject_alt_name),
                    [&](const alternative_names& v) { write_general_names(w, v.names); });
    write_extension(w, r.issuer_alt_name, arcs(oid::issuer_alt_name),
                    [&](const alternative_names& v) { write_general_names(w, v.names); });
    write_extension(w, r.basic_constraints, arcs(oid::basic_constraints), [&](const x509::basic_constraints& v) {
        auto seq = w.open(asn1::tag_sequence);
        if (v.ca) asn1::append_boolean(out, asn1::tag_boolean, true);
        if (v.path_length_constraint != -1) w.uint(asn1::tag_integer, static_cast<uint32_t>(v.path_length_constraint));
        w.close(seq);
    });
    write_extension(w, r.name_constraints, arcs(oid::name_constraints), [&](const x509::name_constraints& v) {
        auto seq = w.open(asn1::tag_sequence);
        write_subtrees(w, 0xA0000000u, v.permitted_subtrees);
        write_subtrees(w, 0xA0000001u, v.excluded_subtrees);
        w.close(seq);
    });
    write_extension(w, r.policy_constraints, arcs(oid::policy_constraints), [&](const x509::policy_constraints& v) {
        auto seq = w.open(asn1::tag_sequence);
        if (v.require_explicit_policy != -1) w.uint(0x80000000u, static_cast<uint32_t>(v.require_explicit_policy));
        if (v.inhibit_policy_mapping != -1) w.uint(0x80000001u, static_cast<uint32_t>(v.inhibit_policy_mapping));
        w.close(seq);
    });
    write_extension(w, r.extended_key_usage, arcs(oid::extended_key_usage), [&](const x509::extended_key_usage& v) {
        auto seq = w.open(asn1::tag_sequence);
        for (const auto& purpose : v.purposes) w.oid(purpose.view());
        w.close(seq);
    });
    write_extension(w, r.inhibit_any_policy, arcs(oid::inhibit_any_policy), [&](const x509::inhibit_any_policy& v) {
        w.uint(asn1::tag_integer, static_cast<uint32_t>(v.skip_certs));
    });
    for (const extension& e : r.other_extensions) {
        auto seq = w.open(asn1::tag_sequence);
        w.oid(e.identifier.view());
        if (e.critical) asn1::append_boolean(out, asn1::tag_boolean, true);
        w.primitive(asn1::tag_octet_string, e.value.view());
        w.close(seq);
    }
}

bool has_unsupported_critical_extensions(const extensions& r) noexcept {
    for (const extension& e : r.other_extensions)
        if (e.critical) return true;
    return (r.name_constraints && r.name_constraints->critical && !r.name_constraints->only_applied_forms()) ||
           (r.policy_constraints && r.policy_constraints->critical) ||
           (r.inhibit_any_policy && r.inhibit_any_policy->critical);
}

// ---- XML builders -------------------------------------------------------------------------------------------

xml::tree& general_name::to_xml(xml::tree& element) const {
    string text;
    switch (type) {
        case 0:
            text.append("Other Name");
            break;
        case 1:
            text.append("RFC822 Name");
            break;
        case 2:
            text.append("DNS Name");
            break;
        case 3:
            text.append("X.400 Address");
            break;
        case 4:
            text.append("Directory Name");
            break;
        case 5:
            text.append("EDI Party Name");
            break;
        case 6:
            text.append("URI");
            break;
        case 7:
            text.append("IP Address");
            break;
        case 8:
            text.append("Registered Id");
            break;
        default:
            format::format(text, "Unknown (%{})", type);
            break;
    }
    element.attributes.set_move("Type", interned(text));
    text.clear();
    array<uint32_t> arcs_read;
    if (type == registered_id && asn1::read_oid_content(arcs_read, value.view())) {
        asn1::append_oid_text(text, arcs_read.view());
    } else if (type == ip_address && value.size() == 4) {
        format::format(text, "%{}.%{}.%{}.%{}", value.data()[0], value.data()[1], value.data()[2], value.data()[3]);
    } else if (type == ip_address && value.size() == 16) {
        append_ipv6_text(text, value.view());
    } else if ((type == rfc822_name || type == dns_name || type == uniform_resource_identifier) &&
               asn1::decode_t61(text, value.view(), 0xFFFD) == 0) {
    } else {
        text.clear();
        hex::append_encoded(text, value.view(), false);
    }
    element.data = interned(text);
    return element;
}

xml::tree& authority_key_identifier::to_xml(xml::tree& element) const {
    if (!key_identifier.empty()) element.attributes.set_move("KeyIdentifier", hex_text(key_identifier.view()));
    if (!authority_cert_serial_number.empty())
        element.attributes.set_move("SerialNumber", hex_text(authority_cert_serial_number.view()));
    return finish_known(element, arcs(oid::authority_key_identifier), critical);
}

xml::tree& subject_key_identifier::to_xml(xml::tree& element) const {
    element.attributes.set_move("KeyIdentifier", hex_text(key_identifier.view()));
    return finish_known(element, arcs(oid::subject_key_identifier), critical);
}

xml::tree& key_usage::to_xml(xml::tree& element) const {
    static const char* const names[] = {"DigitalSignature", "NonRepudiation", "KeyEncipherment",
                                        "DataEncipherment", "KeyAgreement",   "KeyCertSign",
                                        "CrlSign",          "EncipherOnly",   "DecipherOnly"};
    for (int bit = 0; bit < 9; ++bit) {
        if (!(bits & (0x80000000u >> bit))) continue;
        element.nodes.add(interned(names[bit]));
        if (bit == 1) element.nodes.add(interned("ContentCommitment"));
    }
    return finish_known(element, arcs(oid::key_usage), critical);
}

xml::tree& alternative_names::to_xml(xml::tree& element) const {
    for (const general_name& name : names) name.to_xml(element.nodes.add(interned("Name")));
    return element;
}

xml::tree& basic_constraints::to_xml(xml::tree& element) const {
    element.attributes.set_move("Ca", flag_text(ca));
    element.attributes.set_move("PathSizeConstraint", unsigned_text(path_length_constraint));
    return finish_known(element, arcs(oid::basic_constraints), critical);
}

xml::tree& name_constraints::to_xml(xml::tree& element) const {
    auto list = [&](const char* name, const array<general_subtree>& subtrees) {
        if (subtrees.empty()) return;
        xml::tree& holder = element.nodes.get_or_add(name);
        for (const general_subtree& s : subtrees) {
            xml::tree& subtree = holder.nodes.add(interned("Subtree"));
            subtree.attributes.set_move("Minimum", unsigned_text(s.minimum));
            subtree.attributes.set_move("Maximum", unsigned_text(s.maximum));
            s.base.to_xml(subtree.nodes.get_or_add("Base"));
        }
    };
    list("PermittedSubtrees", permitted_subtrees);
    list("ExcludedSubtrees", excluded_subtrees);
    return finish_known(element, arcs(oid::name_constraints), critical);
}

xml::tree& policy_constraints::to_xml(xml::tree& element) const {
    element.attributes.set_move("RequireExplicitPolicy", unsigned_text(require_explicit_policy));
    element.attributes.set_move("InhibitPolicyMapping", unsigned_text(inhibit_policy_mapping));
    return finish_known(element, arcs(oid::policy_constraints), critical);
}

xml::tree& extended_key_usage::to_xml(xml::tree& element) const {
    struct named {
        oid_view identifier;
        const char* name;
    };
    static const named table[] = {
        {arcs(oid::any_extended_key_usage), "AnyExtendedKeyUsage"},
        {arcs(oid::server_authentication), "ServerAuthentication"},
        {arcs(oid::client_authentication), "ClientAuthentication"},
        {arcs(oid::code_signing), "CodeSigning"},
        {arcs(oid::email_protection), "EmailProtection"},
        {arcs(oid::time_stamping), "TimeStamping"},
        {arcs(oid::ocsp_signing), "OcspSigning"},
    };
    for (const auto& purpose : purposes) {
        const char* name = "Unknown";
        for (const named& n : table)
            if (oid_view::equals(purpose.view(), n.identifier)) name = n.name;
        element.nodes.add(interned(name)).attributes.set_move("Identifier", oid_text(purpose.view()));
    }
    return finish_known(element, arcs(oid::extended_key_usage), critical);
}

xml::tree& inhibit_any_policy::to_xml(xml::tree& element) const {
    element.attributes.set_move("Value", unsigned_text(skip_certs));
    return finish_known(element, arcs(oid::inhibit_any_policy), critical);
}

xml::tree& extensions::to_xml(const extensions& r, xml::tree& element) {
    if (r.authority_key_identifier)
        r.authority_key_identifier->to_xml(element.nodes.get_or_add("AuthorityKeyIdentifier"));
    if (r.subject_key_identifier) r.subject_key_identifier->to_xml(element.nodes.get_or_add("SubjectKeyIdentifier"));
    if (r.key_usage) r.key_usage->to_xml(element.nodes.get_or_add("KeyUsage"));
    if (r.subject_alt_name)
        finish_known(r.subject_alt_name->to_xml(element.nodes.get_or_add("SubjectAltName")),
                     arcs(oid::subject_alt_name), r.subject_alt_name->critical);
    if (r.issuer_alt_name)
        finish_known(r.issuer_alt_name->to_xml(element.nodes.get_or_add("IssuerAltName")), arcs(oid::issuer_alt_name),
                     r.issuer_alt_name->critical);
    if (r.basic_constraints) r.basic_constraints->to_xml(element.nodes.get_or_add("BasicConstraints"));
    if (r.name_constraints) r.name_constraints->to_xml(element.nodes.get_or_add("NameConstraints"));
    if (r.policy_constraints) r.policy_constraints->to_xml(element.nodes.get_or_add("PolicyConstraints"));
    if (r.extended_key_usage) r.extended_key_usage->to_xml(element.nodes.get_or_add("ExtendedKeyUsage"));
    if (r.inhibit_any_policy) r.inhibit_any_policy->to_xml(element.nodes.get_or_add("InhibitAnyPolicy"));
    for (const extension& e : r.other_extensions) {
        xml::tree& node = element.nodes.add(interned("Extension"));
        node.attributes.set_move("Identifier", oid_text(e.identifier.view()));
        node.attributes.set_move("IsCritical", flag_text(e.critical));
        node.data = hex_text(e.value.view());
    }
    return element;
}

}  // namespace zel::public_key_cryptography::x509
