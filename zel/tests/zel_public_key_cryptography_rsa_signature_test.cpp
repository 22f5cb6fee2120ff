#include "zel_public_key_cryptography_rsa_signature.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/crypto_test_support.h"
#include "support/rsa_test_keys.h"
#include "support/wycheproof.h"
#include "zel_hash_computer.h"

using namespace zel_test;
using zel::asn1::bytes_view;
using zel::public_key_cryptography::private_key;
using zel::public_key_cryptography::public_key;
namespace rsa = zel::public_key_cryptography::rsa;
using rsa::verify_result;

namespace {

#include "data/rsa_openssl_vectors.inc"

bytes_view as_view(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }
std::string hex(bytes_view b) { return to_hex(b.data(), static_cast<size_t>(b.size())); }

bytes digest_of(int32_t hash_id, const bytes& data) {
    zel::hash::computer computer(hash_id);
    const bytes_view d = computer.put(as_view(data)).finish();
    return bytes(d.begin(), d.end());
}

const private_key& key_named(const std::string& name) {
    static std::map<std::string, private_key> keys;
    auto it = keys.find(name);
    if (it == keys.end()) {
        for (const openssl_key& k : openssl_keys) {
            if (name == k.name) it = keys.emplace(name, rsa_key_from_pkcs8(k.pkcs8)).first;
        }
    }
    return it->second;
}

// Signs an arbitrary encoded message: 00 01 FF.. 00 then `t`, through the raw private operation.
bytes sign_encoding(const private_key& key, const std::string& t_hex, int32_t k) {
    const size_t padding = static_cast<size_t>(k) - t_hex.size() / 2 - 3;
    bytes em = from_hex("0001" + std::string(2 * padding, 'f') + "00" + t_hex);
    EXPECT_TRUE(rsa::private_operation(zel::array_ref<unsigned char>(em.data(), k), key));
    return em;
}

const std::string sha256_oid = "0609608648016503040201";

}  // namespace

TEST(RsaSignature, WycheproofVerificationCases) {
    struct file_hash {
        const char* file;
        int32_t hash_id;
        uint32_t signature_algorithm_arc;  // the last arc of sha*WithRSAEncryption
    };
    for (const file_hash& f : {file_hash{"wycheproof/rsa_signature_2048_sha256_test.json", 6, 11},
                               file_hash{"wycheproof/rsa_signature_2048_sha384_test.json", 7, 12},
                               file_hash{"wycheproof/rsa_signature_3072_sha256_test.json", 6, 11},
                               file_hash{"wycheproof/rsa_signature_4096_sha512_test.json", 8, 13}}) {
        const char* file = f.file;
        const zel::array<uint32_t> expected_algorithm{1, 2, 840, 113549, 1, 1, f.signature_algorithm_arc};
        for (const wycheproof_case& c : read_wycheproof(file)) {
            SCOPED_TRACE(std::string(file) + " case " + c["tcId"] + " " + c["comment"]);
            public_key key;
            ASSERT_TRUE(rsa_public_key_from_spki(key, c["group.publicKeyDer"]));
            const bytes sig = from_hex(c["sig"]), msg = from_hex(c["msg"]);
            const verify_result result = rsa::verify(key, &expected_algorithm, as_view(sig), {as_view(msg)});
            EXPECT_EQ(rsa::verify_digest(as_view(sig), as_view(digest_of(f.hash_id, msg)), key, f.hash_id) ==
                          verify_result::valid,
                      result == verify_result::valid);
            if (c.valid()) {
                EXPECT_EQ(result, verify_result::valid);
            } else if (c.invalid()) {
                EXPECT_NE(result, verify_result::valid);
            }
            if (c["result"] == "acceptable") {
                // Only the missing NULL parameter, which RFC 8017 asks verifiers to accept.
                EXPECT_EQ(result, verify_result::valid);
            }
        }
    }
}

