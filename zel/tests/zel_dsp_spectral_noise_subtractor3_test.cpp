#include "zel_dsp_spectral_noise_subtractor3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "support/allocation_watch.h"
#include "support/tone_spectrum.h"
#include "zel_dsp_fft.h"
#include "zel_random_uniform.h"

using zel::dsp::complex_float;
using zel::dsp::spectral_noise_subtractor3;
using workspace = spectral_noise_subtractor3::core::workspace;

namespace {

const int32_t sizes[] = {128, 256, 512, 1024};

std::vector<float> random_floats(size_t count, uint32_t seed) {
    zel::random::uniform::generator g(seed);
    std::vector<float> v(count);
    for (float& x : v) x = static_cast<float>(static_cast<int32_t>(g.next()) * 0x1p-31);
    return v;
}

// The workspace of a frame length, through the rate that selects it.
zel::auto_ptr<workspace> workspace_of(int32_t n) {
    return spectral_noise_subtractor3::core::make_workspace(n == 128   ? 8000
                                                            : n == 256 ? 16000
                                                            : n == 512 ? 32000
                                                                       : 48000);
}

// The periodic Hamming window of 2N points in double.
double hamming(int32_t i, int32_t n) { return 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (2 * n)); }

// Fills both frames of a workspace and returns the 2N windowed samples in double.
std::vector<double> load_frames(workspace& w, uint32_t seed) {
    const int32_t n = w.frame_length;
    const std::vector<float> x = random_floats(static_cast<size_t>(2 * n), seed);
    std::vector<double> windowed(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < n; ++i) {
        w.previous_frame[i] = x[size_t(i)];
        w.current_frame[i] = x[size_t(n + i)];
    }
    for (int32_t i = 0; i < 2 * n; ++i) windowed[size_t(i)] = x[size_t(i)] * hamming(i, n);
    return windowed;
}

std::vector<int16_t> random_pcm(size_t count, uint32_t seed, int32_t amplitude) {
    zel::random::uniform::generator g(seed);
    std::vector<int16_t> v(count);
    for (int16_t& s : v) s = static_cast<int16_t>(static_cast<int32_t>(g.up_to(2 * amplitude)) - amplitude);
    return v;
}

}  // namespace

TEST(SpectralNoiseSubtractor, FrameLengthFollowsTheSampleRate) {
    const struct {
        int32_t rate, n;
    } cases[] = {{8000, 128}, {11025, 256}, {16000, 256}, {22050, 512}, {32000, 512}, {44100, 1024}, {48000, 1024}};
    for (const auto& c : cases) EXPECT_EQ(spectral_noise_subtractor3(c.rate).frame_length(), c.n) << c.rate;
}

TEST(SpectralNoiseSubtractor, ComplexFftMatchesTheDefinition) {
    for (int32_t n : sizes) {
        SCOPED_TRACE(n);
        std::vector<int32_t> rev(static_cast<size_t>(n));
        std::vector<complex_float> stages(static_cast<size_t>(n * 10));
        zel::dsp::fft_tables(rev.data(), stages.data(), n);
        EXPECT_EQ(rev[1], n / 2);
        EXPECT_EQ(rev[size_t(n - 1)], n - 1);
        const zel::dsp::fft_descriptor forward =
            n == 1024 ? zel::dsp::fft_descriptor{rev.data(), stages.data(), 0} : zel::dsp::static_fft(n, false);
        const zel::dsp::fft_descriptor inverse =
            n == 1024 ? zel::dsp::fft_descriptor{rev.data(), stages.data(), 1} : zel::dsp::static_fft(n, true);

        const std::vector<float> x = random_floats(static_cast<size_t>(2 * n), 21);
        std::vector<complex_float> data(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) data[size_t(i)] = {x[size_t(2 * i)], x[size_t(2 * i + 1)]};
        zel::dsp::fft(forward, data.data(), n);
        double worst = 0;
        for (int32_t k = 0; k < n; k += 7) {
            std::complex<double> sum = 0;
            for (int32_t t = 0; t < n; ++t)
                sum += std::complex<double>(x[size_t(2 * t)], x[size_t(2 * t + 1)]) *
                       std::polar(1.0, -2 * std::numbers::pi * double(k) * t / n);
            worst = std::max(worst, std::abs(sum - std::complex<double>(data[size_t(k)].re, data[size_t(k)].im)));
        }
        EXPECT_LT(worst, 1e-4 * std::sqrt(n));
        zel::dsp::fft(inverse, data.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_NEAR(data[size_t(i)].re, x[size_t(2 * i)], 1e-5) << i;
            ASSERT_NEAR(data[size_t(i)].im, x[size_t(2 * i + 1)], 1e-5) << i;
        }
    }
}

