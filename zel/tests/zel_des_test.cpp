#include "zel_des.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"

using namespace zel_test;
namespace des = zel::hidden::des;

namespace {

struct vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Classic published values: the worked example of the standard's tutorials, the NIST variable plaintext
// and variable key tests, the all-zero key, and "Now is t" under 0123456789ABCDEF.
const vector classic[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"0101010101010102", "0000000000000000", "869efd7f9f265a09"},
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
};

// Random keys and blocks, enciphered by `openssl enc -des-ecb -provider legacy -nopad`.
const vector from_openssl[] = {
    {"481241d0c086086e", "d311b9fc9055e6c1", "d82c8869e43d468a"},
    {"2a5f8319d2bbeeac", "12220bf2b0e5f933", "d287ac5271e92693"},
    {"06cc6033b1497046", "fcb973e7242bb532", "7c64403f6c018b4a"},
    {"02b98b72047c853c", "7c14a7c1857ec5dd", "aee3f5e032d8d6ad"},
    {"b6e66353945d677e", "e425d187d956350a", "69e504271b8a1132"},
    {"e8ab001e96e6d038", "79f656f9c4ab44a1", "039e2f58f396cce3"},
    {"3e33f3788d8c1aa5", "4d57bcd6b306a2c2", "e1313e33f8d4f2f8"},
    {"bddb3a0d2ca7658a", "62c7b56e8bdd6792", "7d1199d69587e7cd"},
    {"c5d18d0c61eb977d", "423d89ddc4f041ee", "5da99046f6a5936a"},
    {"e0de90dff343b9dd", "0e7bbba8f0473b45", "3d975dc94688a98f"},
    {"0b0b8a57ce756e47", "20a0d0194e358c01", "660a0a4af2eb6925"},
    {"8f4af1edf4c9d6af", "4a81170626f3cda3", "5f0193291e167349"},
    {"cb8485ed87b7b074", "b0ef3e864763375c", "966e97edd1835515"},
    {"c6931d753597a090", "9d6c525c68c4d566", "95809f16c9f422ee"},
    {"98220bc18c660be3", "fd66fae717862622", "b03911b107620c06"},
    {"195fb9158f197d8f", "97ddd0d4ab1e2a6f", "4fd9aa8a7bf88fac"},
    {"f604f6bbce22750e", "f69af57c4a751c1c", "6cc913124ecb3f0d"},
    {"89cd17415a04af8f", "14b0c5b5ff535c3c", "6f29a2dd2d4ce146"},
    {"6d1af420d5a044b0", "c854ccd137e161d7", "09351c422e524723"},
    {"19d3315cf0782471", "151d2d256dcbc7a9", "90550238b00da29d"},
    {"ebc130bdf604a32b", "f2fc2239bd7ceb01", "82d53fae576509dc"},
    {"faaa14d38f2e1a88", "c7d3fa1828f8d5c1", "4f9a77c2f6fafe7f"},
    {"eb3937a6b39d4fc7", "0110912fbf24146a", "5e362dc2211ca410"},
    {"8f18d1c7102b9103", "5a1f6c1af934405e", "924ddfb9522e8edd"},
};

std::string run(const vector& v, bool decrypting) {
    des::schedule s;
    des::make_schedule(s, zel::array_const_ref<unsigned char>(from_hex(v.key).data(), 8));
    bytes block = from_hex(decrypting ? v.cipher : v.plain);
    if (decrypting)
        des::decrypt_block(s, zel::array_ref<unsigned char>(block.data(), 8));
    else
        des::encrypt_block(s, zel::array_ref<unsigned char>(block.data(), 8));
    return to_hex(block.data(), block.size());
}

}  // namespace

TEST(Des, KnownVectorsEncryptAndDecrypt) {
    for (const vector& v : classic) {
        EXPECT_EQ(run(v, false), v.cipher) << v.key << " " << v.plain;
        EXPECT_EQ(run(v, true), v.plain) << v.key << " " << v.cipher;
    }
    for (const vector& v : from_openssl) {
        EXPECT_EQ(run(v, false), v.cipher) << v.key << " " << v.plain;
        EXPECT_EQ(run(v, true), v.plain) << v.key << " " << v.cipher;
    }
}

TEST(Des, ParityBitsTakeNoPart) {
    const bytes key = from_hex("133457799bbcdff1");
    bytes flipped = key;
    for (unsigned char& b : flipped) b ^= 1;
    des::schedule a, b;
    des::make_schedule(a, zel::array_const_ref<unsigned char>(key.data(), 8));
    des::make_schedule(b, zel::array_const_ref<unsigned char>(flipped.data(), 8));
    EXPECT_EQ(to_hex(&a.subkeys[0][0], sizeof a.subkeys), to_hex(&b.subkeys[0][0], sizeof b.subkeys));
    // The worked example's first and last subkeys.
    EXPECT_EQ(to_hex(a.subkeys[0], 6), "1b02effc7072");
    EXPECT_EQ(to_hex(a.subkeys[15], 6), "cb3d8b0e17f5");
}

TEST(Des, OnlyTheFirstEightBytesOfLongerViewsAreUsed) {
    const bytes key = from_hex("133457799bbcdff1ffffffffffffffff");
    bytes block = from_hex("0123456789abcdefaabbccdd");
    des::schedule s;
    des::make_schedule(s, zel::array_const_ref<unsigned char>(key.data(), 16));
    des::encrypt_block(s, zel::array_ref<unsigned char>(block.data(), 12));
    EXPECT_EQ(to_hex(block.data(), block.size()), "85e813540f0ab405aabbccdd");
}
