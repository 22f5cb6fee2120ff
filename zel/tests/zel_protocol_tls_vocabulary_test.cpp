#include "zel_protocol_tls_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zel_error.h"

namespace {

namespace tls = zel::protocol::tls;
using tls::cipher_suite;
using tls::protocol_version;

std::string str(zel::array_const_ref<char> s) { return std::string(s.view()); }

TEST(TlsVocabulary, SuiteTableHasUniqueIdsAndNames) {
    std::set<uint16_t> ids;
    std::set<std::string> names;
    for (const tls::cipher_suite_entry& e : tls::cipher_suite_table) {
        ids.insert(e.id.number());
        names.insert(e.name);
        cipher_suite found;
        ASSERT_TRUE(tls::cipher_suite_from_name(e.name, found)) << e.name;
        EXPECT_EQ(found, e.id);
        EXPECT_EQ(str(tls::cipher_suite_name(e.id)), e.name);
        EXPECT_TRUE(tls::is_known_cipher_suite(e.id));
    }
    EXPECT_EQ(ids.size(), 33u);
    EXPECT_EQ(names.size(), 33u);
}

TEST(TlsVocabulary, SuiteParametersDependOnVersion) {
    struct row {
        uint16_t suite;
        protocol_version version;
        tls::cipher_suite_parameters expected;
    };
    const row rows[] = {
        {0x002F, {3, 3}, {2, 4, 3, 2}},  // legacy PRF becomes SHA-256 at TLS 1.2
        {0x002F, {3, 2}, {2, 4, 3, 1}}, {0x002F, {3, 1}, {2, 4, 3, 1}}, {0x002F, {254, 252}, {2, 4, 3, 2}},
        {0x003C, {3, 1}, {2, 4, 4, 2}}, {0x003C, {3, 3}, {2, 4, 4, 2}}, {0xC028, {3, 3}, {4, 6, 5, 3}},
        {0xC02C, {3, 3}, {5, 7, 1, 3}}, {0x0000, {3, 1}, {1, 1, 1, 1}}, {0x00FF, {3, 3}, {0, 0, 0, 0}},
        {0x1301, {3, 3}, {0, 0, 0, 0}},
    };
    for (const row& r : rows)
        EXPECT_EQ(tls::cipher_suite_parameters_for(cipher_suite::of(r.suite), r.version), r.expected) << r.suite;
}

TEST(TlsVocabulary, SuiteNamesMatchWholeTextIgnoringCase) {
    cipher_suite s = cipher_suite::of(0x1234);
    EXPECT_TRUE(tls::cipher_suite_from_name("tls_ecdhe_rsa_with_aes_128_gcm_sha256", s));
    EXPECT_EQ(s, cipher_suite::of(0xC02F));
    s = cipher_suite::of(0x1234);
    EXPECT_FALSE(tls::cipher_suite_from_name("TLS_RSA_WITH_AES_128_CBC_SHA ", s));
    EXPECT_FALSE(tls::cipher_suite_from_name("TLS_RSA_WITH_AES_128_CBC_SH", s));
    EXPECT_FALSE(tls::cipher_suite_from_name("", s));
    EXPECT_EQ(s, cipher_suite::of(0x1234));
    EXPECT_EQ(str(tls::cipher_suite_name(cipher_suite::of(0x00FF))), "");
    EXPECT_FALSE(tls::is_known_cipher_suite(tls::empty_renegotiation_info_scsv));
    EXPECT_EQ(cipher_suite::of(0xC02F).high, 0xC0);
    EXPECT_EQ(cipher_suite::of(0xC02F).low, 0x2F);
}

TEST(TlsVocabulary, NamedCurves) {
    struct row {
        tls::named_curve id;
        const char* name;
        uint32_t ecc;
    };
    const row rows[] = {
        {15, "secp160k1", 5},        {16, "secp160r1", 6},        {17, "secp160r2", 7},  {18, "secp192k1", 8},
        {19, "secp192r1", 9},        {20, "secp224k1", 10},       {21, "secp224r1", 11}, {22, "secp256k1", 12},
        {23, "secp256r1", 13},       {24, "secp384r1", 14},       {25, "secp521r1", 15}, {26, "brainpoolP256r1", 19},
        {27, "brainpoolP384r1", 21}, {28, "brainpoolP512r1", 22},
    };
    for (const row& r : rows) {
        EXPECT_EQ(str(tls::named_curve_name(r.id)), r.name);
        EXPECT_EQ(tls::ecc_curve_from_named_curve(r.id), r.ecc);
        tls::named_curve id = 0;
        EXPECT_TRUE(tls::named_curve_from_ecc_curve(r.ecc, id));
        EXPECT_EQ(id, r.id);
        id = 0;
        EXPECT_TRUE(tls::named_curve_from_name(r.name, id));
        EXPECT_EQ(id, r.id);
    }
    tls::named_curve id = 99;
    EXPECT_TRUE(tls::named_curve_from_name("SECP256R1", id));
    EXPECT_EQ(id, 23);
    id = 99;
    EXPECT_FALSE(tls::named_curve_from_name("secp256r1 ", id));
    EXPECT_FALSE(tls::named_curve_from_name("secp112r1", id));
    EXPECT_FALSE(tls::named_curve_from_ecc_curve(16, id));  // brainpoolP160r1
    EXPECT_FALSE(tls::named_curve_from_ecc_curve(1, id));
    EXPECT_FALSE(tls::named_curve_from_ecc_curve(0, id));
    EXPECT_EQ(id, 99);
    for (tls::named_curve unknown : {0, 14, 29, 0xFF01}) {
        EXPECT_EQ(str(tls::named_curve_name(unknown)), "bug");
        EXPECT_EQ(tls::ecc_curve_from_named_curve(unknown), 0u);
    }
}

TEST(TlsVocabulary, AlertTexts) {
    struct row {
        uint8_t code;
        const char* text;
    };
    const row rows[] = {
        {0, "Close Notify (0)"},
        {20, "Bad Record MAC (20)"},
        {47, "Illegal Parameter (47)"},
        {70, "Protocol Version (70)"},
        {113, "Bad Certificate Status Response (113)"},
        {120, "No Application Protocol (120)"},
        {111, "(111)"},
        {114, "(114)"},
        {255, "(255)"},
    };
    for (const row& r : rows) EXPECT_EQ(str(tls::alert_description::to_text(r.code)), r.text);

    const zel::error_domain& d = tls::alert_description::domain();
    EXPECT_EQ(&d, &tls::alert_description::domain());
    EXPECT_EQ(str(d.name()), "TLS-ALERT");
    zel::string text;
    d.describe(text, tls::alert_description::decode_error);
    EXPECT_EQ(str(text), "TLS-ALERT(50): Decode Error (50)");
    text.clear();
    d.message(text, 256 + 40);  // taken as one byte
    EXPECT_EQ(str(text), "Handshake Failure (40)");
}

TEST(TlsVocabulary, AlertReadNeedsExactlyTwoBytes) {
    const unsigned char bytes[] = {2, 40, 0};
    tls::alert a;
    EXPECT_TRUE(a.is_none());
    EXPECT_FALSE(tls::alert::read({bytes, 3}, a));
    EXPECT_FALSE(tls::alert::read({bytes, 1}, a));
    EXPECT_TRUE(a.is_none());
    ASSERT_TRUE(tls::alert::read({bytes, 2}, a));
    EXPECT_EQ(a, tls::alert::fatal(tls::alert_description::handshake_failure));
}

TEST(TlsVocabulary, SignatureAlgorithmTexts) {
    EXPECT_EQ(str(tls::signature_algorithm_text(0)), "Anonymous (0)");
    EXPECT_EQ(str(tls::signature_algorithm_text(1)), "RSA (1)");
    EXPECT_EQ(str(tls::signature_algorithm_text(2)), "DSA (2)");
    EXPECT_EQ(str(tls::signature_algorithm_text(3)), "ECDSA (3)");
    EXPECT_EQ(str(tls::signature_algorithm_text(4)), "(4)");
    EXPECT_EQ(str(tls::signature_algorithm_text(255)), "(255)");
}

TEST(TlsVocabulary, VersionWireForms) {
    struct row {
        protocol_version version;
        bool datagram;
        unsigned char wire[2];
    };
    const row rows[] = {
        {{3, 1}, false, {3, 1}},      {{3, 3}, false, {3, 3}},      {{254, 253}, false, {254, 253}},
        {{3, 2}, true, {0xFE, 0xFF}}, {{3, 3}, true, {0xFE, 0xFD}}, {{3, 1}, true, {0, 0}},
    };
    for (const row& r : rows) {
        zel::byte_array out;
        tls::write_protocol_version(r.version, r.datagram, out);
        ASSERT_EQ(out.size(), 2);
        EXPECT_EQ(out[0], r.wire[0]);
        EXPECT_EQ(out[1], r.wire[1]);

        unsigned char buffer[3] = {7, 7, 7};
        EXPECT_EQ(tls::store_protocol_version(r.version, r.datagram, {buffer, 3}), buffer + 2);
        const bool untouched = r.datagram && r.wire[0] == 0;
        EXPECT_EQ(buffer[0], untouched ? 7 : r.wire[0]);
        EXPECT_EQ(buffer[1], untouched ? 7 : r.wire[1]);
        EXPECT_EQ(buffer[2], 7);
    }
}

TEST(TlsVocabulary, VersionReading) {
    const unsigned char dtls12[] = {0xFE, 0xFD, 9};
    const unsigned char dtls10[] = {0xFE, 0xFF};
    const unsigned char odd[] = {0xFE, 0xFC};
    protocol_version v;
    zel::array_const_ref<unsigned char> rest;
    ASSERT_TRUE(tls::read_protocol_version(v, true, {dtls12, 3}, rest));
    EXPECT_EQ(v, (protocol_version{3, 3}));
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0], 9);
    ASSERT_TRUE(tls::read_protocol_version(v, true, {dtls10, 2}, rest));
    EXPECT_EQ(v, (protocol_version{3, 2}));
    EXPECT_TRUE(rest.empty());
    ASSERT_TRUE(tls::read_protocol_version(v, false, {dtls12, 3}, rest));
    EXPECT_EQ(v, (protocol_version{0xFE, 0xFD}));
    ASSERT_TRUE(tls::read_protocol_version(v, true, {odd, 2}, rest));
    EXPECT_EQ(v, (protocol_version{254, 252}));
    EXPECT_GT(v, tls::tls_1_2);

    v = {1, 1};
    rest = {dtls12, 3};
    EXPECT_FALSE(tls::read_protocol_version(v, true, {dtls12, 1}, rest));
    EXPECT_EQ(v, (protocol_version{1, 1}));
    EXPECT_EQ(rest.size(), 3);
}

