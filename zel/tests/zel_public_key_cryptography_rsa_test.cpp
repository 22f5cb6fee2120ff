#include "zel_public_key_cryptography_rsa.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/crypto_test_support.h"
#include "support/rsa_test_keys.h"
#include "support/wycheproof.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_public_key_cryptography_private_key_info.h"

using namespace zel_test;
using zel::protected_byte_block;
using zel::asn1::bytes_view;
using zel::public_key_cryptography::private_key;
using zel::public_key_cryptography::public_key;
namespace rsa = zel::public_key_cryptography::rsa;
using big = zel::math::unbounded_unsigned_integer;

namespace {

#include "data/rsa_openssl_vectors.inc"

bytes_view as_view(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }
std::string hex(bytes_view b) { return to_hex(b.data(), static_cast<size_t>(b.size())); }
std::string plain_hex(const zel::protected_byte_block& block) {
    const zel::protected_byte_block::access plain(block);
    return hex(plain.view());
}

big to_big(bytes_view bytes) {
    big b((bytes.size() + 3) / 4 + 1);
    big::from_bytes(b.words(), bytes);
    return b;
}

// m^d mod n with the general arithmetic, the reference of the private operation.
bytes reference_private(const private_key& key, const bytes& m) {
    const zel::protected_byte_block::access d(key.private_exponent);
    big n = to_big(key.modulus.view()), x = to_big(as_view(m));
    n.power_modulo(x, to_big(d.view()).words());
    bytes out(m.size());
    EXPECT_TRUE(big::to_bytes(zel::array_ref<unsigned char>(out.data(), static_cast<int32_t>(out.size())), x.words()));
    return out;
}

int32_t modulus_length(const public_key& key) {
    return key.modulus.size() - big::leading_zero_bytes(key.modulus.view());
}

bytes patterned_below_modulus(const public_key& key, size_t seed) {
    bytes m = pattern(static_cast<size_t>(modulus_length(key)) + seed);
    m.erase(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(seed));
    m[0] = 0x01;
    return m;
}

private_key read_pkcs1(const std::string& der_hex) {
    const bytes content = rsa_sequence_content(der_hex);
    private_key key;
    EXPECT_TRUE(key.read_der(as_view(content)));
    return key;
}

}  // namespace

TEST(RsaKeys, OpenSslKeysReadAlikeFromPkcs8AndPkcs1AndWriteBackExactly) {
    for (const openssl_key& k : openssl_keys) {
        SCOPED_TRACE(k.name);
        const private_key from_pkcs8 = rsa_key_from_pkcs8(k.pkcs8);
        const private_key from_pkcs1 = read_pkcs1(k.pkcs1);
        EXPECT_EQ(from_pkcs8.modulus, from_pkcs1.modulus);
        EXPECT_EQ(plain_hex(from_pkcs8.prime2), plain_hex(from_pkcs1.prime2));
        const bool three_primes = std::string(k.name) == "rsa3prime";
        EXPECT_EQ(from_pkcs1.other_prime_infos.size(), three_primes ? 1 : 0);

        // PKCS #1 DER again, other primes and version 1 included.
        zel::array<unsigned char> content;
        from_pkcs8.write_der(content);
        zel::array<unsigned char> der;
        zel::asn1::append_identifier(der, zel::asn1::tag_sequence);
        der.push_back(0);
        der.push_back(0);
        const int32_t start = der.size();
        der.append(content.view());
        zel::asn1::insert_length(der, start);
        EXPECT_EQ(hex(der.view()), k.pkcs1);

        zel::public_key_cryptography::x509::subject_public_key_info info;
        from_pkcs1.subject_public_key_info(info);
        zel::array<unsigned char> spki;
        info.write(spki);
        EXPECT_EQ(hex(spki.view()), k.spki);
        public_key from_spki;
        ASSERT_TRUE(rsa_public_key_from_spki(from_spki, k.spki));
        EXPECT_EQ(from_spki.modulus, from_pkcs1.modulus);
        EXPECT_EQ(from_spki.public_exponent, from_pkcs1.public_exponent);
    }
}

