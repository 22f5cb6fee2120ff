#include "zel_bytes.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"
#include "zel_byte_block.h"

using namespace zel_test;
namespace b = zel::bytes;

TEST(Bytes, StoresInEitherByteOrder) {
    unsigned char buf[8] = {};
    zel::array_ref<unsigned char> v(buf, 8);
    b::store_be(v, 0, 258, 2);
    EXPECT_EQ(to_hex(buf, 3), "010200");
    b::store_be(v, 0, 258, 3);
    EXPECT_EQ(to_hex(buf, 3), "000102");
    b::store_be(v, 0, 0xFFFFFFFF, 5);  // count outside 1-4: nothing
    EXPECT_EQ(to_hex(buf, 3), "000102");
    b::store_le(v, 4, 0x01020304, 4);
    EXPECT_EQ(to_hex(buf + 4, 4), "04030201");
    b::store_be64(v, 0, 0x0102030405060708ULL, 8);
    EXPECT_EQ(to_hex(buf, 8), "0102030405060708");
    b::store_le64(v, 0, 0x0102030405060708ULL, 3);
    EXPECT_EQ(to_hex(buf, 8), "0807060405060708");
    b::store_be(v, 6, 0xAABBCC, 3);  // would run past the view: nothing
    EXPECT_EQ(to_hex(buf, 8), "0807060405060708");
}

TEST(Bytes, Loads) {
    const bytes data = from_hex("0102030405060708");
    zel::array_const_ref<unsigned char> v(data.data(), 8);
    EXPECT_EQ(b::load_be(v, 1, 3), 0x020304u);
    EXPECT_EQ(b::load_be(v, 0, 4), 0x01020304u);
    EXPECT_EQ(b::load_be(v, 0, 5), 0u);
    EXPECT_EQ(b::load_be(v, 6, 3), 0u);
    EXPECT_EQ(b::load_le64(v, 0, 8), 0x0807060504030201ULL);
    EXPECT_EQ(b::load_le64(v, 2, 2), 0x0403u);
    EXPECT_EQ(b::load_le64(v, 0, 9), 0u);
}

TEST(Bytes, Increments) {
    unsigned char a[2] = {0xFF, 0xFF}, c[2] = {0x00, 0xFF}, d[2] = {0xFF, 0x00};
    EXPECT_EQ(b::increment_be({a, 2}), 1);
    EXPECT_EQ(to_hex(a, 2), "0000");
    EXPECT_EQ(b::increment_be({c, 2}), 0);
    EXPECT_EQ(to_hex(c, 2), "0100");
    EXPECT_EQ(b::increment_le({d, 2}), 0);
    EXPECT_EQ(to_hex(d, 2), "0001");
}

TEST(Bytes, ShiftLeftBits) {
    zel::byte_block block(zel::array_const_ref<unsigned char>(from_hex("123456").data(), 3));
    b::shift_left_bits(block, 12);
    EXPECT_EQ(to_hex(block.data(), 3), "456000");
    zel::byte_block other(zel::array_const_ref<unsigned char>(from_hex("8001").data(), 2));
    b::shift_left_bits(other, 1);
    EXPECT_EQ(to_hex(other.data(), 2), "0002");
    b::shift_left_bits(other, 16);
    EXPECT_EQ(to_hex(other.data(), 2), "0000");
}

TEST(Bytes, AppendBigEndian) {
    zel::array<unsigned char> out;
    b::append_be(out, 0x010203, 3);
    b::append_be(out, 0x05, 2);
    EXPECT_EQ(to_hex(out.data(), static_cast<size_t>(out.size())), "0102030005");
}

TEST(Bytes, ConstantTimeEquals) {
    struct row {
        const char* a;
        const char* b;
        bool equal;
    };
    const row rows[] = {
        {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff", true},
        {"", "", true},
        {"80112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff", false},  // first byte
        {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeefe", false},  // last byte
        {"00112233445566778899aabbccddee", "00112233445566778899aabbccddeeff", false},    // a prefix
        {"00112233445566778899aabbccddeeff", "", false},
    };
    for (const row& r : rows) {
        const bytes a = from_hex(r.a), c = from_hex(r.b);
        const zel::array_const_ref<unsigned char> va(a.data(), static_cast<int32_t>(a.size()));
        const zel::array_const_ref<unsigned char> vc(c.data(), static_cast<int32_t>(c.size()));
        EXPECT_EQ(b::constant_time_equals(va, vc), r.equal) << r.a << " " << r.b;
        EXPECT_EQ(b::constant_time_equals(vc, va), r.equal) << r.b << " " << r.a;
    }
}

TEST(ByteBlock, AssignKeepsExactSizeAndCompares) {
    const bytes a = pattern(10), c = pattern(20);
    zel::byte_block block;
    EXPECT_TRUE(block.empty());
    block.assign({a.data(), 10});
    EXPECT_EQ(block.size(), 10);
    const unsigned char* storage = block.data();
    block.assign({c.data(), 10});  // same size: copied in place
    EXPECT_EQ(block.data(), storage);
    block.assign({c.data(), 20});
    EXPECT_EQ(block.size(), 20);
    zel::byte_block copy = block;
    EXPECT_TRUE(copy == block);
    copy.assign({c.data(), 19});
    EXPECT_FALSE(copy == block);
    zel::byte_block moved = std::move(copy);
    EXPECT_EQ(moved.size(), 19);
    EXPECT_EQ(copy.size(), 0);
}
