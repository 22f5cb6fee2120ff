// The SDES crypto attribute: keys, lifetimes, MKIs and session parameters as read and written, strict
// key checks, and the fingerprint hash-function names.
#include <gtest/gtest.h>

#include <string>

#include "support/sdp_test_support.h"
#include "zel_base_n.h"
#include "zel_sdp.h"
#include "zel_srtp_suites.h"

namespace {

using namespace zel_sdp_test;

std::string line_of(const zel::sdp::crypto& c) {
    zel::sdp::session s;
    s.media.push_back(zel::sdp::owned<zel::sdp::media>(new zel::sdp::media));
    s.media[0]->attributes.crypto.push_back(zel::sdp::owned<zel::sdp::crypto>(new zel::sdp::crypto(c)));
    const std::string text = written(s);
    const auto at = text.find("a=crypto:");
    return text.substr(at, text.find("\r\n", at) - at);
}

std::string key_of_length(int32_t n) {
    zel::string bytes;
    for (int32_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
    zel::string out;
    zel::base64::append_encoded_text(out, bytes, 0);
    return str(out);
}

TEST(SdpCrypto, Rfc4568Lines) {
    const struct {
        const char* text;
        const char* written;  // null: as read
    } cases[] = {
        {"crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32", nullptr},
        {"crypto:1 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32", nullptr},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4 "
         "FEC_ORDER=FEC_SRTP",
         nullptr},
        {"crypto:2 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4;"
         "inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20|2:4 FEC_ORDER=FEC_SRTP",
         nullptr},
        {"a=crypto:1  AES_CM_128_HMAC_SHA1_80 \t inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
         "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR"},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR WSH=64 UNENCRYPTED_SRTCP "
         "KDR=24",
         "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR KDR=24 WSH=64 "
         "UNENCRYPTED_SRTCP"},
    };
    for (const auto& c : cases) {
        zel::sdp::crypto crypto;
        ASSERT_TRUE(crypto.parse(c.text)) << c.text;
        std::string expected = c.written ? c.written : c.text;
        EXPECT_EQ(line_of(crypto), "a=" + expected) << c.text;
    }
    zel::sdp::crypto params;
    ASSERT_TRUE(params.parse(cases[5].text));
    EXPECT_TRUE(params.session_parameters.unencrypted_srtcp());
    EXPECT_FALSE(params.session_parameters.unencrypted_srtp());
    EXPECT_FALSE(params.session_parameters.unauthenticated_srtp());
}

TEST(SdpCrypto, KeyLengthMustFitTheSuite) {
    for (int32_t id = 1; id <= 8; ++id) {
        const auto suite = static_cast<zel::srtp::crypto_suite>(id);
        const auto p = zel::srtp::crypto_suite_parameters(suite);
        const int32_t exact = p.master_key_length + p.master_salt_length;
        const std::string name = str(zel::srtp::crypto_suite_name(suite));
        for (int32_t delta : {-1, 0, 1}) {
            const std::string key = key_of_length(exact + delta);
            zel::sdp::crypto c;
            EXPECT_EQ(c.parse(std::string_view("crypto:1 " + name + " inline:" + key)), delta == 0)
                << name << " " << exact + delta;
            zel::sdp::crypto fec;
            const std::string good = key_of_length(exact);
            EXPECT_EQ(fec.parse(std::string_view("crypto:1 " + name + " inline:" + good + " FEC_KEY=inline:" + key)),
                      delta == 0)
                << name << " FEC_KEY " << exact + delta;
        }
    }
    EXPECT_EQ(key_of_length(30).size(), 40u);
    EXPECT_EQ(key_of_length(46).size(), 64u);
    // A suite outside the table takes any non-empty key.
    zel::sdp::crypto other;
    EXPECT_TRUE(other.parse("crypto:1 F8_128_HMAC_SHA1_80 inline:QUFB"));
    EXPECT_EQ(str(other.keys[0].key_salt), "AAA");
}

