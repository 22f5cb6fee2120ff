// Run under valgrind's memcheck: the secret numbers of the server's RSA key are marked undefined, so the block the
// private operation recovers is undefined too, and any branch or memory index on it (the padding, the separator,
// the version) is reported as an error. The server's RSA key exchange must check and select without one, for a
// good block as for bad ones; the master secrets are marked defined before they are compared.
// Exits 0 when every master secret is right; valgrind's --error-exitcode turns a report into a failure.

#include <cstdio>
#include <cstring>
#include <string>

#include "../support/crypto_test_support.h"
#include "../support/temp_folder.h"
#include "zel_constant_time.h"
#include "zel_protocol_tls_public_key_cryptography.h"

namespace {

#include "../data/rsa_openssl_vectors.inc"

namespace tls = zel::protocol::tls;
namespace pkc = zel::public_key_cryptography;
using view = zel::array_const_ref<unsigned char>;

void mark_secret(const zel::protected_byte_block& block) {
    // The bytes at rest are scrambled by XOR with a key stream: whatever is undefined there is undefined in the
    // plain value the computation sees.
    auto& writable = const_cast<zel::protected_byte_block&>(block);
    ZEL_CONSTANT_TIME_SECRET(writable.block().data(), static_cast<size_t>(block.size()));
}

tls::security_parameters parameters() {
    tls::security_parameters p;
    p.prf = 2;
    std::memset(p.client_random.bytes, 0x11, 32);
    std::memset(p.server_random.bytes, 0x22, 32);
    return p;
}

struct block_case {
    const char* name;
    int index;  // a byte of the block to change, -1 for none
    unsigned char value;
    bool accepted;
};

}  // namespace

int main() {
    const std::string certificate_text =
        zel::test::read_file(zel_test::test_data_path("x509/chains/common_name_only/root.pem"));
    pkc::pem::binary_data pem;
    pkc::pem::decode(
        pem, zel::array_const_ref<char>(certificate_text.data(), static_cast<int32_t>(certificate_text.size())));
    const zel_test::bytes key_der = zel_test::from_hex(openssl_keys[1].pkcs8);  // rsa1024
    pkc::pem::block key_block;
    key_block.label.assign("PRIVATE KEY");
    key_block.data.append(view(key_der.data(), static_cast<int32_t>(key_der.size())));
    pem.blocks.push_back(std::move(key_block));
    const tls::private_certificate certificate(&pem.blocks);
    if (!certificate.has_rsa_key()) {
        std::printf("the test certificate did not load\n");
        return 1;
    }
    const pkc::rsa::private_key& key = certificate.rsa_key();
    for (const zel::protected_byte_block* block :
         {&key.private_exponent, &key.prime1, &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient})
        mark_secret(*block);

    const int k = 128;
    const block_case cases[] = {{"good", -1, 0, true},
                                {"block type 1", 1, 0x01, false},
                                {"zero in the padding", 40, 0x00, false},
                                {"separator", k - 49, 0x07, false},
                                {"version", k - 47, 0x01, false}};
    bool ok = true;
    for (const block_case& c : cases) {
        unsigned char block[k];
        std::memset(block, 0x5A, k);
        block[0] = 0x00;
        block[1] = 0x02;
        block[k - 49] = 0x00;
        block[k - 48] = 0x03;
        block[k - 47] = 0x03;
        if (c.index >= 0) block[c.index] = c.value;
        const view premaster(block + k - 48, 48);
        tls::security_parameters expected = parameters();
        tls::derive_master_secret(expected, premaster);

        zel::array<unsigned char> ciphertext;
        ciphertext.append(view(block, k));
        pkc::rsa::public_operation(ciphertext, key);
        tls::security_parameters at_server = parameters();
        tls::server_rsa_exchange(at_server, false, tls::tls_1_2, ciphertext.view(), certificate);
        ZEL_CONSTANT_TIME_PUBLIC(at_server.master_secret, 48);
        const bool same = std::memcmp(at_server.master_secret, expected.master_secret, 48) == 0;
        const bool right = same == c.accepted;
        std::printf("%s: %s\n", c.name, right ? (same ? "decrypted" : "replaced") : "FAILED");
        ok = ok && right;
    }
    return ok ? 0 : 1;
}
