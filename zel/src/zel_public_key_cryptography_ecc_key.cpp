#include "zel_public_key_cryptography_ecc_key.h"

#include <utility>

namespace zel::public_key_cryptography::ecc {

namespace {

using asn1::bytes_view;

bool read_specified_domain(parameters& out, bytes_view content) {
    bytes_view version, field, field_type, prime, curve, a, b, base, order, cofactor;
    array<uint32_t> arcs;
    uint32_t h;
    if (!asn1::consume_element(asn1::tag_integer, content, version) ||
        !asn1::consume_element(asn1::tag_sequence, content, field) ||
        !asn1::consume_element(asn1::tag_object_identifier, field, field_type) ||
        !asn1::read_oid_content(arcs, field_type) ||
        !array_const_ref<uint32_t>::equals(arcs, array_const_ref<uint32_t>(oid::prime_field, 6)) ||
        !asn1::consume_element(asn1::tag_integer, field, prime) ||
        !asn1::consume_element(asn1::tag_sequence, content, curve) ||
        !asn1::consume_element(asn1::tag_octet_string, curve, a) ||
        !asn1::consume_element(asn1::tag_octet_string, curve, b) ||
        !asn1::consume_element(asn1::tag_octet_string, content, base) ||
        !asn1::consume_element(asn1::tag_integer, content, order) ||
        !asn1::consume_element(asn1::tag_integer, content, cofactor) || !asn1::uint_from_content(h, cofactor))
        return false;
    out.curve = 0;
    out.prime.assign(prime);
    out.coefficient_a.assign(a);
    out.coefficient_b.assign(b);
    out.base_point.assign(base);
    out.order.assign(order);
    out.cofactor = static_cast<int32_t>(h);
    return true;
}

// One whole ECParameters element.
bool read_parameters_element(key& out, bytes_view element) {
    uint32_t tag;
    int32_t length;
    if (!asn1::consume_identifier(tag, element) || !asn1::consume_length(length, element)) return false;
    return out.read_parameters(tag, bytes_view(element.data(), length));
}

bool both_present_differ(const byte_block& a, asn1::bytes_view b) {
    return !a.empty() && !b.empty() && !asn1::bytes_view::equals(a.view(), b);
}

}  // namespace

bool key::read_parameters(uint32_t identifier, asn1::bytes_view content) {
    parameters read;
    if (identifier == asn1::tag_object_identifier) {
        array<uint32_t> arcs;
        if (!asn1::read_oid_content(arcs, content) || !curve_from_oid(arcs, read.curve)) return false;
    } else if (identifier == asn1::tag_sequence) {
        if (!read_specified_domain(read, content)) return false;
    } else if (identifier != 5) {
        return false;
    }
    swap_parameters(read);
    return true;
}

bool key::read_private_key(asn1::bytes_view content) {
    bytes_view version, octets, element;
    if (!asn1::consume_element(asn1::tag_integer, content, version)) return false;
    key parsed;
    if (!asn1::read_secret(parsed.private_key.block(), parsed.private_key.guard(), asn1::tag_octet_string, content,
                           &content))
        return false;
    if (asn1::read_element(asn1::context_constructed(0), content, element, content)) {
        if (!read_parameters_element(parsed, element)) return false;
    }
    if (asn1::read_element(asn1::context_constructed(1), content, element, content)) {
        asn1::bit_string bits;
        bytes_view bit_content;
        if (!asn1::consume_element(asn1::tag_bit_string, element, bit_content) ||
            !asn1::read_bit_string_content(bits, bit_content) || bits.unused_bits != 0)
            return false;
        parsed.public_key = static_cast<byte_block&&>(bits.bytes);
    }
    if (has_valid_parameters() && parsed.has_valid_parameters() &&
        !(curve == parsed.curve && prime == parsed.prime && coefficient_a == parsed.coefficient_a &&
          coefficient_b == parsed.coefficient_b && base_point == parsed.base_point && order == parsed.order))
        return false;
    if (both_present_differ(public_key, parsed.public_key.view())) return false;
    private_key.swap(parsed.private_key);
    if (!has_valid_parameters() && parsed.has_valid_parameters()) swap_parameters(parsed);
    if (public_key.empty() && !parsed.public_key.empty()) public_key = static_cast<byte_block&&>(parsed.public_key);
    return true;
}

bool key::read_private_key_info(const private_key_info& info) {
    if (!info.algorithm.is(public_key_cryptography::oid::ec_public_key)) return false;
    key parsed;
    if (!info.algorithm.parameters.empty() && !read_parameters_element(parsed, info.algorithm.parameters.view()))
        return false;
    {
        protected_byte_block::access plain(info.private_key);
        bytes_view content;
        bytes_view octets = plain.view();
        if (!asn1::consume_element(asn1::tag_sequence, octets, content) || !parsed.read_private_key(content))
            return false;
    }
    const bytes_view info_public = info.public_key.bytes.view();
    if (both_present_differ(parsed.public_key, info_public)) return false;
    if (has_valid_parameters() && parsed.has_valid_parameters() && !same_parameters(parsed)) return false;
    if (both_present_differ(public_key, parsed.public_key.view())) return false;
    if (both_present_differ(public_key, info_public)) return false;
    private_key.swap(parsed.private_key);
    if (public_key.empty()) {
        if (!parsed.public_key.empty())
            public_key = static_cast<byte_block&&>(parsed.public_key);
        else if (!info_public.empty())
            public_key.assign(info_public);
    }
    if (!has_valid_parameters() && parsed.has_valid_parameters()) swap_parameters(parsed);
    return true;
}

bool key::read_subject_public_key_info(const x509::subject_public_key_info& info) {
    const auto& algorithm = info.algorithm;
    if (!algorithm.is(public_key_cryptography::oid::ec_public_key) &&
        !algorithm.is(oid::ec_public_key_type_restricted) && !algorithm.is(oid::ec_public_key_type_supplemented))
        return false;
    key parsed;
    if (algorithm.parameters.empty() || !read_parameters_element(parsed, algorithm.parameters.view())) return false;
    if (info.public_key.unused_bits != 0) return false;
    if (has_valid_parameters() && parsed.has_valid_parameters() && !same_parameters(parsed)) return false;
    public_key = info.public_key.bytes;
    if (!has_valid_parameters() && parsed.has_valid_parameters()) swap_parameters(parsed);
    return true;
}

void key::write_private_key(array<unsigned char>& out) const {
    out.push_back(0x02);
    out.push_back(0x01);
    out.push_back(0x01);
    asn1::append_identifier(out, asn1::tag_octet_string);
    out.push_back(0);
    out.push_back(0);
    int32_t start = out.size();
    {
        protected_byte_block::access plain(private_key);
        out.append(plain.view());
    }
    asn1::insert_length(out, start);
    if (has_valid_parameters()) {
        asn1::append_identifier(out, asn1::context_constructed(0));
        out.push_back(0);
        out.push_back(0);
        start = out.size();
        write_der(out);
        asn1::insert_length(out, start);
    }
}

x509::subject_public_key_info key::subject_public_key_info() const {
    x509::subject_public_key_info info;
    info.algorithm.algorithm.assign(array_const_ref<uint32_t>(public_key_cryptography::oid::ec_public_key, 6));
    array<unsigned char> parameters_der;
    write_der(parameters_der);
    info.algorithm.parameters.assign(parameters_der);
    info.public_key.unused_bits = 0;
    info.public_key.bytes = public_key;
    return info;
}

}  // namespace zel::public_key_cryptography::ecc
