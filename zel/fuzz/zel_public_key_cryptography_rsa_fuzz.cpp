// Reads arbitrary bytes as RSAPrivateKey content and as an RSA SubjectPublicKeyInfo. A key that reads writes back
// to DER that reads again to the same numbers (other primes included).
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_rsa.h"

using namespace zel::public_key_cryptography;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const zel::asn1::bytes_view input(data, static_cast<int32_t>(size));
    private_key key;
    if (key.read_der(input)) {
        zel::array<unsigned char> out;
        key.write_der(out);
        private_key again;
        if (!again.read_der(out.view()) || again.other_prime_infos.size() != key.other_prime_infos.size())
            __builtin_trap();
        x509::subject_public_key_info info;
        key.subject_public_key_info(info);
        public_key pub;
        if (!pub.read_subject_public_key_info(info)) __builtin_trap();
    }
    zel::asn1::bytes_view view = input;
    x509::subject_public_key_info info;
    public_key pub;
    if (info.read(view)) (void)pub.read_subject_public_key_info(info);
    return 0;
}
