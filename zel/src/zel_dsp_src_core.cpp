#include "zel_dsp_src_core.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::dsp {

namespace {

// Kaiser parameter for about 80 dB of stop-band attenuation.
constexpr double kaiser_beta = 7.856158;

int32_t clamp_to_int32(int64_t v) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The prototype low-pass of a stage: P = 24 x max(L, M) taps, symmetric about c = P / 2, a sinc whose
// first zero lies max(L, M) taps from the centre, scaled by L / max(L, M), under a Kaiser window of P + 1
// points centred on c.
void design_prototype(array<double>& h, int32_t l, int32_t m) {
    const int32_t longer = std::max(l, m);
    const int32_t p = 24 * longer;
    const int32_t c = p / 2;
    h.resize(p);
    const double i0_beta = math::bessel_i0(kaiser_beta);
    auto window = [&](int32_t t) {
        const double r = static_cast<double>(t - c) / c;
        return math::bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / i0_beta;
    };
    h[c] = window(c) * l / longer;
    for (int32_t t = 0; t < c; ++t) {
        if (t % longer == 0) {
            h[t] = 0.0;
        } else {
            const double u = static_cast<double>(t - c) / longer;
            const double pu = std::numbers::pi * u;
            h[t] = window(t) * l * std::sin(pu) / pu / longer;
        }
    }
    for (int32_t k = 1; k < c; ++k) h[c + k] = h[c - k];
}

}  // namespace

// ---- single stage ----------------------------------------------------------------------------------------

src_core_optimized::src_core_optimized(math::ratio r) : ratio_(r) {
    const int32_t l = r.numerator, m = r.denominator;
    const int32_t longer = std::max(l, m);
    countdown_ = std::min(l, m);
    output_slots_ = (l + m - 1) / m;
    taps_ = (24 * longer + l - 1) / l;
    ring_size_ = 1;
    while (ring_size_ < taps_) ring_size_ *= 2;
    const int32_t p = 24 * longer;
    buffer_.resize(output_slots_ + ring_size_ + l * taps_);  // outputs and ring start zero

    array<double> h;
    design_prototype(h, l, m);
    double* coefficients = buffer_.data() + output_slots_ + ring_size_;
    for (int32_t j = 0; j < l; ++j)
        for (int32_t t = 0; t < taps_; ++t) {
            const int32_t index = j + t * l;
            coefficients[j * taps_ + t] = index < p ? h[index] : 0.0;
        }
    // h is zero-filled by its array when it is released.
}

void src_core_optimized::push(double x) noexcept {
    const int32_t l = ratio_.numerator, m = ratio_.denominator;
    const uint32_t mask = static_cast<uint32_t>(ring_size_ - 1);
    double* out = buffer_.data();
    const double* ring = out + output_slots_;
    const double* coefficients = ring + ring_size_;
    produced_ = 0;
    // The cursor wraps freely; unsigned arithmetic keeps that defined.
    const uint32_t cursor = static_cast<uint32_t>(cursor_) - 1u;
    cursor_ = static_cast<int32_t>(cursor);
    out[output_slots_ + (cursor & mask)] = x;
    for (int32_t phase = 0; phase < l; ++phase) {
        if (countdown_-- != 1) continue;
        countdown_ = m;
        const double* c = coefficients + phase * taps_;
        double y = 0.0;
        for (int32_t t = taps_ - 1; t >= 0; --t) y += ring[(cursor + static_cast<uint32_t>(t)) & mask] * c[t];
        out[produced_++] = y;
    }
}

int32_t src_core_optimized::outputs_for(int32_t n) const noexcept {
    const int64_t l = ratio_.numerator, m = ratio_.denominator;
    return clamp_to_int32((l * n + m - countdown_) / m);
}

int32_t src_core_optimized::inputs_for(int32_t n) const noexcept {
    const int64_t l = ratio_.numerator, m = ratio_.denominator;
    return clamp_to_int32((l + m * (n - 1) + countdown_ - 1) / l);
}

int32_t src_core_optimized::total_outputs_for(int32_t n) const noexcept {
    const int64_t l = ratio_.numerator, m = ratio_.denominator;
    return clamp_to_int32((l * n + m - std::min(l, m)) / m);
}

int32_t src_core_optimized::total_inputs_for(int32_t n) const noexcept {
    if (n == 0) return 0;
    const int64_t l = ratio_.numerator, m = ratio_.denominator;
    return clamp_to_int32((l + std::min(l, m) + (n - 1) * m - 1) / l);
}

void src_core_optimized::reset() noexcept {
    produced_ = 0;
    countdown_ = std::min(ratio_.numerator, ratio_.denominator);
    cursor_ = 0;
    std::fill_n(buffer_.data() + output_slots_, ring_size_, 0.0);
}

// ---- cascade ---------------------------------------------------------------------------------------------

