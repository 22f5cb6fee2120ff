#include "zel_public_key_cryptography_x509.h"

#include "zel_asn1_text.h"
#include "zel_format.h"
#include "zel_hex.h"
#include "zel_public_key_cryptography_x509_der.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::public_key_cryptography::x509 {

namespace {

using asn1::bytes_view;
using der::hex_text;
using der::time_text;

bytes_view between(const unsigned char* begin, const unsigned char* end) {
    return bytes_view(begin, static_cast<int32_t>(end - begin));
}

bool digits(bytes_view text, int32_t at, int32_t count, uint16_t& out) {
    uint32_t value = 0;
    for (int32_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = static_cast<uint16_t>(value);
    return true;
}

void write_time(der::writer& w, const time::parts& t) {
    string text;
    format::format(text, "%{.4d}%{.2d}%{.2d}%{.2d}%{.2d}%{.2d}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
    w.primitive(0x18, bytes_view(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

void write_bit_string(der::writer& w, uint32_t tag, const asn1::bit_string& bits) {
    const int32_t start = w.open(tag);
    asn1::append_bit_string_content(w.out, bits);
    w.close(start);
}

stable_array<char> interned(array_const_ref<char> text) { return stable_array<char>::intern(text); }

const char* attribute_element_name(array_const_ref<uint32_t> arcs) {
    struct named {
        std::initializer_list<uint32_t> arcs;
        const char* name;
    };
    static const named table[] = {
        {{2, 5, 4, 3}, "CommonName"},
        {{2, 5, 4, 6}, "CountryName"},
        {{2, 5, 4, 46}, "DnQualifier"},
        {{0, 9, 2342, 19200300, 100, 1, 25}, "DomainComponent"},
        {{1, 2, 840, 113549, 1, 9, 1}, "EmailAddress"},
        {{2, 5, 4, 44}, "GenerationQualifier"},
        {{2, 5, 4, 42}, "GivenName"},
        {{2, 5, 4, 43}, "Initials"},
        {{2, 5, 4, 7}, "LocalityName"},
        {{2, 5, 4, 41}, "Name"},
        {{2, 5, 4, 11}, "OrganizationalUnitName"},
        {{2, 5, 4, 10}, "OrganizationName"},
        {{2, 5, 4, 65}, "Pseudonym"},
        {{2, 5, 4, 5}, "SerialNumber"},
        {{2, 5, 4, 8}, "StateOrProvinceName"},
        {{2, 5, 4, 4}, "Surname"},
        {{2, 5, 4, 12}, "Title"},
    };
    for (const named& n : table)
        if (array_const_ref<uint32_t>::equals(arcs, array_const_ref<uint32_t>(n.arcs.begin(), int32_t(n.arcs.size()))))
            return n.name;
    return "Attribute";
}

}  // namespace

stable_array<char> der::hex_text(bytes_view bytes) {
    string text;
    hex::append_encoded(text, bytes, false);
    return interned(text);
}

stable_array<char> der::time_text(const time::parts& t) {
    string text;
    format::format(text, "%{.4d}-%{.2d}-%{.2d}T%{.2d}:%{.2d}:%{.2d}.%{.3d}Z", t.year, t.month, t.day, t.hour, t.minute,
                   t.second, t.millisecond);
    return interned(text);
}

// ---- times and bit strings ------------------------------------------------------------------------------------

bool read_time(time::parts& out, bytes_view& der) {
    uint32_t tag = 0;
    bytes_view rest = der, text;
    if (!asn1::read_identifier(tag, der)) return false;
    time::parts t;
    if (tag == 0x17) {
        if (!asn1::consume_element(0x17, rest, text) || text.size() != 13 || text[12] != 'Z') return false;
        uint16_t yy = 0;
        if (!digits(text, 0, 2, yy)) return false;
        t.year = static_cast<uint16_t>(yy < 50 ? 2000 + yy : 1900 + yy);
        text = bytes_view(text.data() + 2, 11);
    } else if (tag == 0x18) {
        if (!asn1::consume_element(0x18, rest, text) || text.size() != 15 || text[14] != 'Z' ||
            !digits(text, 0, 4, t.year))
            return false;
        text = bytes_view(text.data() + 4, 11);
    } else {
        return false;
    }
    if (!digits(text, 0, 2, t.month) || !digits(text, 2, 2, t.day) || !digits(text, 4, 2, t.hour) ||
        !digits(text, 6, 2, t.minute) || !digits(text, 8, 2, t.second))
        return false;
    out = t;
    der = rest;
    return true;
}

bool read_bit_string(asn1::bit_string& out, bytes_view& der) {
    bytes_view rest = der, content;
    asn1::bit_string bits;
    if (!asn1::consume_element(asn1::tag_bit_string, rest, content) || content.size() < 2 ||
        !asn1::read_bit_string_content(bits, content))
        return false;
    out = std::move(bits);
    der = rest;
    return true;
}

bool validity::contains(const validity& v, const time::parts& t) noexcept {
    auto valid = [](const time::parts& p) { return time::is_valid_date(p) && time::is_valid_time(p); };
    return valid(v.not_before) && valid(v.not_after) && valid(t) && time::compare(v.not_before, t) <= 0 &&
           time::compare(t, v.not_after) <= 0;
}

// ---- names --------------------------------------------------------------------------------------------------

bool name::read(bytes_view content, name& out) {
    name read;
    while (!content.empty()) {
        bytes_view set;
        if (!asn1::consume_element(asn1::tag_set, content, set) || set.empty()) return false;
        relative_distinguished_name rdn;
        while (!set.empty()) {
            bytes_view attribute, oid;
            array<uint32_t> arcs;
            if (!asn1::consume_element(asn1::tag_sequence, set, attribute) ||
                !asn1::consume_element(asn1::tag_object_identifier, attribute, oid) ||
                !asn1::read_oid_content(arcs, oid))
                return false;
            rdn.slot(arcs.view()).assign(attribute);
        }
        read.rdns.push_back(std::move(rdn));
    }
    out = std::move(read);
    return true;
}

void name::write(array<unsigned char>& out) const {
    der::writer w{out};
    const int32_t seq = w.open(asn1::tag_sequence);
    for (const relative_distinguished_name& rdn : rdns) {
        const int32_t set = w.open(asn1::tag_set);
        for (const auto& attribute : rdn) {
            const int32_t pair = w.open(asn1::tag_sequence);
            w.oid(attribute.arcs.view());
            out.append(attribute.value.view());
            w.close(pair);
        }
        w.close(set);
    }
    w.close(seq);
}

bool name::equals(const name& a, const name& b) noexcept {
    if (a.rdns.size() != b.rdns.size()) return false;
    for (int32_t i = 0; i < a.rdns.size(); ++i) {
        const relative_distinguished_name &x = a.rdns[i], &y = b.rdns[i];
        if (x.size() != y.size()) return false;
        for (const auto& attribute : x) {
            const byte_block* other = y.find(attribute.arcs.view());
            if (other == nullptr || !(*other == attribute.value)) return false;
        }
    }
    return true;
}

bool directory_string_to_text(uint32_t string_type, bytes_view content, string& out) {
    string text;
    int32_t errors = 0;
    switch (string_type) {
        case 0x0C:
            text.append(array_const_ref<char>(reinterpret_cast<const char*>(content.data()), content.size()));
            break;
        case 0x1E:
            errors = asn1::append_bmp_string(text, content, 0xFFFD);
            break;
        case 0x1C:
            errors = asn1::append_universal_string(text, content);
            break;
        case 0x13:
            errors = asn1::append_printable_string(text, content, 0xFFFD);
            break;
        default:
            return false;
    }
    if (errors != 0) return false;
    out = std::move(text);
    return true;
}

xml::tree& name::to_xml(const name& n, xml::tree& element) {
    for (const relative_distinguished_name& rdn : n.rdns) {
        xml::tree& rdn_node = element.nodes.add(interned("Name"));
        for (const auto& attribute : rdn) {
            xml::tree& node = rdn_node.nodes.add(interned(attribute_element_name(attribute.arcs.view())));
            string text;
            asn1::append_oid_text(text, attribute.arcs.view());
            node.attributes.set_move("Identifier", interned(text));
            uint32_t tag = 0;
            bytes_view value = attribute.value.view(), content, rest;
            string decoded;
            if (asn1::read_identifier(tag, value) && asn1::read_element(tag, value, content, rest) && rest.empty() &&
                directory_string_to_text(tag, content, decoded))
                node.data = interned(decoded);
            else
                node.data = hex_text(value);
        }
    }
    return element;
}

// ---- TBSCertificate ---------------------------------------------------------------------------------------------

bool tbs_certificate::read(bytes_view content, tbs_certificate& out) {
    tbs_certificate tbs;
    bytes_view element;
    if (!content.empty() && content[0] == 0xA0) {
        bytes_view version;
        if (!asn1::consume_element(asn1::context_constructed(0), content, version) ||
            !asn1::read_uint(tbs.version, asn1::tag_integer, version, &version) || !version.empty())
            return false;
    }
    if (!asn1::read_bytes(tbs.serial_number, asn1::tag_integer, content, &content) || !tbs.signature.read(content) ||
        !asn1::consume_element(asn1::tag_sequence, content, element) || !name::read(element, tbs.issuer) ||
        !asn1::consume_element(asn1::tag_sequence, content, element) || !read_time(tbs.validity.not_before, element) ||
        !read_time(tbs.validity.not_after, element) || !element.empty() ||
        !asn1::consume_element(asn1::tag_sequence, content, element) || !name::read(element, tbs.subject) ||
        !tbs.subject_public_key_info.read(content))
        return false;
    if (tbs.version != 0) {
        for (auto [tag, field] : {std::pair{0x80000001u, &tbs.issuer_unique_identifier},
                                  std::pair{0x80000002u, &tbs.subject_unique_identifier}}) {
            uint32_t next = 0;
            if (content.empty() || !asn1::read_identifier(next, content) || next != tag) continue;
            bytes_view bits;
            if (!asn1::consume_element(tag, content, bits) || bits.size() < 2 ||
                !asn1::read_bit_string_content(*field, bits))
                return false;
        }
        if (tbs.version != 1 && !content.empty() && content[0] == 0xA3) {
            bytes_view list;
            if (!asn1::consume_element(asn1::context_constructed(3), content, element) ||
                !asn1::consume_element(asn1::tag_sequence, element, list) || !extensions::read(list, tbs.extensions))
                return false;
        }
    }
    out = std::move(tbs);
    return true;
}

void tbs_certificate::write_content(array<unsigned char>& out) const {
    der::writer w{out};
    const int32_t version_start = w.open(asn1::context_constructed(0));
    w.uint(asn1::tag_integer, version);
    w.close(version_start);
    const int32_t serial = w.open(asn1::tag_integer);
    asn1::append_integer_bytes(out, serial_number.view());
    w.close(serial);
    signature.write(out);
    issuer.write(out);
    const int32_t times = w.open(asn1::tag_sequence);
    write_time(w, validity.not_before);
    write_time(w, validity.not_after);
    w.close(times);
    subject.write(out);
    subject_public_key_info.write(out);
    if (!issuer_unique_identifier.bytes.empty()) write_bit_string(w, 0x80000001u, issuer_unique_identifier);
    if (!subject_unique_identifier.bytes.empty()) write_bit_string(w, 0x80000002u, subject_unique_identifier);
    if (!extensions.empty()) {
        const int32_t explicit_tag = w.open(asn1::context_constructed(3));
        const int32_t list = w.open(asn1::tag_sequence);
        extensions::write(extensions, out);
        w.close(list);
        w.close(explicit_tag);
    }
}

xml::tree& tbs_certificate::to_xml(const tbs_certificate& tbs, xml::tree& element) {
    string text;
    format::format(text, "%{}", tbs.version);
    element.attributes.set_move("Version", interned(text));
    element.attributes.set_move("SerialNumber", hex_text(tbs.serial_number.view()));
    tbs.signature.to_xml(element.nodes.get_or_add("SignatureAlgorithm"));
    name::to_xml(tbs.issuer, element.nodes.get_or_add("Issuer"));
    xml::tree& times = element.nodes.get_or_add("Validity");
    times.attributes.set_move("NotBefore", time_text(tbs.validity.not_before));
    times.attributes.set_move("NotAfter", time_text(tbs.validity.not_after));
    name::to_xml(tbs.subject, element.nodes.get_or_add("Subject"));
    xml::tree& key = element.nodes.get_or_add("SubjectPublicKeyInfo");
    tbs.subject_public_key_info.algorithm.to_xml(key.nodes.get_or_add("Algorithm"));
    asn1::bit_string_to_xml(tbs.subject_public_key_info.public_key, key.nodes.get_or_add("PublicKey"));
    asn1::bit_string_to_xml(tbs.issuer_unique_identifier, element.nodes.get_or_add("IssuerUniqueIdentifier"));
    asn1::bit_string_to_xml(tbs.subject_unique_identifier, element.nodes.get_or_add("SubjectUniqueIdentifier"));
    extensions::to_xml(tbs.extensions, element.nodes.get_or_add("Extensions"));
    return element;
}

// ---- certificate ------------------------------------------------------------------------------------------------

bool certificate::read(bytes_view& content) {
    bytes_view rest = content, tbs_content;
    certificate read;
    const unsigned char* tbs_begin = rest.data();
    if (!asn1::consume_element(asn1::tag_sequence, rest, tbs_content) ||
        !tbs_certificate::read(tbs_content, read.tbs_certificate))
        return false;
    read.tbs_certificate_blob.assign(between(tbs_begin, rest.data()));
    if (!read.signature_algorithm.read(rest) || !read_bit_string(read.signature, rest) || !rest.empty()) return false;
    *this = std::move(read);
    content = rest;
    return true;
}

bool certificate::read_der(bytes_view der) {
    bytes_view content;
    return asn1::consume_element(asn1::tag_sequence, der, content) && read(content);
}

void certificate::write_content(array<unsigned char>& out) const {
    der::writer w{out};
    out.append(tbs_certificate_blob.view());
    signature_algorithm.write(out);
    write_bit_string(w, asn1::tag_bit_string, signature);
}

void certificate::write(array<unsigned char>& out) const {
    der::writer w{out};
    const int32_t start = w.open(asn1::tag_sequence);
    write_content(out);
    w.close(start);
}

xml::tree& certificate::to_xml(const certificate& c, xml::tree& element) {
    tbs_certificate::to_xml(c.tbs_certificate, element.nodes.get_or_add("TbsCertificate"));
    element.nodes.add_with_data(interned("TbsCertificateBlob"), hex_text(c.tbs_certificate_blob.view()));
    c.signature_algorithm.to_xml(element.nodes.get_or_add("SignatureAlgorithm"));
    asn1::bit_string_to_xml(c.signature, element.nodes.get_or_add("Signature"));
    return element;
}

}  // namespace zel::public_key_cryptography::x509
