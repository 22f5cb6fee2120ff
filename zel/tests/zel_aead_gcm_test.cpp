#include "zel_aead_gcm.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/crypto_test_support.h"
#include "support/wycheproof.h"
#include "zel_cpu_features.h"
#include "zel_exception.h"

using namespace zel_test;
using gcm = zel::block_cipher_mode_of_operation::aead::gcm_optimized1<zel::aes_optimized2>;
using view = zel::array_const_ref<unsigned char>;

namespace {

struct gcm_vector {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* additional;
    const char* ciphertext;
    const char* tag;
};

// The test cases 1 to 6 and 13 to 18 of McGrew and Viega's original GCM paper (AES-128 and
// AES-256; 12-, 8- and 60-byte initialisation vectors), and additional data without data.
const gcm_vector vectors[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbad",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07"
     "c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"feffe9928665731c6d6a8f9467308308",
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57"
     "a637b39b",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca41703"
     "4c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbad",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe499"
     "f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57"
     "a637b39b",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e"
     "44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", "feedfacedeadbeeffeedfacedeadbeefabaddad2", "",
     "346434fd51d5cd0c5887ec63e39b907a"},
};

view as_view(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }
zel::array_ref<unsigned char> as_ref(bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }

class Gcm : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { zel::cpu::restrict_features(GetParam()); }
    void TearDown() override { zel::cpu::restrict_features(~0u); }
};

}  // namespace

TEST_P(Gcm, ReferenceTestCasesSealAndOpen) {
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.iv);
        const bytes key = from_hex(v.key), iv = from_hex(v.iv), additional = from_hex(v.additional);
        auto cipher = std::make_unique<gcm>(as_view(key));
        const view aad[] = {as_view(additional)};
        bytes data = from_hex(v.plaintext);
        bytes tag(16);
        cipher->encrypt(as_view(iv), as_ref(data), as_ref(tag), aad, 1);
        EXPECT_EQ(to_hex(data), v.ciphertext);
        EXPECT_EQ(to_hex(tag), v.tag);
        EXPECT_TRUE(cipher->decrypt(as_view(iv), as_ref(data), as_view(tag), aad, 1));
        EXPECT_EQ(to_hex(data), v.plaintext);
    }
}

TEST_P(Gcm, Wycheproof) {
    int checked = 0;
    for (const auto& c : read_wycheproof("wycheproof/aes_gcm_test.json")) {
        SCOPED_TRACE("case " + c["tcId"] + " " + c["comment"]);
        const bytes key = from_hex(c["key"]), iv = from_hex(c["iv"]), additional = from_hex(c["aad"]);
        const bytes message = from_hex(c["msg"]), ciphertext = from_hex(c["ct"]), tag = from_hex(c["tag"]);
        auto cipher = std::make_unique<gcm>(as_view(key));
        const view aad[] = {as_view(additional)};
        bytes data = ciphertext;
        const bool opened = cipher->decrypt(as_view(iv), as_ref(data), as_view(tag), aad, 1);
        if (c.valid()) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(data, message);
            bytes sealed = message, sealed_tag(tag.size());
            cipher->encrypt(as_view(iv), as_ref(sealed), as_ref(sealed_tag), aad, 1);
            EXPECT_EQ(sealed, ciphertext);
            EXPECT_EQ(sealed_tag, tag);
        } else if (c.invalid()) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(data, ciphertext);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 316);
}

TEST_P(Gcm, TruncatedTagsAndRefusedTagSizes) {
    const bytes key = pattern(16), iv = pattern(12);
    auto cipher = std::make_unique<gcm>(as_view(key));
    const bytes plain = pattern(40);
    bytes data = plain, tag(16);
    cipher->encrypt(as_view(iv), as_ref(data), as_ref(tag), nullptr, 0);
    const bytes sealed = data;
    for (size_t size : {4, 8, 12, 13, 14, 15, 16}) {
        data = sealed;
        EXPECT_TRUE(
            cipher->decrypt(as_view(iv), as_ref(data), view(tag.data(), static_cast<int32_t>(size)), nullptr, 0))
            << size;
        EXPECT_EQ(data, plain);
    }
    for (size_t size : {0, 1, 5, 11}) {
        data = sealed;
        EXPECT_FALSE(
            cipher->decrypt(as_view(iv), as_ref(data), view(tag.data(), static_cast<int32_t>(size)), nullptr, 0))
            << size;
        EXPECT_EQ(data, sealed);
    }
    bytes long_tag = tag;
    long_tag.push_back(0);
    EXPECT_FALSE(cipher->decrypt(as_view(iv), as_ref(data), as_view(long_tag), nullptr, 0));
    // A shorter tag view receives the leading bytes of the full tag.
    bytes short_tag(12);
    data = plain;
    cipher->encrypt(as_view(iv), as_ref(data), as_ref(short_tag), nullptr, 0);
    EXPECT_EQ(short_tag, bytes(tag.begin(), tag.begin() + 12));
}

