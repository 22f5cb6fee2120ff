#pragma once
// zel::dsp::spectral_noise_subtractor3 removes stationary background noise from a mono stream of 16-bit
// samples by short-time spectral subtraction: frames of N samples (128 at 8 kHz, 256 up to 16 kHz, 512 up to
// 32 kHz, 1024 above) are analysed in Hamming windows of 2N samples overlapping by half, a running noise
// magnitude is subtracted from each bin, and the frames are resynthesised by overlap-add.
//
// Output is one frame late. The first two frames after construction, and after every all-zero (silent)
// frame, come out as zeros: the second one trains the noise estimate. Processing allocates nothing. No
// lock: the owner calls process() under its own stream lock and builds a new subtractor when the sample
// rate changes.

#include <cstdint>
#include <type_traits>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_dsp_fft.h"

namespace zel::dsp {

class spectral_noise_subtractor3 {
public:
    struct core {
        // Every buffer of one subtractor. The derived workspace_<N> holds the storage, the window and the
        // transform tables of its size.
        class workspace {
        public:
            virtual ~workspace();
            // Analysis window and real-input FFT of [previous_frame, current_frame] into spectrum, bins 0..N.
            virtual void forward() = 0;
            // The exact inverse: bins 0..N of spectrum to 2N time samples in the same buffer.
            virtual void inverse() = 0;

            // forward, then magnitude and phase of every bin.
            void analyse() noexcept;
            // spectrum from magnitude and phase, then inverse.
            void synthesise() noexcept;
            // out[i] = time[i] / 1.08 + overlap[i] as int16; overlap = second half of time / 1.08.
            void overlap_add(int16_t* out) noexcept;
            // overlap and previous_clean zero-filled.
            void reset() noexcept;
            // Time sample i (0 <= i < 2N) of the buffer after inverse.
            float time(int32_t i) const noexcept { return i % 2 == 0 ? spectrum[i / 2].re : spectrum[i / 2].im; }

            int32_t frame_length;             // N
            float subtraction_weight = 1.0f;  // share of the noise estimate subtracted per frame
            float* previous_frame;            // N samples in [-1, 1)
            float* current_frame;             // N samples; swapped with previous_frame after each frame
            float* overlap;                   // N
            complex_float* spectrum;          // N + 1 bins
            float* magnitude;                 // N + 1
            float* phase;                     // N + 1
            float* noise_share;               // N + 1: this frame's noise magnitude estimate
            float* noise;                     // N + 1: running noise magnitude estimate
            float* previous_clean;            // N + 1: the previous frame's clean magnitude estimate

        protected:
            explicit workspace(int32_t n) noexcept : frame_length(n) {}
            // The real-input transform of 2N samples over an N-point complex FFT.
            void real_forward(const float* window, const sin_cos* twiddles, const fft_descriptor& fft) noexcept;
            void real_inverse(const sin_cos* twiddles, const fft_descriptor& fft) noexcept;
        };

        template <int32_t N>
        class workspace_;

        // The workspace for a sample rate (Hz), with spectrum, overlap and previous_clean zero.
        static auto_ptr<workspace> make_workspace(int32_t sample_rate);
        // noise = magnitude, then magnitude = 0.
        static void start_noise_estimate(workspace& w) noexcept;
        // Subtracts the noise estimate from magnitude (never below 0.03 x noise), updates noise from this
        // frame's share and leaves the clean-magnitude estimate for the next frame in previous_clean.
        static void subtract_noise(workspace& w) noexcept;
    };

    explicit spectral_noise_subtractor3(int32_t sample_rate);

    int32_t frame_length() const noexcept { return workspace_->frame_length; }

    // in and out hold exactly frame_length() samples and may be the same buffer.
    void process(array_ref<int16_t> out, array_const_ref<int16_t> in) noexcept;
    void process_frame(int16_t* out, const int16_t* in, bool silent) noexcept;

    core::workspace& workspace() noexcept { return *workspace_; }

private:
    auto_ptr<core::workspace> workspace_;
    int32_t frames_ = 0;  // 0, 1, then 2: frames accepted since the start or the last silent frame
};

template <int32_t N>
class spectral_noise_subtractor3::core::workspace_ final : public spectral_noise_subtractor3::core::workspace {
public:
    workspace_() noexcept;
    void forward() noexcept override;
    void inverse() noexcept override;

    const float* window() const noexcept { return window_; }

private:
    float frames_[2][N] = {};
    float overlap_[N] = {};
    complex_float spectrum_[N + 1] = {};
    float magnitude_[N + 1] = {};
    float phase_[N + 1] = {};
    float noise_share_[N + 1] = {};
    float noise_[N + 1] = {};
    float previous_clean_[N + 1] = {};
    float window_[2 * N];
    sin_cos twiddles_[N / 2];
    fft_descriptor forward_fft_;
    fft_descriptor inverse_fft_;
    struct no_tables {};
    [[no_unique_address]] std::conditional_t<N == 1024, fft_tables_1024_storage, no_tables> own_tables_;
};

}  // namespace zel::dsp
