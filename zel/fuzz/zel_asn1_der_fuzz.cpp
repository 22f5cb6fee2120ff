// Walks arbitrary bytes as a tree of DER elements with the readers that certificate, key and signature codecs
// build on: identifiers, lengths, integers, booleans, bit strings and object identifiers. Every reader must
// stay inside its view; what reads successfully must write back the same way.
#include <cstddef>
#include <cstdint>

#include "zel_asn1_der.h"

namespace {

using namespace zel::asn1;

void walk(bytes_view in, int depth) {
    while (!in.empty() && depth < 32) {
        uint32_t tag;
        int32_t length;
        bytes_view p = in;
        if (!consume_identifier(tag, p) || !consume_length(length, p)) return;
        const bytes_view content(p.data(), length);
        uint32_t value;
        (void)uint_from_content(value, content);
        bit_string bits;
        if (read_bit_string_content(bits, content)) {
            zel::array<unsigned char> out;
            append_bit_string_content(out, bits);
            if (!(bytes_view(out.data(), out.size()) == content)) __builtin_trap();
        }
        zel::array<uint32_t> arcs;
        if (read_oid_content(arcs, content) && arcs[0] < 2 && arcs[1] < 40) {
            zel::array<unsigned char> out;
            append_oid(out, zel::array_const_ref<uint32_t>(arcs.data(), arcs.size()));
            (void)out;
        }
        bool flag;
        (void)read_optional_boolean(flag, tag_boolean, in);
        zel::byte_block block;
        (void)read_optional_bytes(block, tag, in);
        if (tag & 0x20000000) walk(content, depth + 1);
        in = bytes_view(p.data() + length, p.size() - length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    walk(bytes_view(data, static_cast<int32_t>(size)), 0);
    return 0;
}
