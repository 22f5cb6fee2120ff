// Base64 text from outside: decoding (checked against the character-by-character decoder), validation, and
// the round trip of the decoded bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/support/base64_reference.h"
#include "zel_base_n.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    for (int variant : {0, 1}) {
        zel::byte_array bytes;
        const int32_t consumed = zel::base64::append_decoded(bytes, text, variant);
        if (consumed < 0 || consumed > text.size()) std::abort();
        if (zel::base64::is_valid(text, variant) && consumed != text.size()) std::abort();
        std::string expected;
        if (zel_test::reference_base64_decode(expected, text, variant) != consumed ||
            expected.size() != static_cast<size_t>(bytes.size()) ||
            std::memcmp(expected.data(), bytes.data(), expected.size()) != 0)
            std::abort();

        // Encoding the decoded bytes and decoding again gives the same bytes.
        zel::string encoded;
        zel::base64::append_encoded(encoded, bytes, variant);
        if (!zel::base64::is_valid(encoded, variant)) std::abort();
        zel::byte_array again;
        if (zel::base64::append_decoded(again, encoded, variant) != encoded.size() || !(again == bytes)) std::abort();
    }
    char buffer[4096];
    zel::array_const_ref<char> out;
    zel::base32::encode(out, zel::array_ref<char>(buffer, sizeof buffer),
                        zel::array_const_ref<unsigned char>(data, static_cast<int32_t>(size)), size & 1);
    return 0;
}
