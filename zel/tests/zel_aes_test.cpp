#include "zel_aes.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"
#include "zel_cpu_features.h"

using namespace zel_test;

namespace {

struct aes_vector {
    const char* key;
    const char* plaintext;
    const char* ciphertext;
};

// FIPS 197 appendix C.1 to C.3, and NIST SP 800-38A F.1 (ECB) first blocks for each key size.
const aes_vector vectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "6bc1bee22e409f96e93d7e117393172a",
     "bd334f1d6e45f25ff712a214571fa5cc"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "6bc1bee22e409f96e93d7e117393172a",
     "f3eed1bdb5d2a03c064b5a7e3db181f8"},
};

class Aes : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { zel::cpu::restrict_features(GetParam()); }
    void TearDown() override { zel::cpu::restrict_features(~0u); }
};

}  // namespace

TEST_P(Aes, KnownAnswersBothDirections) {
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key);
        const bytes key = from_hex(v.key);
        zel::aes_optimized2 enc, dec;
        ASSERT_TRUE(enc.set_key_reversed(key.data(), static_cast<int32_t>(key.size())));
        ASSERT_TRUE(dec.set_decrypt_key(key.data(), static_cast<int32_t>(key.size())));
        bytes block = from_hex(v.plaintext);
        enc.encrypt_block(block.data());
        EXPECT_EQ(to_hex(block), v.ciphertext);
        dec.decrypt_block(block.data());
        EXPECT_EQ(to_hex(block), v.plaintext);
    }
}

TEST_P(Aes, EncryptAndDecryptKeepTheirInput) {
    const bytes key = pattern(32);
    zel::aes_optimized2 enc, dec;
    ASSERT_TRUE(enc.set_key_reversed(key.data(), 32));
    ASSERT_TRUE(dec.set_decrypt_key(key.data(), 32));
    const bytes in = pattern(20);
    bytes copy = in;
    unsigned char out[16], back[16];
    enc.encrypt(out, copy.data(), 20);
    EXPECT_EQ(copy, in);
    dec.decrypt(back, out, 16);
    EXPECT_EQ(to_hex(back, 16), to_hex(in.data(), 16));
}

INSTANTIATE_TEST_SUITE_P(PortableAndAccelerated, Aes, ::testing::Values(0u, ~0u));

TEST(AesSchedule, EncryptionScheduleHoldsRoundKeysInReverseOrder) {
    // FIPS 197 appendix A.1: the last round key of 2b7e1516... is d014f9a8 c9ee2589 e13f0cc8 b6630ca6, and the
    // first is the key itself.
    const bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    zel::aes_optimized2 enc;
    ASSERT_TRUE(enc.set_key_reversed(key.data(), 16));
    EXPECT_EQ(enc.rounds(), 10);
    EXPECT_EQ(enc.key_words(), 4);
    EXPECT_EQ(enc.round_key_word(0), 0xd014f9a8u);
    EXPECT_EQ(enc.round_key_word(3), 0xb6630ca6u);
    EXPECT_EQ(enc.round_key_word(40), 0x2b7e1516u);
    EXPECT_EQ(enc.round_key_word(43), 0x09cf4f3cu);
}

TEST(AesSchedule, ClearZeroesEverything) {
    const bytes key = pattern(24);
    zel::aes_optimized2 aes;
    ASSERT_TRUE(aes.set_key_reversed(key.data(), 24));
    EXPECT_EQ(aes.rounds(), 12);
    aes.clear();
    EXPECT_EQ(aes.rounds(), 0);
    EXPECT_EQ(aes.key_words(), 0);
    for (int32_t i = 0; i < 60; ++i) EXPECT_EQ(aes.round_key_word(i), 0u) << i;
}

TEST(AesSchedule, RefusesOtherKeyLengthsAndLeavesTheScheduleCleared) {
    const bytes key = pattern(33);
    zel::aes_optimized2 aes;
    ASSERT_TRUE(aes.set_key_reversed(key.data(), 16));
    for (int32_t size : {0, 15, 17, 20, 31, 33}) {
        EXPECT_FALSE(aes.set_key_reversed(key.data(), size)) << size;
        EXPECT_FALSE(aes.set_decrypt_key(key.data(), size)) << size;
        EXPECT_EQ(aes.rounds(), 0);
        EXPECT_EQ(aes.round_key_word(0), 0u);
    }
}

TEST(AesSchedule, PortableAndAcceleratedBlocksAgreeOnRandomInputs) {
    for (int32_t key_size : {16, 24, 32}) {
        for (int n = 0; n < 50; ++n) {
            bytes key = pattern(static_cast<size_t>(key_size + n));
            key.erase(key.begin(), key.begin() + n);
            const bytes block = pattern(static_cast<size_t>(16 + 3 * n));
            zel::aes_optimized2 enc, dec;
            ASSERT_TRUE(enc.set_key_reversed(key.data(), key_size));
            ASSERT_TRUE(dec.set_decrypt_key(key.data(), key_size));
            unsigned char a[16], b[16];
            zel::cpu::restrict_features(0);
            enc.encrypt(a, block.data() + 3 * n, 16);
            zel::cpu::restrict_features(~0u);
            enc.encrypt(b, block.data() + 3 * n, 16);
            EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
            zel::cpu::restrict_features(0);
            dec.decrypt_block(a);
            zel::cpu::restrict_features(~0u);
            dec.decrypt_block(b);
            EXPECT_EQ(to_hex(a, 16), to_hex(block.data() + 3 * n, 16));
            EXPECT_EQ(to_hex(b, 16), to_hex(block.data() + 3 * n, 16));
        }
    }
}
