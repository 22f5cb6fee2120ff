#include "zel_asn1_der.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"
#include "zel_protected_memory.h"

using namespace zel_test;
using namespace zel::asn1;

namespace {

std::string hex(const zel::array<unsigned char>& a) { return to_hex(a.data(), static_cast<size_t>(a.size())); }
bytes_view as_view(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }

std::string element_of(uint32_t tag, int32_t content_size) {
    zel::array<unsigned char> out;
    append_identifier(out, tag);
    out.push_back(0);
    out.push_back(0);
    const int32_t start = out.size();
    for (int32_t i = 0; i < content_size; ++i) out.push_back(0xAB);
    insert_length(out, start);
    return hex(out);
}

}  // namespace

TEST(Asn1Der, InsertLengthUsesTheShortestDefiniteForm) {
    struct row {
        int32_t content;
        const char* header;
    };
    for (const row r :
         {row{0, "0400"}, row{127, "047f"}, row{128, "048180"}, row{300, "0482012c"}, row{70000, "0483011170"}}) {
        const std::string element = element_of(tag_octet_string, r.content);
        EXPECT_EQ(element.substr(0, std::string(r.header).size()), r.header) << r.content;
        EXPECT_EQ(element.size(), std::string(r.header).size() + 2 * static_cast<size_t>(r.content));
        EXPECT_EQ(element.substr(element.size() - 2), r.content ? "ab" : r.header + std::string(r.header).size() - 2);
    }
}

TEST(Asn1Der, Identifiers) {
    struct row {
        uint32_t tag;
        const char* encoded;
    };
    for (const row r :
         {row{tag_sequence, "30"}, row{tag_set, "31"}, row{tag_integer, "02"}, row{30, "1e"}, row{31, "1f1f"},
          row{200, "1f8148"}, row{context_constructed(3), "a3"}, row{0x1FFFFFFF, "1f 81ffffff7f"}}) {
        zel::array<unsigned char> out;
        append_identifier(out, r.tag);
        std::string expected = r.encoded;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(hex(out), expected) << r.tag;
        uint32_t tag = 0;
        bytes_view rest;
        ASSERT_TRUE(read_identifier(tag, bytes_view(out.data(), out.size()), &rest));
        EXPECT_EQ(tag, r.tag);
        EXPECT_EQ(rest.size(), 0);
    }
    uint32_t tag;
    // The last one needs more than 29 bits.
    for (const char* bad : {"", "1f", "1f81", "1fc080808000"}) {
        const bytes b = from_hex(bad);
        EXPECT_FALSE(read_identifier(tag, as_view(b))) << bad;
    }
}

TEST(Asn1Der, Lengths) {
    int32_t length;
    bytes_view rest;
    bytes ok = from_hex("8200ff");
    ok.resize(3 + 255);
    ASSERT_TRUE(read_length(length, as_view(ok), &rest));
    EXPECT_EQ(length, 255);
    EXPECT_EQ(rest.size(), 255);
    bytes short_by_one = from_hex("820100");
    short_by_one.resize(3 + 255);
    for (const bytes& bad :
         {from_hex("80"), from_hex("850000000001"), short_by_one, bytes{}, from_hex("82"), from_hex("05")}) {
        EXPECT_FALSE(read_length(length, as_view(bad))) << to_hex(bad);
    }
    bytes_view consume = as_view(ok);
    ASSERT_TRUE(consume_length(length, consume));
    EXPECT_EQ(consume.size(), 255);
}

