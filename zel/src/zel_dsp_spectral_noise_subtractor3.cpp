#include "zel_dsp_spectral_noise_subtractor3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zel_dsp_sample_rate_converter.h"

namespace zel::dsp {

namespace {

using workspace = spectral_noise_subtractor3::core::workspace;

// |re + i im| without squaring a large value.
float magnitude_of(complex_float z) noexcept {
    const float a = std::fabs(z.re), b = std::fabs(z.im);
    if (a == 0.0f) return b;
    if (b == 0.0f) return a;
    const float larger = std::max(a, b), smaller = std::min(a, b);
    const float q = smaller / larger;
    return larger * std::sqrt(1.0f + q * q);
}

}  // namespace

// ---- workspace -------------------------------------------------------------------------------------------

workspace::~workspace() = default;

void workspace::analyse() noexcept {
    forward();
    for (int32_t k = 0; k <= frame_length; ++k) {
        magnitude[k] = magnitude_of(spectrum[k]);
        phase[k] = std::atan2(spectrum[k].im, spectrum[k].re);
    }
}

void workspace::synthesise() noexcept {
    for (int32_t k = 0; k <= frame_length; ++k)
        spectrum[k] = {magnitude[k] * std::cos(phase[k]), magnitude[k] * std::sin(phase[k])};
    inverse();
}

void workspace::overlap_add(int16_t* out) noexcept {
    const int32_t n = frame_length;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = convert_to_int16(time(i) / 1.08f + overlap[i]);
        overlap[i] = time(n + i) / 1.08f;
    }
}

void workspace::reset() noexcept {
    std::fill_n(overlap, frame_length, 0.0f);
    std::fill_n(previous_clean, frame_length + 1, 0.0f);
}

void workspace::real_forward(const float* window, const sin_cos* twiddles, const fft_descriptor& d) noexcept {
    const int32_t n = frame_length;
    // z[k] = x[2k] + i x[2k+1] of the windowed 2N samples.
    for (int32_t k = 0; k < n / 2; ++k) {
        spectrum[k] = {previous_frame[2 * k] * window[2 * k], previous_frame[2 * k + 1] * window[2 * k + 1]};
        spectrum[n / 2 + k] = {current_frame[2 * k] * window[n + 2 * k],
                               current_frame[2 * k + 1] * window[n + 2 * k + 1]};
    }
    fft(d, spectrum, n);
    const complex_float z0 = spectrum[0];
    spectrum[0] = {z0.re + z0.im, 0.0f};
    spectrum[n] = {z0.re - z0.im, 0.0f};
    for (int32_t k = 1; k < n / 2; ++k) {
        const float s = twiddles[k].s, c = twiddles[k].c;
        const float f = spectrum[k].re, g = spectrum[k].im;
        const float h = spectrum[n - k].re, e = spectrum[n - k].im;
        const float l = e + g, dd = f - h, g2 = g - e;
        spectrum[k] = {(f + h - s * dd + c * l) / 2, (g2 - s * l - c * dd) / 2};
        spectrum[n - k] = {(f + h + s * dd - c * l) / 2, (-c * dd - s * l - g2) / 2};
    }
    spectrum[n / 2].im = -spectrum[n / 2].im;
}

void workspace::real_inverse(const sin_cos* twiddles, const fft_descriptor& d) noexcept {
    const int32_t n = frame_length;
    const float x0 = spectrum[0].re, xn = spectrum[n].re;
    spectrum[0] = {(x0 + xn) / 2, (x0 - xn) / 2};
    for (int32_t k = 1; k < n / 2; ++k) {
        const float s = twiddles[k].s, c = twiddles[k].c;
        const float a = spectrum[k].re, b = spectrum[k].im;
        const float cc = spectrum[n - k].re, dd = spectrum[n - k].im;
        spectrum[k] = {(a + cc - s * (a - cc) - c * (b + dd)) / 2, (b - dd + c * (a - cc) - s * (b + dd)) / 2};
        spectrum[n - k] = {(a + cc + s * (a - cc) + c * (b + dd)) / 2, (dd - b + c * (a - cc) - s * (b + dd)) / 2};
    }
    spectrum[n / 2].im = -spectrum[n / 2].im;
    fft(d, spectrum, n);
}

template <int32_t N>
spectral_noise_subtractor3::core::workspace_<N>::workspace_() noexcept : workspace(N) {
    previous_frame = frames_[0];
    current_frame = frames_[1];
    overlap = overlap_;
    spectrum = spectrum_;
    magnitude = magnitude_;
    phase = phase_;
    noise_share = noise_share_;
    noise = noise_;
    previous_clean = previous_clean_;
    // Periodic Hamming window of 2N points.
    for (int32_t i = 0; i < 2 * N; ++i) {
        if constexpr (N <= 256) {
            window_[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (2 * N)));
        } else {
            window_[i] = 0.54f - 0.46f * std::cos(6.2831855f * static_cast<float>(i) / static_cast<float>(2 * N));
        }
    }
    real_fft_twiddles(twiddles_, N);
    if constexpr (N == 1024) {
        fft_tables_1024(own_tables_.bit_reversal, own_tables_.stages);
        forward_fft_ = {own_tables_.bit_reversal, own_tables_.stages, 0};
        inverse_fft_ = {own_tables_.bit_reversal, own_tables_.stages, 1};
    } else {
        forward_fft_ = static_fft(N, false);
        inverse_fft_ = static_fft(N, true);
    }
}

