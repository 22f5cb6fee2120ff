#pragma once
// Numeric helpers shared by the calendar code and the DSP filter design.

#include <cstdint>

namespace zel::math {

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
