#include "zel_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "zel_exception.h"

namespace {

constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;
constexpr uint64_t kUMax = UINT64_MAX;

enum class signed_parser { decimal, hex, wide, automatic };

struct signed_case {
    signed_parser parser;
    const char* text;
    int64_t min, max;
    bool ok;
    int64_t value;
    const char* rest;
};

bool run(signed_parser parser, int64_t& value, int64_t min, int64_t max, const char* text, std::string& rest) {
    if (parser == signed_parser::wide) {
        std::u16string wide(text, text + std::strlen(text));
        zel::array_const_ref<char16_t> r(u"untouched", 9);
        bool ok = zel::parse_integer_wide(value, min, max, zel::array_const_ref<char16_t>(wide), &r);
        rest.assign(r.begin(), r.end());
        return ok;
    }
    zel::array_const_ref<char> r("untouched");
    bool ok = parser == signed_parser::decimal ? zel::parse_integer(value, min, max, text, &r)
              : parser == signed_parser::hex   ? zel::parse_hex_integer(value, min, max, text, &r)
                                               : zel::parse_integer_auto(value, min, max, text, &r);
    rest.assign(r.begin(), r.end());
    return ok;
}

TEST(ParseSigned, Table) {
    using enum signed_parser;
    const signed_case cases[] = {
        {decimal, "42", kMin, kMax, true, 42, ""},
        {decimal, "+7", kMin, kMax, true, 7, ""},
        {decimal, "-42", kMin, kMax, true, -42, ""},
        {decimal, "-0", kMin, kMax, true, 0, ""},
        {decimal, "", kMin, kMax, false, 0, ""},
        {decimal, "-", kMin, kMax, false, 0, ""},
        {decimal, "+", kMin, kMax, false, 0, ""},
        {decimal, " 1", kMin, kMax, false, 0, ""},
        {decimal, "+-1", kMin, kMax, false, 0, ""},
        {decimal, "12ab", kMin, kMax, true, 12, "ab"},
        {decimal, "12 ", kMin, kMax, true, 12, " "},
        {decimal, "9223372036854775807", kMin, kMax, true, kMax, ""},
        {decimal, "9223372036854775808", kMin, kMax, false, 0, ""},
        {decimal, "-9223372036854775808", kMin, kMax, true, kMin, ""},
        {decimal, "-9223372036854775809", kMin, kMax, false, 0, ""},
        {decimal, "18446744073709551615", kMin, kMax, false, 0, ""},
        {decimal, "18446744073709551616", kMin, kMax, false, 0, ""},
        {decimal, "00000000000000000000000042", kMin, kMax, true, 42, ""},
        {decimal, "255", 0, 255, true, 255, ""},
        {decimal, "256", 0, 255, false, 0, ""},
        {decimal, "0", 1, 65535, false, 0, ""},
        {decimal, "-1", 0, 255, false, 0, ""},
        {decimal, "ff", kMin, kMax, false, 0, ""},
        {hex, "ff", kMin, kMax, true, 255, ""},
        {hex, "FF", kMin, kMax, true, 255, ""},
        {hex, "-10", kMin, kMax, true, -16, ""},
        {hex, "0x10", kMin, kMax, true, 0, "x10"},
        {hex, "7fffffffffffffff", kMin, kMax, true, kMax, ""},
        {hex, "-8000000000000000", kMin, kMax, true, kMin, ""},
        {hex, "8000000000000000", kMin, kMax, false, 0, ""},
        {hex, "10000000000000000", kMin, kMax, false, 0, ""},
        {hex, "1g", kMin, kMax, true, 1, "g"},
        {wide, "-123x", kMin, kMax, true, -123, "x"},
        {wide, "9223372036854775808", kMin, kMax, false, 0, ""},
        {wide, "", kMin, kMax, false, 0, ""},
        {wide, "a", kMin, kMax, false, 0, ""},
        {automatic, "0x1F", kMin, kMax, true, 31, ""},
        {automatic, "017", kMin, kMax, true, 15, ""},
        {automatic, "0", kMin, kMax, true, 0, ""},
        {automatic, "09", kMin, kMax, true, 0, "9"},
        {automatic, "0x", kMin, kMax, false, 0, ""},
        {automatic, "0xg", kMin, kMax, false, 0, ""},
        {automatic, "-0x10", kMin, kMax, true, -16, ""},
        {automatic, "0X1g", kMin, kMax, true, 1, "g"},
        {automatic, "-", kMin, kMax, false, 0, ""},
        {automatic, "", kMin, kMax, false, 0, ""},
        {automatic, "123", kMin, kMax, true, 123, ""},
        {automatic, "-0x8000000000000000", kMin, kMax, true, kMin, ""},
        {automatic, "0x8000000000000000", kMin, kMax, false, 0, ""},
        {automatic, "01777777777777777777777", kMin, kMax, false, 0, ""},
        {automatic, "0777", 0, 500, false, 0, ""},
        {automatic, "0777", 0, 511, true, 511, ""},
    };
    for (const auto& c : cases) {
        int64_t value = 0x5A5A;
        std::string rest;
        bool ok = run(c.parser, value, c.min, c.max, c.text, rest);
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(rest, c.rest);
        } else {
            EXPECT_EQ(value, 0x5A5A);
            EXPECT_EQ(rest, "untouched");
        }
    }
}