template <int32_t N>
void spectral_noise_subtractor3::core::workspace_<N>::forward() noexcept {
    real_forward(window_, twiddles_, forward_fft_);
}

template <int32_t N>
void spectral_noise_subtractor3::core::workspace_<N>::inverse() noexcept {
    real_inverse(twiddles_, inverse_fft_);
}

template class spectral_noise_subtractor3::core::workspace_<128>;
template class spectral_noise_subtractor3::core::workspace_<256>;
template class spectral_noise_subtractor3::core::workspace_<512>;
template class spectral_noise_subtractor3::core::workspace_<1024>;

// ---- noise steps -----------------------------------------------------------------------------------------

auto_ptr<workspace> spectral_noise_subtractor3::core::make_workspace(int32_t sample_rate) {
    if (sample_rate <= 8000) return auto_ptr<workspace>(new workspace_<128>());
    if (sample_rate <= 16000) return auto_ptr<workspace>(new workspace_<256>());
    if (sample_rate <= 32000) return auto_ptr<workspace>(new workspace_<512>());
    return auto_ptr<workspace>(new workspace_<1024>());
}

void spectral_noise_subtractor3::core::start_noise_estimate(workspace& w) noexcept {
    std::copy_n(w.magnitude, w.frame_length + 1, w.noise);
    std::fill_n(w.magnitude, w.frame_length + 1, 0.0f);
}

void spectral_noise_subtractor3::core::subtract_noise(workspace& w) noexcept {
    const int32_t n = w.frame_length;
    float* const magnitude = w.magnitude;
    float* const noise = w.noise;
    float* const share = w.noise_share;
    float* const clean = w.previous_clean;
    for (int32_t k = 0; k <= n; ++k) share[k] = noise[k] * magnitude[k] / std::max(noise[k] + clean[k], 0.000001f);
    float signal = 0.0f;
    for (int32_t k = 0; k <= n; ++k) signal += magnitude[k] * magnitude[k];
    signal = 2.0f * signal - magnitude[0] * magnitude[0] - magnitude[n] * magnitude[n];
    for (int32_t k = 0; k <= n; ++k) clean[k] = magnitude[k] * magnitude[k];
    for (int32_t k = 0; k <= n; ++k)
        magnitude[k] = std::max(0.03f * noise[k], magnitude[k] - w.subtraction_weight * share[k]);
    for (int32_t k = 0; k <= n; ++k) noise[k] = 0.07999998f * share[k] + 0.92f * noise[k];
    float noise_power = 0.0f;
    for (int32_t k = 0; k <= n; ++k) noise_power += noise[k] * noise[k];
    noise_power = 2.0f * noise_power - noise[0] * noise[0] - noise[n] * noise[n];
    float snr_db = 25.0f;
    if (noise_power > 0.0f) {
        const float a = signal / noise_power - 1.0f;
        snr_db = a > 0.001f ? 10.0f * std::log10(a) : -30.0f;
    }
    const float factor = 5.0f - snr_db * 4.0f / 20.0f;
    for (int32_t k = 0; k <= n; ++k) {
        const float floor = 0.03f * noise[k] * noise[k];
        clean[k] = std::sqrt(std::max(floor, clean[k] - factor * noise[k] * noise[k]));
    }
}

// ---- the subtractor --------------------------------------------------------------------------------------

spectral_noise_subtractor3::spectral_noise_subtractor3(int32_t sample_rate)
    : workspace_(core::make_workspace(sample_rate)) {}

void spectral_noise_subtractor3::process(array_ref<int16_t> out, array_const_ref<int16_t> in) noexcept {
    const bool silent = std::all_of(in.begin(), in.end(), [](int16_t s) { return s == 0; });
    process_frame(out.data(), in.data(), silent);
}

void spectral_noise_subtractor3::process_frame(int16_t* out, const int16_t* in, bool silent) noexcept {
    core::workspace& w = *workspace_;
    const int32_t n = w.frame_length;
    if (silent) {
        if (frames_ > 0) {
            frames_ = 0;
            w.reset();
        }
        std::fill_n(out, n, int16_t{0});
        return;
    }
    if (frames_ == 0) {
        for (int32_t i = 0; i < n; ++i) w.previous_frame[i] = static_cast<float>(in[i]) * 0x1p-15f;
        std::fill_n(out, n, int16_t{0});
        frames_ = 1;
        return;
    }
    for (int32_t i = 0; i < n; ++i) w.current_frame[i] = static_cast<float>(in[i]) * 0x1p-15f;
    w.analyse();
    if (frames_ == 1) {
        core::start_noise_estimate(w);
        frames_ = 2;
    } else {
        core::subtract_noise(w);
    }
    w.synthesise();
    w.overlap_add(out);
    std::swap(w.previous_frame, w.current_frame);
}

}  // namespace zel::dsp
