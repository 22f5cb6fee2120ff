#include "zel_format_float.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

struct float_case {
    char kind;
    uint64_t bits;
    const char* spec;
    const char* text;
};

#include "data/zel_format_float_cases.inc"

double double_of(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float float_of(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string text(double value, const char* spec = "") {
    zel::string out;
    zel::format::append_double(out, value, spec);
    return std::string(out.data(), static_cast<size_t>(out.size()));
}

std::string text(float value, const char* spec = "") {
    zel::string out;
    zel::format::append_float(out, value, spec);
    return std::string(out.data(), static_cast<size_t>(out.size()));
}

template <typename T>
T read_back(const std::string& s) {
    T value{};
    auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    EXPECT_EQ(result.ptr, s.data() + s.size()) << s;
    return value;
}

template <typename T>
std::string by_generator(T value, const char* spec) {
    zel::string out;
    if constexpr (std::is_same_v<T, double>) {
        zel::format::append_double_by_generator(out, value, spec);
    } else {
        zel::format::append_float_by_generator(out, value, spec);
    }
    return std::string(out.data(), static_cast<size_t>(out.size()));
}

// The significant digits of a scientific text ("1.25e3" and "1.25e+03" give "125"; a lone ".0"
// fraction is no digit).
std::string significant_digits(const std::string& scientific) {
    std::string digits;
    for (char c : scientific.substr(0, scientific.find_first_of("eE"))) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() == 2 && digits[1] == '0' && scientific.find(".0e") != std::string::npos) digits.resize(1);
    return digits;
}

// Whether std::to_chars picks other shortest digits than the digit generator for this value.
template <typename T>
bool to_chars_digits_differ(T value) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    return significant_digits(std::string(buffer, r.ptr)) != significant_digits(by_generator(std::fabs(value), ""));
}

// How many random values of each type the comparison with the generator takes: the generator
// costs about 6 us per double and 1 us per float (big integers), so the ordinary run takes a
// sample that keeps it to a few seconds; ZEL_FLOAT_ORACLE_COUNT asks for more (ten million for
// a full run).
int64_t oracle_sample_count() {
    if (const char* n = std::getenv("ZEL_FLOAT_ORACLE_COUNT")) return std::atoll(n);
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    return 20000;
#else
    return 300000;
#endif
}

// Deterministic bit patterns (64-bit linear congruential generator).
struct patterns {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state ^ (state >> 29);
    }
};

}  // namespace

TEST(FloatText, RendersTheDocumentedCases) {
    struct {
        double value;
        const char* spec;
        const char* expected;
    } cases[] = {
        {1.5, "", "1.5e0"},
        {0.1, "", "1.0e-1"},
        {100, "", "1.0e2"},
        {123.456, "", "1.23456e2"},
        {1e-5, "", "1.0e-5"},
        {0.0, "", "0.0e0"},
        {-0.0, "", "-0.0e0"},
        {5e-324, "", "5.0e-324"},
        {1.0 / 3, "", "3.333333333333333e-1"},
        {1.5, "f", "1.5"},
        {2, "f", "2.0"},
        {0.05, "f", "0.05"},
        {1e16, "f", "10000000000000000.0"},
        {0.0, "f", "0.0"},
        {12.5, "+f", "+12.5"},
        {3.14159, "8.3f", "   3.142"},
        {3.14159, "9.3f", "    3.142"},
        {-3.14159, "08.3f", "-003.142"},  // the zero fill stands after the sign
        {-3.14159, "-8.3f", "-3.142  "},
        {2.675, ".2f", "2.67"},  // the binary value lies below the half
        {0.125, ".2f", "0.12"},
        {0.001, ".2f", "0.00"},
        {0.006, ".2f", "0.01"},
        {2.0 / 3, ".3f", "0.667"},
        {0.96, ".1f", "1.0"},
        {2.5, ".0f", "3."},
        {0.4, ".0f", "0."},
        {1.5, ".0f", "2."},
        {123.456, ".3e", "1.235e2"},
        {9.96, ".1e", "1.0e1"},  // the carry moves to the next decade
        {1, ".0e", "1.e0"},
        {1, "E", "1.0E0"},
        {0.3, "G", "3.0E-1"},
        {123456789, "g", "1.23456789e8"},  // no choice of notation by magnitude
        {0.5, "d", "5.0e-1"},
        {1.5, "+", "+1.5e+0"},
        {1.5, " ", " 1.5e 0"},
        {1.5, "08", "0001.5e0"},
        {-1.5, "08", "-001.5e0"},
        {1.5, "-8", "1.5e0   "},
        {std::numeric_limits<double>::quiet_NaN(), "", "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "", "nan"},  // a NaN never shows a minus sign
        {std::numeric_limits<double>::quiet_NaN(), "+", "+nan"},
        {-std::numeric_limits<double>::infinity(), "", "-inf"},
        {std::numeric_limits<double>::infinity(), "F", "INF"},
        {-std::numeric_limits<double>::infinity(), "08", "    -inf"},  // blanks, never zeros
        {1e22, "f", "10000000000000000000000.0"},
        {1.5, ".-2f", "1.5"},  // a negative precision reads as none
        {1.5, ".-2e", "1.5e0"},
        {1.5, "5xy", "1.5e0"},  // malformed: defaults
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.value, c.spec), c.expected) << c.value << " spec " << c.spec;
    EXPECT_EQ(text(0.1f), "1.0e-1");  // the shortest digits of the float, not of the double
    EXPECT_EQ(text(16777216.0f, "f"), "16777216.0");
}

