#include "zel_public_key_cryptography_algorithm_identifier.h"

#include "zel_asn1_text.h"
#include "zel_hex.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::public_key_cryptography {

namespace {

void open_element(array<unsigned char>& out, uint32_t tag) {
    asn1::append_identifier(out, tag);
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

bool algorithm_identifier::read(asn1::bytes_view& der) {
    asn1::bytes_view rest = der, content;
    if (!asn1::consume_element(asn1::tag_sequence, rest, content)) return false;
    if (!read_sequence_content(content)) return false;
    der = rest;
    return true;
}

bool algorithm_identifier::read_content(asn1::bytes_view& content) {
    asn1::bytes_view rest = content, oid;
    if (!asn1::consume_element(asn1::tag_object_identifier, rest, oid)) return false;
    if (!asn1::read_oid_content(algorithm, oid)) return false;
    content = rest;
    return true;
}

bool algorithm_identifier::read_sequence_content(asn1::bytes_view content) {
    algorithm_identifier read;
    if (!read.read_content(content)) return false;
    read.parameters.assign(content);
    *this = std::move(read);
    return true;
}

void algorithm_identifier::write_content(array<unsigned char>& out) const {
    open_element(out, asn1::tag_object_identifier);
    const int32_t start = out.size();
    asn1::append_oid(out, algorithm.view());
    asn1::insert_length(out, start);
    out.append(parameters.view());
}

void algorithm_identifier::write(array<unsigned char>& out) const {
    open_element(out, asn1::tag_sequence);
    const int32_t start = out.size();
    write_content(out);
    asn1::insert_length(out, start);
}

void algorithm_identifier::to_xml(xml::tree& element) const {
    string text;
    asn1::append_oid_text(text, algorithm.view());
    element.attributes.set_move("Identifier", stable_array<char>::intern(text));
    if (parameters.empty()) return;
    string hex_text;
    hex::append_encoded(hex_text, parameters.view(), false);
    element.nodes.add_with_data(stable_array<char>::intern("Parameters"), stable_array<char>::intern(hex_text));
}

namespace x509 {

bool subject_public_key_info::read(asn1::bytes_view& der) {
    asn1::bytes_view rest = der, content, bits;
    subject_public_key_info read;
    if (!asn1::consume_element(asn1::tag_sequence, rest, content) || !read.algorithm.read(content) ||
        !asn1::consume_element(asn1::tag_bit_string, content, bits) || !content.empty() ||
        !asn1::read_bit_string_content(read.public_key, bits))
        return false;
    *this = std::move(read);
    der = rest;
    return true;
}

void subject_public_key_info::write(array<unsigned char>& out) const {
    open_element(out, asn1::tag_sequence);
    const int32_t start = out.size();
    algorithm.write(out);
    open_element(out, asn1::tag_bit_string);
    const int32_t bits_start = out.size();
    asn1::append_bit_string_content(out, public_key);
    asn1::insert_length(out, bits_start);
    asn1::insert_length(out, start);
}

}  // namespace x509

}  // namespace zel::public_key_cryptography