TEST(ParseUnsigned, Table) {
    enum kind { decimal, hex, automatic };
    struct {
        kind parser;
        const char* text;
        uint64_t min, max;
        bool ok;
        uint64_t value;
        const char* rest;
    } cases[] = {
        {decimal, "-0", 0, kUMax, true, 0, ""},
        {decimal, "-5", 0, kUMax, false, 0, ""},
        {decimal, "+5", 0, kUMax, true, 5, ""},
        {decimal, "-0", 1, 10, true, 0, ""},
        {decimal, "99", 0, 99, true, 99, ""},
        {decimal, "100", 0, 99, false, 0, ""},
        {decimal, "5", 6, 99, false, 0, ""},
        {decimal, "18446744073709551615", 0, kUMax, true, kUMax, ""},
        {decimal, "18446744073709551616", 0, kUMax, false, 0, ""},
        {decimal, "7 ", 0, kUMax, true, 7, " "},
        {decimal, "", 0, kUMax, false, 0, ""},
        {decimal, "+", 0, kUMax, false, 0, ""},
        {decimal, "x1", 0, kUMax, false, 0, ""},
        {hex, "0x10", 0, kUMax, true, 0, "x10"},
        {hex, "ffffffffffffffff", 0, kUMax, true, kUMax, ""},
        {hex, "10000000000000000", 0, kUMax, false, 0, ""},
        {hex, "-0", 0, kUMax, true, 0, ""},
        {hex, "-1", 0, kUMax, false, 0, ""},
        {hex, "Beef;", 0, kUMax, true, 0xBEEF, ";"},
        {automatic, "-0x0", 0, kUMax, true, 0, ""},
        {automatic, "-1", 0, kUMax, false, 0, ""},
        {automatic, "0x1F", 0, kUMax, true, 31, ""},
        {automatic, "017", 0, kUMax, true, 15, ""},
        {automatic, "08", 0, kUMax, true, 0, "8"},
        {automatic, "0x", 0, kUMax, false, 0, ""},
        {automatic, "-", 0, kUMax, false, 0, ""},
        {automatic, "65536", 0, 65535, false, 0, ""},
        {automatic, "0xffffffffffffffff", 0, kUMax, true, kUMax, ""},
    };
    for (const auto& c : cases) {
        uint64_t value = 0x5A5A;
        zel::array_const_ref<char> rest("untouched");
        bool ok = c.parser == decimal ? zel::parse_decimal(value, c.min, c.max, c.text, &rest)
                  : c.parser == hex   ? zel::parse_hex_unsigned(value, c.min, c.max, c.text, &rest)
                                      : zel::parse_unsigned_auto(value, c.min, c.max, c.text, &rest);
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(rest, c.rest);
        } else {
            EXPECT_EQ(value, 0x5A5Au);
            EXPECT_EQ(rest, "untouched");
        }
    }
}

TEST(ParseInteger, RestIsOptionalAndTheTextIsNotReadPastItsLength) {
    int64_t value = 0;
    EXPECT_TRUE(zel::parse_integer(value, kMin, kMax, zel::array_const_ref<char>("12345", 3)));
    EXPECT_EQ(value, 123);
    EXPECT_FALSE(zel::parse_integer(value, kMin, kMax, zel::array_const_ref<char>(nullptr, 0)));
}

