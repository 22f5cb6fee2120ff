// Reads arbitrary text as PEM. Every block has a non-empty body; a block written back as a certificate reads
// again to the same bytes.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_pem.h"

using namespace zel::public_key_cryptography;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    pem::binary_data read;
    pem::decode(read, zel::array_const_ref<char>(reinterpret_cast<const char*>(data), static_cast<int32_t>(size)));
    for (const pem::block& b : read.blocks) {
        if (b.data.empty()) __builtin_trap();
        zel::string text;
        pem::append_certificate(text, b.data.view(), "\n");
        pem::binary_data again;
        pem::decode(again, text.view());
        if (again.blocks.size() != 1 || !(again.blocks[0].data == b.data)) __builtin_trap();
    }
    return 0;
}
