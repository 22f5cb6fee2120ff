// Feeds arbitrary bytes to the elliptic-curve key and signature readers and to point decoding. The first byte
// picks the reader: an Ecdsa-Sig-Value (whose strict form must write back byte for byte), an ECPrivateKey, a
// PKCS #8 key, a SubjectPublicKeyInfo (whose point then goes through decoding and the curve test), or a point
// on one of the 22 curves.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_key.h"

namespace {

using namespace zel::public_key_cryptography;
using zel::asn1::bytes_view;

void check_point(const ecc::key& k, bytes_view octets) {
    auto d = ecc::create_domain(k);
    if (!d) return;
    ecc::point p;
    if (ecc::decode_point(p, octets, *d) && !p.at_infinity) {
        const bool on_curve = d->group->is_on_curve(p);
        if (octets[0] != 4 && !on_curve) __builtin_trap();  // decompressed points lie on the curve
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const bytes_view in(data + 1, static_cast<int32_t>(size - 1));
    switch (data[0] % 5) {
        case 0: {
            ecc::signature sig;
            if (sig.read(in)) {
                zel::array<unsigned char> out;
                sig.write(out);
                if (!bytes_view::equals(out, in)) __builtin_trap();
            }
            break;
        }
        case 1: {
            ecc::key k;
            if (k.read_private_key(in)) check_point(k, k.public_key);
            break;
        }
        case 2: {
            private_key_info info;
            bytes_view content, rest = in;
            ecc::key k;
            if (zel::asn1::consume_element(zel::asn1::tag_sequence, rest, content) && info.read(content) &&
                k.read_private_key_info(info))
                check_point(k, k.public_key);
            break;
        }
        case 3: {
            x509::subject_public_key_info info;
            bytes_view rest = in;
            ecc::key k;
            if (info.read(rest) && k.read_subject_public_key_info(info)) check_point(k, k.public_key);
            break;
        }
        default: {
            if (in.empty()) break;
            ecc::key k;
            k.curve = 1 + in[0] % 22;
            const bytes_view point(in.data() + 1, in.size() - 1);
            if (!point.empty()) check_point(k, point);
            break;
        }
    }
    return 0;
}
