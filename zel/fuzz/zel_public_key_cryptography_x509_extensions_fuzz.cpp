// Reads arbitrary bytes as the content of an Extensions SEQUENCE; whatever reads writes again, and from the
// second write on the bytes are a fixed point. (The first write may move an extension: a path length or skip
// count of 2^31 or more is written as a five-byte INTEGER, which the readers keep among the other
// extensions.) The record also dumps as XML.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_x509_extensions.h"
#include "zel_xml_tree.h"

namespace {

namespace x509 = zel::public_key_cryptography::x509;

zel::array<unsigned char> rewrite(const zel::array<unsigned char>& in) {
    x509::extensions record;
    if (!x509::extensions::read(in.view(), record)) __builtin_trap();
    zel::array<unsigned char> out;
    x509::extensions::write(record, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    x509::extensions record;
    if (!x509::extensions::read(zel::asn1::bytes_view(data, static_cast<int32_t>(size)), record)) return 0;
    zel::array<unsigned char> first;
    x509::extensions::write(record, first);
    const zel::array<unsigned char> second = rewrite(first);
    if (!(rewrite(second) == second)) __builtin_trap();
    (void)x509::has_unsupported_critical_extensions(record);
    zel::xml::tree root;
    x509::extensions::to_xml(record, root);
    return 0;
}
