#pragma once
// The resampling cores behind zel::dsp::sample_rate_converter: one polyphase low-pass stage for a ratio
// L/M with max(L, M) <= 9, and a cascade of such stages for the larger ratios of a fixed table. A core
// takes one input sample at a time (push) and leaves that sample's outputs readable until the next push.
// All arithmetic is in double. A core has no lock: one thread at a time; copies are independent.

#include <cstdint>

#include "zel_array.h"
#include "zel_math.h"

namespace zel::dsp {

// One polyphase stage: the input interpolated by L, low-pass filtered below the lower of the two Nyquist
// frequencies (a Kaiser-windowed sinc of 24 x max(L, M) taps, about 80 dB of stop-band attenuation) and
// decimated by M, computing only the phases that produce an output. Delay: 12 x max(L, M) / L input
// samples. DC gain 1.
class src_core_optimized {
public:
    // Designs the filter for the ratio; both terms positive (the factory checks this).
    explicit src_core_optimized(math::ratio r);
    src_core_optimized(const src_core_optimized& other) = default;
    src_core_optimized(src_core_optimized&& other) noexcept = default;
    src_core_optimized& operator=(const src_core_optimized& other) = default;
    src_core_optimized& operator=(src_core_optimized&& other) noexcept = default;
    ~src_core_optimized() = default;  // the buffer is wiped by its array

    // Takes one input sample; its outputs (0 to output_slots of them) replace the previous ones.
    void push(double x) noexcept;
    const double* outputs() const noexcept { return buffer_.data(); }
    int32_t produced() const noexcept { return produced_; }

    // Outputs that n further input samples make from the current state.
    int32_t outputs_for(int32_t n) const noexcept;
    // Fewest further input samples that make n outputs (n > 0).
    int32_t inputs_for(int32_t n) const noexcept;
    // The same two counts from the reset state.
    int32_t total_outputs_for(int32_t n) const noexcept;
    int32_t total_inputs_for(int32_t n) const noexcept;

    // Back to the built state (history cleared), keeping the filter.
    void reset() noexcept;

    math::ratio ratio() const noexcept { return ratio_; }
    int32_t output_slots() const noexcept { return output_slots_; }
    int32_t taps() const noexcept { return taps_; }
    int32_t ring_size() const noexcept { return ring_size_; }
    // Coefficient of phase j (0 <= j < L), tap m (0 <= m < taps).
    double coefficient(int32_t phase, int32_t tap) const noexcept {
        return buffer_[output_slots_ + ring_size_ + phase * taps_ + tap];
    }

private:
    math::ratio ratio_;
    int32_t cursor_ = 0;     // write position of the history ring; only its low bits are used
    int32_t countdown_ = 0;  // phases left until the next output
    int32_t produced_ = 0;   // outputs of the last input sample
    int32_t output_slots_ = 0;
    int32_t taps_ = 0;
    int32_t ring_size_ = 0;
    // [0, output_slots) outputs, then the history ring, then the coefficients phase by phase.
    array<double> buffer_;
};

// A cascade of single stages whose ratios multiply to the overall ratio.
class src_multi_stage_core {
public:
    // The stage ratios for an overall ratio, in processing order; empty when the table has no row for it.
    static array<math::ratio> plan(math::ratio r);

    // Builds one stage per plan entry, in order.
    src_multi_stage_core(math::ratio overall, array_const_ref<math::ratio> stages);

    void push(double x);
    const double* outputs() const noexcept { return accumulator_.data(); }
    int32_t produced() const noexcept { return accumulator_.size(); }

    int32_t outputs_for(int32_t n) const noexcept;
    int32_t inputs_for(int32_t n) const noexcept;
    int32_t total_outputs_for(int32_t n) const noexcept;
    int32_t total_inputs_for(int32_t n) const noexcept;
    void reset() noexcept;

    math::ratio ratio() const noexcept { return ratio_; }
    const array<src_core_optimized>& stages() const noexcept { return stages_; }

private:
    void push_at(double x, int32_t depth);

    math::ratio ratio_;
    array<double> accumulator_;  // the final outputs of the last input sample
    array<src_core_optimized> stages_;
};

}  // namespace zel::dsp