TEST(FixedString, DecimalWriters) {
    struct {
        void (*write)(zel::fixed_string&);
        const char* text;
    } cases[] = {
        {[](zel::fixed_string& b) { b.append_int(INT32_MIN); }, "-2147483648"},
        {[](zel::fixed_string& b) { b.append_int(0); }, "0"},
        {[](zel::fixed_string& b) { b.append_int(-7); }, "-7"},
        {[](zel::fixed_string& b) { b.append_int64(INT64_MIN); }, "-9223372036854775808"},
        {[](zel::fixed_string& b) { b.append_int64(INT64_MAX); }, "9223372036854775807"},
        {[](zel::fixed_string& b) { b.append_uint(UINT32_MAX); }, "4294967295"},
        {[](zel::fixed_string& b) { b.append_uint64(UINT64_MAX); }, "18446744073709551615"},
        {[](zel::fixed_string& b) {
             b.append_int(12);
             b.append_int(-3);
             b.append_uint(45);
         },
         "12-345"},
    };
    for (const auto& c : cases) {
        zel::fixed_string b;
        c.write(b);
        EXPECT_EQ(std::string_view(b), c.text);
        EXPECT_EQ(b.c_str()[b.size()], '\0');
    }
    zel::fixed_wstring w;
    w.append_uint64(1234567890123ull);
    EXPECT_EQ(std::u16string_view(w), u"1234567890123");
}

TEST(FixedString, FullBufferRaisesTheCapacityErrorAndKeepsWhatWasWritten) {
    zel::fixed_string b;
    b.append_uint64(UINT64_MAX);  // 20 characters
    EXPECT_THROW(b.append_int(12), zel::general_exception);
    EXPECT_EQ(std::string_view(b), "184467440737095516152");  // digits come least significant first
    try {
        zel::fixed_string::raise_full(&b, b.size());
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Requested capacity too large");
    }
    zel::fixed_hex_string h;
    h.append_hex64(UINT64_MAX);
    EXPECT_THROW(h.append_hex(1), zel::general_exception);
}

TEST(FixedHexString, HexWriters) {
    struct {
        uint64_t value;
        bool wide64;
        const char* text;
    } cases[] = {
        {0, false, "0"},
        {3735928559u, false, "DEADBEEF"},
        {UINT64_MAX, true, "FFFFFFFFFFFFFFFF"},
        {0x10, true, "10"},
    };
    for (const auto& c : cases) {
        zel::fixed_hex_string h;
        zel::fixed_hex_wstring w;
        if (c.wide64) {
            h.append_hex64(c.value);
            w.append_hex64(c.value);
        } else {
            h.append_hex(static_cast<uint32_t>(c.value));
            w.append_hex(static_cast<uint32_t>(c.value));
        }
        EXPECT_EQ(std::string_view(h), c.text);
        EXPECT_EQ(std::u16string(w.begin(), w.end()), std::u16string(c.text, c.text + std::strlen(c.text)));
    }
}

TEST(FormatUnsigned, Radixes) {
    char buffer[40];
    struct {
        uint32_t value;
        int32_t radix;
        const char* text;
    } cases[] = {{0, 10, "0"},
                 {255, 16, "FF"},
                 {5, 2, "101"},
                 {UINT32_MAX, 2, "11111111111111111111111111111111"},
                 {UINT32_MAX, 10, "4294967295"},
                 {8, 8, "10"}};
    for (const auto& c : cases) {
        EXPECT_EQ(zel::format_unsigned(buffer, c.value, c.radix), static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(FormatFixedPoint, Table) {
    struct {
        double value;
        int32_t decimals;
        bool keep_point;
        const char* text;
    } cases[] = {
        {3.14159, 2, false, "3.14"},    {2.0, 2, false, "2"},
        {2.0, 2, true, "2.00"},         {0.999, 2, false, "1"},
        {0.999, 2, true, "1.00"},       {0.05, 2, false, "0.05"},
        {-0.001, 2, false, "-0"},       {-1.5, 1, false, "-1.5"},
        {1.5, 0, false, "2"},           {1.5, 0, true, "2"},
        {-0.0, 2, false, "0"},          {12.345678, 8, false, "12.34567800"},
        {1234.5, 3, false, "1234.500"}, {0.0625, 4, false, "0.0625"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        EXPECT_STREQ(zel::format_fixed_point(buffer, c.value, c.decimals, c.keep_point), c.text)
            << c.value << " " << c.decimals << " " << c.keep_point;
    }
}

}  // namespace

TEST(ParseInt32Exact, WholeTextWithinThirtyTwoBits) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"42", true, 42},
        {"+42", true, 42},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"007", true, 7},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"12a", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(zel::parse_int32_exact(value, c.text), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}
