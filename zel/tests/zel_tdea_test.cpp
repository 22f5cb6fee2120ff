#include "zel_tdea.h"

#include <gtest/gtest.h>

#include <new>

#include "support/crypto_test_support.h"

using namespace zel_test;

namespace {

struct vector {
    const char* key;
    const char* plain;  // whole 8-byte blocks, each enciphered on its own
    const char* cipher;
};

// NIST SP 800-67 Rev. 2 example ("The qufck brown fox jump"), then SP 800-20 (TMOVS) known answers with
// K1 = K2 = K3, where Triple DES gives the single-DES results: variable plaintext, variable key, the
// permutation operation and substitution table tests.
const vector published[] = {
    {"0123456789abcdef23456789abcdef01456789abcdef0123", "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"010101010101010101010101010101010101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"010101010101010101010101010101010101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"800101010101010180010101010101018001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"010101010101010201010101010101020101010101010102", "0000000000000000", "869efd7f9f265a09"},
    {"104691348998013110469134899801311046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"7ca110454a1a6e577ca110454a1a6e577ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e0131d9619dc1376e0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"07a1133e4a0b268607a1133e4a0b268607a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
};

// Random three-part keys, enciphered by `openssl enc -des-ede3 -nopad`.
const vector from_openssl[] = {
#include "data/tdea_vectors.inc"
};

zel::array_const_ref<unsigned char> view(const bytes& b) {
    return zel::array_const_ref<unsigned char>(b.data(), static_cast<int32_t>(b.size()));
}

zel::array_ref<unsigned char> block_at(bytes& b, size_t offset) {
    return zel::array_ref<unsigned char>(b.data() + offset, 8);
}

void check(const vector& v) {
    SCOPED_TRACE(v.key);
    const bytes key = from_hex(v.key);
    zel::tdea enc, dec;
    ASSERT_TRUE(enc.set_encrypt_key(view(key)));
    ASSERT_TRUE(dec.set_decrypt_key(view(key)));
    bytes data = from_hex(v.plain);
    for (size_t i = 0; i < data.size(); i += 8) enc.encrypt_block(block_at(data, i));
    EXPECT_EQ(to_hex(data), v.cipher);
    const bytes cipher = data;
    for (size_t i = 0; i < data.size(); i += 8)
        dec.decrypt_block(block_at(data, i), zel::array_const_ref<unsigned char>(cipher.data() + i, 8));
    EXPECT_EQ(to_hex(data), v.plain);
}

bool all_zero(const zel::tdea& t) {
    const auto* p = reinterpret_cast<const unsigned char*>(&t);
    for (size_t i = 0; i < sizeof t; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

TEST(Tdea, PublishedKnownAnswers) {
    for (const vector& v : published) check(v);
}

TEST(Tdea, AgreesWithOpenssl) {
    for (const vector& v : from_openssl) check(v);
}

TEST(Tdea, DecryptKeepsItsInputAndTouchesOnlyOneOutputBlock) {
    const vector& v = published[0];
    const bytes key = from_hex(v.key);
    zel::tdea dec;
    ASSERT_TRUE(dec.set_decrypt_key(view(key)));
    const bytes cipher = from_hex(v.cipher);  // 24 bytes: only the first block is read
    bytes out(12, 0xAA);
    dec.decrypt_block(zel::array_ref<unsigned char>(out.data(), 12), view(cipher));
    EXPECT_EQ(to_hex(out), "5468652071756663aaaaaaaa");
    EXPECT_EQ(to_hex(cipher), v.cipher);

    // In place: the input view is the output block itself.
    const bytes single_key = from_hex(published[1].key);
    ASSERT_TRUE(dec.set_decrypt_key(view(single_key)));
    bytes block = from_hex(published[1].cipher);
    dec.decrypt_block(block_at(block, 0), view(block));
    EXPECT_EQ(to_hex(block), published[1].plain);
}

TEST(Tdea, EncryptTouchesOnlyTheFirstBlockOfALongerView) {
    const bytes key = from_hex(published[6].key);
    zel::tdea enc;
    ASSERT_TRUE(enc.set_encrypt_key(view(key)));
    bytes data = from_hex(std::string(published[6].plain) + "0011223344");
    enc.encrypt_block(zel::array_ref<unsigned char>(data.data(), static_cast<int32_t>(data.size())));
    EXPECT_EQ(to_hex(data), std::string(published[6].cipher) + "0011223344");
}

TEST(Tdea, ClearAndRefusedKeysLeaveNoKeyMaterial) {
    const bytes key = pattern(25);
    zel::tdea t;
    ASSERT_TRUE(t.set_encrypt_key(zel::array_const_ref<unsigned char>(key.data(), 24)));
    EXPECT_FALSE(all_zero(t));
    t.clear();
    EXPECT_TRUE(all_zero(t));

    for (int32_t size : {0, 8, 16, 23, 25}) {
        ASSERT_TRUE(t.set_decrypt_key(zel::array_const_ref<unsigned char>(key.data(), 24)));
        EXPECT_FALSE(t.set_encrypt_key(zel::array_const_ref<unsigned char>(key.data(), size))) << size;
        EXPECT_TRUE(all_zero(t)) << size;
        ASSERT_TRUE(t.set_encrypt_key(zel::array_const_ref<unsigned char>(key.data(), 24)));
        EXPECT_FALSE(t.set_decrypt_key(zel::array_const_ref<unsigned char>(key.data(), size))) << size;
        EXPECT_TRUE(all_zero(t)) << size;
    }
}

TEST(Tdea, DestructionWipesTheSchedules) {
    alignas(zel::tdea) unsigned char storage[sizeof(zel::tdea)];
    auto* t = new (storage) zel::tdea;
    const bytes key = pattern(24);
    ASSERT_TRUE(t->set_encrypt_key(view(key)));
    EXPECT_FALSE(all_zero(*t));
    t->~tdea();
    for (unsigned char b : storage) ASSERT_EQ(b, 0);
}
