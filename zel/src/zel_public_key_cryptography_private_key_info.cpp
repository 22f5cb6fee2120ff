#include "zel_public_key_cryptography_private_key_info.h"

#include <utility>

namespace zel::public_key_cryptography {

namespace {

constexpr uint32_t tag_attributes = asn1::context_constructed(0);
constexpr uint32_t tag_public_key = 0x80000001;  // [1], context-specific primitive

}  // namespace

int oid_map::compare(oid_arcs_view a, oid_arcs_view b) noexcept {
    const int32_t n = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int32_t oid_map::lower_bound(oid_arcs_view arcs) const noexcept {
    int32_t low = 0, high = entries_.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (compare(entries_[middle].arcs.view(), arcs) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

byte_block& oid_map::slot(oid_arcs_view arcs) {
    const int32_t at = lower_bound(arcs);
    if (at == entries_.size() || compare(entries_[at].arcs.view(), arcs) != 0) {
        entry fresh;
        fresh.arcs.assign(arcs);
        entries_.insert(at, std::move(fresh));
    }
    return entries_[at].value;
}

const byte_block* oid_map::find(oid_arcs_view arcs) const noexcept {
    const int32_t at = lower_bound(arcs);
    if (at == entries_.size() || compare(entries_[at].arcs.view(), arcs) != 0) return nullptr;
    return &entries_[at].value;
}

bool private_key_info::read_attributes(oid_map& out, asn1::bytes_view content) {
    oid_map read;
    while (!content.empty()) {
        asn1::bytes_view attribute;
        algorithm_identifier named;  // an attribute has the same shape: an identifier and raw bytes
        if (!asn1::consume_element(asn1::tag_sequence, content, attribute) || !named.read_content(attribute))
            return false;
        read.slot(named.algorithm.view()).assign(attribute);
    }
    out = std::move(read);
    return true;
}

bool private_key_info::read(asn1::bytes_view& content) {
    asn1::bytes_view rest = content, element;
    uint32_t version = 0;
    private_key_info read;
    if (!asn1::read_uint(version, asn1::tag_integer, rest, &rest)) return false;
    if (!asn1::consume_element(asn1::tag_sequence, rest, element) || !read.algorithm.read_sequence_content(element))
        return false;
    if (!asn1::read_secret(read.private_key.block(), read.private_key.guard(), asn1::tag_octet_string, rest, &rest))
        return false;
    uint32_t tag = 0;
    if (!rest.empty()) {
        if (!asn1::read_identifier(tag, rest)) return false;
        if (tag == tag_attributes) {
            if (!asn1::consume_element(tag_attributes, rest, element) || !read_attributes(read.attributes, element))
                return false;
        }
    }
    if (version != 0 && !rest.empty()) {
        if (!asn1::read_identifier(tag, rest)) return false;
        if (tag == tag_public_key) {
            if (!asn1::consume_element(tag_public_key, rest, element) ||
                !asn1::read_bit_string_content(read.public_key, element))
                return false;
        }
    }
    algorithm = std::move(read.algorithm);
    private_key.swap(read.private_key);
    public_key = std::move(read.public_key);
    attributes = std::move(read.attributes);
    content = rest;
    return true;
}

}  // namespace zel::public_key_cryptography