TEST(TlsVocabulary, VersionsCompareMajorThenMinor) {
    EXPECT_LT(tls::tls_1_0, tls::tls_1_1);
    EXPECT_LT(tls::tls_1_1, tls::tls_1_2);
    EXPECT_LT((protocol_version{2, 255}), tls::tls_1_0);
    EXPECT_GT((protocol_version{3, 4}), tls::tls_1_2);
}

TEST(TlsVocabulary, SupportedLists) {
    const tls::signature_and_hash_algorithm expected[] = {{6, 3}, {5, 3}, {4, 3}, {3, 3}, {2, 3},
                                                          {6, 1}, {5, 1}, {4, 1}, {3, 1}, {2, 1}};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tls::supported_signature_algorithms[i], expected[i]) << i;
    EXPECT_EQ(tls::supported_certificate_types[0], 64);
    EXPECT_EQ(tls::supported_certificate_types[1], 1);
}

TEST(TlsVocabulary, RandomStartsWithTheTimeAndIsFreshEachTime) {
    tls::random a;
    tls::random b;
    const auto before = static_cast<uint32_t>(time(nullptr));
    tls::generate_random(a);
    tls::generate_random(b);
    const auto after = static_cast<uint32_t>(time(nullptr));
    const uint32_t stamp =
        uint32_t{a.bytes[0]} << 24 | uint32_t{a.bytes[1]} << 16 | uint32_t{a.bytes[2]} << 8 | a.bytes[3];
    // time() reads the kernel's coarse clock, which can stand a second apart from the fine one at a
    // second's boundary.
    EXPECT_GE(stamp + 1, before);
    EXPECT_LE(stamp, after + 1);
    EXPECT_NE(a, b);
    EXPECT_NE(std::string(a.bytes + 4, a.bytes + 32), std::string(b.bytes + 4, b.bytes + 32));
}

}  // namespace
