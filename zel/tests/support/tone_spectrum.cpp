#include "tone_spectrum.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace zel_test {

namespace {

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

// One-sided power spectrum of the windowed block, scaled so that a sine of amplitude A sums to A^2 / 2.
std::vector<double> power_spectrum(const std::vector<double>& samples, int skip) {
    size_t n = 1;
    while (n * 2 <= samples.size() - static_cast<size_t>(skip)) n *= 2;
    std::vector<std::complex<double>> a(n);
    double window_energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        window_energy += w * w;
        a[i] = samples[static_cast<size_t>(skip) + i] * w;
    }
    fft(a);
    std::vector<double> p(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        p[k] = (k == 0 || k == n / 2 ? 1.0 : 2.0) * std::norm(a[k]) / (window_energy * static_cast<double>(n));
    return p;
}

}  // namespace

std::vector<double> sine(double frequency, double rate, int count, double amplitude) {
    std::vector<double> s(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t)
        s[static_cast<size_t>(t)] = amplitude * std::sin(2 * std::numbers::pi * frequency * t / rate);
    return s;
}

double tone_levels::snr_db() const { return ratio_db(tone_power, rest_power); }

tone_levels measure_tone(const std::vector<double>& samples, int skip, double frequency, double rate) {
    const std::vector<double> p = power_spectrum(samples, skip);
    const double n = static_cast<double>((p.size() - 1) * 2);
    const long centre = std::lround(frequency * n / rate);
    tone_levels levels{0, 0};
    for (size_t k = 0; k < p.size(); ++k) {
        if (std::labs(static_cast<long>(k) - centre) <= 6)
            levels.tone_power += p[k];
        else
            levels.rest_power += p[k];
    }
    return levels;
}

double block_power(const std::vector<double>& samples, int skip) {
    double sum = 0;
    for (double v : power_spectrum(samples, skip)) sum += v;
    return sum;
}

double ratio_db(double a, double b) { return 10 * std::log10(a / b); }

}  // namespace zel_test
