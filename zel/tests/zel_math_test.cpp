#include "zel_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "zel_format.h"

TEST(MathHelpers, FloorDivision) {
    struct {
        int32_t a, b, quotient, remainder;
    } cases[] = {
        {-7, 2, -4, 1},
        {7, 2, 3, 1},
        {-8, 2, -4, 0},
        {7, -2, -3, 1},
        {-8, 4, -2, 0},
        {0, 5, 0, 0},
        {-1, 60, -1, 59},
        {59, 60, 0, 59},
        {-7, -2, 4, 1},
        {INT32_MIN, 1, INT32_MIN, 0},
        {INT32_MIN, 2, -1073741824, 0},
        {INT32_MAX, 1, INT32_MAX, 0},
        {INT32_MIN + 1, 86400, -24856, 74753},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::math::floor_div(c.a, c.b), c.quotient) << c.a << " / " << c.b;
        const zel::math::quotient_remainder qr = zel::math::floor_div_mod(c.a, c.b);
        EXPECT_EQ(qr.quotient, c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(qr.remainder, c.remainder) << c.a << " / " << c.b;
    }
}

TEST(MathHelpers, BesselI0ToDoublePrecision) {
    // {x, I0(x)} from an 80-digit power series.
    struct {
        double x, expected;
    } cases[] = {
        {0.0, 1.0},
        {1e-10, 1.0},
        {0.5, 1.0634833707413236},
        {1.0, 1.2660658777520084},
        {2.5, 3.289839144050123},
        {3.14159, 5.477833053473642},
        {5.0, 27.239871823604446},
        {7.856158, 373.77964344469245},
        {8.0, 427.5641157218048},
        {10.0, 2815.7166284662544},
        {14.999, 339321.40721174586},
        {15.0, 339649.3732979139},
        {20.0, 43558282.559553534},
        {29.99, 774024656436.818},
        {30.0, 781672297823.9775},
        {45.5, 3.415936846687578e+18},
        {100.0, 1.0737517071310738e+42},
        {300.0, 4.475847367935052e+128},
        {700.0, 1.5295933476718737e+302},
        {709.5, 2.029763060075537e+306},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(zel::math::bessel_i0(c.x) / c.expected, 1.0, 2.3e-16) << c.x;  // within one unit
        EXPECT_EQ(zel::math::bessel_i0(-c.x), zel::math::bessel_i0(c.x)) << c.x;
    }
    EXPECT_EQ(zel::math::bessel_i0(0.0), 1.0);
    EXPECT_TRUE(std::isinf(zel::math::bessel_i0(800.0)));
}

TEST(MathRatio, ReducesKeepingSignsAndPrintsAsNumeratorSlashDenominator) {
    struct {
        int32_t a, b;
        zel::math::ratio expected;
    } cases[] = {
        {44100, 16000, {441, 160}},
        {16000, 48000, {1, 3}},
        {48000, 44100, {160, 147}},
        {8000, 8000, {1, 1}},
        {-6, 4, {-3, 2}},
        {6, -4, {3, -2}},
        {0, 5, {0, 1}},
        {0, -5, {0, -1}},
        {7, 0, {1, 0}},
        {0, 0, {0, 0}},
        {INT32_MIN, 2, {-1073741824, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(zel::math::reduce_ratio(c.a, c.b), c.expected) << c.a << "/" << c.b;
    EXPECT_EQ(zel::string::formatted("ratio %{}", zel::math::ratio{147, 160}), "ratio 147/160");
}
