#pragma once
// Numeric helpers shared by the calendar code and the DSP filter design.

#include <cstdint>

#include "zel_array.h"

namespace zel::math {

// A fraction of two int32 terms. For a sample-rate converter the numerator is the up factor L and the
// denominator the down factor M: output rate = input rate x L / M. Compared term by term.
struct ratio {
    int32_t numerator = 1;
    int32_t denominator = 1;

    friend bool operator==(const ratio&, const ratio&) = default;
};

// Both terms divided by the greatest common divisor of their magnitudes; signs are kept, a zero numerator
// gives 0/1 or 0/-1. Callers pass positive rates, the output rate first: reduce_ratio(44100, 16000) is
// 441/160. 0/0 stays 0/0.
ratio reduce_ratio(int32_t numerator, int32_t denominator) noexcept;

// The text form "147/160" ("%{}/%{}"), for log statements and exception texts; the format spec is ignored.
string& append_formatted(string& out, const ratio& value, array_const_ref<char> spec);

struct quotient_remainder {
    int32_t quotient;
    int32_t remainder;
};

// Division of |a| by |b| rounded toward minus infinity for a < 0, the sign of b applied
// last: the floor of a / b for positive b (floor_div(-7, 2) = -4, floor_div(7, -2) = -3).
// b must not be zero.
int32_t floor_div(int32_t a, int32_t b) noexcept;
// The quotient of floor_div and a remainder in [0, |b|).
quotient_remainder floor_div_mod(int32_t a, int32_t b) noexcept;

// The modified Bessel function of the first kind of order zero, to double precision; even
// in x. Overflows to infinity above about 713.
double bessel_i0(double x) noexcept;

}  // namespace zel::math