TEST(RsaSignature, WycheproofSigningCasesAreReproducedExactly) {
    std::string key_der;
    private_key key;
    for (const wycheproof_case& c : read_wycheproof("wycheproof/rsa_pkcs1_2048_sig_gen_test.json")) {
        SCOPED_TRACE("case " + c["tcId"]);
        if (c["group.privateKeyPkcs8"] != key_der) {
            key_der = c["group.privateKeyPkcs8"];
            key = rsa_key_from_pkcs8(key_der);
        }
        const std::string sha = c["group.sha"];
        const int32_t hash_id = sha == "SHA-1"     ? 4
                                : sha == "SHA-224" ? 5
                                : sha == "SHA-256" ? 6
                                : sha == "SHA-384" ? 7
                                : sha == "SHA-512" ? 8
                                                   : 0;
        ASSERT_NE(hash_id, 0) << sha;
        const bytes msg = from_hex(c["msg"]);
        const zel::array<unsigned char> sig = rsa::sign_digest(as_view(digest_of(hash_id, msg)), key, hash_id);
        EXPECT_EQ(hex(sig.view()), c["sig"]);
    }
}

TEST(RsaSignature, OpenSslSignaturesAreReproducedAndVerifiedWithEveryHash) {
    const bytes msg = from_hex(openssl_message_hex);
    for (const openssl_signature& s : openssl_signatures) {
        SCOPED_TRACE(std::string(s.key) + " hash " + std::to_string(s.hash_id));
        const private_key& key = key_named(s.key);
        const bytes digest = digest_of(s.hash_id, msg);
        const bytes sig = from_hex(s.signature);
        EXPECT_EQ(rsa::verify(key, nullptr, as_view(sig), {as_view(msg)}), verify_result::valid);
        EXPECT_EQ(rsa::verify_digest(as_view(sig), as_view(digest), key, s.hash_id), verify_result::valid);
        // PKCS #1 v1.5 is deterministic: our signature is OpenSSL's byte for byte, so each side verifies the other's.
        EXPECT_EQ(hex(rsa::sign_digest(as_view(digest), key, s.hash_id).view()), s.signature);
    }
    const private_key& key = key_named("rsa2048");
    EXPECT_EQ(hex(rsa::sign_sha256(key, as_view(msg)).view()), openssl_signatures[3].signature);
    EXPECT_EQ(hex(rsa::sign_sha1(key, as_view(msg)).view()), openssl_signatures[1].signature);
}

TEST(RsaSignature, ShortKeysSignOnlyWhatFits) {
    const private_key& key = key_named("rsa512");
    const bytes msg = from_text("message");
    EXPECT_TRUE(rsa::sign_digest(as_view(digest_of(8, msg)), key, 8).empty());  // 64 < 83 + 11
    EXPECT_EQ(rsa::sign_digest(as_view(digest_of(6, msg)), key, 6).size(), 64);
    EXPECT_TRUE(rsa::sign_digest(as_view(digest_of(6, msg)), key, 3).empty());  // RIPEMD-160: no prefix
    EXPECT_TRUE(rsa::sign_digest(as_view(digest_of(4, msg)), key, 6).empty());  // digest of another length
    // k = tLen + 11 exactly: eight bytes of padding, accepted by both sides.
    const bytes prefix = from_hex("3031300d060960864801650304020105000420");
    const bytes digest(64 - 11 - prefix.size(), 0x5A);
    const zel::array<unsigned char> sig = rsa::sign(key, as_view(prefix), as_view(digest));
    ASSERT_EQ(sig.size(), 64);
    EXPECT_EQ(rsa::verify_digest(sig.view(), as_view(digest), key, 6), verify_result::malformed);  // not a SHA-256
}

