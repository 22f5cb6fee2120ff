#include "zel_dsp_sample_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/allocation_watch.h"
#include "support/incident_collector.h"
#include "support/tone_spectrum.h"
#include "zel_exception.h"
#include "zel_format.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_random_uniform.h"

using zel::dsp::sample_rate_converter;
using zel::dsp::src_core_optimized;
using zel::dsp::src_multi_stage_core;
using zel::math::ratio;

namespace {

using single = sample_rate_converter::src<src_core_optimized>;
using cascade = sample_rate_converter::src<src_multi_stage_core>;

// Every ratio the cascade table covers.
const ratio table_ratios[] = {
    {1, 12},    {1, 16},     {1, 24},    {12, 1},    {16, 1},     {24, 1},     {20, 441},   {40, 147},   {40, 441},
    {80, 147},  {80, 441},   {147, 40},  {147, 80},  {147, 160},  {147, 320},  {147, 640},  {147, 1280}, {147, 2560},
    {160, 147}, {160, 441},  {320, 147}, {320, 441}, {441, 20},   {441, 40},   {441, 80},   {441, 160},  {441, 320},
    {441, 640}, {441, 1280}, {640, 147}, {640, 441}, {1280, 147}, {1280, 441}, {2560, 147},
};

std::string text(ratio r) { return std::to_string(r.numerator) + "/" + std::to_string(r.denominator); }

// A repeatable noise input in [-1, 1).
std::vector<double> noise(int count, uint32_t seed) {
    zel::random::uniform::generator g(seed);
    std::vector<double> v(static_cast<size_t>(count));
    for (double& x : v) x = static_cast<int32_t>(g.next()) * 0x1p-31;
    return v;
}

std::vector<double> convert_all(sample_rate_converter& c, const std::vector<double>& in) {
    std::vector<double> out(static_cast<size_t>(c->output_size(static_cast<int32_t>(in.size()))));
    const int32_t n = c->process(zel::array_ref<double>(out.data(), static_cast<int32_t>(out.size())),
                                 zel::array_const_ref<double>(in.data(), static_cast<int32_t>(in.size())));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Converts a tone of `input_rate` and returns it; long enough for a 16384-point block after the transient.
std::vector<double> converted_tone(ratio r, double frequency, double input_rate) {
    sample_rate_converter c(r);
    const double output_rate = input_rate * r.numerator / r.denominator;
    const int inputs = static_cast<int>(std::ceil((16384 + 4000) * input_rate / output_rate));
    return convert_all(c, zel_test::sine(frequency, input_rate, inputs, 0.5));
}

std::vector<int32_t> to_vector(zel::array_const_ref<int16_t> v) { return {v.begin(), v.end()}; }

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

}  // namespace

TEST(SampleRateConverter, BuildsOneStageOrThePlannedCascade) {
    {
        sample_rate_converter c(ratio{1, 3});  // 48000 Hz to 16000 Hz
        const auto* s = dynamic_cast<const single*>(c.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->core().taps(), 72);
        EXPECT_EQ(s->core().ring_size(), 128);
        EXPECT_EQ(s->core().output_slots(), 1);
    }
    {
        sample_rate_converter c(ratio{3, 1});  // 16000 Hz to 48000 Hz
        const auto* s = dynamic_cast<const single*>(c.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->core().taps(), 24);
        EXPECT_EQ(s->core().ring_size(), 32);
        EXPECT_EQ(s->core().output_slots(), 3);
    }
    {
        sample_rate_converter c(ratio{160, 147});  // 44100 Hz to 48000 Hz
        const auto* s = dynamic_cast<const cascade*>(c.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(c->ratio(), (ratio{160, 147}));
        const auto& stages = s->core().stages();
        ASSERT_EQ(stages.size(), 3);
        EXPECT_EQ(stages[0].ratio(), (ratio{8, 7}));
        EXPECT_EQ(stages[1].ratio(), (ratio{4, 3}));
        EXPECT_EQ(stages[2].ratio(), (ratio{5, 7}));
    }
    EXPECT_EQ(sample_rate_converter(ratio{1, 1}).get(), sample_rate_converter::one_to_one());
    EXPECT_EQ(sample_rate_converter().get(), sample_rate_converter::one_to_one());
}

TEST(SampleRateConverter, EveryPlanMultipliesToItsRatioWithSmallStages) {
    for (const ratio& r : table_ratios) {
        SCOPED_TRACE(text(r));
        const zel::array<ratio> stages = src_multi_stage_core::plan(r);
        ASSERT_GE(stages.size(), 2);
        EXPECT_EQ(stages.capacity(), stages.size());  // reserved exactly
        int64_t l = 1, m = 1;
        for (const ratio& s : stages) {
            EXPECT_LE(std::max(s.numerator, s.denominator), 9);
            l *= s.numerator;
            m *= s.denominator;
        }
        EXPECT_EQ(zel::math::reduce_ratio(static_cast<int32_t>(l), static_cast<int32_t>(m)), r);
        EXPECT_EQ(sample_rate_converter(r)->ratio(), r);
    }
    EXPECT_TRUE(src_multi_stage_core::plan(ratio{2, 3}).empty());
    EXPECT_TRUE(src_multi_stage_core::plan(ratio{147, 161}).empty());
}

TEST(SampleRateConverter, RefusesARatioItCannotConvertInsteadOfPassingThrough) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    const ratio refused[] = {{7, 10}, {147, 161}, {0, 1}, {-1, 2}, {3, 0}};
    std::vector<int32_t> lines;
    for (const ratio& r : refused) {
        SCOPED_TRACE(text(r));
        EXPECT_FALSE(sample_rate_converter::supported(r));
        lines.push_back(__LINE__ + 2);
        try {
            sample_rate_converter c(r);
            ADD_FAILURE() << "built";
        } catch (const zel::general_exception& e) {
            EXPECT_NE(std::string(e.what()).find("Unsupported sample-rate ratio " + text(r)), std::string::npos)
                << e.what();
            EXPECT_EQ(e.where().line, lines.back());
        }
    }
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_EQ(log.received.size(), std::size(refused));
    for (size_t i = 0; i < std::size(refused); ++i) {
        const zel::incident::entry& e = *log.received[i];
        EXPECT_EQ(e.level, zel::incident::level_error);
        EXPECT_EQ(str(e.origin), "zel_dsp_sample_rate_converter_test.cpp:" + std::to_string(lines[i]));
        EXPECT_EQ(str(e.message), "No sample-rate conversion for this ratio");
        ASSERT_EQ(e.details.size(), 1);
        EXPECT_EQ(str(e.details[0].name), "Ratio");
        EXPECT_EQ(str(e.details[0].value), text(refused[i]));
    }
    for (const ratio& r : {ratio{1, 1}, ratio{9, 8}, ratio{2, 4}, ratio{441, 160}})
        EXPECT_TRUE(sample_rate_converter::supported(r)) << text(r);
}

TEST(SampleRateConverter, WholeStreamCountsOfAFreshStage) {
    EXPECT_EQ(sample_rate_converter(ratio{1, 2})->total_output_size(5), 3);  // inputs 0, 2 and 4 produce
    EXPECT_EQ(sample_rate_converter(ratio{2, 1})->total_output_size(5), 10);
    EXPECT_EQ(sample_rate_converter(ratio{1, 2})->total_input_size(0), 0);
    EXPECT_EQ(sample_rate_converter(ratio{160, 147})->total_input_size(0), 0);
}

// The counts must say exactly what process() does, for every core, from any state and for any block.
TEST(SampleRateConverter, CountsPredictWhatProcessDelivers) {
    std::vector<ratio> ratios(std::begin(table_ratios), std::end(table_ratios));
    for (ratio r : {ratio{1, 2}, ratio{2, 1}, ratio{1, 3}, ratio{3, 1}, ratio{2, 3}, ratio{3, 2}, ratio{8, 9},
                    ratio{9, 8}, ratio{5, 7}, ratio{1, 9}})
        ratios.push_back(r);
    const std::vector<double> input = noise(3000, 7);
    for (const ratio& r : ratios) {
        SCOPED_TRACE(text(r));
        sample_rate_converter c(r);
        // Whole-stream counts from the reset state.
        int32_t delivered = 0;
        std::vector<int32_t> after(1, 0);  // outputs after i inputs
        for (size_t i = 0; i < 400; ++i) {
            double out[64];
            delivered += c->process(zel::array_ref<double>(out, 64), zel::array_const_ref<double>(&input[i], 1));
            after.push_back(delivered);
        }
        for (int32_t n : {0, 1, 2, 3, 7, 50, 399}) EXPECT_EQ(c->total_output_size(n), after[size_t(n)]) << n;
        for (int32_t m : {1, 2, 5, 33, after.back()}) {
            if (m > after.back()) continue;
            int32_t fewest = 0;
            while (after[size_t(fewest)] < m) ++fewest;
            EXPECT_EQ(c->total_input_size(m), fewest) << m;
        }
        // Blocks of varying length, some with the output cut short so that outputs stay pending.
        c->reset();
        size_t at = 0;
        zel::random::uniform::generator lengths(11);
        std::vector<double> out(20000);
        for (int round = 0; round < 40 && at < input.size(); ++round) {
            const int32_t n =
                std::min<int32_t>(static_cast<int32_t>(lengths.up_to(40)), static_cast<int32_t>(input.size() - at));
            const int32_t expected = c->output_size(n);
            const bool cut = round % 3 == 2;
            const int32_t room = cut ? expected / 2 : expected;
            const int32_t written =
                c->process(zel::array_ref<double>(out.data(), room), zel::array_const_ref<double>(&input[at], n));
            EXPECT_EQ(written, room) << round;
            at += static_cast<size_t>(n);
            // input_size(m) inputs are the fewest that give m outputs from this state.
            const int32_t m = static_cast<int32_t>(lengths.up_to(30)) + 1;
            const int32_t need = c->input_size(m);
            EXPECT_GE(c->output_size(need), m) << round;
            if (need > 0) {
                EXPECT_LT(c->output_size(need - 1), m) << round;
            }
        }
    }
}

TEST(SampleRateConverter, EmptyInputDeliversPendingAndEmptyOutputConsumesInput) {
    sample_rate_converter c(ratio{3, 1});
    const double in[4] = {0.1, 0.2, 0.3, 0.4};
    double out[12];
    // No room: every input is consumed, the last one's three outputs stay pending.
    EXPECT_EQ(c->process(zel::array_ref<double>(out, 0), zel::array_const_ref<double>(in, 4)), 0);
    EXPECT_EQ(c->output_size(0), 3);
    EXPECT_EQ(c->input_size(2), 0);
    EXPECT_EQ(c->input_size(3), 0);
    EXPECT_EQ(c->input_size(4), 1);
    // An empty input delivers only what is pending, in pieces.
    EXPECT_EQ(c->process(zel::array_ref<double>(out, 2), zel::array_const_ref<double>()), 2);
    EXPECT_EQ(c->output_size(0), 1);
    EXPECT_EQ(c->process(zel::array_ref<double>(out + 2, 10), zel::array_const_ref<double>()), 1);
    EXPECT_EQ(c->output_size(0), 0);

    // The same three outputs as an uninterrupted run gives for the fourth input.
    sample_rate_converter fresh(ratio{3, 1});
    double all[12];
    EXPECT_EQ(fresh->process(zel::array_ref<double>(all, 12), zel::array_const_ref<double>(in, 4)), 12);
    EXPECT_EQ(std::memcmp(out, all + 9, 3 * sizeof(double)), 0);
}

TEST(SampleRateConverter, Int16OutputRoundsHalfAwayFromZeroAndClamps) {
    struct {
        double y;
        int16_t expected;
    } cases[] = {
        {1.0, 32767},     {-1.0, -32768},           {0.5 / 32768, 1},           {-0.5 / 32768, -1},
        {0.4 / 32768, 0}, {-0.4 / 32768, 0},        {1.5 / 32768, 2},           {2.0, 32767},
        {-2.0, -32768},   {32766.5 / 32768, 32767}, {-32767.6 / 32768, -32768},
    };
    for (const auto& c : cases) EXPECT_EQ(zel::dsp::convert_to_int16(c.y), c.expected) << c.y;
}

TEST(SampleRateConverter, SampleFormatsFollowTheDoublePath) {
    const std::vector<double> input = noise(500, 3);
    for (ratio r : {ratio{1, 3}, ratio{441, 160}}) {
        SCOPED_TRACE(text(r));
        std::vector<int16_t> in16;
        std::vector<double> in_from16;
        std::vector<float> in32;
        for (double x : input) {
            in16.push_back(static_cast<int16_t>(std::lround(x * 20000)));
            in_from16.push_back(in16.back() / 32768.0);
            in32.push_back(static_cast<float>(x));
        }
        sample_rate_converter d16(r), c16(r), d32(r), c32(r);
        const std::vector<double> reference16 = convert_all(d16, in_from16);
        std::vector<int16_t> out16(reference16.size());
        ASSERT_EQ(c16->process(zel::array_ref<int16_t>(out16.data(), static_cast<int32_t>(out16.size())),
                               zel::array_const_ref<int16_t>(in16.data(), static_cast<int32_t>(in16.size()))),
                  static_cast<int32_t>(out16.size()));
        const std::vector<double> reference32 = convert_all(d32, std::vector<double>(in32.begin(), in32.end()));
        std::vector<float> out32(reference32.size());
        ASSERT_EQ(c32->process(zel::array_ref<float>(out32.data(), static_cast<int32_t>(out32.size())),
                               zel::array_const_ref<float>(in32.data(), static_cast<int32_t>(in32.size()))),
                  static_cast<int32_t>(out32.size()));
        for (size_t i = 0; i < out16.size(); ++i) {
            ASSERT_EQ(out16[i], zel::dsp::convert_to_int16(reference16[i])) << i;
            ASSERT_EQ(out32[i], static_cast<float>(reference32[i])) << i;
        }
    }
}

TEST(SampleRateConverter, ResetAndCloneReproduceAFreshRun) {
    const std::vector<double> input = noise(700, 5);
    for (ratio r : {ratio{2, 3}, ratio{147, 160}, ratio{1, 24}}) {
        SCOPED_TRACE(text(r));
        sample_rate_converter fresh(r);
        const std::vector<double> expected = convert_all(fresh, input);

        sample_rate_converter c(r);
        // Leave outputs pending before the reset: none of them may appear afterwards.
        double scratch[1];
        c->process(zel::array_ref<double>(scratch, 0), zel::array_const_ref<double>(input.data(), 300));
        c->reset();
        EXPECT_EQ(convert_all(c, input), expected);

        // A clone taken mid-stream continues exactly like the original.
        c->reset();
        std::vector<double> head(input.begin(), input.begin() + 333), tail(input.begin() + 333, input.end());
        convert_all(c, head);
        sample_rate_converter copy(c);
        EXPECT_NE(copy.get(), c.get());
        const std::vector<double> a = convert_all(c, tail);
        EXPECT_EQ(convert_all(copy, tail), a);
    }
}

TEST(SampleRateConverter, OneToOnePassesTheInputUnchanged) {
    sample_rate_converter c;
    EXPECT_EQ(c->ratio(), (ratio{1, 1}));
    EXPECT_EQ(c->clone().get(), nullptr);
    EXPECT_EQ(c->output_size(17), 17);
    EXPECT_EQ(c->input_size(17), 17);
    EXPECT_EQ(c->total_output_size(17), 17);
    EXPECT_EQ(c->total_input_size(17), 17);
    int16_t samples[5] = {1, -2, 3, -32768, 32767};
    int16_t out[3];
    EXPECT_EQ(c->process(zel::array_ref<int16_t>(out, 3), zel::array_const_ref<int16_t>(samples, 5)), 3);
    EXPECT_EQ(to_vector(zel::array_const_ref<int16_t>(out, 3)), (std::vector<int32_t>{1, -2, 3}));
    // In place.
    EXPECT_EQ(c->process(zel::array_ref<int16_t>(samples, 5), zel::array_const_ref<int16_t>(samples, 5)), 5);
    EXPECT_EQ(to_vector(zel::array_const_ref<int16_t>(samples, 5)), (std::vector<int32_t>{1, -2, 3, -32768, 32767}));
    sample_rate_converter copy(c);
    EXPECT_EQ(copy.get(), sample_rate_converter::one_to_one());
}

TEST(SampleRateConverter, SteadyCascadeProcessingAllocatesNothing) {
    sample_rate_converter c(ratio{441, 160});
    const std::vector<double> input = noise(400, 9);
    std::vector<double> out(2000);
    c->process(zel::array_ref<double>(out.data(), 2000), zel::array_const_ref<double>(input.data(), 10));
    const long before = zel::test::allocations_on_this_thread();
    c->process(zel::array_ref<double>(out.data(), 2000), zel::array_const_ref<double>(input.data() + 10, 390));
    EXPECT_EQ(zel::test::allocations_on_this_thread(), before);
}

// The filters are checked by what they do to tones: a tone in the pass band comes out at its level with
// everything else far below it, a tone in the stop band comes out far below its level.
TEST(SampleRateConverter, PassBandToneKeepsItsLevelAndStaysClean) {
    struct {
        ratio r;
        double input_rate, frequency;
    } cases[] = {
        {{1, 3}, 48000, 1000},     {{3, 1}, 16000, 1000},     {{1, 2}, 16000, 2500},     {{160, 147}, 44100, 1000},
        {{147, 160}, 48000, 3000}, {{1, 6}, 48000, 700},      {{441, 160}, 16000, 1000}, {{160, 441}, 44100, 3100},
        {{1, 24}, 192000, 1500},   {{2560, 147}, 8820, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.r));
        const double output_rate = c.input_rate * c.r.numerator / c.r.denominator;
        const std::vector<double> out = converted_tone(c.r, c.frequency, c.input_rate);
        const zel_test::tone_levels levels = zel_test::measure_tone(out, 3000, c.frequency, output_rate);
        EXPECT_NEAR(zel_test::ratio_db(levels.tone_power, 0.125), 0.0, 0.05);  // amplitude 0.5
        EXPECT_GT(levels.snr_db(), 75.0);
    }
}

TEST(SampleRateConverter, StopBandToneIsAttenuated) {
    struct {
        ratio r;
        double input_rate, frequency;
    } cases[] = {
        {{1, 3}, 48000, 12000},     {{1, 2}, 16000, 5500},   {{2, 3}, 48000, 20000},
        {{147, 320}, 48000, 20000}, {{1, 24}, 192000, 6000}, {{80, 441}, 44100, 7000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.r));
        const std::vector<double> out = converted_tone(c.r, c.frequency, c.input_rate);
        EXPECT_LT(zel_test::ratio_db(zel_test::block_power(out, 3000), 0.125), -75.0);
    }
}
