#include "zel_unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

zel::array_const_ref<unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
}

TEST(Utf8, EncodeLengthsAndLimits) {
    struct {
        uint32_t c;
        int count;
        std::string_view bytes;
    } cases[] = {
        {0x00, 1, {"\0", 1}},
        {0x7F, 1, "\x7F"},
        {0x80, 2, "\xC2\x80"},
        {0x7FF, 2, "\xDF\xBF"},
        {0x800, 3, "\xE0\xA0\x80"},
        {0xD800, 3, "\xED\xA0\x80"},
        {0xFFFF, 3, "\xEF\xBF\xBF"},
        {0x10000, 4, "\xF0\x90\x80\x80"},
        {0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
        {0x1FFFFF, 4, "\xF7\xBF\xBF\xBF"},
        {0x200000, 0, ""},
        {0xFFFFFFFF, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        const zel::utf8::encoded_one e = zel::utf8::encode_one(c.c);
        ASSERT_EQ(e.count, c.count);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(e.bytes), e.count), c.bytes);
    }
}

TEST(Utf8, EveryEncodableValueDecodesBack) {
    for (uint32_t c = 0; c < 0x200000; ++c) {
        const zel::utf8::encoded_one e = zel::utf8::encode_one(c);
        uint32_t out = 0xDEADBEEF;
        const int32_t used = zel::utf8::decode_one(out, zel::array_const_ref<unsigned char>(e.bytes, e.count));
        if (used != e.count || out != c) {
            ADD_FAILURE() << "U+" << std::hex << c;
            return;
        }
        // One byte short is never enough.
        uint32_t untouched = 7;
        if (zel::utf8::decode_one(untouched, zel::array_const_ref<unsigned char>(e.bytes, e.count - 1)) != 0 ||
            untouched != 7) {
            ADD_FAILURE() << "truncated U+" << std::hex << c;
            return;
        }
    }
}

TEST(Utf8, DecodeRejectsMalformedSequences) {
    struct {
        std::string_view bytes;
        int32_t used;
        uint32_t value;
    } cases[] = {
        {"", 0, 0},
        {"A", 1, 0x41},
        {"\xC0\x80", 0, 0},           // overlong NUL
        {"\xC1\xBF", 0, 0},           // overlong 0x7F
        {"\xE0\x80\x80", 0, 0},       // overlong
        {"\xE0\x9F\xBF", 0, 0},       // overlong 0x7FF
        {"\xF0\x8F\xBF\xBF", 0, 0},   // overlong 0xFFFF
        {"\xED\xA0\x80", 3, 0xD800},  // encoded surrogates pass
        {"\xF4\x90\x80\x80", 4, 0x110000},
        {"\xF7\xBF\xBF\xBF", 4, 0x1FFFFF},
        {"\xF8\x88\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\x80", 0, 0},      // stray continuation byte
        {"\xC3", 0, 0},      // truncated
        {"\xC3\x41", 0, 0},  // not a continuation byte
        {"\xE2\x82\x41", 0, 0},
        {"\xC3\xA9xyz", 2, 0xE9},  // stops after the sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        uint32_t out = 0x12345;
        EXPECT_EQ(zel::utf8::decode_one(out, bytes_of(c.bytes)), c.used);
        EXPECT_EQ(zel::utf8::sequence_length(bytes_of(c.bytes)), c.used);
        EXPECT_EQ(out, c.used ? c.value : 0x12345u) << "the value is written only on success";
    }
}

