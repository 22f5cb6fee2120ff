#include "zel_math.h"

#include <cmath>

#include "zel_format.h"

namespace zel::math {

namespace {

inline uint32_t magnitude(int32_t v) noexcept {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Binary GCD: common factors of two stripped, the smaller odd value subtracted from the larger until
// both are equal, the factors of two restored. gcd(0, b) = b.
uint32_t binary_gcd(uint32_t a, uint32_t b) noexcept {
    if (a == 0) return b;
    if (b == 0) return a;
    int shift = 0;
    while (((a | b) & 1u) == 0) {
        a >>= 1;
        b >>= 1;
        ++shift;
    }
    while ((a & 1u) == 0) a >>= 1;
    while ((b & 1u) == 0) b >>= 1;
    while (a != b) {
        if (a > b) {
            a -= b;
            while ((a & 1u) == 0) a >>= 1;
        } else {
            b -= a;
            while ((b & 1u) == 0) b >>= 1;
        }
    }
    return a << shift;
}

int32_t divide_keeping_sign(int32_t v, uint32_t divisor) noexcept {
    const uint32_t q = magnitude(v) / divisor;
    return v < 0 ? static_cast<int32_t>(0u - q) : static_cast<int32_t>(q);
}

}  // namespace

ratio reduce_ratio(int32_t numerator, int32_t denominator) noexcept {
    const uint32_t g = binary_gcd(magnitude(numerator), magnitude(denominator));
    if (g == 0) return {numerator, denominator};
    return {divide_keeping_sign(numerator, g), divide_keeping_sign(denominator, g)};
}

string& append_formatted(string& out, const ratio& value, array_const_ref<char>) {
    format::format(out, "%{}/%{}", value.numerator, value.denominator);
    return out;
}

int32_t floor_div(int32_t a, int32_t b) noexcept {
    const uint32_t ua = magnitude(a), ub = magnitude(b);
    int64_t q = ua / ub;
    if (a < 0) q = ua % ub != 0 ? -(q + 1) : -q;
    return static_cast<int32_t>(b < 0 ? -q : q);
}

quotient_remainder floor_div_mod(int32_t a, int32_t b) noexcept {
    const uint32_t ua = magnitude(a), ub = magnitude(b);
    const uint32_t r = ua % ub;
    const uint32_t remainder = a >= 0 ? r : (r != 0 ? ub - r : 0);
    return {floor_div(a, b), static_cast<int32_t>(remainder)};
}

double bessel_i0(double x) noexcept {
    if (std::isnan(x)) return x;
    // Extended precision keeps the rounding of the many small steps below the last bit of
    // the double result.
    const long double ax = std::fabs(static_cast<long double>(x));
    if (ax < 30.0L) {
        // sum over k of ((x/2)^k / k!)^2: every term is positive, so the sum carries no
        // cancellation; it stops once a term no longer changes it.
        const long double q = 0.25L * ax * ax;
        long double sum = 1.0L, term = 1.0L;
        for (int k = 1; k < 200; ++k) {
            term *= q / (static_cast<long double>(k) * k);
            const long double next = sum + term;
            if (next == sum) break;
            sum = next;
        }
        return static_cast<double>(sum);
    }
    // e^x / sqrt(2 pi x) * sum over k of ((2k-1)!!)^2 / (k! (8x)^k), an asymptotic series
    // whose terms keep falling until k is about 2x: far below the last bit from x = 30 on.
    long double sum = 1.0L, term = 1.0L;
    for (int k = 1; k < 100; ++k) {
        const long double odd = 2.0L * k - 1.0L;
        term *= odd * odd / (8.0L * k * ax);
        const long double next = sum + term;
        if (next == sum) break;
        sum = next;
    }
    // e^x in two halves so that values up to about 713 do not overflow early.
    const long double half = std::exp(0.5L * ax);
    const long double pi = 3.141592653589793238462643383279502884L;
    return static_cast<double>(half * (half / std::sqrt(2.0L * pi * ax) * sum));
}

}  // namespace zel::math
