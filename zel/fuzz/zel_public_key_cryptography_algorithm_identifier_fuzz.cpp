// Reads arbitrary bytes as an AlgorithmIdentifier and as a SubjectPublicKeyInfo. A reader that fails leaves its
// view alone; what reads writes back to bytes that read again to the same record.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_algorithm_identifier.h"

using namespace zel::public_key_cryptography;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const zel::asn1::bytes_view input(data, static_cast<int32_t>(size));
    zel::asn1::bytes_view view = input;
    algorithm_identifier id;
    if (id.read(view)) {
        zel::array<unsigned char> out;
        id.write(out);
        zel::asn1::bytes_view again = out.view();
        algorithm_identifier copy;
        if (!copy.read(again) || !again.empty() || !(copy == id)) __builtin_trap();
    } else if (view.size() != input.size()) {
        __builtin_trap();
    }
    view = input;
    x509::subject_public_key_info info;
    if (info.read(view)) {
        zel::array<unsigned char> out;
        info.write(out);
        zel::asn1::bytes_view again = out.view();
        x509::subject_public_key_info copy;
        if (!copy.read(again) || !(copy.algorithm == info.algorithm) ||
            !(copy.public_key.bytes == info.public_key.bytes))
            __builtin_trap();
    }
    return 0;
}