TEST(Utf16, EncodeAndDecode) {
    struct {
        uint32_t c;
        int count;
        uint16_t u0, u1;
    } cases[] = {
        {0x41, 1, 0x41, 0},           {0xDC00, 1, 0xDC00, 0},       {0xFFFF, 1, 0xFFFF, 0},
        {0x10000, 2, 0xD800, 0xDC00}, {0x1F600, 2, 0xD83D, 0xDE00}, {0x10FFFF, 2, 0xDBFF, 0xDFFF},
        {0x110000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        const zel::utf16::encoded_one e = zel::utf16::encode_one(c.c);
        ASSERT_EQ(e.count, c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(e.units[0], c.u0);
        if (c.count == 2) {
            EXPECT_EQ(e.units[1], c.u1);
        }
        const zel::utf16::encoded_one be = zel::utf16::encode_one_be(c.c);
        EXPECT_EQ(be.units[0], uint16_t(c.u0 << 8 | c.u0 >> 8));

        // Little- and big-endian bytes of the units decode back.
        unsigned char le[4], bebytes[4];
        for (int i = 0; i < e.count; ++i) {
            le[2 * i] = uint8_t(e.units[i]);
            le[2 * i + 1] = uint8_t(e.units[i] >> 8);
            bebytes[2 * i] = uint8_t(e.units[i] >> 8);
            bebytes[2 * i + 1] = uint8_t(e.units[i]);
        }
        uint32_t out = 0;
        EXPECT_EQ(zel::utf16::decode_one_le_bytes(out, {le, e.count * 2}), e.count * 2);
        EXPECT_EQ(out, c.c);
        out = 0;
        EXPECT_EQ(zel::utf16::decode_one_be_bytes(out, {bebytes, e.count * 2}), e.count * 2);
        EXPECT_EQ(out, c.c);
    }

    const char16_t pair_then_a[] = {0xD800, 0x0041};
    const char16_t low_alone[] = {0xDC00};
    const char16_t smiley[] = {0xD83D, 0xDE00};
    uint32_t out = 99;
    EXPECT_EQ(zel::utf16::decode_one(out, {pair_then_a, 2}), 0);
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(zel::utf16::decode_one(out, {pair_then_a, 1}), 0);
    EXPECT_EQ(zel::utf16::decode_one(out, {low_alone, 1}), 1);
    EXPECT_EQ(out, 0xDC00u);
    EXPECT_EQ(zel::utf16::decode_one(out, {smiley, 2}), 2);
    EXPECT_EQ(out, 0x1F600u);
    EXPECT_EQ(zel::utf16::decode_one(out, {smiley, 0}), 0);

    const unsigned char odd[] = {0x41};
    const unsigned char high_then_short[] = {0x3D, 0xD8, 0x00};
    EXPECT_EQ(zel::utf16::decode_one_le_bytes(out, {odd, 1}), 0);
    EXPECT_EQ(zel::utf16::decode_one_le_bytes(out, {high_then_short, 3}), 0);
}

TEST(Utf32, DecodesFourBytesInEitherOrderWithoutRangeCheck) {
    const unsigned char bytes[] = {0x00, 0x11, 0x00, 0x00};
    uint32_t out = 0;
    EXPECT_EQ(zel::utf32::decode_one_be_bytes(out, {bytes, 4}), 4);
    EXPECT_EQ(out, 0x110000u);
    EXPECT_EQ(zel::utf32::decode_one_le_bytes(out, {bytes, 4}), 4);
    EXPECT_EQ(out, 0x1100u);
    const unsigned char big[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(zel::utf32::decode_one_le_bytes(out, {big, 4}), 4);
    EXPECT_EQ(out, 0xFFFFFFFFu);
    EXPECT_EQ(zel::utf32::decode_one_be_bytes(out, {bytes, 3}), 0);
}

TEST(UnicodeClasses, Membership) {
    struct {
        bool (*is)(uint32_t) noexcept;
        uint32_t c;
        bool expected;
    } cases[] = {
        {zel::unicode::is_white_space, 0x180E, true},
        {zel::unicode::is_white_space, 0x200B, false},
        {zel::unicode::is_white_space, 0x09, true},
        {zel::unicode::is_white_space, 0x0E, false},
        {zel::unicode::is_white_space, 0x3000, true},
        {zel::unicode::is_white_space, 0x08, false},
        {zel::unicode::is_digit, 0x663, false},
        {zel::unicode::is_digit, '0', true},
        {zel::unicode::is_digit, '9', true},
        {zel::unicode::is_digit, '/', false},
        {zel::unicode::is_digit, ':', false},
        {zel::unicode::is_alphabetic, 0x345, true},
        {zel::unicode::is_alphabetic, 0x5B0, true},
        {zel::unicode::is_alphabetic, 0x5BD, true},
        {zel::unicode::is_alphabetic, 0x5BE, false},
        {zel::unicode::is_alphabetic, 'A', true},
        {zel::unicode::is_alphabetic, '@', false},
        {zel::unicode::is_alphabetic, 0x2C1, true},
        {zel::unicode::is_alphabetic, 0x2C2, false},
        {zel::unicode::is_alphabetic, 0x2FA1D, true},
        {zel::unicode::is_alphabetic, 0x2FA1E, false},
        {zel::unicode::is_alphabetic, 0xFFFFFFFF, false},
        {zel::unicode::is_alphabetic, 0, false},
        {zel::unicode::is_ideographic, 0x3006, true},
        {zel::unicode::is_ideographic, 0x3005, false},
        {zel::unicode::is_ideographic, 0x9FCC, true},
        {zel::unicode::is_ideographic, 0x9FCD, false},
        {zel::unicode::is_ideographic, 0x4DB5, true},
        {zel::unicode::is_cjk_radical_or_ideograph, 0x2E80, true},
        {zel::unicode::is_cjk_radical_or_ideograph, 0x2FDE, true},
        {zel::unicode::is_cjk_radical_or_ideograph, 0x2FDF, false},
        {zel::unicode::is_cjk_radical_or_ideograph, 0x9FAE, true},
        {zel::unicode::is_cjk_radical_or_ideograph, 0x9FAF, false},
        {zel::unicode::is_cjk_radical_or_ideograph, 0x3400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(c.is(c.c), c.expected);
    }
}

TEST(UnicodeClasses, SizesMatchUnicode61) {
    auto count = [](bool (*is)(uint32_t) noexcept) {
        int32_t members = 0;
        int32_t ranges = 0;
        bool previous = false;
        for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
            const bool in = is(c);
            members += in;
            ranges += in && !previous;
            previous = in;
        }
        return std::pair(members, ranges);
    };
    EXPECT_EQ(count(zel::unicode::is_alphabetic), std::pair(102159, 540));
    EXPECT_EQ(count(zel::unicode::is_ideographic).second, 11);
    EXPECT_EQ(count(zel::unicode::is_white_space), std::pair(26, 11));
    EXPECT_EQ(count(zel::unicode::is_digit), std::pair(10, 1));
    EXPECT_EQ(count(zel::unicode::is_cjk_radical_or_ideograph).second, 2);
}

TEST(Utf8, StripInvalidAndBidi) {
    struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"a\xE2\x80\x8F"
         "b\xFF"
         "c",
         "abc"},
        {"\xE2\x80\x8D", "\xE2\x80\x8D"},  // U+200D stays
        {"\xE2\x80\x8E\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", ""},
        {"\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\xA9\xE2\x80\xAF"},  // neighbours of the ranges stay
        {"\xE2\x80", ""},                                          // truncated: each byte dropped
        {"x\xC3\xA9\xF0\x9F\x98\x80y", "x\xC3\xA9\xF0\x9F\x98\x80y"},
        {"\xC0\x80z", "z"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        zel::string s(c.in);
        const int32_t capacity = s.capacity();
        EXPECT_EQ(&zel::utf8::strip_invalid_and_bidi(s), &s);
        EXPECT_EQ(std::string_view(s), c.out);
        EXPECT_EQ(s.capacity(), capacity) << "works in place";
    }
}

}  // namespace
