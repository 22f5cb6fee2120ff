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
#include "data/des_vectors.inc"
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