TEST(RsaKeys, PrivateOperationInvertsThePublicOneWithEveryPrime) {
    for (const openssl_key& k : openssl_keys) {
        SCOPED_TRACE(k.name);
        const private_key key = rsa_key_from_pkcs8(k.pkcs8);
        for (size_t seed : {0, 5, 77}) {
            const bytes m = patterned_below_modulus(key, seed);
            bytes s = m;
            ASSERT_TRUE(
                rsa::private_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), key));
            if (seed == 0) {
                EXPECT_EQ(s, reference_private(key, m));
            }
            rsa::public_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), key);
            EXPECT_EQ(s, m);
        }
    }
}

TEST(RsaKeys, InconsistentKeyFailsInsteadOfReleasingAFaultyResult) {
    // A wrong CRT exponent is what a fault during the computation looks like: the result would reveal a prime.
    for (const char* field : {"exponent1", "exponent2", "coefficient", "other prime"}) {
        SCOPED_TRACE(field);
        private_key key = read_pkcs1(openssl_keys[2].pkcs1);  // three primes
        const std::string name = field;
        protected_byte_block& target = name == "exponent1"     ? key.exponent1
                                       : name == "exponent2"   ? key.exponent2
                                       : name == "coefficient" ? key.coefficient
                                                               : key.other_prime_infos[0].exponent;
        bytes changed = from_hex(plain_hex(target));
        changed.back() ^= 0x02;
        target.assign(as_view(changed));
        bytes s = patterned_below_modulus(key, 3);
        EXPECT_FALSE(
            rsa::private_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), key));
        EXPECT_EQ(s, bytes(s.size(), 0));
    }
}

// The blinding pair is squared after each use and made again every 32 uses; results stay the unblinded ones
// throughout, for copies, for a key object that receives another key, and from threads sharing one key.
TEST(RsaKeys, BlindingPairKeepsResultsExactAcrossUsesAndRenewals) {
    private_key key = rsa_key_from_pkcs8(openssl_keys[0].pkcs8);
    const bytes m1 = patterned_below_modulus(key, 1), m2 = patterned_below_modulus(key, 2);
    const bytes expected1 = reference_private(key, m1), expected2 = reference_private(key, m2);
    const auto sign = [](const private_key& k, const bytes& m) {
        bytes s = m;
        EXPECT_TRUE(rsa::private_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), k));
        return s;
    };
    for (int use = 0; use < 70; ++use) {
        SCOPED_TRACE(use);
        ASSERT_EQ(sign(key, use % 2 == 0 ? m1 : m2), use % 2 == 0 ? expected1 : expected2);
    }
    const private_key copy = key;
    EXPECT_EQ(sign(copy, m1), expected1);

    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int use = 0; use < 20; ++use) wrong[t] += sign(key, m2) != expected2 ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));

    // Another key read into the same object: the pair of the old modulus must not be used.
    const private_key other = read_pkcs1(openssl_keys[1].pkcs1);
    ASSERT_TRUE(key.read_der(as_view(rsa_sequence_content(openssl_keys[1].pkcs1))));
    const bytes m3 = patterned_below_modulus(other, 3);
    EXPECT_EQ(sign(key, m3), reference_private(other, m3));
}

TEST(RsaKeys, CorruptedKeyFailsWithAnEstablishedBlindingPair) {
    private_key key = read_pkcs1(openssl_keys[1].pkcs1);
    const bytes m = patterned_below_modulus(key, 4);
    bytes s = m;
    for (int use = 0; use < 5; ++use) {
        s = m;
        ASSERT_TRUE(
            rsa::private_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), key));
    }
    const bytes good = s;
    const std::string exponent = plain_hex(key.exponent1);
    bytes changed = from_hex(exponent);
    changed.back() ^= 0x02;
    key.exponent1.assign(as_view(changed));
    for (int use = 0; use < 40; ++use) {
        s = m;
        EXPECT_FALSE(
            rsa::private_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), key));
        EXPECT_EQ(s, bytes(s.size(), 0));
    }
    key.exponent1.assign(as_view(from_hex(exponent)));
    s = m;
    ASSERT_TRUE(rsa::private_operation(zel::array_ref<unsigned char>(s.data(), static_cast<int32_t>(s.size())), key));
    EXPECT_EQ(s, good);
}

