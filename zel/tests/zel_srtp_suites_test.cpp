// The SRTP suite table and the names of its ciphers and authentication transforms.
#include "zel_srtp_suites.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zel::srtp;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

TEST(SrtpSuites, TableRows) {
    const struct {
        const char* name;
        cipher c;
        authentication a;
        int32_t key, salt;
        uint32_t auth_key, session_salt;
        int32_t tag;
    } rows[] = {
        {"AES_CM_128_HMAC_SHA1_80", cipher::aes_128_cm, authentication::hmac_sha1_80, 16, 14, 20, 14, 10},
        {"AES_CM_128_HMAC_SHA1_32", cipher::aes_128_cm, authentication::hmac_sha1_32, 16, 14, 20, 14, 4},
        {"AES_192_CM_HMAC_SHA1_80", cipher::aes_192_cm, authentication::hmac_sha1_80, 24, 14, 20, 14, 10},
        {"AES_192_CM_HMAC_SHA1_32", cipher::aes_192_cm, authentication::hmac_sha1_32, 24, 14, 20, 14, 4},
        {"AES_256_CM_HMAC_SHA1_80", cipher::aes_256_cm, authentication::hmac_sha1_80, 32, 14, 20, 14, 10},
        {"AES_256_CM_HMAC_SHA1_32", cipher::aes_256_cm, authentication::hmac_sha1_32, 32, 14, 20, 14, 4},
        {"AEAD_AES_128_GCM", cipher::aes_128_gcm, authentication::gcm_128, 16, 12, 0, 12, 16},
        {"AEAD_AES_256_GCM", cipher::aes_256_gcm, authentication::gcm_128, 32, 12, 0, 12, 16},
    };
    for (int32_t id = 1; id <= 8; ++id) {
        const auto& r = rows[id - 1];
        const auto suite = static_cast<crypto_suite>(id);
        EXPECT_EQ(str(crypto_suite_name(suite)), r.name);
        crypto_suite parsed = crypto_suite::none;
        EXPECT_TRUE(parse_crypto_suite(parsed, r.name));
        EXPECT_EQ(parsed, suite);
        const suite_parameters p = crypto_suite_parameters(suite);
        EXPECT_EQ(p.cipher, static_cast<uint32_t>(r.c)) << r.name;
        EXPECT_EQ(p.authentication, static_cast<uint32_t>(r.a)) << r.name;
        EXPECT_EQ(p.master_key_length, r.key) << r.name;
        EXPECT_EQ(p.master_salt_length, r.salt) << r.name;
        EXPECT_EQ(p.srtp_key_lifetime, 281474976710656u);
        EXPECT_EQ(p.srtcp_key_lifetime, 2147483648u);
        EXPECT_EQ(p.authentication_key_length, r.auth_key) << r.name;
        EXPECT_EQ(p.session_salt_length, r.session_salt) << r.name;
        EXPECT_EQ(p.reserved1 | p.reserved3, 0);
        EXPECT_EQ(p.reserved2, 0u);
        EXPECT_EQ(cipher_key_length(r.c), r.key) << r.name;
        EXPECT_EQ(authentication_tag_length(r.a), r.tag) << r.name;
    }
    for (int32_t id : {0, 9, -1}) {
        EXPECT_TRUE(crypto_suite_name(static_cast<crypto_suite>(id)).empty());
        const suite_parameters p = crypto_suite_parameters(static_cast<crypto_suite>(id));
        EXPECT_EQ(p.master_key_length | p.master_salt_length, 0);
        EXPECT_EQ(p.srtp_key_lifetime | p.srtcp_key_lifetime, 0u);
    }
    EXPECT_EQ(cipher_key_length(cipher::none), 0);
    EXPECT_EQ(authentication_tag_length(authentication::none), 0);
}

TEST(SrtpSuites, NamesCompareWholeIgnoringCase) {
    crypto_suite s = crypto_suite::none;
    EXPECT_TRUE(parse_crypto_suite(s, "aes_cm_128_hmac_sha1_80"));
    EXPECT_EQ(s, crypto_suite::aes_cm_128_hmac_sha1_80);
    s = crypto_suite::none;
    EXPECT_FALSE(parse_crypto_suite(s, "AES_CM_128_HMAC_SHA1_80 "));
    EXPECT_FALSE(parse_crypto_suite(s, "AES_CM_128_HMAC_SHA1_8"));
    EXPECT_EQ(s, crypto_suite::none);

    const char* ciphers[] = {"AES_128_CM", "AES_192_CM", "AES_256_CM", "AES_128_GCM", "AES_256_GCM"};
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(str(cipher_name(static_cast<cipher>(i))), ciphers[i - 1]);
        cipher c = cipher::none;
        std::string lower = ciphers[i - 1];
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(parse_cipher(c, lower.c_str()));
        EXPECT_EQ(static_cast<int32_t>(c), i);
    }
    const char* auths[] = {"HMAC_SHA1_32", "HMAC_SHA1_80", "GCM_128"};
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(str(authentication_name(static_cast<authentication>(i))), auths[i - 1]);
        authentication a = authentication::none;
        EXPECT_TRUE(parse_authentication(a, auths[i - 1]));
        EXPECT_EQ(static_cast<int32_t>(a), i);
    }
    EXPECT_TRUE(cipher_name(static_cast<cipher>(6)).empty());
    EXPECT_TRUE(authentication_name(authentication::none).empty());
    cipher c = cipher::none;
    EXPECT_FALSE(parse_cipher(c, "AES_128"));
    authentication a = authentication::none;
    EXPECT_FALSE(parse_authentication(a, ""));
}

}  // namespace
