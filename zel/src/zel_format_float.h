#pragma once
// Exact decimal digits of binary floating-point values: a digit generator over fixed-size
// big integers (free format for the shortest text that reads back as the same value, or
// rounded at a cutoff place), and the layouts that turn its digits into fixed or
// scientific text. No locale: the decimal separator is always '.'.
//
// The formatter reaches this through zel::format::append_double / append_float; the
// generator is exposed for the renderers and for tests. The texts are the generator's
// throughout; where they can be had cheaper with the same result (the shortest digits from
// std::to_chars, fixed precision by integer rounding) they are, and the generator decides
// the rest.

#include <cstdint>

#include "zel_format.h"

namespace zel::hidden {

// One digit: the coefficient of 10^exponent, or -1 once the digits are exhausted (the
// exponent then keeps going down one place per call).
struct decimal_digit {
    int32_t digit;
    int32_t exponent;
};

class decimal_digit_generator {
public:
    virtual ~decimal_digit_generator();
    virtual decimal_digit next_digit() = 0;
};

// Digits of mantissa * 2^exponent. MaxExponent is the largest binary exponent magnitude of
// the type (1074 for double, 149 for float), MantissaBits the mantissa container width.
// Lives on the caller's stack; its numbers are wiped when it goes.
template <int MaxExponent, int MantissaBits>
class dragon4 final : public decimal_digit_generator {
public:
    static constexpr int max_exponent = MaxExponent;
    static constexpr int mantissa_words = MantissaBits / 32;
    static constexpr int words = (MaxExponent + MantissaBits) / 32 + 1;

    enum cutoff_mode : int32_t {
        free_format = 0,  // shortest digits; cutoff place unused
        absolute = 1,     // the last digit has the decimal exponent `cutoff_place`
        relative = 2,     // cutoff place = -(digits wanted after the first) - 1
    };

    // mantissa: `mantissa_words` words, most significant first.
    dragon4(const uint32_t* mantissa, int32_t exponent, int32_t mode, int32_t cutoff_place) noexcept;
    ~dragon4() override;
    dragon4(const dragon4&) = delete;
    dragon4& operator=(const dragon4&) = delete;

    decimal_digit next_digit() noexcept override;

private:
    uint32_t r_[words];
    uint32_t s_[words];
    uint32_t m_minus_[words];
    uint32_t m_plus_[words];
    uint32_t t1_[words];
    uint32_t t2_[words];
    int32_t lead_ = 0;  // first word that may be non-zero in any of the numbers
    int32_t u_ = 0;
    int32_t state_ = 0;
    int32_t k_ = 0;
    int32_t cutoff_place_ = 0;
    bool round_up_ = false;
};

extern template class dragon4<1074, 64>;
extern template class dragon4<149, 32>;

}  // namespace zel::hidden

namespace zel::format {

// A floating-point value split into mantissa * 2^exponent and flags.
struct double_parts {
    uint64_t mantissa;
    int32_t exponent;
    bool negative;
    bool is_nan;
    bool is_infinity;
};

struct float_parts {
    uint32_t mantissa;
    int32_t exponent;
    bool negative;
    bool is_nan;
    bool is_infinity;
};

double_parts decompose_double(double value) noexcept;
float_parts decompose_float(float value) noexcept;

// The common routine of each type: spec defaults (width 0, precision unset, conversion
// 'e'), then nan/inf, fixed ('f', 'F') or scientific (every other conversion).
string& format_double(string& out, const double_parts& value, array_const_ref<char> spec);
string& format_float(string& out, const float_parts& value, array_const_ref<char> spec);

// The same texts always taken from the digit generator. The forms above take the shortest
// digits from std::to_chars and round fixed precisions in integers, and leave to the
// generator the values where its rules could give other digits (an interval end, an exact
// or near tie); these stay the reference they are checked against.
string& append_double_by_generator(string& out, double value, array_const_ref<char> spec);
string& append_float_by_generator(string& out, float value, array_const_ref<char> spec);

// Layouts over a digit stream; each ends with insert_sign_and_padding.
string& append_fixed_shortest(string& out, hidden::decimal_digit_generator& digits, bool negative, const spec& s);
string& append_fixed_with_precision(string& out, hidden::decimal_digit_generator& digits, bool negative, const spec& s);
string& append_scientific_shortest(string& out, hidden::decimal_digit_generator& digits, bool negative, const spec& s);
string& append_scientific_with_precision(string& out, hidden::decimal_digit_generator& digits, bool negative,
                                         const spec& s);
string& append_special_float(string& out, array_const_ref<char> text, bool negative, const spec& s);
// Sign and width for the text written from `start` on (floating-point rule: zero fill
// after the sign).
string& insert_sign_and_padding(string& out, int32_t start, int32_t pad, bool negative, const spec& s);

}  // namespace zel::format
