#include "zel_random_gaussian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zel::random::gaussian::generator;

namespace {

generator seeded(uint32_t seed) {
    generator g;
    g.source().seed(seed);
    return g;
}

std::vector<float> filled(generator& g, int32_t count, float variance) {
    std::vector<float> v(static_cast<size_t>(count), 7.0f);
    zel::random::gaussian::fill(g, zel::array_ref<float>(v.data(), count), variance);
    return v;
}

}  // namespace

TEST(GaussianNoise, ComfortNoiseHasMeanZeroAndTheGivenVariance) {
    generator g = seeded(1234);
    const float variance = 5e-9f;
    const std::vector<float> v = filled(g, 200000, variance);
    double sum = 0, squares = 0;
    for (float x : v) sum += x;
    const double mean = sum / static_cast<double>(v.size());
    for (float x : v) squares += (x - mean) * (x - mean);
    const double measured = squares / static_cast<double>(v.size() - 1);
    EXPECT_LT(std::fabs(mean), 4 * std::sqrt(variance / 200000.0));  // four standard errors
    EXPECT_NEAR(measured / variance, 1.0, 0.02);
    // About 68 % within one deviation.
    int inside = 0;
    for (float x : v) inside += std::fabs(x) < std::sqrt(variance);
    EXPECT_NEAR(inside / 200000.0, 0.6827, 0.01);
}

TEST(GaussianNoise, FillsContinueTheSameSequenceAndAnEmptyFillDrawsNothing) {
    generator a = seeded(99), b = seeded(99);
    std::vector<float> pieces = filled(a, 3, 1.0f);
    (void)filled(a, 0, 1.0f);
    const std::vector<float> rest = filled(a, 4, 1.0f);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(pieces, filled(b, 7, 1.0f));
    // Deviates come in pairs: the second of a pair scales with the deviation of its own draw.
    generator c = seeded(5), d = seeded(5);
    const float first = zel::random::gaussian::draw(c, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(zel::random::gaussian::draw(d, 10.0f, 2.0f), 10.0f + 2.0f * first);
}

TEST(GaussianNoise, NegativeVarianceGivesNaN) {
    generator g = seeded(3);
    for (float x : filled(g, 4, -1.0f)) EXPECT_TRUE(std::isnan(x));
}
