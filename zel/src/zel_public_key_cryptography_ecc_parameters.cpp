#include "zel_public_key_cryptography_ecc_parameters.h"

#include <utility>

#include "zel_asn1_der.h"

namespace zel::public_key_cryptography::ecc {

namespace {

void append_placeholder(array<unsigned char>& out) {
    out.push_back(0);
    out.push_back(0);
}

bool all_explicit_present(const parameters& k) {
    return !k.prime.empty() && !k.coefficient_a.empty() && !k.coefficient_b.empty() && !k.base_point.empty() &&
           !k.order.empty();
}

bool all_explicit_empty(const parameters& k) {
    return k.prime.empty() && k.coefficient_a.empty() && k.coefficient_b.empty() && k.base_point.empty() &&
           k.order.empty();
}

void append_octet_string(array<unsigned char>& out, const byte_block& bytes) {
    asn1::append_identifier(out, asn1::tag_octet_string);
    append_placeholder(out);
    const int32_t start = out.size();
    out.append(bytes.view());
    asn1::insert_length(out, start);
}

void append_integer(array<unsigned char>& out, asn1::bytes_view magnitude) {
    asn1::append_identifier(out, asn1::tag_integer);
    append_placeholder(out);
    const int32_t start = out.size();
    asn1::append_integer_bytes(out, magnitude);
    asn1::insert_length(out, start);
}

}  // namespace

bool parameters::has_valid_parameters() const noexcept {
    if (curve != 0) return all_explicit_empty(*this) && cofactor == 0;
    return all_explicit_present(*this);
}

bool parameters::same_parameters(const parameters& other) const noexcept {
    return has_valid_parameters() && curve == other.curve && prime == other.prime &&
           coefficient_a == other.coefficient_a && coefficient_b == other.coefficient_b &&
           base_point == other.base_point && order == other.order;
}

void parameters::swap_parameters(parameters& other) noexcept {
    std::swap(curve, other.curve);
    std::swap(prime, other.prime);
    std::swap(coefficient_a, other.coefficient_a);
    std::swap(coefficient_b, other.coefficient_b);
    std::swap(base_point, other.base_point);
    std::swap(order, other.order);
    std::swap(cofactor, other.cofactor);
}

void parameters::write_der(array<unsigned char>& out) const {
    if (curve != 0 && all_explicit_empty(*this) && cofactor == 0) {
        asn1::append_identifier(out, asn1::tag_object_identifier);
        append_placeholder(out);
        const int32_t start = out.size();
        array<uint32_t> arcs;
        if (curve_oid(curve, arcs)) asn1::append_oid(out, arcs);
        asn1::insert_length(out, start);
        return;
    }
    if (curve == 0 && all_explicit_present(*this)) {
        asn1::append_identifier(out, asn1::tag_sequence);
        append_placeholder(out);
        const int32_t start = out.size();
        asn1::append_identifier(out, asn1::tag_integer);
        out.push_back(1);
        out.push_back(1);
        asn1::append_identifier(out, asn1::tag_sequence);
        append_placeholder(out);
        const int32_t field = out.size();
        asn1::append_identifier(out, asn1::tag_object_identifier);
        append_placeholder(out);
        const int32_t field_type = out.size();
        asn1::append_oid(out, array_const_ref<uint32_t>(oid::prime_field, 6));
        asn1::insert_length(out, field_type);
        append_integer(out, prime.view());
        asn1::insert_length(out, field);
        asn1::append_identifier(out, asn1::tag_sequence);
        append_placeholder(out);
        const int32_t curve_start = out.size();
        append_octet_string(out, coefficient_a);
        append_octet_string(out, coefficient_b);
        asn1::insert_length(out, curve_start);
        append_octet_string(out, base_point);
        append_integer(out, order.view());
        asn1::append_identifier(out, asn1::tag_integer);
        append_placeholder(out);
        const int32_t cofactor_start = out.size();
        asn1::append_uint_content(out, static_cast<uint32_t>(cofactor));
        asn1::insert_length(out, cofactor_start);
        asn1::insert_length(out, start);
        return;
    }
    out.push_back(5);
    out.push_back(0);
}

bool curve_from_oid(array_const_ref<uint32_t> arcs, curve_id& id) {
    for (const auto& c : named_curves()) {
        if (array_const_ref<uint32_t>::equals(c.oid, arcs)) {
            id = c.id;
            return true;
        }
    }
    return false;
}

bool curve_oid(curve_id id, array<uint32_t>& arcs) {
    const named_curve* c = find_named_curve(id);
    if (!c) return false;
    arcs.assign(c->oid);
    return true;
}

}  // namespace zel::public_key_cryptography::ecc
