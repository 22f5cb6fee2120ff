#include "zel_convert_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

#include "support/decimal_comma_locale.h"
#include "zel_exception.h"

namespace {

using zel::convert::parse_result;

std::string format_double_text(double value) {
    const auto t = zel::convert::format_double(value);
    return std::string(t.text, static_cast<size_t>(t.length));
}

// Runs f with the process locale set to one whose decimal separator is a comma (or skips).
template <class F>
bool in_comma_locale(F f) {
    const char* comma = zel::test::decimal_comma_locale();
    if (comma == nullptr) return false;
    std::setlocale(LC_ALL, comma);
    f();
    std::setlocale(LC_ALL, "C");
    return true;
}

TEST(ConvertNumber, FormatsDoublesAsFixedTextOfAtMost31Characters) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.000000"},
        {1.5, "1.500000"},
        {-0.25, "-0.250000"},
        {1e24, "999999999999999983222784.000000"},  // 31 characters: still fits
        {-1e23, "-99999999999999991611392.000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double_text(c.value), c.text);
    for (double too_long : {1e25, -1e24}) {
        try {
            (void)zel::convert::format_double(too_long);
            ADD_FAILURE() << too_long << ": no exception";
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(e.message(), "Buffer overflow");
        }
    }
}

// The JSON writers' number text: "%f" where it keeps the value, else the shortest text that
// reads back, after the point below 1e-6 and with an unsigned exponent from the 31-character
// limit up.
TEST(ConvertNumber, DoubleTextKeepsTheValue) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.500000"},
        {-0.0, "-0.000000"},
        {1e-6, "0.000001"},
        {-9.5e-7, "-0.00000095"},
        {2.5e-10, "0.00000000025"},
        {1e24, "999999999999999983222784.000000"},
        {-1e23, "-99999999999999991611392.000000"},
        {-1e24, "-1.0e24"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        zel::string out("x=");
        zel::convert::append_double_text(out, c.value);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.size())), std::string("x=") + c.text) << c.value;
    }
}

TEST(ConvertNumber, ParsesTheLongestNumberAndCountsWhatItRead) {
    const struct {
        const char* text;
        int32_t length;
        double value;
        int32_t consumed;
    } cases[] = {
        {"3.25xyz", 7, 3.25, 4},
        {"abc", 3, 0.0, 0},
        {"3,5", 3, 3.0, 1},
        {"  -1e3 ", 7, -1000.0, 6},  // leading white space counts as read
        {"12345", 3, 123.0, 3},      // the length ends the text, not a zero
        {"", 0, 0.0, 0},
        // 40 characters: read from a copy of its own rather than the 32-byte buffer.
        {"0.0000000000000000000000000000000000125x", 40, 1.25e-35, 39},
    };
    for (const auto& c : cases) {
        parse_result r{99.0, 10};
        zel::convert::parse_double_text(r, c.text, c.length);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.count, 10 + c.consumed) << c.text;
    }
    parse_result z{};
    zel::convert::parse_double(z, "0x1p4 rest");
    EXPECT_EQ(z.value, 16.0);
    EXPECT_EQ(z.count, 5);
}

TEST(ConvertNumber, ReadsAndWritesThePointWhateverTheProcessLocale) {
    parse_result r{};
    std::string written;
    char buffer[32];
    int32_t n = 0;
    const bool ran = in_comma_locale([&] {
        zel::convert::parse_double_text(r, "3,5", 3);
        written = format_double_text(2.5);
        n = zel::convert::format_c(buffer, sizeof buffer, zel::convert::format_c_truncate, "%.2f|%g",
                                   zel::convert::c_locale(), 0.5, 1.25);
    });
    if (!ran) GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(r.value, 3.0);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(written, "2.500000");
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(buffer, "0.50|1.25");
}

TEST(ConvertNumber, FormatCCutsAtTheBufferOrTheCountAndSaysSo) {
    const locale_t c = zel::convert::c_locale();
    char buffer[8];
    EXPECT_EQ(zel::convert::format_c(buffer, sizeof buffer, zel::convert::format_c_truncate, "%d-%s", c, 42, "ab"), 5);
    EXPECT_STREQ(buffer, "42-ab");
    EXPECT_EQ(zel::convert::format_c(buffer, sizeof buffer, zel::convert::format_c_truncate, "%s", c, "1234567"), 7);
    EXPECT_EQ(zel::convert::format_c(buffer, sizeof buffer, zel::convert::format_c_truncate, "%s", c, "12345678"), -1);
    EXPECT_STREQ(buffer, "1234567");  // cut to the buffer, still terminated
    EXPECT_EQ(zel::convert::format_c(buffer, sizeof buffer, 3, "%s", c, "abcd"), -1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(zel::convert::format_c(buffer, sizeof buffer, 3, "%s", c, "abc"), 3);
    EXPECT_EQ(zel::convert::format_c(buffer, 0, 3, "%s", c, "abc"), -1);
}

}  // namespace