TEST(SdpCrypto, RejectedAttributesLeaveTheTargetAlone) {
    const char* rejected[] = {
        "crypto:1 AES_CM_128_HMAC_SHA1_80",                                                  // no key part
        "crypto:1 AES_CM_128_HMAC_SHA1_80 INLINE:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",  // prefix case
        "Crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
        "crypto:1 F8_128_HMAC_SHA1_80 inline:AAAA!",  // bad Base64 byte
        "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVB!",
        "crypto:1 F8_128_HMAC_SHA1_80 inline:",              // empty key
        "crypto:1 F8_128_HMAC_SHA1_80 inline:QUFB|2^20|:4",  // MKI begins with ':'
        "crypto:1 F8_128_HMAC_SHA1_80 inline:QUFB|2^20|1:",  // MKI ends with ':'
        "crypto:1 F8_128_HMAC_SHA1_80 inline:QUFB|2^20|14",  // no ':' after 2nd '|'
        "crypto:1 F8_128_HMAC_SHA1_80 inline:QUFB;",         // empty second key
        "crypto:1 F8_128_HMAC_SHA1_80 inline:QUFB FEC_KEY=inline:!!",
    };
    for (const char* text : rejected) {
        zel::sdp::crypto c;
        ASSERT_TRUE(c.parse("crypto:7 F8_128_HMAC_SHA1_80 inline:QUFB"));
        const zel::sdp::crypto before = c;
        EXPECT_FALSE(c.parse(text)) << text;
        EXPECT_TRUE(c == before) << text;
    }
    // The SDP reader drops such a line.
    const auto s = parsed(
        "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 1 RTP/SAVP 0\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA!\r\n");
    EXPECT_TRUE(s.media[0]->attributes.crypto.empty());
    EXPECT_TRUE(s.media[0]->attributes.other.empty());
}

TEST(SdpCrypto, LifetimeAndMkiForms) {
    const struct {
        const char* suffix;
        const char* lifetime;
        const char* mki_value;
        const char* mki_length;
    } cases[] = {
        {"", "", "", ""},       {"|2^20", "2^20", "", ""},       {"|1048576", "1048576", "", ""},
        {"|1:4", "", "1", "4"}, {"|2^20|1:4", "2^20", "1", "4"}, {"|2^20|12:2:x", "2^20", "12", "2:x"},
        {"|", "", "", ""},
    };
    for (const auto& c : cases) {
        zel::sdp::crypto crypto;
        const std::string text =
            std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR") + c.suffix;
        ASSERT_TRUE(crypto.parse(std::string_view(text))) << c.suffix;
        const auto& k = crypto.keys[0];
        EXPECT_EQ(str(k.lifetime), c.lifetime) << c.suffix;
        EXPECT_EQ(str(k.mki_value), c.mki_value) << c.suffix;
        EXPECT_EQ(str(k.mki_length), c.mki_length) << c.suffix;
    }
    // An MKI is written only with both of its texts.
    zel::sdp::crypto c;
    ASSERT_TRUE(c.parse("crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|1:4"));
    c.keys[0].mki_length.clear();
    EXPECT_EQ(line_of(c), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR");
}

TEST(SdpCrypto, AnEmptyKeyListIsWrittenButNotReadBack) {
    zel::sdp::crypto c;
    c.tag = "1";
    c.suite = "AES_CM_128_HMAC_SHA1_80";
    EXPECT_EQ(line_of(c), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 ");
    zel::sdp::crypto back;
    EXPECT_FALSE(back.parse("a=crypto:1 AES_CM_128_HMAC_SHA1_80 "));
}

TEST(SdpFingerprint, HashFunctionNamesAndDigests) {
    const struct {
        int32_t id;
        const char* name;
    } names[] = {{1, ""},        {2, "md5"},     {3, ""},        {4, "sha-1"}, {5, "sha-224"},
                 {6, "sha-256"}, {7, "sha-384"}, {8, "sha-512"}, {9, ""}};
    for (const auto& n : names) {
        EXPECT_EQ(str(zel::sdp::hash_function_name(n.id)), n.name);
        if (*n.name) {
            EXPECT_EQ(zel::sdp::parse_hash_function(n.name), n.id);
        }
    }
    EXPECT_EQ(zel::sdp::parse_hash_function("SHA-256"), 6);
    EXPECT_EQ(zel::sdp::parse_hash_function("sha256"), 0);
    EXPECT_EQ(zel::sdp::parse_hash_function("MD5"), 2);
    const unsigned char digest[] = {0x0a, 0xbc, 0xff};
    const auto f = zel::sdp::fingerprint::from_digest(6, zel::array_const_ref<unsigned char>(digest, 3));
    EXPECT_EQ(str(f.hash_function), "sha-256");
    EXPECT_EQ(str(f.value), "0ABCFF");
    zel::string text;
    f.append_text(text);
    EXPECT_EQ(str(text), "sha-256 0A:BC:FF");
}

}  // namespace