TEST(RsaKeys, PrivateOperationDoesNotDependOnThePrimeOrder) {
    const private_key key = read_pkcs1(openssl_keys[1].pkcs1);
    private_key swapped = key;
    std::swap(swapped.prime1, swapped.prime2);
    std::swap(swapped.exponent1, swapped.exponent2);
    big p = to_big(as_view(from_hex(plain_hex(key.prime1)))), q = to_big(as_view(from_hex(plain_hex(key.prime2))));
    p.invert_modulo(q.words());  // p^-1 mod q
    bytes inverse(static_cast<size_t>(key.prime2.size()));
    big::to_bytes(zel::array_ref<unsigned char>(inverse.data(), static_cast<int32_t>(inverse.size())), p.words());
    swapped.coefficient.assign(as_view(inverse));
    const bytes m = patterned_below_modulus(key, 9);
    bytes a = m, b = m;
    ASSERT_TRUE(rsa::private_operation(zel::array_ref<unsigned char>(a.data(), static_cast<int32_t>(a.size())), key));
    ASSERT_TRUE(
        rsa::private_operation(zel::array_ref<unsigned char>(b.data(), static_cast<int32_t>(b.size())), swapped));
    EXPECT_EQ(a, b);
}

TEST(RsaKeys, RsaPrivateKeyReaderChecksVersionsAndOtherPrimeInfos) {
    // The nine INTEGERs of a toy key (values do not matter to the reader).
    const std::string nine =
        "020101"
        "020103"
        "020105"
        "020107"
        "02010b"
        "02010d"
        "020111"
        "020113"
        "020117";
    const std::string nine_after_version = nine.substr(6);
    struct row {
        std::string content;
        bool ok;
        int32_t other_primes;
    };
    const std::string info = "3009020103020105020107";
    const row rows[] = {
        {"020100" + nine_after_version, true, 0},
        {"020100" + nine_after_version + "020101", false, 0},  // version 0 with one more element
        {"020101" + nine_after_version, true, 0},              // version 1 without OtherPrimeInfos
        {"020101" + nine_after_version + "3000", false, 0},    // empty OtherPrimeInfos
        {"020101" + nine_after_version + "300b" + info, true, 1},
        {"020101" + nine_after_version + "3016" + info + info, true, 2},
        {"020101" + nine_after_version +
             "300e"
             "300c020103020105020107020109",
         false, 0},                                                                          // four INTEGERs
        {"020101" + nine_after_version + "300b" + info + "00", false, 0},                    // after the SEQUENCE
        {"020100" + nine_after_version.substr(0, nine_after_version.size() - 6), false, 0},  // eight INTEGERs
        {"020100" + nine_after_version.substr(0, nine_after_version.size() - 2), false, 0},  // truncated
    };
    const private_key original = read_pkcs1(openssl_keys[3].pkcs1);
    for (const row& r : rows) {
        private_key key = original;
        const bytes content = from_hex(r.content);
        EXPECT_EQ(key.read_der(as_view(content)), r.ok) << r.content;
        if (r.ok) {
            EXPECT_EQ(key.other_prime_infos.size(), r.other_primes);
            EXPECT_EQ(hex(key.modulus.view()), "03");
        } else {
            EXPECT_EQ(key.modulus, original.modulus);  // a failed read leaves the key alone
            EXPECT_EQ(plain_hex(key.prime1), plain_hex(original.prime1));
        }
    }
}

