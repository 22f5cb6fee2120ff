#include "zel_public_key_cryptography_algorithm_identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"
#include "zel_xml_tree.h"

using namespace zel_test;
using zel::asn1::bytes_view;
using zel::public_key_cryptography::algorithm_identifier;
using zel::public_key_cryptography::x509::subject_public_key_info;

namespace {

bytes_view as_view(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }
std::string hex(const zel::array<unsigned char>& a) { return to_hex(a.data(), static_cast<size_t>(a.size())); }
std::string hex(const zel::byte_block& b) { return to_hex(b.data(), static_cast<size_t>(b.size())); }
std::string str(const zel::stable_array<char>& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

}  // namespace

TEST(AlgorithmIdentifier, ReadsTheSequenceAndKeepsRawParameters) {
    struct row {
        const char* der;
        bool ok;
        const char* parameters;
        int32_t consumed;
    };
    const row rows[] = {
        // rsaEncryption with NULL, followed by a byte that is not part of it.
        {"300d06092a864886f70d0101010500ff", true, "0500", 15},
        // sha256 without parameters.
        {"300b0609608648016503040201", true, "", 13},
        // Two elements after the identifier are kept as they are.
        {"30100609608648016503040201050002010a", true,
         "05000201"
         "0a",
         18},
        // Content starting with an INTEGER.
        {"3003020101", false, "", 0},
        // Length beyond the view, a SET, an unterminated identifier.
        {"300e06092a864886f70d0101010500", false, "", 0},
        {"310d06092a864886f70d0101010500", false, "", 0},
        {"30030601ff", false, "", 0},
        {"", false, "", 0},
    };
    for (const row& r : rows) {
        const bytes der = from_hex(r.der);
        bytes_view view = as_view(der);
        algorithm_identifier id;
        id.algorithm.push_back(9);
        EXPECT_EQ(id.read(view), r.ok) << r.der;
        if (r.ok) {
            EXPECT_EQ(hex(id.parameters), r.parameters) << r.der;
            EXPECT_EQ(view.size(), static_cast<int32_t>(der.size()) - r.consumed);
            zel::array<unsigned char> again;
            id.write(again);
            EXPECT_EQ(hex(again), std::string(r.der).substr(0, 2 * static_cast<size_t>(r.consumed)));
        } else {
            EXPECT_EQ(view.size(), static_cast<int32_t>(der.size()));
            ASSERT_EQ(id.algorithm.size(), 1);
        }
    }
}

TEST(AlgorithmIdentifier, ContentReadersSplitIdentifierAndParameters) {
    const bytes content = from_hex("06092a864886f70d01010b0500");
    bytes_view view = as_view(content);
    algorithm_identifier id;
    ASSERT_TRUE(id.read_content(view));
    const uint32_t sha256_with_rsa[] = {1, 2, 840, 113549, 1, 1, 11};
    EXPECT_TRUE(id.is(sha256_with_rsa));
    EXPECT_EQ(view.size(), 2);
    EXPECT_TRUE(id.parameters.empty());
    ASSERT_TRUE(id.read_sequence_content(as_view(content)));
    EXPECT_EQ(hex(id.parameters), "0500");
    zel::array<unsigned char> out;
    id.write_content(out);
    EXPECT_EQ(hex(out), "06092a864886f70d01010b0500");

    const bytes bare = from_hex("06082a8648ce3d030107");
    ASSERT_TRUE(id.read_sequence_content(as_view(bare)));
    EXPECT_TRUE(id.parameters.empty());
    out.clear();
    id.write_content(out);
    EXPECT_EQ(hex(out), "06082a8648ce3d030107");
    EXPECT_FALSE(id.read_sequence_content(as_view(from_hex("0500"))));
}

TEST(AlgorithmIdentifier, XmlHoldsTheDottedIdentifierAndHexParameters) {
    algorithm_identifier id;
    for (uint32_t arc : {1u, 2u, 840u, 113549u, 1u, 1u, 11u}) id.algorithm.push_back(arc);
    const bytes null_parameters = from_hex("0500");
    id.parameters.assign(as_view(null_parameters));
    zel::xml::tree element;
    element.attributes.find_or_insert("Identifier").set_value_int(7);
    id.to_xml(element);
    const zel::stable_array_pair* identifier = element.attributes.find("Identifier");
    ASSERT_NE(identifier, nullptr);
    EXPECT_EQ(str(identifier->value), "1.2.840.113549.1.1.11");
    ASSERT_EQ(element.nodes.size(), 1);
    EXPECT_EQ(str(element.nodes[0]->name), "Parameters");
    EXPECT_EQ(str(element.nodes[0]->data), "0500");

    id.parameters.release();
    zel::xml::tree bare;
    id.to_xml(bare);
    EXPECT_EQ(bare.attributes.size(), 1);
    EXPECT_TRUE(bare.nodes.empty());
}

TEST(SubjectPublicKeyInfo, ReadsAndWritesTheSequence) {
    // rsaEncryption, NULL, BIT STRING 00 || 30 06 02 01 0b 02 01 03.
    const std::string der = "301a300d06092a864886f70d0101010500030900300602010b020103";
    const bytes b = from_hex(der + "00");
    bytes_view view = as_view(b);
    subject_public_key_info info;
    ASSERT_TRUE(info.read(view));
    EXPECT_EQ(view.size(), 1);
    EXPECT_TRUE(info.algorithm.is(zel::public_key_cryptography::oid::rsa_encryption));
    EXPECT_EQ(info.public_key.unused_bits, 0);
    EXPECT_EQ(hex(info.public_key.bytes), "300602010b020103");
    zel::array<unsigned char> out;
    info.write(out);
    EXPECT_EQ(hex(out), der);

    for (const char* bad : {"301b300d06092a864886f70d0101010500030900300602010b02010300",  // trailing inside
                            "3018300d06092a864886f70d0101010500040700300602010b",          // OCTET STRING
                            "3011300d06092a864886f70d01010105000300"}) {                   // empty bit string
        const bytes bb = from_hex(bad);
        bytes_view v = as_view(bb);
        EXPECT_FALSE(info.read(v)) << bad;
        EXPECT_EQ(v.size(), static_cast<int32_t>(bb.size()));
    }
}
