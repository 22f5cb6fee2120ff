#pragma once
// Radix-2 complex FFT in single precision (decimation in time, in place) for the power-of-two sizes of the
// noise subtractor, with its tables: the bit-reversal permutation and, per stage of half-span h, the N
// entries (cos(pi j / h), sin(pi j / h)). Tables are read-only once built; any thread may use them.

#include <cstdint>

namespace zel::dsp {

struct complex_float {
    float re;
    float im;
};

// What one transform needs: the tables of its size and its direction. The forward transform is unscaled
// (X[k] = sum x[n] e^(-2 pi i k n / N)); the inverse one (inverse = 1) ends by scaling every value by 1/N.
struct fft_descriptor {
    const int32_t* bit_reversal;  // N entries
    const complex_float* stages;  // log2 N stages of N entries, stage after stage
    int32_t inverse;
};

// Fills the tables of an N-point transform (N a power of two, 2..1024): bit_reversal[i] is i with its
// log2 N bits reversed; stages holds log2 N x N entries.
void fft_tables(int32_t* bit_reversal, complex_float* stages, int32_t n) noexcept;
// The tables of the 1024-point transform, which a workspace keeps for itself.
inline void fft_tables_1024(int32_t* bit_reversal, complex_float* stages) noexcept {
    fft_tables(bit_reversal, stages, 1024);
}

// Room for the 1024-point tables.
struct fft_tables_1024_storage {
    int32_t bit_reversal[1024];
    complex_float stages[10 * 1024];
};

// Shared tables of the smaller sizes, built once on first use. n is 128, 256 or 512.
fft_descriptor static_fft(int32_t n, bool inverse);

// One butterfly column: for e = j, j + 2h, j + 4h, ... below n: t = x[e + h] * w, x[e + h] = x[e] - t,
// x[e] = x[e] + t.
void fft_butterflies(complex_float* x, int32_t n, int32_t j, int32_t h, complex_float w) noexcept;

// The N-point transform of data in place.
void fft(const fft_descriptor& d, complex_float* data, int32_t n) noexcept;

// The split twiddles of the real-input transform of 2N samples: N/2 pairs (sin(pi k / N), cos(pi k / N)).
struct sin_cos {
    float s;
    float c;
};
void real_fft_twiddles(sin_cos* out, int32_t n) noexcept;

}  // namespace zel::dsp
