#include "zel_public_key_cryptography_x509_extensions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/crypto_test_support.h"
#include "zel_public_key_cryptography_x509.h"
#include "zel_xml_tree.h"

using namespace zel_test;
namespace x509 = zel::public_key_cryptography::x509;

namespace {

std::string str(const zel::stable_array<char>& s) { return std::string(s.data(), size_t(s.size())); }

std::string attribute(const zel::xml::tree& e, const char* name) {
    const auto* a = e.attributes.find(name);
    return a == nullptr ? "<absent>" : str(a->value);
}

const zel::xml::tree* child(const zel::xml::tree& e, const char* name) {
    const int32_t i = e.nodes.find_next(name);
    return i < 0 ? nullptr : e.nodes[i].get();
}

std::string hex_len(size_t n) {
    char b[8];
    snprintf(b, sizeof b, "%02X", unsigned(n));
    return b;
}

// One Extension element: SEQUENCE { OID, BOOLEAN TRUE when critical, OCTET STRING { value } }.
std::string extension_hex(const std::string& oid_content, bool critical, const std::string& value) {
    const std::string body = "06" + hex_len(oid_content.size() / 2) + oid_content + (critical ? "0101FF" : "") + "04" +
                             hex_len(value.size() / 2) + value;
    return "30" + hex_len(body.size() / 2) + body;
}

const std::string ku = "551D0F", ski = "551D0E", bc = "551D13", nc = "551D1E", pc = "551D24", iap = "551D36";

bool read_hex(const std::string& h, x509::extensions& out) {
    const auto bytes = from_hex(h);
    return x509::extensions::read(zel::asn1::bytes_view(bytes.data(), int32_t(bytes.size())), out);
}

TEST(X509Extensions, KeyUsageBitsAndMalformedBitStrings) {
    struct row {
        std::string value;
        bool in_slot;
        uint32_t bits;
    } rows[] = {{"03020780", true, 0x80000000u},
                {"030307A000", true, 0xA0000000u},
                {"030107", false, 0},
                {"03020880", false, 0},
                {"0306000102030405", true, 0x01020304u}};
    for (const row& r : rows) {
        x509::extensions e;
        ASSERT_TRUE(read_hex(extension_hex(ku, false, r.value), e)) << r.value;
        EXPECT_EQ(e.key_usage.has_value(), r.in_slot) << r.value;
        EXPECT_EQ(e.other_extensions.size(), r.in_slot ? 0 : 1) << r.value;
        if (r.in_slot) {
            EXPECT_EQ(e.key_usage->bits, r.bits) << r.value;
        }
    }
}

TEST(X509Extensions, DuplicatesAndUndecodableValuesAreKeptAsOtherExtensions) {
    x509::extensions e;
    ASSERT_TRUE(read_hex(extension_hex(ski, false, "0401AA") + extension_hex(ski, true, "0401BB"), e));
    ASSERT_TRUE(e.subject_key_identifier);
    EXPECT_EQ(to_hex(e.subject_key_identifier->key_identifier.data(), 1), "aa");
    ASSERT_EQ(e.other_extensions.size(), 1);
    EXPECT_TRUE(x509::has_unsupported_critical_extensions(e));

    x509::extensions five;
    ASSERT_TRUE(read_hex(extension_hex(bc, false, "30080101FF02050102030405"), five));
    EXPECT_FALSE(five.basic_constraints);
    EXPECT_EQ(five.other_extensions.size(), 1);
    EXPECT_FALSE(x509::has_unsupported_critical_extensions(five));
}

TEST(X509Extensions, CriticalExtensionsThatAreNotApplied) {
    struct row {
        std::string oid;
        std::string value;
        bool unsupported;
    } rows[] = {
        {ku, "03020780", false},
        {pc, "3003800100", true},
        {iap, "020100", true},
        // NameConstraints with a dNSName subtree is applied by chain validation; an rfc822Name one is not.
        {nc, "3007A0053003820174", false},
        {nc, "3007A0053003810174", true},
    };
    for (const row& r : rows) {
        x509::extensions e;
        ASSERT_TRUE(read_hex(extension_hex(r.oid, true, r.value), e)) << r.oid;
        EXPECT_TRUE(e.other_extensions.empty()) << r.oid;
        EXPECT_EQ(x509::has_unsupported_critical_extensions(e), r.unsupported) << r.oid << " " << r.value;
    }
}

TEST(X509Extensions, MalformedFieldFailsTheRead) {
    x509::extensions e;
    EXPECT_FALSE(read_hex("", e));
    const std::string good = extension_hex(ku, false, "03020780");
    EXPECT_FALSE(read_hex(good.substr(0, 2) + hex_len(good.size() / 2 - 1) + good.substr(4) + "00", e));
    EXPECT_FALSE(read_hex("300B0603551D0F010200FF0400", e));
    EXPECT_FALSE(read_hex("0400", e));
}

TEST(X509Extensions, WriterEncodings) {
    x509::extensions e;
    e.key_usage.emplace().bits = x509::key_usage::digital_signature | x509::key_usage::key_encipherment;
    e.basic_constraints.emplace();
    zel::array<unsigned char> out;
    x509::extensions::write(e, out);
    EXPECT_EQ(to_hex(out.data(), size_t(out.size())),
              "300c0603551d0f040503030"
              "7a000"
              "30090603551d1304023000");
    x509::extensions back;
    ASSERT_TRUE(x509::extensions::read(out.view(), back));
    EXPECT_EQ(back.key_usage->bits, e.key_usage->bits);
    EXPECT_FALSE(back.basic_constraints->ca);
    EXPECT_EQ(back.basic_constraints->path_length_constraint, -1);
}

TEST(X509ExtensionsXml, EdgeCases) {
    x509::extensions e;
    e.basic_constraints.emplace();
    e.policy_constraints.emplace();
    e.key_usage.emplace().bits = x509::key_usage::non_repudiation;
    e.authority_key_identifier.emplace().key_identifier.assign(zel::asn1::bytes_view((const unsigned char*)"\x01", 1));
    e.subject_key_identifier.emplace();
    zel::xml::tree root;
    x509::extensions::to_xml(e, root);
    EXPECT_EQ(attribute(*child(root, "BasicConstraints"), "PathSizeConstraint"), "4294967295");
    EXPECT_EQ(attribute(*child(root, "PolicyConstraints"), "RequireExplicitPolicy"), "4294967295");
    EXPECT_EQ(attribute(*child(root, "PolicyConstraints"), "InhibitPolicyMapping"), "4294967295");
    EXPECT_NE(child(*child(root, "KeyUsage"), "NonRepudiation"), nullptr);
    EXPECT_NE(child(*child(root, "KeyUsage"), "ContentCommitment"), nullptr);
    EXPECT_EQ(attribute(*child(root, "AuthorityKeyIdentifier"), "KeyIdentifier"), "01");
    EXPECT_EQ(attribute(*child(root, "AuthorityKeyIdentifier"), "SerialNumber"), "<absent>");
    EXPECT_EQ(attribute(*child(root, "SubjectKeyIdentifier"), "KeyIdentifier"), "");
    EXPECT_EQ(attribute(*child(root, "SubjectKeyIdentifier"), "IsCritical"), "No");

    struct row {
        uint32_t type;
        std::string value_hex;
        std::string type_text;
        std::string data;
    } names[] = {
        {7, "0102030405", "IP Address", "0102030405"},
        {7, "C0000207", "IP Address", "192.0.2.7"},
        {7, "20010DB8000000000000000000000001", "IP Address", "2001:DB8::1"},
        {1, "614074", "RFC822 Name", "614074"},
        {2, "612D312E74", "DNS Name", "a-1.t"},
        {9, "00", "Unknown (9)", "00"},
        {8, "2A03", "Registered Id", "1.2.3"},
    };
    for (const row& r : names) {
        x509::general_name n;
        n.type = r.type;
        const auto bytes = from_hex(r.value_hex);
        n.value.assign(zel::asn1::bytes_view(bytes.data(), int32_t(bytes.size())));
        zel::xml::tree node;
        n.to_xml(node);
        EXPECT_EQ(attribute(node, "Type"), r.type_text);
        EXPECT_EQ(str(node.data), r.data) << r.value_hex;
    }
}

// ---- unusual encodings built by python3-cryptography (scripts/gen/x509_extension_vectors.py) --------------

TEST(X509Extensions, PythonCryptographyEncodingsLandInTheirSlotsAndRoundTrip) {
    std::ifstream in(test_data_path("x509/extension_vectors.txt"));
    int rows = 0;
    for (std::string line; std::getline(in, line); ++rows) {
        std::istringstream fields(line);
        std::string name, slot, hex;
        int critical = 0;
        fields >> name >> slot >> critical >> hex;
        const auto der = from_hex(hex);
        x509::certificate c;
        ASSERT_TRUE(c.read_der(zel::asn1::bytes_view(der.data(), int32_t(der.size())))) << name;
        const x509::extensions& e = c.tbs_certificate.extensions;
        const std::map<std::string, std::pair<bool, bool>> filled = {
            {"authority_key_identifier",
             {bool(e.authority_key_identifier), e.authority_key_identifier && e.authority_key_identifier->critical}},
            {"subject_key_identifier",
             {bool(e.subject_key_identifier), e.subject_key_identifier && e.subject_key_identifier->critical}},
            {"key_usage", {bool(e.key_usage), e.key_usage && e.key_usage->critical}},
            {"subject_alt_name", {bool(e.subject_alt_name), e.subject_alt_name && e.subject_alt_name->critical}},
            {"issuer_alt_name", {bool(e.issuer_alt_name), e.issuer_alt_name && e.issuer_alt_name->critical}},
            {"basic_constraints", {bool(e.basic_constraints), e.basic_constraints && e.basic_constraints->critical}},
            {"name_constraints", {bool(e.name_constraints), e.name_constraints && e.name_constraints->critical}},
            {"policy_constraints",
             {bool(e.policy_constraints), e.policy_constraints && e.policy_constraints->critical}},
            {"extended_key_usage",
             {bool(e.extended_key_usage), e.extended_key_usage && e.extended_key_usage->critical}},
            {"inhibit_any_policy",
             {bool(e.inhibit_any_policy), e.inhibit_any_policy && e.inhibit_any_policy->critical}},
        };
        if (slot == "other") {
            ASSERT_EQ(e.other_extensions.size(), 1) << name;
            EXPECT_EQ(e.other_extensions[0].critical, critical == 1) << name;
        } else {
            EXPECT_TRUE(e.other_extensions.empty()) << name;
            EXPECT_TRUE(filled.at(slot).first) << name;
            EXPECT_EQ(filled.at(slot).second, critical == 1) << name;
        }
        // The record writes to a fixed point, and the certificate back to its own bytes.
        zel::array<unsigned char> first, second, whole;
        x509::extensions::write(e, first);
        x509::extensions again;
        ASSERT_TRUE(x509::extensions::read(first.view(), again)) << name;
        x509::extensions::write(again, second);
        EXPECT_TRUE(first == second) << name;
        c.write(whole);
        EXPECT_EQ(to_hex(whole.data(), size_t(whole.size())), to_hex(der.data(), der.size())) << name;
        zel::xml::tree root;
        x509::certificate::to_xml(c, root);
        EXPECT_NE(child(*child(*child(root, "TbsCertificate"), "Extensions"), "Extension") != nullptr, slot != "other");
    }
    EXPECT_EQ(rows, 14);
}

TEST(X509CertificateXml, CertificateWithoutExtensionsHasEmptyChildren) {
    x509::certificate c;
    zel::xml::tree root;
    x509::certificate::to_xml(c, root);
    const auto* tbs = child(root, "TbsCertificate");
    ASSERT_NE(tbs, nullptr);
    for (const char* name : {"Extensions", "IssuerUniqueIdentifier", "SubjectUniqueIdentifier"})
        EXPECT_NE(child(*tbs, name), nullptr) << name;
    EXPECT_TRUE(child(*tbs, "Extensions")->nodes.empty());
    EXPECT_NE(child(root, "TbsCertificateBlob"), nullptr);
    EXPECT_NE(child(root, "Signature"), nullptr);
}

TEST(X509NameXml, Ia5CommonNameShowsTheWholeElementInHex) {
    const auto bytes = from_hex("310C300A06035504031603612E62");
    x509::name n;
    ASSERT_TRUE(x509::name::read(zel::asn1::bytes_view(bytes.data(), int32_t(bytes.size())), n));
    zel::xml::tree root;
    x509::name::to_xml(n, root);
    const auto* cn = child(*child(root, "Name"), "CommonName");
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(str(cn->data), "1603612E62");
    EXPECT_EQ(attribute(*cn, "Identifier"), "2.5.4.3");
}

}  // namespace
