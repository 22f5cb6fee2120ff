#include "zel_dsp_fft.h"

#include <cmath>
#include <numbers>

namespace zel::dsp {

namespace {

constexpr int32_t log2_of(int32_t n) noexcept {
    int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    return bits;
}

template <int32_t N>
struct shared_tables {
    int32_t bit_reversal[N];
    complex_float stages[N * log2_of(N)];
    shared_tables() noexcept { fft_tables(bit_reversal, stages, N); }
};

template <int32_t N>
const shared_tables<N>& tables_of() {
    static const shared_tables<N> tables;
    return tables;
}

}  // namespace

void fft_tables(int32_t* bit_reversal, complex_float* stages, int32_t n) noexcept {
    const int32_t bits = log2_of(n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        bit_reversal[i] = r;
    }
    for (int32_t s = 0; s < bits; ++s) {
        const double h = static_cast<double>(1 << s);
        for (int32_t j = 0; j < n; ++j) {
            const double angle = std::numbers::pi * j / h;
            stages[s * n + j] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
    }
}

fft_descriptor static_fft(int32_t n, bool inverse) {
    const int32_t flag = inverse ? 1 : 0;
    switch (n) {
        case 128:
            return {tables_of<128>().bit_reversal, tables_of<128>().stages, flag};
        case 256:
            return {tables_of<256>().bit_reversal, tables_of<256>().stages, flag};
        default:
            return {tables_of<512>().bit_reversal, tables_of<512>().stages, flag};
    }
}

void fft_butterflies(complex_float* x, int32_t n, int32_t j, int32_t h, complex_float w) noexcept {
    for (int32_t e = j; e < n; e += 2 * h) {
        const complex_float a = x[e], b = x[e + h];
        const complex_float t{b.re * w.re - b.im * w.im, b.re * w.im + b.im * w.re};
        x[e + h] = {a.re - t.re, a.im - t.im};
        x[e] = {a.re + t.re, a.im + t.im};
    }
}

void fft(const fft_descriptor& d, complex_float* data, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = d.bit_reversal[i];
        if (i < r) {
            const complex_float t = data[i];
            data[i] = data[r];
            data[r] = t;
        }
    }
    const complex_float* stage = d.stages;
    for (int32_t h = 1; h < n; h *= 2, stage += n)
        for (int32_t j = 0; j < h; ++j) {
            complex_float w = stage[j];
            if (d.inverse == 0) w.im = -w.im;
            fft_butterflies(data, n, j, h, w);
        }
    if (d.inverse != 0) {
        const float scale = 1.0f / static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
            data[i].re *= scale;
            data[i].im *= scale;
        }
    }
}

void real_fft_twiddles(sin_cos* out, int32_t n) noexcept {
    for (int32_t k = 0; k < n / 2; ++k) {
        const double angle = std::numbers::pi * k / n;
        out[k] = {static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle))};
    }
}

}  // namespace zel::dsp
