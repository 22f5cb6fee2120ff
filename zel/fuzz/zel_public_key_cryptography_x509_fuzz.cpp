// Reads arbitrary bytes as a DER certificate; whatever reads must write back to a fixed point (reading the
// written bytes gives a certificate that writes the same bytes) and dump as XML without trouble.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_x509.h"
#include "zel_xml_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace x509 = zel::public_key_cryptography::x509;
    if (size > 1 << 16) return 0;
    x509::certificate c;
    if (!c.read_der(zel::asn1::bytes_view(data, static_cast<int32_t>(size)))) return 0;
    zel::array<unsigned char> first, second;
    c.write(first);
    x509::certificate again;
    if (!again.read_der(first.view())) __builtin_trap();
    again.write(second);
    if (!(first == second)) __builtin_trap();
    zel::xml::tree root;
    x509::certificate::to_xml(c, root);
    return 0;
}