namespace {

struct plan_row {
    math::ratio overall;
    int32_t count;
    math::ratio stages[4];
};

// Every stage has max(L, M) <= 9 and each row's stages multiply to its overall ratio.
constexpr plan_row plans[] = {
    {{1, 12}, 2, {{1, 6}, {1, 2}}},
    {{1, 16}, 2, {{1, 8}, {1, 2}}},
    {{1, 24}, 2, {{1, 8}, {1, 3}}},
    {{12, 1}, 2, {{4, 1}, {3, 1}}},
    {{16, 1}, 2, {{2, 1}, {8, 1}}},
    {{24, 1}, 2, {{3, 1}, {8, 1}}},
    {{20, 441}, 3, {{1, 9}, {4, 7}, {5, 7}}},
    {{40, 147}, 3, {{2, 7}, {4, 3}, {5, 7}}},
    {{40, 441}, 3, {{1, 7}, {5, 7}, {8, 9}}},
    {{80, 147}, 3, {{4, 7}, {4, 3}, {5, 7}}},
    {{80, 441}, 3, {{2, 9}, {8, 7}, {5, 7}}},
    {{147, 40}, 3, {{7, 5}, {3, 4}, {7, 2}}},
    {{147, 80}, 3, {{7, 5}, {3, 4}, {7, 4}}},
    {{147, 160}, 3, {{7, 5}, {3, 4}, {7, 8}}},
    {{147, 320}, 3, {{3, 5}, {7, 8}, {7, 8}}},
    {{147, 640}, 4, {{1, 4}, {7, 5}, {3, 4}, {7, 8}}},
    {{147, 1280}, 4, {{1, 5}, {3, 4}, {7, 8}, {7, 8}}},
    {{147, 2560}, 4, {{1, 8}, {3, 5}, {7, 8}, {7, 8}}},
    {{160, 147}, 3, {{8, 7}, {4, 3}, {5, 7}}},
    {{160, 441}, 3, {{4, 9}, {8, 7}, {5, 7}}},
    {{320, 147}, 3, {{8, 7}, {8, 7}, {5, 3}}},
    {{320, 441}, 3, {{8, 9}, {8, 7}, {5, 7}}},
    {{441, 20}, 4, {{7, 5}, {3, 4}, {3, 1}, {7, 1}}},
    {{441, 40}, 4, {{7, 5}, {3, 4}, {3, 2}, {7, 1}}},
    {{441, 80}, 3, {{9, 8}, {7, 5}, {7, 2}}},
    {{441, 160}, 3, {{7, 5}, {7, 8}, {9, 4}}},
    {{441, 320}, 3, {{9, 8}, {7, 5}, {7, 8}}},
    {{441, 640}, 4, {{3, 4}, {7, 5}, {3, 4}, {7, 8}}},
    {{441, 1280}, 4, {{3, 8}, {7, 5}, {3, 4}, {7, 8}}},
    {{640, 147}, 4, {{4, 3}, {8, 7}, {5, 7}, {4, 1}}},
    {{640, 441}, 4, {{8, 7}, {4, 3}, {5, 7}, {4, 3}}},
    {{1280, 147}, 4, {{8, 7}, {8, 7}, {4, 3}, {5, 1}}},
    {{1280, 441}, 4, {{8, 7}, {4, 3}, {5, 7}, {8, 3}}},
    {{2560, 147}, 4, {{8, 7}, {8, 7}, {5, 3}, {8, 1}}},
};

}  // namespace

array<math::ratio> src_multi_stage_core::plan(math::ratio r) {
    array<math::ratio> stages;
    for (const plan_row& row : plans) {
        if (row.overall != r) continue;
        stages.reserve(row.count);
        for (int32_t i = 0; i < row.count; ++i) stages.push_back(row.stages[i]);
        break;
    }
    return stages;
}

src_multi_stage_core::src_multi_stage_core(math::ratio overall, array_const_ref<math::ratio> stages) : ratio_(overall) {
    stages_.reserve(stages.size());
    for (const math::ratio& r : stages) stages_.emplace_back(r);
}

void src_multi_stage_core::push(double x) {
    accumulator_.resize(0);  // the capacity stays
    push_at(x, 0);
}

void src_multi_stage_core::push_at(double x, int32_t depth) {
    if (depth == stages_.size()) {
        accumulator_.push_back(x);
        return;
    }
    src_core_optimized& stage = stages_[depth];
    stage.push(x);
    // The stage's outputs stay put while the later stages run: only another push into this stage
    // overwrites them.
    for (int32_t i = 0; i < stage.produced(); ++i) push_at(stage.outputs()[i], depth + 1);
}

int32_t src_multi_stage_core::outputs_for(int32_t n) const noexcept {
    for (const src_core_optimized& stage : stages_) n = stage.outputs_for(n);
    return n;
}

int32_t src_multi_stage_core::inputs_for(int32_t n) const noexcept {
    for (int32_t i = stages_.size() - 1; i >= 0 && n != 0; --i) n = stages_[i].inputs_for(n);
    return n;
}

int32_t src_multi_stage_core::total_outputs_for(int32_t n) const noexcept {
    for (const src_core_optimized& stage : stages_) n = stage.total_outputs_for(n);
    return n;
}

int32_t src_multi_stage_core::total_inputs_for(int32_t n) const noexcept {
    for (int32_t i = stages_.size() - 1; i >= 0; --i) n = stages_[i].total_inputs_for(n);
    return n;
}

void src_multi_stage_core::reset() noexcept {
    accumulator_.resize(0);
    for (src_core_optimized& stage : stages_) stage.reset();
}

}  // namespace zel::dsp