TEST(Asn1Der, UnsignedContentAndIntegers) {
    struct row {
        uint32_t value;
        const char* content;
    };
    for (const row r :
         {row{0, "00"}, row{127, "7f"}, row{128, "0080"}, row{256, "0100"}, row{0xFFFFFFFF, "00ffffffff"}}) {
        zel::array<unsigned char> out;
        append_uint_content(out, r.value);
        EXPECT_EQ(hex(out), r.content) << r.value;
    }
    for (const auto& [magnitude, content] :
         {std::pair{"", "00"}, std::pair{"0000", "00"}, std::pair{"000080ff", "0080ff"}, std::pair{"7f01", "7f01"}}) {
        zel::array<unsigned char> out;
        append_integer_bytes(out, as_view(from_hex(magnitude)));
        EXPECT_EQ(hex(out), content) << magnitude;
    }
    uint32_t value = 0;
    bytes_view rest;
    const bytes element = from_hex("020300fffe0501");
    ASSERT_TRUE(read_uint(value, tag_integer, as_view(element), &rest));
    EXPECT_EQ(value, 0xfffeu);
    EXPECT_EQ(to_hex(rest.data(), 2), "0501");
    EXPECT_FALSE(read_uint(value, tag_boolean, as_view(element)));
    EXPECT_FALSE(read_uint(value, tag_integer, as_view(from_hex("0200"))));
    EXPECT_FALSE(read_uint(value, tag_integer, as_view(from_hex("02050102030405"))));
}

TEST(Asn1Der, OptionalElements) {
    uint32_t value = 77;
    bytes_view rest(reinterpret_cast<const unsigned char*>("x"), 1);
    EXPECT_TRUE(read_optional_uint(value, tag_integer, bytes_view(), &rest));
    EXPECT_TRUE(read_optional_uint(value, tag_integer, as_view(from_hex("0101ff")), &rest));
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(rest.size(), 1);
    EXPECT_TRUE(read_optional_uint(value, tag_integer, as_view(from_hex("020105")), &rest));
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(rest.size(), 0);
    bool flag = false;
    EXPECT_TRUE(read_optional_boolean(flag, tag_boolean, as_view(from_hex("010102"))));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(read_optional_boolean(flag, tag_boolean, as_view(from_hex("01020000"))));
    zel::byte_block block;
    EXPECT_TRUE(read_optional_bytes(block, tag_octet_string, as_view(from_hex("0403010203"))));
    EXPECT_EQ(to_hex(block.data(), 3), "010203");
    EXPECT_FALSE(read_optional_bytes(block, tag_octet_string, as_view(from_hex("0405010203"))));
}

TEST(Asn1Der, ReadSecretLeavesTheBlockScrambledBetweenUses) {
    zel::byte_block block;
    zel::protected_memory guard;
    guard.protect(block.mutable_view());
    ASSERT_EQ(guard.users(), 0);

    const auto plain_after_unprotect = [&] {
        guard.unprotect(block.mutable_view());
        const std::string plain = to_hex(block.data(), static_cast<size_t>(block.size()));
        guard.protect(block.mutable_view());
        return plain;
    };

    // A new size (fresh storage), another new size, then the same size (copied in place) all end scrambled.
    const bytes long_pattern = pattern(41);
    const bytes contents[] = {pattern(17), pattern(40), bytes(long_pattern.begin() + 1, long_pattern.end())};
    for (const bytes& content : contents) {
        SCOPED_TRACE(content.size());
        bytes element = {0x04, static_cast<unsigned char>(content.size())};
        element.insert(element.end(), content.begin(), content.end());
        element.push_back(0x05);
        element.push_back(0x00);
        bytes_view rest;
        ASSERT_TRUE(read_secret(block, guard, tag_octet_string, as_view(element), &rest));
        EXPECT_EQ(to_hex(rest.data(), static_cast<size_t>(rest.size())), "0500");
        EXPECT_EQ(guard.users(), 0);
        ASSERT_EQ(block.size(), static_cast<int32_t>(content.size()));
        EXPECT_NE(to_hex(block.data(), content.size()), to_hex(content));
        EXPECT_EQ(plain_after_unprotect(), to_hex(content));
    }

    // Malformed input or another tag touch neither the block nor the guard.
    const std::string scrambled = to_hex(block.data(), static_cast<size_t>(block.size()));
    unsigned char counter[16], counter_after[16];
    guard.copy_counter(counter);
    for (const char* element : {"0203010203", "0405010203", "0480", ""}) {
        SCOPED_TRACE(element);
        EXPECT_FALSE(read_secret(block, guard, tag_octet_string, as_view(from_hex(element))));
        EXPECT_EQ(to_hex(block.data(), static_cast<size_t>(block.size())), scrambled);
        EXPECT_EQ(guard.users(), 0);
        guard.copy_counter(counter_after);
        EXPECT_EQ(to_hex(counter_after, 16), to_hex(counter, 16));
    }
    EXPECT_EQ(plain_after_unprotect(), to_hex(contents[2]));
}

