#include "zel_key_derivation_function_argon2.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"
#include "zel_exception.h"

using namespace zel_test;
using zel::key_derivation_function::argon2;
using view = zel::array_const_ref<unsigned char>;

namespace {

view as_view(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }

// The inputs of the RFC 9106 test vectors: password 32 x 01, salt 16 x 02, secret 8 x 03, associated data 12 x 04.
const bytes rfc_password(32, 0x01), rfc_salt(16, 0x02), rfc_secret(8, 0x03), rfc_associated(12, 0x04);

std::string derive(int32_t type, int32_t lanes, int32_t memory_kib, int32_t passes, int32_t tag_size) {
    argon2 a;
    a.type = type;
    a.lanes = lanes;
    a.memory_kib = memory_kib;
    a.passes = passes;
    a.version = 0x13;
    bytes tag(static_cast<size_t>(tag_size));
    a.derive({tag.data(), tag_size}, as_view(rfc_password), as_view(rfc_salt), as_view(rfc_secret),
             as_view(rfc_associated));
    return to_hex(tag);
}

struct argon2_vector {
    int32_t type, lanes, memory_kib, passes, tag_size;
    const char* tag;      // this system's Argon2
    const char* rfc_tag;  // RFC 9106's Argon2 for the same inputs (differs for Argon2i with segments above 2)
};

// From a straightforward Python implementation of RFC 9106 (which reproduces the RFC's own test vectors) and
// of this system's Argon2i addressing.
const argon2_vector vectors[] = {
    {0, 4, 32, 3, 32, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb",
     "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
    {1, 4, 32, 3, 32, "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8",
     "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
    // m = 33, p = 2: lanes of 16 blocks; a 65-byte tag takes the chained H'.
    {0, 2, 33, 2, 64,
     "fd34f7a67baa1229d640856380ddb9a7c3a3337d31ac139aebbea56dca704191535d90740f0d443305e7ce8e5976f2efb4238e74024c2bca3"
     "f"
     "e060f33ac995d3",
     "fd34f7a67baa1229d640856380ddb9a7c3a3337d31ac139aebbea56dca704191535d90740f0d443305e7ce8e5976f2efb4238e74024c2bca3"
     "f"
     "e060f33ac995d3"},
    {1, 2, 33, 2, 65,
     "2369ac8b02d30f0353091df4dc7e2c8e12f1fe49b4019f47da4e8c6d79271cadae7bdea2cede850d6a476aad48c1263568152976b8d1dc556"
     "6"
     "5660dd9ae7f57aca",
     "30962f26a282c8799ea1fb9798d6ea0768a6f00adecb66ab3354fb757b9d0a2c98b6ee18e6cad97536af88d312e1048252905f5e85f6f4dc5"
     "d"
     "1aad0252fb52b54d"},
    {0, 1, 8, 1, 128,
     "9618d6f4e46f688c80e3b890fb98f0387c845c8ec322e25a7228911796455e508e1cbf0481522791ff458bbfc8503bb2958ff035eb060b3ff"
     "3"
     "759cffa3ed767c2ce097128bb81dec992ea8807646fdb77517b92491f39036014e533bf0f08abf3ad0f7474abc48d5128a7976ad75dc946d2"
     "9"
     "4c731b3657a2f30a2a26108d0257",
     nullptr},
    {1, 3, 96, 2, 100,
     "724f0e2be57135262482b58018b713057ea116a351393267ecd23648ac991fa122bdab12f088b1b020f42fde62458071d79ab2e1c8b32432d"
     "b"
     "4255f80dff5013a26094b7add1e8e3ec4d7a26e05aeaf1b251f55ec24d63f2a51d569356421e18551cd0e9",
     "8b490b1addbcdba5938eb99013cc6c2d569cde4713af039cde28196a1fb71647c2dd0e896913d4b0347e28745aafc97dff99bb8eda2bba981"
     "8"
     "1e0828881679ac85eadd529ccb5db37cf6ad4b7efb7106223f1f8a429eb4ee8ae8907e6dbafc6d452d6638"},
    // One lane of 1024 blocks: segments of 256, so an address block is made at index 128 of the first segment.
    {1, 1, 1024, 1, 32, "f0470f796be277199c97256e96f9724677ecbf217e2eb34ae2fbc41c670190c5",
     "4c26ec53899fa9eb0ce6ebe0bcc730a68cc76bc4a34a649a5059b2d336028af5"},
    {0, 1, 1024, 2, 16, "e208dcf45a0dbc0a981e3b8c6a019bc6", nullptr},
    // m = 544: segments of 136 blocks.
    {1, 1, 544, 1, 32, "417c2176573af2174962219f16b55037106412e01349f8a2cd679f82f6793d29",
     "a33199e4d7ca395926c6efc4cb82d006cd4810777e0150aa961a4b82217e0217"},
};

}  // namespace

TEST(Argon2, KnownTagsAndTheArgon2iDeparture) {
    for (const auto& v : vectors) {
        SCOPED_TRACE("type " + std::to_string(v.type) + ", p " + std::to_string(v.lanes) + ", m " +
                     std::to_string(v.memory_kib) + ", t " + std::to_string(v.passes));
        const std::string tag = derive(v.type, v.lanes, v.memory_kib, v.passes, v.tag_size);
        EXPECT_EQ(tag, v.tag);
        // Argon2d always agrees with RFC 9106; Argon2i only while no segment is longer than 2 blocks.
        if (v.rfc_tag == nullptr) continue;
        if (v.type == 1 && v.memory_kib / v.lanes > 8) {
            EXPECT_NE(tag, v.rfc_tag);
        } else {
            EXPECT_EQ(tag, v.rfc_tag);
        }
    }
}

TEST(Argon2, DefaultContainerParameters) {
    // Argon2i, one lane, 32768 KiB (segments of 8192 blocks), three passes, a 16-byte key.
    argon2 a;
    a.type = 1;
    a.lanes = 1;
    a.memory_kib = 32768;
    a.passes = 3;
    const bytes password = from_text("correct horse battery staple"), salt = from_hex("0001020304050607");
    bytes key(16);
    a.derive({key.data(), 16}, as_view(password), as_view(salt), view(), view());
    EXPECT_EQ(to_hex(key), "1241b4ace819d5798421596003aba1b8");
    EXPECT_NE(to_hex(key), "46ef8667a0d854c299f6729b478100db");  // RFC 9106 Argon2i
}

TEST(Argon2, TypeNames) {
    argon2 a;
    const char* expected[] = {"Argon2d", "Argon2i", "", ""};
    int32_t types[] = {0, 1, 2, -1};
    for (int i = 0; i < 4; ++i) {
        a.type = types[i];
        EXPECT_STREQ(a.type_name(), expected[i]);
    }
}

TEST(Argon2, ParametersOutsideTheLimitsAreRefusedBeforeWriting) {
    struct limits {
        int32_t lanes, memory_kib, passes, tag_size;
    };
    const limits refused[] = {{0, 8, 1, 16}, {1, 7, 1, 16}, {2, 15, 1, 16}, {1, 8, 0, 16}, {1, 8, 1, 0}};
    for (const auto& l : refused) {
        argon2 a;
        a.lanes = l.lanes;
        a.memory_kib = l.memory_kib;
        a.passes = l.passes;
        bytes tag(16, 0xAA);
        EXPECT_THROW(a.derive({tag.data(), l.tag_size}, view(), view(), view(), view()), zel::general_exception);
        EXPECT_EQ(tag, bytes(16, 0xAA));
    }
}

TEST(Argon2, VariableLengthHashRestartsAfterFinish) {
    // H' of "abc" for 32 and 100 bytes, twice from one object.
    for (int32_t length : {32, 100}) {
        argon2::variable_length_hash h(length);
        bytes first(static_cast<size_t>(length)), second(static_cast<size_t>(length));
        h.put(from_text("abc").data(), 3).finish(first.data());
        h.put(from_text("abc").data(), 3).finish(second.data());
        EXPECT_EQ(first, second);
        EXPECT_EQ(to_hex(first),
                  length == 32
                      ? "6cfcbf5d43e547674bfbc009070570bcb84e272d359c1e9277e416d74cbbe1c6"
                      : "4c9ba23bcafae5e571a5d41673bb8084a4a1de2688416ed390f669d33d364f3d4d9bfa7fe762680c6b2362711c4c"
                        "e5b2c60ddcd14c1277ec1369c79f44c2896698a2b0773a3ce2e410532fa7c72f0bb61ccca0c24c362f33"
                        "7555cbf2998f2d3601be70d1");
    }
}
