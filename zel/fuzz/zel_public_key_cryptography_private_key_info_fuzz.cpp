// Reads arbitrary bytes as the content of a PKCS #8 PrivateKeyInfo or OneAsymmetricKey and as attributes. A read
// that fails leaves the record and the view unchanged; the attribute map stays sorted without duplicates.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_private_key_info.h"

using namespace zel::public_key_cryptography;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const zel::asn1::bytes_view input(data, static_cast<int32_t>(size));
    zel::asn1::bytes_view view = input;
    private_key_info info;
    if (!info.read(view)) {
        if (view.size() != input.size() || !info.algorithm.algorithm.empty()) __builtin_trap();
    }
    oid_map attributes;
    if (private_key_info::read_attributes(attributes, input)) {
        for (int32_t i = 1; i < attributes.size(); ++i) {
            if (oid_map::compare(attributes[i - 1].arcs.view(), attributes[i].arcs.view()) >= 0) __builtin_trap();
        }
    }
    return 0;
}
