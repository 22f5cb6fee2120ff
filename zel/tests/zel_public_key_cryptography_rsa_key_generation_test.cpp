#include "zel_public_key_cryptography_rsa_key_generation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/crypto_test_support.h"
#include "support/temp_folder.h"
#include "zel_public_key_cryptography_rsa_signature.h"

using namespace zel_test;
using zel::public_key_cryptography::private_key;
namespace rsa = zel::public_key_cryptography::rsa;
using big = zel::math::unbounded_unsigned_integer;

namespace {

const zel::math::prime::stop_check never{};

big number(const zel::protected_byte_block& block) {
    const zel::protected_byte_block::access plain(block);
    big v((plain.view().size() + 3) / 4 + 1);
    big::from_bytes(v.words(), plain.view());
    return v;
}

big number(const zel::byte_block& block) {
    big v((block.size() + 3) / 4 + 1);
    big::from_bytes(v.words(), block.view());
    return v;
}

// The key as PKCS #1 DER.
zel::array<unsigned char> der_of(const private_key& key) {
    zel::array<unsigned char> der;
    zel::asn1::append_identifier(der, zel::asn1::tag_sequence);
    der.push_back(0);
    der.push_back(0);
    const int32_t start = der.size();
    key.write_der(der);
    zel::asn1::insert_length(der, start);
    return der;
}

}  // namespace

TEST(RsaKeyGeneration, TwoThousandFortyEightBitKeyPassesOpenSslCheck) {
    private_key key;
    ASSERT_TRUE(rsa::generate_key(key, 2048, 65537, never));
    const big p = number(key.prime1), q = number(key.prime2), n = number(key.modulus);
    EXPECT_EQ(big::bit_length(p.words()), 1061);
    const int q_bits = big::bit_length(q.words());
    EXPECT_TRUE(q_bits == 987 || q_bits == 988) << q_bits;
    EXPECT_EQ(big::bit_length(n.words()), 2048);
    EXPECT_GT(big::compare(p.words(), q.words()), 0);
    EXPECT_NE(big::modulo_word(p.words(), 65537), 1u);
    EXPECT_NE(big::modulo_word(q.words(), 65537), 1u);

    // e d = 1 modulo lcm(p - 1, q - 1).
    big p1(p), q1(q);
    big::subtract_word(p1.words(), 1);
    big::subtract_word(q1.words(), 1);
    big g(p1);
    g.gcd(q1);
    big lambda(p1), scratch(g);
    lambda.divide_in_place(scratch.words());
    lambda.multiply(q1.words());
    big ed = number(key.private_exponent);
    ed.multiply_word(65537);
    ed.reduce(lambda);
    EXPECT_EQ(big::bit_length(ed.words()), 1);

    // A signature round trip, and OpenSSL's own consistency check of the written key.
    const unsigned char digest[32] = {7};
    const auto sig = rsa::sign_digest(zel::array_const_ref<unsigned char>(digest, 32), key, 6);
    EXPECT_EQ(rsa::verify_digest(sig.view(), zel::array_const_ref<unsigned char>(digest, 32), key, 6),
              rsa::verify_result::valid);
    zel::test::temp_folder folder;
    const std::string path = folder.path() + "/key.der";
    const zel::array<unsigned char> der = der_of(key);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(der.data(), 1, static_cast<size_t>(der.size()), f);
    std::fclose(f);
    const std::string command = "openssl rsa -check -noout -inform DER -in '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("RSA key ok"), std::string::npos) << output;
}

TEST(RsaKeyGeneration, SizesThatCannotBeSplitAndCancellationLeaveTheKeyAlone) {
    private_key key;
    ASSERT_TRUE(rsa::generate_key(key, 512, 65537, never));
    const zel::byte_block modulus = key.modulus;
    EXPECT_EQ(big::bit_length(number(key.modulus).words()), 512);
    // A size that cannot be split fails before any draw; one that can reaches the prime search, which the cancel
    // check ends (tiny primes cannot pass the sieve, so nothing else would).
    struct row {
        int32_t bits;
        bool split;
    };
    for (const row r : {row{20, false}, row{28, false}, row{30, false}, row{32, false}, row{54, false}, row{29, true},
                        row{31, true}, row{55, true}}) {
        int asked = 0;
        EXPECT_FALSE(rsa::generate_key(key, r.bits, 65537, [&asked] { return ++asked > 0; })) << r.bits;
        EXPECT_EQ(asked > 0, r.split) << r.bits;
    }
    EXPECT_FALSE(rsa::generate_key(key, 1024, 65537, [] { return true; }));
    EXPECT_TRUE(key.modulus == modulus);
}