TEST(RsaKeys, ReadersRefuseOtherAlgorithmsAndMalformedPublicKeys) {
    zel::public_key_cryptography::private_key_info info;
    const bytes pkcs8 = from_hex(openssl_keys[3].pkcs8);
    bytes_view view = as_view(pkcs8), content;
    ASSERT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, view, content) && info.read(content));
    info.algorithm.algorithm.back() = 11;  // sha256WithRSAEncryption is not a key algorithm
    private_key key;
    EXPECT_FALSE(key.read_private_key_info(info));
    EXPECT_TRUE(key.modulus.empty());

    struct row {
        std::string spki;
        bool ok;
    };
    const row rows[] = {
        {"301a300d06092a864886f70d01010105000309003006020103020103", true},
        {"301b300d06092a864886f70d0101010500030a003006020103020103ff", true},
        {"301a300d06092a864886f70d01010105000309013006020103020103", false},
        {"301d300d06092a864886f70d0101010500030c003009020103020103020103", false},
        {"301a300d06092a864886f70d01010b05000309003006020103020103", false},
    };
    for (const row& r : rows) {
        public_key k;
        EXPECT_EQ(rsa_public_key_from_spki(k, r.spki), r.ok) << r.spki;
    }
}

TEST(RsaKeys, WritingKeepsTheIntegerEncodingOfAModulusReadWithALeadingZero) {
    const private_key key = read_pkcs1(openssl_keys[0].pkcs1);
    ASSERT_EQ(key.modulus.data()[0], 0);  // 2048-bit modulus: DER puts a zero byte in front
    zel::array<unsigned char> out;
    key.write_der(out);
    private_key again;
    ASSERT_TRUE(again.read_der(out.view()));
    EXPECT_EQ(again.modulus, key.modulus);
}

// Wycheproof's RSAES-PKCS1-v1_5 decryption cases: the PKCS #8 and RSAPrivateKey readers and the private
// operation, with the padding check written here.
TEST(RsaKeys, WycheproofPkcs1DecryptionCases) {
    for (const char* file : {"wycheproof/rsa_pkcs1_2048_test.json", "wycheproof/rsa_pkcs1_3072_test.json"}) {
        int checked = 0;
        std::string key_der;
        private_key key, direct;
        for (const wycheproof_case& c : read_wycheproof(file)) {
            SCOPED_TRACE(std::string(file) + " case " + c["tcId"]);
            if (c["group.privateKeyPkcs8"] != key_der) {
                key_der = c["group.privateKeyPkcs8"];
                key = rsa_key_from_pkcs8(key_der);
                // The same key through the RSAPrivateKey reader: the OCTET STRING inside the PKCS #8 record.
                zel::public_key_cryptography::private_key_info info;
                const bytes pkcs8 = from_hex(key_der);
                bytes_view view = as_view(pkcs8), content;
                ASSERT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, view, content) && info.read(content));
                const zel::protected_byte_block::access plain(info.private_key);
                bytes_view der = plain.view(), sequence;
                ASSERT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, der, sequence));
                ASSERT_TRUE(direct.read_der(sequence));
                EXPECT_EQ(direct.modulus, key.modulus);
            }

            bytes ct = from_hex(c["ct"]);
            const int32_t k = modulus_length(key);
            const bytes n(key.modulus.data() + key.modulus.size() - k, key.modulus.data() + key.modulus.size());
            if (static_cast<int32_t>(ct.size()) != k || ct >= n) {
                // The raw operation takes only values below n of the modulus length; refusing them is the caller's.
                EXPECT_TRUE(c.invalid());
                continue;
            }
            ASSERT_TRUE(rsa::private_operation(zel::array_ref<unsigned char>(ct.data(), k), direct));
            // EME-PKCS1-v1_5: 00 02, at least eight non-zero bytes, 00, the message.
            bool ok = ct[0] == 0 && ct[1] == 2;
            size_t zero = 2;
            while (ok && zero < ct.size() && ct[zero] != 0) ++zero;
            ok = ok && zero < ct.size() && zero >= 10;
            if (ok) {
                EXPECT_EQ(to_hex(ct.data() + zero + 1, ct.size() - zero - 1), c["msg"]);
            }
            EXPECT_EQ(ok, c.valid());
            ++checked;
        }
        EXPECT_GT(checked, 40);
    }
}
