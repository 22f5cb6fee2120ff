#include "zel_public_key_cryptography_private_key_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"

using namespace zel_test;
using zel::asn1::bytes_view;
using zel::public_key_cryptography::oid_map;
using zel::public_key_cryptography::private_key_info;

namespace {

bytes_view as_view(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }
std::string hex(bytes_view b) { return to_hex(b.data(), static_cast<size_t>(b.size())); }
std::string key_hex(const private_key_info& info) {
    const zel::protected_byte_block::access plain(info.private_key);
    return hex(plain.view());
}

const std::string rsa_algorithm = "300d06092a864886f70d0101010500";
const std::string key_octets = "0403aabbcc";
// The content of a PrivateKeyInfo SEQUENCE: version, algorithm, key, then `tail`.
bytes info_content(int version, const std::string& tail) {
    return from_hex("02010" + std::to_string(version) + rsa_algorithm + key_octets + tail);
}

}  // namespace

TEST(PrivateKeyInfo, ReadsVersionZeroWithNullParameters) {
    const bytes content = info_content(0, "");
    bytes_view view = as_view(content);
    private_key_info info;
    ASSERT_TRUE(info.read(view));
    EXPECT_TRUE(view.empty());
    EXPECT_TRUE(info.algorithm.is(zel::public_key_cryptography::oid::rsa_encryption));
    EXPECT_EQ(hex(info.algorithm.parameters.view()), "0500");
    EXPECT_EQ(key_hex(info), "aabbcc");
    EXPECT_TRUE(info.attributes.empty());
    EXPECT_TRUE(info.public_key.bytes.empty());
}

TEST(PrivateKeyInfo, PublicKeyIsReadFromVersionOneOnly) {
    const std::string public_key = "810400010203";  // [1] unused bits 0, bytes 01 02 03
    {
        const bytes content = info_content(1, public_key);
        bytes_view view = as_view(content);
        private_key_info info;
        ASSERT_TRUE(info.read(view));
        EXPECT_EQ(info.public_key.unused_bits, 0);
        EXPECT_EQ(hex(info.public_key.bytes.view()), "010203");
    }
    {
        const bytes content = info_content(0, public_key);
        bytes_view view = as_view(content);
        private_key_info info;
        ASSERT_TRUE(info.read(view));
        EXPECT_TRUE(info.public_key.bytes.empty());
        EXPECT_EQ(view.size(), 6);  // left unread
    }
    {
        // A malformed public key fails version 1.
        const bytes content = info_content(1, "81020801");
        bytes_view view = as_view(content);
        private_key_info info;
        EXPECT_FALSE(info.read(view));
    }
}

TEST(PrivateKeyInfo, LaterAttributeOfTheSameIdentifierWins) {
    // [0] { SEQ { 1.2.3, SET { INTEGER 1 } }, SEQ { 1.2.3, SET { INTEGER 2 } }, SEQ { 1.2, SET {} } }
    const std::string attributes = "a01d300906022a033103020101300906022a033103020102300506012a3100";
    const bytes content = info_content(0, attributes);
    bytes_view view = as_view(content);
    private_key_info info;
    ASSERT_TRUE(info.read(view)) << hex(as_view(content));
    ASSERT_EQ(info.attributes.size(), 2);
    // 1.2 sorts before its extension 1.2.3.
    EXPECT_EQ(info.attributes[0].arcs.size(), 2);
    const uint32_t arcs[] = {1, 2, 3};
    const zel::byte_block* value = info.attributes.find(zel::array_const_ref<uint32_t>(arcs, 3));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(hex(value->view()), "3103020102");
}

TEST(PrivateKeyInfo, MalformedInputLeavesTheRecordAlone) {
    const bytes good = info_content(0, "");
    private_key_info info;
    bytes_view view = as_view(good);
    ASSERT_TRUE(info.read(view));
    for (const std::string& bad : {
             std::string("020100") + rsa_algorithm + "0303aabbcc",                   // key as BIT STRING
             std::string("020100") + "300d05092a864886f70d0101010500" + key_octets,  // algorithm not an OID
             std::string("0201") + rsa_algorithm + key_octets,                       // truncated version
             std::string("020100") + rsa_algorithm + key_octets + "a0023000",        // attribute without an OID
             std::string("020100") + rsa_algorithm + key_octets + "1f",              // unreadable identifier
         }) {
        const bytes b = from_hex(bad);
        bytes_view v = as_view(b);
        EXPECT_FALSE(info.read(v)) << bad;
        EXPECT_EQ(v.size(), static_cast<int32_t>(b.size()));
    }
    EXPECT_EQ(key_hex(info), "aabbcc");
}

TEST(OidMap, SlotsStaySortedArcByArc) {
    oid_map map;
    const uint32_t a[] = {2, 5, 4, 3}, b[] = {1, 2, 840}, c[] = {2, 5, 4}, d[] = {2, 5, 29, 1};
    for (const auto& arcs : {zel::array_const_ref<uint32_t>(a, 4), zel::array_const_ref<uint32_t>(b, 3),
                             zel::array_const_ref<uint32_t>(c, 3), zel::array_const_ref<uint32_t>(d, 4)}) {
        const unsigned char v = static_cast<unsigned char>(arcs.size());
        map.slot(arcs).assign(bytes_view(&v, 1));
    }
    map.slot(zel::array_const_ref<uint32_t>(c, 3));  // present: no new entry
    ASSERT_EQ(map.size(), 4);
    EXPECT_EQ(map[0].arcs[0], 1u);
    EXPECT_EQ(map[1].arcs.size(), 3);  // 2.5.4 before 2.5.4.3
    EXPECT_EQ(map[2].arcs.size(), 4);
    EXPECT_EQ(map[3].arcs[2], 29u);
    EXPECT_EQ(map.find(zel::array_const_ref<uint32_t>(a, 2)), nullptr);
}