TEST(SpectralNoiseSubtractor, ForwardIsTheDftOfTheHammingWindowedFrames) {
    for (int32_t n : sizes) {
        SCOPED_TRACE(n);
        zel::auto_ptr<workspace> w = workspace_of(n);
        const std::vector<double> x = load_frames(*w, 5);
        w->forward();
        double worst = 0, scale = 0;
        for (int32_t k = 0; k <= n; ++k) {
            std::complex<double> sum = 0;
            for (int32_t t = 0; t < 2 * n; ++t)
                sum += x[size_t(t)] * std::polar(1.0, -std::numbers::pi * double(k) * t / n);
            scale = std::max(scale, std::abs(sum));
            worst = std::max(worst, std::abs(sum - std::complex<double>(w->spectrum[k].re, w->spectrum[k].im)));
        }
        EXPECT_LT(worst / scale, 2e-6);
        // inverse after forward gives back the windowed samples.
        w->inverse();
        for (int32_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(w->time(i), x[size_t(i)], 2e-6) << i;
    }
}

TEST(SpectralNoiseSubtractor, WithoutSubtractionTheInputComesBackOneFrameLate) {
    for (int32_t n : sizes) {
        SCOPED_TRACE(n);
        zel::auto_ptr<workspace> w = workspace_of(n);
        const std::vector<int16_t> input = random_pcm(static_cast<size_t>(6 * n), 8, 30000);
        std::vector<int16_t> out(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) w->previous_frame[i] = input[size_t(i)] * 0x1p-15f;
        int32_t worst = 0;
        for (int32_t frame = 1; frame < 6; ++frame) {
            for (int32_t i = 0; i < n; ++i) w->current_frame[i] = input[size_t(frame * n + i)] * 0x1p-15f;
            w->analyse();
            w->synthesise();
            w->overlap_add(out.data());
            std::swap(w->previous_frame, w->current_frame);
            if (frame == 1) continue;  // the first output frame lacks the earlier window half
            for (int32_t i = 0; i < n; ++i)
                worst = std::max(worst, std::abs(out[size_t(i)] - input[size_t((frame - 1) * n + i)]));
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(SpectralNoiseSubtractor, OutputClampsAtFullScale) {
    zel::auto_ptr<workspace> w = workspace_of(128);
    for (int32_t k = 0; k <= 128; ++k) w->spectrum[k] = {0, 0};
    w->overlap[0] = 2.0f;
    w->overlap[1] = -2.0f;
    w->overlap[2] = 32767.4f / 32768;
    w->overlap[3] = -32767.6f / 32768;
    w->overlap[4] = 0.4f / 32768;
    w->overlap[5] = -0.5f / 32768;
    int16_t out[128];
    w->overlap_add(out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], -1);
}

TEST(SpectralNoiseSubtractor, SubtractionKeepsAFloorAndAveragesTheNoise) {
    zel::auto_ptr<workspace> w = workspace_of(128);
    for (int32_t k = 0; k <= 128; ++k) {
        w->magnitude[k] = 0.5f;
        w->noise[k] = 1.0f;
        w->previous_clean[k] = 0.0f;
    }
    spectral_noise_subtractor3::core::subtract_noise(*w);
    // This frame is judged all noise: its share is its whole magnitude, the output keeps 3 % of the
    // noise estimate, which moves 8 % of the way to the share.
    EXPECT_FLOAT_EQ(w->noise_share[7], 0.5f);
    EXPECT_FLOAT_EQ(w->magnitude[7], 0.03f);
    EXPECT_NEAR(w->noise[7], 0.96f, 1e-6);
}

TEST(SpectralNoiseSubtractor, TwoWarmUpFramesAndSilenceRestartsThem) {
    spectral_noise_subtractor3 s(16000);
    const std::vector<int16_t> input = random_pcm(256 * 12, 3, 3000);
    std::vector<int16_t> frame(256);
    auto run = [&](int32_t index) {
        std::copy_n(input.begin() + index * 256, 256, frame.begin());
        s.process(zel::array_ref<int16_t>(frame.data(), 256), zel::array_const_ref<int16_t>(frame.data(), 256));
        return std::any_of(frame.begin(), frame.end(), [](int16_t v) { return v != 0; });
    };
    EXPECT_FALSE(run(0));
    EXPECT_FALSE(run(1));
    EXPECT_TRUE(run(2));
    EXPECT_TRUE(run(3));
    std::vector<int16_t> silence(256, 0), out(256, 5);
    s.process(zel::array_ref<int16_t>(out.data(), 256), zel::array_const_ref<int16_t>(silence.data(), 256));
    EXPECT_EQ(out, silence);
    EXPECT_FALSE(run(4));
    EXPECT_FALSE(run(5));
    EXPECT_TRUE(run(6));
}

TEST(SpectralNoiseSubtractor, RemovesSteadyNoiseAndKeepsATone) {
    const double rate = 16000;
    const int32_t n = 256, frames = 200;
    spectral_noise_subtractor3 s(static_cast<int32_t>(rate));
    // Steady white noise throughout; a 1 kHz tone joins from frame 100 on.
    const std::vector<int16_t> hiss = random_pcm(size_t(n * frames), 17, 1500);
    const std::vector<double> tone = zel_test::sine(1000, rate, n * frames, 8000);
    std::vector<double> in(size_t(n * frames)), out(size_t(n * frames));
    std::vector<int16_t> frame(static_cast<size_t>(n));
    const long allocations = zel::test::allocations_on_this_thread();
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t i = 0; i < n; ++i) {
            const size_t t = size_t(f * n + i);
            frame[size_t(i)] = static_cast<int16_t>(hiss[t] + (f >= 100 ? std::lround(tone[t]) : 0));
            in[t] = frame[size_t(i)];
        }
        s.process(zel::array_ref<int16_t>(frame.data(), n), zel::array_const_ref<int16_t>(frame.data(), n));
        for (int32_t i = 0; i < n; ++i) out[size_t(f * n + i)] = frame[size_t(i)];
    }
    EXPECT_EQ(zel::test::allocations_on_this_thread(), allocations);
    // Noise alone (frames 40-99 of the output, one frame late): far quieter than the input.
    auto power = [](const std::vector<double>& v, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += v[i] * v[i];
        return sum / double(to - from);
    };
    EXPECT_LT(zel_test::ratio_db(power(out, 41 * n, 100 * n), power(in, 40 * n, 99 * n)), -10.0);
    // With the tone: it keeps most of its level and stands out further above the noise (less is taken from
    // frames the subtractor judges clean).
    const std::vector<double> in_tone(in.begin() + 120 * n, in.begin() + 199 * n);
    const std::vector<double> out_tone(out.begin() + 121 * n, out.begin() + 200 * n);
    const zel_test::tone_levels before = zel_test::measure_tone(in_tone, 0, 1000, rate);
    const zel_test::tone_levels after = zel_test::measure_tone(out_tone, 0, 1000, rate);
    EXPECT_GT(zel_test::ratio_db(after.tone_power, before.tone_power), -1.5);
    EXPECT_GT(after.snr_db(), before.snr_db() + 2.0);
}
