#pragma once
// Internal helpers of the certificate codecs: a small DER writer over a byte array (elements are opened,
// filled and closed, and closing inserts the shortest definite length) and the value texts of the XML dump.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_stable_array.h"
#include "zel_time_common.h"

namespace zel::public_key_cryptography::x509::der {

struct writer {
    array<unsigned char>& out;

    // Appends the identifier and a length placeholder; returns where the content starts.
    int32_t open(uint32_t tag) {
        asn1::append_identifier(out, tag);
        out.push_back(0);
        out.push_back(0);
        return out.size();
    }
    void close(int32_t content_start) { asn1::insert_length(out, content_start); }

    void primitive(uint32_t tag, asn1::bytes_view content) {
        const int32_t start = open(tag);
        out.append(content);
        close(start);
    }
    void oid(array_const_ref<uint32_t> arcs) {
        const int32_t start = open(asn1::tag_object_identifier);
        asn1::append_oid(out, arcs);
        close(start);
    }
    // A non-negative INTEGER content of the value under the tag.
    void uint(uint32_t tag, uint32_t value) {
        const int32_t start = open(tag);
        asn1::append_uint_content(out, value);
        close(start);
    }
};

// Interned texts of the XML dump: upper-case hexadecimal, and W3C ISO 8601 with milliseconds.
stable_array<char> hex_text(asn1::bytes_view bytes);
stable_array<char> time_text(const time::parts& t);

template <int32_t N>
array_const_ref<uint32_t> arcs(const uint32_t (&a)[N]) {
    return array_const_ref<uint32_t>(a, N);
}

}  // namespace zel::public_key_cryptography::x509::der
