#include "zel_tls_options.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_xml_tree.h"

namespace {

using zel::protocol::tls::options;
using zel::protocol::tls::protocol_version;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::string attribute(const zel::xml::tree& t, const char* name) {
    const zel::stable_array_pair* a = t.attributes.find(name);
    return a != nullptr ? std::string(a->value) : "<none>";
}

}  // namespace

TEST(TlsOptions, VersionNames) {
    EXPECT_EQ(str(zel::protocol::tls::version_name({3, 1})), "TLS 1.0");
    EXPECT_EQ(str(zel::protocol::tls::version_name({3, 2})), "TLS 1.1");
    EXPECT_EQ(str(zel::protocol::tls::version_name({3, 3})), "TLS 1.2");
    EXPECT_EQ(str(zel::protocol::tls::version_name({3, 4})), "!!!");
    EXPECT_EQ(str(zel::protocol::tls::version_name({2, 0})), "!!!");
    EXPECT_LT((protocol_version{3, 1}), (protocol_version{3, 3}));
}

// The defaults offer TLS 1.2 only and 2048-bit moduli; RC4 and 3DES suites are listed but disabled.
TEST(TlsOptions, DefaultsAreTls12And2048BitsWithWeakSuitesDisabled) {
    const options o;
    for (protocol_version v : {o.default_min_version, o.min_version, o.default_max_version, o.max_version})
        EXPECT_EQ(v, (protocol_version{3, 3}));
    for (int32_t bits :
         {o.default_min_rsa_modulus_bits, o.min_rsa_modulus_bits, o.default_min_dh_modulus_bits, o.min_dh_modulus_bits})
        EXPECT_EQ(bits, 2048);
    EXPECT_EQ(o.engine_setting, 0);

    ASSERT_EQ(o.cipher_suites.size(), 32);
    EXPECT_EQ(str(o.cipher_suites[0].name), "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384");
    EXPECT_EQ(str(o.cipher_suites[31].name), "TLS_RSA_WITH_RC4_128_MD5");
    int enabled = 0;
    for (const options::list_entry& e : o.cipher_suites) {
        const std::string name = str(e.name);
        const bool weak = name.find("RC4") != std::string::npos || name.find("3DES") != std::string::npos;
        EXPECT_EQ(e.enabled, weak ? 0 : 1) << name;
        EXPECT_EQ(e.enabled_by_default, e.enabled) << name;
        enabled += e.enabled;
    }
    EXPECT_EQ(enabled, 24);

    const char* curves[] = {"brainpoolP384r1", "brainpoolP512r1", "brainpoolP256r1", "secp384r1", "secp521r1",
                            "secp256k1",       "secp256r1",       "secp224k1",       "secp224r1", "secp192k1",
                            "secp192r1",       "secp160k1",       "secp160r1",       "secp160r2"};
    const int curve_on[] = {1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(o.elliptic_curves.size(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(str(o.elliptic_curves[i].name), curves[i]);
        EXPECT_EQ(o.elliptic_curves[i].enabled, curve_on[i]) << curves[i];
    }
}

TEST(TlsOptions, SwapExchangesEveryField) {
    options a;
    options b;
    b.min_version = {3, 1};
    b.min_rsa_modulus_bits = 1024;
    b.engine_setting = 7;
    b.cipher_suites.clear();
    const auto* suites = a.cipher_suites.data();
    a.swap(b);
    EXPECT_EQ(a.min_version, (protocol_version{3, 1}));
    EXPECT_EQ(a.min_rsa_modulus_bits, 1024);
    EXPECT_EQ(a.engine_setting, 7);
    EXPECT_TRUE(a.cipher_suites.empty());
    EXPECT_EQ(b.cipher_suites.data(), suites);
    EXPECT_EQ(b.min_version, (protocol_version{3, 3}));
}

TEST(TlsOptions, WritesIntoAnXmlElementAndReplacesOnASecondWrite) {
    options o;
    o.min_version = {3, 4};
    o.max_version = {2, 0};
    o.min_dh_modulus_bits = 3072;
    zel::xml::tree element(zel::stable_array<char>::intern("TlsOptions"));
    o.to_xml(element);
    EXPECT_EQ(attribute(element, "MinVersion"), "1.3");
    EXPECT_EQ(attribute(element, "MaxVersion"), "0.-1");
    EXPECT_EQ(attribute(element, "MinRsaModulusSizeInBits"), "2048");
    EXPECT_EQ(attribute(element, "MinDhModulusSizeInBits"), "3072");
    EXPECT_EQ(element.attributes.size(), 4);
    ASSERT_EQ(element.nodes.size(), 2);
    const std::string suites(element.nodes[0]->data);
    EXPECT_EQ(std::string(element.nodes[0]->name), "CipherSuites");
    EXPECT_EQ(suites.rfind("\nTLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384\nTLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384\n", 0),
              0u);
    EXPECT_EQ(suites.find("RC4"), std::string::npos);
    EXPECT_EQ(std::string(element.nodes[1]->name), "EllipticCurves");
    EXPECT_EQ(std::string(element.nodes[1]->data),
              "\nbrainpoolP384r1\nbrainpoolP512r1\nbrainpoolP256r1\nsecp384r1\nsecp521r1\nsecp256r1\nsecp224r1");

    // Nothing enabled: the children stay, with empty texts; nothing is added twice.
    for (auto& e : o.cipher_suites) e.enabled = 0;
    for (auto& e : o.elliptic_curves) e.enabled = 0;
    o.min_version = {3, 3};
    o.to_xml(element);
    EXPECT_EQ(attribute(element, "MinVersion"), "1.2");
    EXPECT_EQ(element.attributes.size(), 4);
    ASSERT_EQ(element.nodes.size(), 2);
    EXPECT_TRUE(element.nodes[0]->data.empty());
    EXPECT_TRUE(element.nodes[1]->data.empty());
}

// The default lists name only suites and curves the TLS vocabulary knows.
TEST(TlsOptions, DefaultNamesAreKnownToTheVocabulary) {
    const options o;
    for (const auto& e : o.cipher_suites) {
        zel::protocol::tls::cipher_suite suite;
        EXPECT_TRUE(zel::protocol::tls::cipher_suite_from_name(e.name, suite)) << str(e.name);
    }
    for (const auto& e : o.elliptic_curves) {
        zel::protocol::tls::named_curve curve = 0;
        EXPECT_TRUE(zel::protocol::tls::named_curve_from_name(e.name, curve)) << str(e.name);
    }
}
