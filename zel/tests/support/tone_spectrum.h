#pragma once
// Test support: sine tones and their measurement in the spectrum of a block (Blackman-Harris window,
// radix-2 FFT in double), for checking DSP code by what it does to a tone rather than by its constants.

#include <vector>

namespace zel_test {

// amplitude x sin(2 pi frequency t / rate) for t = 0 .. count - 1.
std::vector<double> sine(double frequency, double rate, int count, double amplitude);

struct tone_levels {
    double tone_power;  // power within a few bins of the tone frequency (a full-scale sine is 0.5)
    double rest_power;  // power of every other bin
    double snr_db() const;
};

// Measures the largest power-of-two block of `samples` starting at `skip`.
tone_levels measure_tone(const std::vector<double>& samples, int skip, double frequency, double rate);

// Power of the whole block (window-corrected), in the same units.
double block_power(const std::vector<double>& samples, int skip);

// 10 log10(a / b).
double ratio_db(double a, double b);

}  // namespace zel_test