TEST(Asn1Der, ReadSecretIntoABlockInUseLeavesItPlain) {
    zel::byte_block block;
    zel::protected_memory guard;  // its creator still holds the buffer
    ASSERT_TRUE(read_secret(block, guard, tag_octet_string, as_view(from_hex("0403a1b2c3"))));
    EXPECT_EQ(guard.users(), 1);
    EXPECT_EQ(to_hex(block.data(), 3), "a1b2c3");
    guard.protect(block.mutable_view());
    EXPECT_NE(to_hex(block.data(), 3), "a1b2c3");
    guard.unprotect(block.mutable_view());
    EXPECT_EQ(to_hex(block.data(), 3), "a1b2c3");
}

TEST(Asn1Der, Booleans) {
    zel::array<unsigned char> out;
    append_boolean(out, tag_boolean, true);
    append_boolean(out, context_constructed(1), false);
    EXPECT_EQ(hex(out), "0101ffa10100");
}

TEST(Asn1Der, ObjectIdentifiers) {
    struct row {
        std::vector<uint32_t> arcs;
        const char* content;
    };
    for (const row& r : {row{{1, 2, 840, 113549}, "2a864886f70d"}, row{{2, 999, 3}, "883703"}, row{{0, 39}, "27"},
                         row{{1, 0}, "28"}, row{{2, 80, 5}, "812005"}}) {
        zel::array<unsigned char> out;
        append_oid(out, zel::array_const_ref<uint32_t>(r.arcs.data(), static_cast<int32_t>(r.arcs.size())));
        EXPECT_EQ(hex(out), r.content);
        zel::array<uint32_t> arcs;
        ASSERT_TRUE(read_oid_content(arcs, bytes_view(out.data(), out.size())));
        ASSERT_EQ(arcs.size(), static_cast<int32_t>(r.arcs.size()));
        for (int32_t i = 0; i < arcs.size(); ++i) EXPECT_EQ(arcs[i], r.arcs[static_cast<size_t>(i)]);
    }
    zel::array<unsigned char> none;
    const uint32_t one[] = {1};
    append_oid(none, zel::array_const_ref<uint32_t>(one, 1));
    EXPECT_EQ(none.size(), 0);
    // Failures leave the output alone: empty, ending inside a subidentifier, more than 32 bits.
    zel::array<uint32_t> arcs;
    arcs.push_back(9);
    for (const char* bad : {"", "2a86", "2a8fffffffff7f"}) {
        EXPECT_FALSE(read_oid_content(arcs, as_view(from_hex(bad)))) << bad;
        ASSERT_EQ(arcs.size(), 1);
        EXPECT_EQ(arcs[0], 9u);
    }
    ASSERT_TRUE(read_oid_content(arcs, as_view(from_hex("8fffffff7f"))));  // 0xFFFFFFFF - 80
    EXPECT_EQ(arcs[1], 0xFFFFFFFFu - 80);
}

TEST(Asn1Der, BitStrings) {
    bit_string bits;
    ASSERT_TRUE(read_bit_string_content(bits, as_view(from_hex("0680"))));
    EXPECT_EQ(bits.unused_bits, 6);
    EXPECT_EQ(to_hex(bits.bytes.data(), 1), "80");
    zel::array<unsigned char> out;
    append_bit_string_content(out, bits);
    EXPECT_EQ(hex(out), "0680");
    EXPECT_FALSE(read_bit_string_content(bits, as_view(from_hex("00"))));
    EXPECT_FALSE(read_bit_string_content(bits, as_view(from_hex("0800"))));
    bits.unused_bits = 8;
    append_bit_string_content(out, bits);
    EXPECT_EQ(hex(out), "0680");
}

TEST(Asn1Der, Utf8StringElement) {
    const zel::byte_block element = encode_utf8_string("zel");
    EXPECT_EQ(to_hex(element.data(), static_cast<size_t>(element.size())), "0c037a656c");
    zel::byte_block content;
    EXPECT_TRUE(read_bytes(content, tag_utf8_string, element.view()));
    EXPECT_EQ(content.size(), 3);
}