TEST(RsaSignature, ResultCodesOfTheEncodingChecks) {
    const private_key& key = key_named("rsa1024");
    const int32_t k = 128;
    const bytes msg = from_text("abc");
    const bytes digest = digest_of(6, msg);
    const std::string d = to_hex(digest.data(), digest.size());
    const zel::array<unsigned char> good = rsa::sign_digest(as_view(digest), key, 6);
    ASSERT_EQ(good.size(), k);

    // Out of range: n itself.
    const bytes n(key.modulus.data() + key.modulus.size() - k, key.modulus.data() + key.modulus.size());
    EXPECT_EQ(rsa::verify(key, nullptr, as_view(n), {as_view(msg)}), verify_result::invalid);

    struct row {
        const char* what;
        std::string t;
        verify_result expected;
    };
    const row rows[] = {
        {"canonical", "3031300d" + sha256_oid + "05000420" + d, verify_result::valid},
        {"without NULL", "302f300b" + sha256_oid + "0420" + d, verify_result::valid},
        {"one byte after the DigestInfo", "3031300d" + sha256_oid + "05000420" + d + "00", verify_result::malformed},
        {"SEQUENCE one byte short", "3030300d" + sha256_oid + "05000420" + d, verify_result::malformed},
        // Garbage hidden in the parameters: what a forgery for e = 3 needs; the digest still matches.
        {"garbage parameters", "3035300d" + sha256_oid + "0504deadbeef0420" + d, verify_result::malformed},
        {"long-form length", "308131300d" + sha256_oid + "05000420" + d, verify_result::malformed},
        {"RIPEMD-160", "3021300906052b2403020105000414" + d.substr(0, 40), verify_result::unsupported_algorithm},
        {"other digest", "3031300d" + sha256_oid + "05000420" + std::string(64, '0'), verify_result::invalid},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const bytes sig = sign_encoding(key, r.t, k);
        EXPECT_EQ(rsa::verify(key, nullptr, as_view(sig), {as_view(msg)}), r.expected);
    }
    // Garbage in the padding itself.
    {
        bytes em = from_hex("0001" + std::string(2 * (k - 3 - 51) - 2, 'f') + "fe00" + "3031300d" + sha256_oid +
                            "05000420" + d);
        ASSERT_EQ(em.size(), static_cast<size_t>(k));
        ASSERT_TRUE(rsa::private_operation(zel::array_ref<unsigned char>(em.data(), k), key));
        EXPECT_EQ(rsa::verify(key, nullptr, as_view(em), {as_view(msg)}), verify_result::malformed);
    }

    // Expected signature algorithm.
    zel::array<uint32_t> sha1_with_rsa{1, 2, 840, 113549, 1, 1, 5}, sha256_with_rsa{1, 2, 840, 113549, 1, 1, 11};
    EXPECT_EQ(rsa::verify(key, &sha1_with_rsa, good.view(), {as_view(msg)}), verify_result::invalid);
    EXPECT_EQ(rsa::verify(key, &sha256_with_rsa, good.view(), {as_view(msg)}), verify_result::valid);

    // Data views are one message.
    const bytes ab = from_text("ab"), c = from_text("c");
    EXPECT_EQ(rsa::verify(key, nullptr, good.view(), {as_view(ab), as_view(c)}), verify_result::valid);

    // Digest form: the digest is compared before the hash id.
    const bytes ripemd = from_hex(d.substr(0, 40));
    const bytes ripemd_sig = sign_encoding(key, "3021300906052b2403020105000414" + d.substr(0, 40), k);
    EXPECT_EQ(rsa::verify_digest(as_view(ripemd_sig), as_view(ripemd), key, 3), verify_result::unsupported_algorithm);
    EXPECT_EQ(rsa::verify_digest(as_view(ripemd_sig), as_view(digest), key, 3), verify_result::invalid);
    EXPECT_EQ(rsa::verify_digest(good.view(), as_view(digest), key, 4), verify_result::unsupported_algorithm);
}

TEST(RsaSignature, SignatureWithoutItsLeadingZeroByteIsMalformed) {
    const private_key& key = key_named("rsa512");
    for (int i = 0; i < 4000; ++i) {
        const bytes msg = from_text("message " + std::to_string(i));
        const zel::array<unsigned char> sig = rsa::sign_digest(as_view(digest_of(6, msg)), key, 6);
        if (sig[0] != 0) continue;
        const bytes_view shorter(sig.data() + 1, sig.size() - 1);
        EXPECT_EQ(rsa::verify(key, nullptr, shorter, {as_view(msg)}), verify_result::malformed);
        EXPECT_EQ(rsa::verify(key, nullptr, sig.view(), {as_view(msg)}), verify_result::valid);
        return;
    }
    FAIL() << "no signature with a leading zero byte";
}
