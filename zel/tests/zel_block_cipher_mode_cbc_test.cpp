#include "zel_block_cipher_mode_cbc.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "zel_cpu_features.h"

namespace {

using zel_test::from_hex;
using zel_test::to_hex;

const char* const plaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
    "ad2b417be66c3710";

// Runs the message through in two calls of uneven block counts, so that chaining across calls is covered.
template <class Cipher, class Key>
void check(Key&& set_keys, const char* iv_hex, const char* ciphertext) {
    const auto iv = from_hex(iv_hex);
    zel::block_cipher_mode_of_operation::cbc<Cipher> encryptor;
    zel::block_cipher_mode_of_operation::cbc<Cipher> decryptor;
    set_keys(encryptor.cipher(), decryptor.cipher());
    encryptor.set_chaining_block(iv.data());
    decryptor.set_chaining_block(iv.data());
    auto data = from_hex(plaintext);
    const int32_t b = zel::block_cipher_mode_of_operation::cbc<Cipher>::block_bytes;
    const int32_t total = static_cast<int32_t>(data.size());
    encryptor.encrypt({data.data(), b});
    encryptor.encrypt({data.data() + b, total - b});
    EXPECT_EQ(to_hex(data), ciphertext);
    EXPECT_EQ(to_hex(encryptor.chaining_block(), b), std::string(ciphertext).substr(2 * (total - b)));
    decryptor.decrypt({data.data(), total - b});
    decryptor.decrypt({data.data() + total - b, b});
    EXPECT_EQ(to_hex(data), plaintext);
}

// SP 800-38A F.2.1 for AES; the Triple DES result comes from openssl enc -des-ede3-cbc -nopad. AES runs on
// AES-NI (eight blocks at a time when deciphering; the message is longer than eight blocks) and portably.
TEST(CbcMode, KnownAnswers) {
    for (unsigned features : {~0u, 0u}) {
        SCOPED_TRACE(features);
        zel::cpu::restrict_features(features);
        check<zel::aes_optimized2>(
            [](zel::aes_optimized2& e, zel::aes_optimized2& d) {
                const auto key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
                ASSERT_TRUE(e.set_key_reversed(key.data(), 16));
                ASSERT_TRUE(d.set_decrypt_key(key.data(), 16));
            },
            "000102030405060708090a0b0c0d0e0f",
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa168"
            "1f"
            "ac09120eca307586e1a7");
        check<zel::tdea>(
            [](zel::tdea& e, zel::tdea& d) {
                const auto key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
                ASSERT_TRUE(e.set_encrypt_key({key.data(), 24}));
                ASSERT_TRUE(d.set_decrypt_key({key.data(), 24}));
            },
            "f69f2445df4f9b17",
            "2079c3d53aa763e193b79e2569ab5262516570481f25b50f73c0bda85c8e0da79bd86425fae429fdbd65a7a21b6e5d20925d8b0ef9"
            "19a4"
            "28154b96ed90f2bc1e");
    }
    zel::cpu::restrict_features(~0u);
}

// Long messages take the eight-block path of AES-NI deciphering, and its tail: the results equal the portable
// code's, in pieces of any block count.
TEST(CbcMode, AesNiAndPortableAgreeOnLongMessages) {
    const auto key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto iv = from_hex("f0e0d0c0b0a090807060504030201000");
    std::vector<unsigned char> message(16 * 37);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 13 + 1);
    std::string results[2];
    for (int portable = 0; portable < 2; ++portable) {
        zel::cpu::restrict_features(portable ? 0u : ~0u);
        zel::block_cipher_mode_of_operation::cbc<zel::aes_optimized2> e;
        zel::block_cipher_mode_of_operation::cbc<zel::aes_optimized2> d;
        ASSERT_TRUE(e.cipher().set_key_reversed(key.data(), 32));
        ASSERT_TRUE(d.cipher().set_decrypt_key(key.data(), 32));
        e.set_chaining_block(iv.data());
        d.set_chaining_block(iv.data());
        auto data = message;
        e.encrypt({data.data(), 16 * 9});
        e.encrypt({data.data() + 16 * 9, 16 * 28});
        results[portable] = to_hex(data);
        d.decrypt({data.data(), 16 * 17});
        d.decrypt({data.data() + 16 * 17, 16 * 20});
        EXPECT_EQ(data, message);
    }
    zel::cpu::restrict_features(~0u);
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