TEST_P(Gcm, AnyFlippedBitIsRefusedAndLeavesTheDataAsReceived) {
    const bytes key = pattern(32);
    bytes iv = pattern(12), additional = pattern(20);
    auto cipher = std::make_unique<gcm>(as_view(key));
    bytes data = pattern(33), tag(16);
    {
        const view aad[] = {as_view(additional)};
        cipher->encrypt(as_view(iv), as_ref(data), as_ref(tag), aad, 1);
    }
    const bytes sealed = data;
    auto opens = [&]() {
        bytes copy = data;
        const view aad[] = {as_view(additional)};
        const bool ok = cipher->decrypt(as_view(iv), as_ref(copy), as_view(tag), aad, 1);
        if (!ok) {
            EXPECT_EQ(copy, data);
        }
        return ok;
    };
    ASSERT_TRUE(opens());
    for (bytes* target : {&data, &additional, &iv, &tag}) {
        for (size_t bit : {size_t{0}, size_t{7}, target->size() * 8 - 1}) {
            (*target)[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_FALSE(opens()) << bit;
            (*target)[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        }
    }
    EXPECT_EQ(data, sealed);
    EXPECT_TRUE(opens());
}

TEST_P(Gcm, AdditionalDataInPiecesGivesTheSameTag) {
    const bytes key = pattern(24), iv = pattern(12), additional = pattern(33), plain = pattern(50);
    auto cipher = std::make_unique<gcm>(as_view(key));
    bytes whole_data = plain, whole_tag(16), piece_data = plain, piece_tag(16);
    const view whole[] = {as_view(additional)};
    cipher->encrypt(as_view(iv), as_ref(whole_data), as_ref(whole_tag), whole, 1);
    const view pieces[] = {view(additional.data(), 1), view(additional.data() + 1, 3), view(additional.data() + 4, 29)};
    cipher->encrypt(as_view(iv), as_ref(piece_data), as_ref(piece_tag), pieces, 3);
    EXPECT_EQ(piece_data, whole_data);
    EXPECT_EQ(piece_tag, whole_tag);
}

TEST_P(Gcm, EmptyInitialisationVectorIsRefused) {
    const bytes key = pattern(16);
    auto cipher = std::make_unique<gcm>(as_view(key));
    bytes data = pattern(16), tag(16);
    EXPECT_THROW(cipher->encrypt(view(), as_ref(data), as_ref(tag), nullptr, 0), zel::general_exception);
    EXPECT_EQ(data, pattern(16));
    EXPECT_FALSE(cipher->decrypt(view(), as_ref(data), as_view(tag), nullptr, 0));
}

TEST_P(Gcm, CounterModeAdvancesOnlyAfterWholeBlocks) {
    const bytes key = pattern(16);
    zel::aes_optimized2 aes;
    ASSERT_TRUE(aes.set_key_reversed(as_view(key)));
    // The counter wraps within its last four bytes and never carries into the first twelve.
    bytes counter = from_hex("000102030405060708090a0bfffffffe");
    bytes data(40, 0);
    zel::gcm::counter_mode(aes, counter.data(), as_ref(data));
    EXPECT_EQ(to_hex(counter), "000102030405060708090a0b00000000");
    // The keystream is the encryption of the successive counter blocks.
    unsigned char block[16];
    const char* counters[] = {"000102030405060708090a0bfffffffe", "000102030405060708090a0bffffffff",
                              "000102030405060708090a0b00000000"};
    for (int i = 0; i < 3; ++i) {
        aes.encrypt(block, from_hex(counters[i]).data(), 16);
        EXPECT_EQ(to_hex(data.data() + 16 * i, i < 2 ? 16 : 8), to_hex(block, i < 2 ? 16 : 8)) << i;
    }
}

TEST(GcmSetUp, RefusesKeysOfOtherLengths) {
    const bytes key = pattern(20);
    EXPECT_THROW(gcm(as_view(key)), zel::general_exception);
}

INSTANTIATE_TEST_SUITE_P(PortableAndAccelerated, Gcm, ::testing::Values(0u, ~0u));
