// Feeds arbitrary bytes to the certificate string decoders and the optional-element reader: they must stay
// inside their input, append only to the given string and report undecodable input by their result.
#include <cstddef>
#include <cstdint>

#include "zel_asn1_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zel::asn1;
    if (size > 1 << 16) return 0;
    const bytes_view in(data, static_cast<int32_t>(size));
    zel::string out("x");
    const int32_t results[] = {append_printable_string(out, in, 0xFFFD), append_bmp_string(out, in, 0xFFFD),
                               append_universal_string(out, in), append_teletex_string(out, in, '?')};
    for (int32_t r : results)
        if (r < 0) __builtin_trap();
    if (out[0] != 'x') __builtin_trap();
    bytes_view der = in, element;
    uint32_t tag = 0;
    bytes_view peek = in;
    if (consume_identifier(tag, peek) && enter_optional(tag, &der, &element)) {
        if (element.data() < in.data() || element.data() + element.size() > in.data() + in.size()) __builtin_trap();
    }
    return 0;
}