// Texts from a transcription of the algorithm in Python integers, checked against Python's
// repr and printf where those define the same text.
TEST(FloatText, MatchesTheGeneratedTable) {
    int failures = 0;
    for (const float_case& c : float_cases) {
        const std::string got =
            c.kind == 'd' ? text(double_of(c.bits), c.spec) : text(float_of(static_cast<uint32_t>(c.bits)), c.spec);
        if (got != c.text && ++failures <= 20) {
            ADD_FAILURE() << c.kind << " 0x" << std::hex << c.bits << " spec \"" << c.spec << "\": got " << got
                          << ", expected " << c.text;
        }
    }
    EXPECT_EQ(failures, 0);
}

// The shortest forms take std::to_chars's digits and leave to the generator the values where
// the two could choose differently (an interval end, an exact tie): every text must still be
// the generator's. The table holds such values, so some of its rows must take the generator's
// way.
TEST(FloatText, ShortestTextsAreTheGeneratorsOnTheTable) {
    int failures = 0, differing = 0;
    for (const float_case& c : float_cases) {
        std::string got, expected;
        bool differ;
        if (c.kind == 'd') {
            const double v = double_of(c.bits);
            got = text(v, c.spec);
            expected = by_generator(v, c.spec);
            differ = std::isfinite(v) && to_chars_digits_differ(v);
        } else {
            const float v = float_of(static_cast<uint32_t>(c.bits));
            got = text(v, c.spec);
            expected = by_generator(v, c.spec);
            differ = std::isfinite(v) && to_chars_digits_differ(v);
        }
        if (got != expected && ++failures <= 20) {
            ADD_FAILURE() << c.kind << " 0x" << std::hex << c.bits << " spec \"" << c.spec << "\": got " << got
                          << ", generator " << expected;
        }
        if (differ && c.spec[0] == 0) ++differing;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(differing, 0) << "no row where std::to_chars and the generator choose differently";
}

// The text in every layout (all), or in the shortest scientific one alone: the digits are
// the same in all of them.
template <typename T>
void expect_generator_texts(T value, int& failures, bool all = true) {
    static const char* const specs[] = {"", "f", "+E", "-14", "012f", " "};
    for (const char* spec : specs) {
        const std::string got = text(value, spec), expected = by_generator(value, spec);
        if (got != expected && ++failures <= 20) {
            ADD_FAILURE() << std::hexfloat << value << " spec \"" << spec << "\": got " << got << ", generator "
                          << expected;
        }
        if (!all || !std::isfinite(value)) return;
    }
}

// Random bit patterns of both types from a seeded generator, every power of two, and the
// integers and halves around 2^53 and 2^24 where exact ties lie; the shortest forms in every
// layout (fixed, scientific, signs, widths).
// Compares the shortest texts of `count` random doubles and floats with the generator's.
static void expect_generator_texts_on_random_values(uint64_t seed, int64_t count, int& failures) {
    std::mt19937_64 random(seed);
    for (int64_t i = 0; i < count && failures == 0; ++i) {
        const uint64_t bits = random();
        const double d = double_of(bits);
        const float f = float_of(static_cast<uint32_t>(bits >> 32));
        // One layout per value (the digits are the same in all of them), all of them on a
        // share of the values.
        const char* spec = (i & 7) == 0 ? "f" : (i & 7) == 1 ? "+E" : "";
        if (text(d, spec) != by_generator(d, spec) && ++failures <= 20)
            ADD_FAILURE() << std::hexfloat << d << " spec \"" << spec << "\": got " << text(d, spec);
        if (text(f, spec) != by_generator(f, spec) && ++failures <= 20)
            ADD_FAILURE() << std::hexfloat << f << " spec \"" << spec << "\": got " << text(f, spec);
        if ((i & 255) == 0) {
            expect_generator_texts(d, failures);
            expect_generator_texts(f, failures);
        }
    }
}

TEST(FloatText, ShortestTextsAreTheGeneratorsOnRandomValues) {
    int failures = 0;
    expect_generator_texts_on_random_values(20261218, oracle_sample_count(), failures);
    for (int e = -1074; e <= 1023; ++e) {
        expect_generator_texts(std::ldexp(1.0, e), failures, false);
        expect_generator_texts(-std::nextafter(std::ldexp(1.0, e), 0.0), failures, false);
    }
    for (int e = -149; e <= 127; ++e) {
        expect_generator_texts(std::ldexp(1.0f, e), failures, false);
        expect_generator_texts(std::nextafter(std::ldexp(1.0f, e), 0.0f), failures, false);
    }
    int ties = 0;
    for (int64_t k = -2000; k <= 2000; ++k) {
        for (double base : {9007199254740992.0, 1e17, 1e21, 0.5}) {
            const double d = base + static_cast<double>(k) * (base < 1 ? 0x1p-53 : 2.0);
            expect_generator_texts(d, failures, false);
            ties += to_chars_digits_differ(d) ? 1 : 0;
        }
        for (float base : {16777216.0f, 1e9f, 0.5f}) {
            const float f = base + static_cast<float>(k) * (base < 1 ? 0x1p-24f : 2.0f);
            expect_generator_texts(f, failures, false);
            ties += to_chars_digits_differ(f) ? 1 : 0;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(ties, 0) << "no value near the integers where std::to_chars and the generator choose differently";
}

// Ten million random doubles and floats against the generator, in twenty shards that ctest runs
// side by side (the generator costs about 6 us per double). Optimised builds only: the sanitizer
// build checks the sample above.
class FloatTextTenMillion : public ::testing::TestWithParam<int> {};

TEST_P(FloatTextTenMillion, ShortestTextsAreTheGenerators) {
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    GTEST_SKIP() << "ten million generator runs are for optimised builds";
#else
    int failures = 0;
    expect_generator_texts_on_random_values(0x5EED0000u + static_cast<uint64_t>(GetParam()), 500000, failures);
    EXPECT_EQ(failures, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Shards, FloatTextTenMillion, ::testing::Range(0, 20));

// "%.Pf" takes exact integer arithmetic where the generator's digits are the value rounded to
// the nearest multiple of 10^-P, and leaves the values near a midpoint to the generator (which
// rounds some of them up although they lie below it): every text must be the generator's.
// Values of everyday sizes, short decimals, values a few steps from a midpoint, random bit
// patterns; precisions 0 to 22, with signs and widths.
TEST(FloatText, FixedPrecisionTextsAreTheGenerators) {
    const int64_t count = oracle_sample_count() / 2;
    int failures = 0;
    std::mt19937_64 random(1218);
    static const char* const flags[] = {"", "+", "08", "-12", " "};
    for (int64_t i = 0; i < count && failures == 0; ++i) {
        const int places = static_cast<int>(random() % 23);
        double d;
        switch (i % 4) {
            case 0:
                d = double_of(random());
                break;
            case 1:  // spacings from 2^-181 to 2^-41
                d = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 140) - 181);
                break;
            case 2:
                d = static_cast<double>(random() % 100000000) / std::pow(10.0, static_cast<double>(random() % 12));
                break;
            default: {
                d = (static_cast<double>(random() % 1000000) + 0.5) / std::pow(10.0, places);
                const int steps = static_cast<int>(random() % 7) - 3;
                for (int j = 0; j < std::abs(steps); ++j) d = std::nextafter(d, steps > 0 ? 1e300 : -1e300);
            }
        }
        if (random() & 1) d = -d;
        const std::string spec = std::string(flags[random() % 5]) + "." + std::to_string(places) + "f";
        const std::string got = text(d, spec.c_str()), expected = by_generator(d, spec.c_str());
        if (got != expected && ++failures <= 20)
            ADD_FAILURE() << std::hexfloat << d << " spec " << spec << ": got " << got << ", generator " << expected;
        const float f = static_cast<float>(d);
        const std::string got_float = text(f, spec.c_str()), expected_float = by_generator(f, spec.c_str());
        if (got_float != expected_float && ++failures <= 20)
            ADD_FAILURE() << std::hexfloat << f << " spec " << spec << ": got " << got_float << ", generator "
                          << expected_float;
    }
    EXPECT_EQ(failures, 0);
}

// At a power-of-two boundary the value below is half as far as the value above. Equal
// margins would print 2^64 as 1.844674407370955e19, which reads back as another double.
TEST(FloatText, ShortestTextsReadBackExactly) {
    EXPECT_EQ(text(std::ldexp(1.0, 64)), "1.8446744073709552e19");
    EXPECT_EQ(text(std::ldexp(1.0, 64), ".20e"), "1.84467440737095520000e19");
    for (int e = -1074; e <= 1023; ++e) {
        const double x = std::ldexp(1.0, e);
        const std::string s = text(x);
        ASSERT_EQ(read_back<double>(s), x) << "2^" << e << " as " << s;
        ASSERT_EQ(read_back<double>(text(x, "f")), x) << "2^" << e;
    }
    for (int e = -149; e <= 127; ++e) {
        const float x = std::ldexp(1.0f, e);
        ASSERT_EQ(read_back<float>(text(x)), x) << "2^" << e;
    }
    patterns bits;
    for (int i = 0; i < 20000; ++i) {
        const double d = double_of(bits.next());
        if (std::isfinite(d)) {
            const std::string s = text(d);
            ASSERT_EQ(read_back<double>(s), d) << s;
            EXPECT_LE(s.find('e') - 1 - (d < 0 ? 1 : 0), 17u) << s;  // at most 17 digits
        }
        const float f = float_of(static_cast<uint32_t>(bits.next()));
        if (std::isfinite(f)) {
            ASSERT_EQ(read_back<float>(text(f)), f) << text(f);
        }
    }
}

TEST(FloatText, FixedPrecisionFarBelowOrAboveTheValue) {
    EXPECT_EQ(text(1e-300, ".2f"), "0.00");
    EXPECT_EQ(text(-5e-324, ".3f"), "-0.000");
    EXPECT_EQ(text(1e-300, ".0f"), "0.");
    const std::string tiny = text(1e-300, ".310f");
    EXPECT_EQ(tiny.size(), 312u);
    EXPECT_EQ(tiny.substr(0, 302), "0." + std::string(299, '0') + "1");
    const std::string huge = text(std::numeric_limits<double>::max(), ".2f");
    EXPECT_EQ(huge.size(), 309u + 3u);
    EXPECT_EQ(huge.substr(0, 17), "17976931348623157");
    EXPECT_EQ(huge.substr(huge.size() - 4), "0.00");
    EXPECT_EQ(text(std::numeric_limits<double>::denorm_min(), ".1000e").size(), 1007u);
}

TEST(FloatText, DigitStreamsEndWithMinusOne) {
    const uint32_t zero[2] = {0, 0};
    zel::hidden::dragon4<1074, 64> none(zero, 0, 0, 0);
    EXPECT_EQ(none.next_digit().digit, 0);
    for (int exponent = -1; exponent > -4; --exponent) {
        const zel::hidden::decimal_digit d = none.next_digit();
        EXPECT_EQ(d.digit, -1);
        EXPECT_EQ(d.exponent, exponent);
    }
    const zel::format::float_parts parts = zel::format::decompose_float(0.75f);
    EXPECT_EQ(parts.mantissa, 0xC00000u);
    EXPECT_EQ(parts.exponent, -24);
    zel::hidden::dragon4<149, 32> g(&parts.mantissa, parts.exponent, 0, 0);
    const zel::hidden::decimal_digit a = g.next_digit(), b = g.next_digit(), c = g.next_digit();
    EXPECT_EQ(a.digit, 7);
    EXPECT_EQ(a.exponent, -1);
    EXPECT_EQ(b.digit, 5);
    EXPECT_EQ(b.exponent, -2);
    EXPECT_EQ(c.digit, -1);
    EXPECT_EQ(c.exponent, -3);
}

// The decomposed forms give the texts of the values; parts no decomposition gives (a mantissa
// without its leading bit) are the generator's alone.
TEST(FloatText, DecomposedValuesGiveTheSameTexts) {
    for (double d : {0.1, -2.5e-300, 5e-324, -0.0, 1e23, 1.7976931348623157e308}) {
        zel::string out;
        zel::format::format_double(out, zel::format::decompose_double(d), "");
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.size())), text(d)) << d;
    }
    for (float f : {0.1f, -1e-45f, 3.4028235e38f}) {
        zel::string out;
        zel::format::format_float(out, zel::format::decompose_float(f), "f");
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.size())), text(f, "f")) << f;
    }
    zel::string out;
    zel::format::format_double(out, zel::format::double_parts{3, 1, true, false, false}, "");
    zel::format::format_float(out, zel::format::float_parts{5, -1, false, false, false}, "f");
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.size())), "-6.0e02.5");
}

TEST(FloatText, ThroughTheFormatter) {
    zel::string out;
    zel::format::format(out, " (%{+f} ms) %{.2f}|%{}|%{E}", 12.5, 2.675, 0.1f, 1e300);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.size())), " (+12.5 ms) 2.67|1.0e-1|1.0E300");
}
