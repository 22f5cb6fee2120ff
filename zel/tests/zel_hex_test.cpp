#include "zel_hex.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_stable_array.h"

namespace {

zel::array_const_ref<unsigned char> bytes_of(const char* s, int32_t n) {
    return zel::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s), n);
}

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

}  // namespace

TEST(Hex, EncodesHighNibbleFirstInEitherCase) {
    zel::string s("x=");
    s.append_hex(bytes_of("\x0a\xff\x00\x7b", 4), true);
    EXPECT_EQ(str(s), "x=0aff007b");
    s.append_hex(bytes_of("\xab", 1), false);
    EXPECT_EQ(str(s), "x=0aff007bAB");
    s.append_hex(zel::array_const_ref<char>("Az"), false);  // character ranges behave the same
    EXPECT_EQ(str(s), "x=0aff007bAB417A");
    s.append_hex(bytes_of("", 0), true);
    EXPECT_EQ(str(s), "x=0aff007bAB417A");

    zel::wstring w(u"#");
    w.append_hex(bytes_of("\xde\xad", 2), false);
    EXPECT_EQ(std::u16string_view(w), u"#DEAD");
}

TEST(Hex, GroupsPutSeparatorsOnlyBetweenDigits) {
    struct {
        int32_t group;
        const char* separator;
        const char* bytes;
        int32_t n;
        const char* expected;
    } cases[] = {
        {2, ":", "\x0a\x1b\x2c", 3, "0a:1b:2c"},
        {4, " ", "\x0a\x1b\x2c", 3, "0a1b 2c"},
        {3, ":", "\x0a\x1b\x2c", 3, "0a1:b2c"},  // an odd group splits a byte
        {1, "-", "\x0a\x1b", 2, "0-a-1-b"},
        {7, ":", "\x0a\x1b\x2c", 3, "0a1b2c"},  // group above 2n: no separator
        {2, ":", "", 0, ""},
        {2, ", ", "\x01\x02\x03", 3, "01, 02, 03"},
    };
    for (const auto& c : cases) {
        zel::string s;
        s.append_hex_grouped(bytes_of(c.bytes, c.n), c.group, c.separator, true);
        EXPECT_EQ(str(s), c.expected) << c.group;
    }
}

TEST(Hex, DecodingReportsTheCharactersUsed) {
    struct {
        const char* text;
        int32_t consumed;
        const char* bytes;
        int32_t n;
    } cases[] = {
        {"0A 1b\n2C", 8, "\x0a\x1b\x2c", 3},
        {"0A1", 2, "\x0a", 1},  // a lone last digit stops
        {"xy", 0, "", 0},
        {"", 0, "", 0},
        {" \t\r\n", 4, "", 0},     // blank only: all used, nothing appended
        {"0 a", 3, "\x0a", 1},     // blanks between the digits of one byte
        {"ff  zz", 4, "\xff", 1},  // the blanks after the last byte count
        {"ffz", 2, "\xff", 1},
        {"  DEADbeef  ", 12, "\xde\xad\xbe\xef", 4},
    };
    for (const auto& c : cases) {
        zel::byte_array out;
        out.push_back(0x55);
        const int32_t used = zel::hex::append_decoded(out, c.text);
        EXPECT_EQ(used, c.consumed) << c.text;
        ASSERT_EQ(out.size(), 1 + c.n) << c.text;
        EXPECT_EQ(out[0], 0x55);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + 1, static_cast<size_t>(c.n)),
                  std::string(c.bytes, static_cast<size_t>(c.n)))
            << c.text;
    }
}

TEST(Hex, SharedTextReusesThePooledCopy) {
    zel::stable_array<char> pooled = zel::stable_array<char>::intern("c0ffee42");
    zel::stable_array<char> value = zel::stable_array<char>::intern("old");
    value.assign_hex(bytes_of("\xc0\xff\xee\x42", 4), true);
    EXPECT_EQ(value, "c0ffee42");
    EXPECT_TRUE(value.same_buffer(pooled));

    zel::stable_array<char> fresh;
    fresh.assign_hex(bytes_of("\x12\x34\xfe\xdc\x98\x76\x54\x31", 8), false);
    EXPECT_EQ(fresh, "1234FEDC98765431");
    EXPECT_TRUE(zel::stable_array<char>::intern("1234FEDC98765431").same_buffer(fresh));  // added to the pool

    fresh.assign_hex(bytes_of("", 0), true);
    EXPECT_TRUE(fresh.empty());
}
