// Hexadecimal decoding of outside text and the printable rendering of received bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_hex.h"
#include "zel_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));

    zel::byte_array bytes;
    const int32_t used = zel::hex::append_decoded(bytes, text);
    if (used < 0 || used > text.size() || bytes.size() > text.size() / 2) abort();
    // What was decoded encodes back to text that decodes to the same bytes.
    zel::string again;
    again.append_hex(bytes, (size & 1) != 0);
    zel::byte_array round;
    if (zel::hex::append_decoded(round, again) != again.size() || !(round == bytes)) abort();

    const zel::string shown = zel::text::printable(text);
    for (char c : shown) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r')) abort();
    }
    return 0;
}
