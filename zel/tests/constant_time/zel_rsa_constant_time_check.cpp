// Run under valgrind's memcheck: the secret numbers of RSA keys (the primes, CRT exponents, coefficients and d)
// are marked undefined, so any branch or memory index that depends on them is reported as an error. The private
// operation and signing must run without one; their results are public and are marked defined before use.
// Exits 0 when every result is right; valgrind's --error-exitcode turns a report into a failure.

#include <cstdio>
#include <string>
#include <vector>

#include "../support/crypto_test_support.h"
#include "zel_constant_time.h"
#include "zel_public_key_cryptography_private_key_info.h"
#include "zel_public_key_cryptography_rsa_signature.h"

namespace {

#include "../data/rsa_openssl_vectors.inc"

using namespace zel::public_key_cryptography;

void mark_secret(zel::protected_byte_block& block) {
    // The bytes at rest are scrambled by XOR with a key stream: whatever is undefined there is undefined in the
    // plain value the computation sees.
    ZEL_CONSTANT_TIME_SECRET(block.block().data(), static_cast<size_t>(block.size()));
}

bool check(const openssl_key& k) {
    const zel_test::bytes der = zel_test::from_hex(k.pkcs8);
    zel::asn1::bytes_view view(der.data(), static_cast<int32_t>(der.size())), content;
    private_key_info info;
    private_key key;
    if (!zel::asn1::consume_element(zel::asn1::tag_sequence, view, content) || !info.read(content) ||
        !key.read_private_key_info(info))
        return false;
    for (zel::protected_byte_block* block :
         {&key.private_exponent, &key.prime1, &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient})
        mark_secret(*block);
    for (other_prime_info& other : key.other_prime_infos) {
        mark_secret(other.prime);
        mark_secret(other.exponent);
        mark_secret(other.coefficient);
    }
    const unsigned char digest[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const zel::array_const_ref<unsigned char> digest_view(digest, 32);
    zel::array<unsigned char> signature = rsa::sign_digest(digest_view, key, 6);
    ZEL_CONSTANT_TIME_PUBLIC(signature.data(), static_cast<size_t>(signature.size()));
    const bool ok =
        !signature.empty() && rsa::verify_digest(signature.view(), digest_view, key, 6) == rsa::verify_result::valid;
    std::printf("%s: %s\n", k.name, ok ? "signature verifies" : "FAILED");
    return ok;
}

}  // namespace

int main() {
    bool ok = true;
    for (const openssl_key& k : openssl_keys) {
        const std::string name = k.name;
        if (name == "rsa1024" || name == "rsa3prime") ok = check(k) && ok;
    }
    return ok ? 0 : 1;
}
