#include "zel_format_float.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

#include "zel_math_unbounded_unsigned_integer.h"

namespace zel::hidden {

namespace {

using big = zel::math::unbounded_unsigned_integer;

// In-place arithmetic over a fixed word count. Every number the generator holds lives in
// the words from `lead` on (the ones before are zero); a carry out of the top grows that
// range, so the loops skip the leading zero words (the word counts leave room for every
// number the algorithm forms).
template <int N>
struct fixed {
    int32_t& lead;

    void multiply_small(uint32_t* a, uint32_t factor) const noexcept {
        uint64_t carry = 0;
        for (int32_t i = N - 1; i >= lead; --i) {
            uint64_t t = static_cast<uint64_t>(a[i]) * factor + carry;
            a[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        spill(a, carry);
    }
    void add(uint32_t* a, const uint32_t* b) const noexcept {
        uint64_t carry = 0;
        for (int32_t i = N - 1; i >= lead; --i) {
            uint64_t t = static_cast<uint64_t>(a[i]) + b[i] + carry;
            a[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        spill(a, carry);
    }
    void subtract(uint32_t* a, const uint32_t* b) const noexcept {
        uint64_t borrow = 0;
        for (int32_t i = N - 1; i >= lead; --i) {
            uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
            a[i] = static_cast<uint32_t>(t);
            borrow = (t >> 32) & 1;
        }
    }
    void copy(uint32_t* to, const uint32_t* from) const noexcept {
        std::memcpy(to + lead, from + lead, static_cast<size_t>(N - lead) * sizeof(uint32_t));
    }
    int8_t compare(const uint32_t* a, const uint32_t* b) const noexcept {
        return big::compare(big::const_words_ref(a + lead, N - lead), big::const_words_ref(b + lead, N - lead));
    }
    void max_with(uint32_t* a, const uint32_t* b) const noexcept {
        if (compare(a, b) < 0) copy(a, b);
    }
    // a := ceil(a / 10).
    void ceil_divide_by_ten(uint32_t* a) const noexcept {
        uint32_t rest = 10;
        big::divide_by_word(big::words_ref(a + lead, N - lead), rest);
        if (rest != 0) big::add_word(big::words_ref(a + lead, N - lead), 1);
    }
    // a := a * 10^n.
    void multiply_power_of_ten(uint32_t* a, int32_t n) const noexcept {
        for (; n >= 9; n -= 9) multiply_small(a, 1000000000u);
        static constexpr uint32_t small[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        if (n > 0) multiply_small(a, small[n]);
    }
    // A count n for which a * 10^n is still below b, from the bit lengths alone (a > 0).
    int32_t surely_below(const uint32_t* a, const uint32_t* b) const noexcept {
        const int bits_a = big::bit_length(big::const_words_ref(a + lead, N - lead));
        const int bits_b = big::bit_length(big::const_words_ref(b + lead, N - lead));
        // b / a > 2^(bits_b - 1 - bits_a), and 1233 / 4096 < log10(2).
        const int32_t gap = bits_b - 1 - bits_a;
        return gap > 0 ? gap * 1233 / 4096 - 1 : 0;
    }
    bool is_one(const uint32_t* a) const noexcept {
        for (int32_t i = lead; i < N - 1; ++i) {
            if (a[i] != 0) return false;
        }
        return a[N - 1] == 1;
    }

private:
    void spill(uint32_t* a, uint64_t carry) const noexcept {
        if (carry != 0 && lead > 0) a[--lead] = static_cast<uint32_t>(carry);
    }
};

void set_power_of_two(uint32_t* a, int words, int32_t bits) noexcept {
    std::memset(a, 0, static_cast<size_t>(words) * sizeof(uint32_t));
    a[words - 1 - bits / 32] = uint32_t{1} << (bits % 32);
}

int32_t first_nonzero(const uint32_t* a, int words) noexcept {
    int32_t i = 0;
    while (i < words - 1 && a[i] == 0) ++i;
    return i;
}

}  // namespace

decimal_digit_generator::~decimal_digit_generator() = default;

template <int MaxExponent, int MantissaBits>
dragon4<MaxExponent, MantissaBits>::dragon4(const uint32_t* mantissa, int32_t exponent, int32_t mode,
                                            int32_t cutoff_place) noexcept {
    std::memset(r_, 0, sizeof r_);
    std::memset(s_, 0, sizeof s_);
    std::memset(m_minus_, 0, sizeof m_minus_);
    std::memset(m_plus_, 0, sizeof m_plus_);
    std::memset(t1_, 0, sizeof t1_);
    std::memset(t2_, 0, sizeof t2_);

    bool zero = true;
    int set_bits = 0;
    for (int i = 0; i < mantissa_words; ++i) {
        zero = zero && mantissa[i] == 0;
        set_bits += __builtin_popcount(mantissa[i]);
    }
    if (zero) {
        state_ = 0;
        k_ = 0;
        return;
    }
    state_ = 1;

    // R = mantissa * 2^max(e, 0), S = 2^max(-e, 0), margins 2^max(e, 0).
    std::memcpy(r_ + words - mantissa_words, mantissa, mantissa_words * sizeof(uint32_t));
    const int32_t up = exponent > 0 ? exponent : 0;
    const int32_t down = exponent < 0 ? -exponent : 0;
    big::shift_left(big::words_ref(r_, words), up);
    set_power_of_two(s_, words, down);
    set_power_of_two(m_minus_, words, up);
    set_power_of_two(m_plus_, words, up);
    lead_ = std::min(first_nonzero(r_, words), first_nonzero(s_, words));
    const fixed<words> f{lead_};
    // At a power-of-two boundary the neighbour below is half as far as the one above: keep
    // the upper margin and halve the lower one (all numbers doubled to stay integral), so
    // the shortest digits never leave the interval that reads back as this value.
    if (set_bits == 1 && exponent > -MaxExponent) {
        f.multiply_small(r_, 2);
        f.multiply_small(s_, 2);
        f.multiply_small(m_plus_, 2);
    }
    k_ = 0;
    round_up_ = false;

    // Scale up: while R < ceil(S / 10). The steps that the bit lengths already prove
    // necessary are taken at once (nine decimal places per word multiplication).
    f.copy(t2_, s_);
    f.ceil_divide_by_ten(t2_);
    if (const int32_t steps = f.surely_below(r_, t2_); steps > 0) {
        k_ -= steps;
        f.multiply_power_of_ten(r_, steps);
        f.multiply_power_of_ten(m_minus_, steps);
        f.multiply_power_of_ten(m_plus_, steps);
    }
    while (f.compare(r_, t2_) < 0) {
        --k_;
        f.multiply_small(r_, 10);
        f.multiply_small(m_minus_, 10);
        f.multiply_small(m_plus_, 10);
    }

    // 2R + M_plus >= 2S, kept in t1 and t2.
    auto reaches_next_power = [this, &f] {
        f.copy(t1_, r_);
        f.add(t1_, r_);
        f.add(t1_, m_plus_);
        f.copy(t2_, s_);
        f.add(t2_, s_);
        return f.compare(t1_, t2_) >= 0;
    };
    reaches_next_power();
    if (const int32_t steps = f.surely_below(t2_, t1_); steps > 0) {
        k_ += steps;
        f.multiply_power_of_ten(s_, steps);
    }
    while (reaches_next_power()) {
        f.multiply_small(s_, 10);
        ++k_;
    }

    if (mode == free_format) {
        cutoff_place_ = k_;
        return;
    }
    if (mode == relative && cutoff_place > -1) cutoff_place = -1;  // at least the first digit
    if (mode == absolute && cutoff_place - k_ >= 1) {
        // The value lies below a tenth of the cutoff unit: it rounds to zero there. The
        // digit stream is the one of a zero just below the cutoff place.
        state_ = 0;
        k_ = cutoff_place - 1;
        return;
    }
    for (;;) {
        cutoff_place_ = mode == relative ? cutoff_place + k_ : cutoff_place;
        // y = S * 10^a with a = cutoff - k <= 0 here: a ceiling division by 10, -a times.
        int32_t a = cutoff_place_ - k_;
        f.copy(t2_, s_);
        for (; a < 0 && !f.is_one(t2_); ++a) f.ceil_divide_by_ten(t2_);
        for (; a > 0; --a) f.multiply_small(t2_, 10);
        f.max_with(m_minus_, t2_);
        f.max_with(m_plus_, t2_);
        round_up_ = f.compare(m_plus_, t2_) == 0;
        if (!reaches_next_power()) break;
        do {
            f.multiply_small(s_, 10);
            ++k_;
        } while (reaches_next_power());
    }
}

template <int MaxExponent, int MantissaBits>
dragon4<MaxExponent, MantissaBits>::~dragon4() {
    explicit_bzero(r_, sizeof r_);
    explicit_bzero(s_, sizeof s_);
    explicit_bzero(m_minus_, sizeof m_minus_);
    explicit_bzero(m_plus_, sizeof m_plus_);
    explicit_bzero(t1_, sizeof t1_);
    explicit_bzero(t2_, sizeof t2_);
}

template <int MaxExponent, int MantissaBits>
decimal_digit dragon4<MaxExponent, MantissaBits>::next_digit() noexcept {
    const fixed<words> f{lead_};
    if (state_ == 0) {
        state_ = 2;
        return {0, k_};
    }
    if (state_ == 2) {
        --k_;
        return {-1, k_};
    }
    --k_;
    // U = floor(10R / S), R = 10R mod S; R < S, so U < 10.
    f.multiply_small(r_, 10);
    u_ = 0;
    while (f.compare(r_, s_) >= 0) {
        f.subtract(r_, s_);
        ++u_;
    }
    f.multiply_small(m_minus_, 10);
    f.multiply_small(m_plus_, 10);

    f.copy(t1_, r_);
    f.add(t1_, r_);  // 2R
    const bool low = f.compare(t1_, m_minus_) < 0;
    f.add(t1_, m_plus_);  // 2R + M_plus
    f.copy(t2_, s_);
    f.add(t2_, s_);  // 2S
    const int8_t upper = f.compare(t1_, t2_);
    const bool high = round_up_ ? upper >= 0 : upper > 0;
    if (!low && !high && k_ != cutoff_place_) return {u_, k_};

    state_ = 2;
    if (low && !high) return {u_, k_};
    if (high && !low) return {u_ + 1, k_};
    f.copy(t1_, r_);
    f.add(t1_, r_);  // 2R against S
    return {f.compare(t1_, s_) > 0 ? u_ + 1 : u_, k_};
}

template class dragon4<1074, 64>;
template class dragon4<149, 32>;

}  // namespace zel::hidden

namespace zel::format {

using hidden::decimal_digit;
using hidden::decimal_digit_generator;

namespace {

inline char digit_char(int32_t d) noexcept { return d < 0 ? '0' : static_cast<char>('0' + d); }

void append_exponent(string& out, int32_t exponent, const spec& s) {
    spec e = s;
    e.width = 0;
    e.precision = 1;
    e.conversion = 'd';
    const bool negative = exponent < 0;
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(exponent))
                                        : static_cast<uint64_t>(exponent);
    append_integer_body(out, magnitude, negative, 4, e);
}

inline bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

// ---- the shortest digits from std::to_chars

// std::to_chars's shortest scientific text of a finite positive value: "d.ddde+XX", or
// "de+XX" for one digit, written one place into the buffer (the place before stays free for
// a sign). The digits read back as the value.
struct shortest_text {
    char buffer[48];
    char* digits = buffer + 1;
    char* exponent_mark = nullptr;  // the 'e'
    int32_t count = 1;              // of digits
    int32_t exponent = 0;           // of the first digit
};

template <typename T>
void shortest_of(T magnitude, shortest_text& t) noexcept {
    char* const end = std::to_chars(t.digits, t.buffer + sizeof t.buffer, magnitude, std::chars_format::scientific).ptr;
    // The exponent: a sign and two or three digits at the end.
    char* e = end - 4;
    int32_t exponent = (end[-2] - '0') * 10 + (end[-1] - '0');
    if (*e != 'e') {
        --e;
        exponent += (end[-3] - '0') * 100;
    }
    t.exponent = e[1] == '-' ? -exponent : exponent;
    t.exponent_mark = e;
    t.count = e == t.digits + 1 ? 1 : static_cast<int32_t>(e - t.digits) - 1;
}

// Eight digit characters as their number.
inline uint64_t eight_digits(const char* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    v -= 0x3030303030303030ull;
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
    return v;
}

static_assert(std::endian::native == std::endian::little, "digit characters are read in memory order");

// The digits as an integer (at most 17 of them), placed right-aligned in 24 characters.
uint64_t value_of(const shortest_text& t) noexcept {
    char padded[40];
    std::memset(padded, '0', 24);
    char* first = padded + 24 - t.count;
    *first = t.digits[0];
    std::memcpy(first + 1, t.digits + 2, 16);  // the digits after the first, and what follows
    return eight_digits(padded) * 10000000000000000ull + eight_digits(padded + 8) * 100000000ull +
           eight_digits(padded + 16);
}

// 5^0 to 5^27, the powers of five below 2^64.
constexpr auto powers_of_five = [] {
    std::array<uint64_t, 28> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
    return p;
}();

// Whether a * 5^p == b for odd a, b (p of either sign).
bool odd_parts_equal(uint64_t a, int32_t p, uint64_t b) noexcept {
    // An odd number below 2^64 has no factor 5^28 (> 2^64).
    if (p >= 28 || p <= -28) return false;
    if (p >= 0) return static_cast<unsigned __int128>(a) * powers_of_five[p] == b;
    return static_cast<unsigned __int128>(b) * powers_of_five[-p] == a;
}

// The digits as an integer, worked out on first use.
struct lazy_digits {
    const shortest_text& text;
    uint64_t value = 0;
    uint64_t get() noexcept {
        if (value == 0) value = value_of(text);
        return value;
    }
};

// Whether digits * 10^k == odd * 2^q exactly (odd > 0).
bool digits_equal(lazy_digits& d, int32_t k, uint64_t odd, int32_t q) noexcept {
    // 2^(v2(digits) + k) must be 2^q, and the digits (below 2^57) have fewer than 57 factors 2;
    // the last digit tells whether there is any.
    if (q - k < 0 || q - k > 56) return false;
    const bool last_odd = (d.text.digits[d.text.count == 1 ? 0 : d.text.count] & 1) != 0;
    if (last_odd != (q - k == 0)) return false;
    const uint64_t digits = d.get();
    const int32_t z = __builtin_ctzll(digits);
    return z + k == q && odd_parts_equal(digits >> z, k, odd);
}

// Whether (2 * digits - 1) * 10^k == mantissa * 2^q exactly.
bool half_step_below(lazy_digits& d, int32_t k, uint64_t mantissa, int32_t q) noexcept {
    const int32_t z = __builtin_ctzll(mantissa);
    if (k != z + q) return false;  // the left side has the factors 2 of 10^k only
    return odd_parts_equal(2 * d.get() - 1, k, mantissa >> z);
}

// The digit generator and std::to_chars agree on the shortest digits except where the choice
// rests on a rule they apply differently: the generator keeps the interval of values that read
// back open and rounds an exact tie down, to_chars closes it for even mantissas and rounds a
// tie to even. So the digits are taken only when they lie strictly inside the interval and
// to_chars did not round a tie up (the value exactly half a unit of the last digit below
// them); a tie it rounded down is the generator's choice as well.
// value = mantissa * 2^exponent (mantissa > 0); power_of_two_gap: the value below lies half as
// far away.
bool generator_agrees(const shortest_text& t, uint64_t mantissa, int32_t exponent, bool power_of_two_gap) noexcept {
    const int32_t k = t.exponent - t.count + 1;  // place of the last digit
    lazy_digits d{t};
    // Interval ends: (2m + 1) * 2^(e-1) above, (2m - 1) * 2^(e-1) or (4m - 1) * 2^(e-2) below.
    if (digits_equal(d, k, 2 * mantissa + 1, exponent - 1)) return false;
    if (power_of_two_gap ? digits_equal(d, k, 4 * mantissa - 1, exponent - 2)
                         : digits_equal(d, k, 2 * mantissa - 1, exponent - 1))
        return false;
    // A tie rounded up: 2 * value == (2 * digits - 1) * 10^k.
    return !half_step_below(d, k, mantissa, exponent + 1);
}

// Appends the body from `first` to `p` with its sign and padding as insert_sign_and_padding
// gives them; the place before `first` is free.
inline string& append_body(string& out, char* first, char* p, bool negative, const spec& s) {
    const int32_t written = static_cast<int32_t>(p - first);
    if (s.width <= written) {
        // No padding: the sign (if any) goes straight ahead of the body.
        if (negative) {
            *--first = '-';
        } else if (s.show_plus) {
            *--first = '+';
        } else if (s.space_sign) {
            *--first = ' ';
        }
        out.append(first, static_cast<int32_t>(p - first));
        return out;
    }
    const int32_t start = out.size();
    out.append(first, written);
    return insert_sign_and_padding(out, start, s.width - written, negative, s);
}

// The shortest layouts over the digits, as append_fixed_shortest and append_scientific_shortest
// write them from the generator's digit stream. The copies move 16 bytes at a time: every
// buffer has room for them.
string& lay_out_shortest(string& out, shortest_text& t, bool negative, const spec& s) {
    // The longest fixed body: "0.", 323 zeros and 17 digits; a sign ahead, a copy's tail behind.
    char fixed_text[368];
    char* first;
    char* p;
    const int32_t n = t.count;
    const int32_t e = t.exponent;
    if (s.conversion == 'f' || s.conversion == 'F') {
        const char* rest = t.digits + 2;  // the digits after the first
        first = p = fixed_text + 1;
        if (e < 0) {
            *p++ = '0';
            *p++ = '.';
            std::memset(p, '0', static_cast<size_t>(-1 - e));
            p += -1 - e;
            *p++ = t.digits[0];
            std::memcpy(p, rest, 16);
            p += n - 1;
        } else if (n <= e + 1) {
            *p++ = t.digits[0];
            std::memcpy(p, rest, 16);
            p += n - 1;
            std::memset(p, '0', static_cast<size_t>(e + 1 - n));
            p += e + 1 - n;
            *p++ = '.';
            *p++ = '0';
        } else {
            *p++ = t.digits[0];
            std::memcpy(p, rest, 16);
            p += e;
            *p++ = '.';
            std::memcpy(p, rest + e, 16);
            p += n - 1 - e;
        }
    } else {
        // In place: "d.ddd" stays, "d" becomes "d.0"; the exponent is written anew.
        first = t.digits;
        if (n == 1) {
            p = first + 1;
            *p++ = '.';
            *p++ = '0';
        } else {
            p = t.exponent_mark;
        }
        *p++ = is_upper(s.conversion) ? 'E' : 'e';
        // The exponent as append_exponent writes it: its own sign by the format spec's sign flags.
        int32_t x = e;
        if (x < 0) {
            *p++ = '-';
            x = -x;
        } else if (s.show_plus) {
            *p++ = '+';
        } else if (s.space_sign) {
            *p++ = ' ';
        }
        if (x >= 100) *p++ = static_cast<char>('0' + x / 100);
        if (x >= 10) *p++ = static_cast<char>('0' + x / 10 % 10);
        *p++ = static_cast<char>('0' + x % 10);
    }
    return append_body(out, first, p, negative, s);
}

// "%.Pf" by exact integer arithmetic where the generator's digits are the value rounded to
// the nearest multiple of 10^-P: the precision at most 22 places; the value between 2^-127
// and 2^52 with a spacing 2^e below half of 10^-P, so that the generator works with the cutoff
// unit as its margins; and the value more than a spacing away from the midpoint between two
// multiples (within half a spacing the generator's comparisons against the rounded-up cutoff
// unit, and its rule for exact ties, decide). Zero is written alike. False when the generator
// must decide.
template <typename Parts>
bool append_fixed_precision_fast(string& out, const Parts& value, const spec& s) {
    using u128 = unsigned __int128;
    const int32_t places = s.precision;
    if (places > 22) return false;
    uint64_t n = 0;
    if (value.mantissa != 0) {
        const int32_t shift = -value.exponent;
        if (shift < 1 || shift > 127) return false;
        u128 scale = 1;
        for (int32_t i = 0; i < places; ++i) scale *= 10;
        const u128 unit = u128{1} << shift;  // 1 in the scale of the value's spacing
        if (unit / 2 <= scale) return false;
        const u128 scaled = u128{value.mantissa} * scale;  // value * 10^P * 2^shift, below 2^127
        const u128 twice_rest = (scaled & (unit - 1)) << 1;
        const u128 distance = twice_rest > unit ? twice_rest - unit : unit - twice_rest;
        if (distance <= 2 * scale) return false;                                   // within a whole spacing, to be safe
        n = static_cast<uint64_t>(scaled >> shift) + (twice_rest > unit ? 1 : 0);  // below 2^52
    }
    char digits[24];
    const int32_t count = static_cast<int32_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    char text[48];
    char* const first = text + 1;
    char* p = first;
    if (count <= places) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<size_t>(places - count));
        p += places - count;
        std::memcpy(p, digits, static_cast<size_t>(count));
        p += count;
    } else {
        std::memcpy(p, digits, static_cast<size_t>(count - places));
        p += count - places;
        *p++ = '.';
        std::memcpy(p, digits + count - places, static_cast<size_t>(places));
        p += places;
    }
    append_body(out, first, p, value.negative, s);
    return true;
}

// The value a canonical decomposition stands for (Bits: the type's bit pattern, FractionBits
// and Bias: its IEEE field width and exponent bias); false for one decompose_* cannot give.
template <typename T, typename Bits, int FractionBits, int Bias, typename Parts>
bool binary_of(const Parts& p, T& value) noexcept {
    constexpr int32_t lowest = 1 - Bias - FractionBits;  // the exponent of subnormals and the least normals
    constexpr int32_t highest = Bias - FractionBits;     // of the largest normals (biased 2 * Bias)
    constexpr Bits fraction_mask = (Bits{1} << FractionBits) - 1;
    const Bits lead = static_cast<Bits>(p.mantissa) >> FractionBits;
    if (lead > 1) return false;
    if (lead == 1 ? p.exponent < lowest || p.exponent > highest : p.exponent != lowest) return false;
    const Bits biased = lead == 1 ? static_cast<Bits>(p.exponent + Bias + FractionBits) : 0;
    const Bits bits = (biased << FractionBits) | (static_cast<Bits>(p.mantissa) & fraction_mask) |
                      (static_cast<Bits>(p.negative) << (8 * sizeof(Bits) - 1));
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

// Every form through the digit generator.
template <typename Generator, typename Parts>
string& format_by_generator(string& out, const Parts& value, const spec& s) {
    uint32_t mantissa[Generator::mantissa_words];
    if constexpr (Generator::mantissa_words == 2) {
        mantissa[0] = static_cast<uint32_t>(value.mantissa >> 32);
        mantissa[1] = static_cast<uint32_t>(value.mantissa);
    } else {
        mantissa[0] = value.mantissa;
    }
    const bool fixed_form = s.conversion == 'f' || s.conversion == 'F';
    if (s.precision < 0) {
        Generator digits(mantissa, value.exponent, Generator::free_format, 0);
        explicit_bzero(mantissa, sizeof mantissa);
        return fixed_form ? append_fixed_shortest(out, digits, value.negative, s)
                          : append_scientific_shortest(out, digits, value.negative, s);
    }
    if (fixed_form) {
        Generator digits(mantissa, value.exponent, Generator::absolute, -s.precision);
        explicit_bzero(mantissa, sizeof mantissa);
        return append_fixed_with_precision(out, digits, value.negative, s);
    }
    Generator digits(mantissa, value.exponent, Generator::relative, -s.precision - 1);
    explicit_bzero(mantissa, sizeof mantissa);
    return append_scientific_with_precision(out, digits, value.negative, s);
}

// The common routine of both types. binary: the value itself when the shortest forms may take
// std::to_chars's digits (checked as above), null to leave every digit to the generator.
template <typename Generator, typename T, typename Parts>
string& format_parts(string& out, const Parts& value, array_const_ref<char> text, const T* binary) {
    spec s;
    s.precision = no_precision;
    s.conversion = 'e';
    if (text.size() != 0) parse_spec(s, text);  // an empty spec keeps the defaults
    if (value.is_nan) return append_special_float(out, "nan", false, s);
    if (value.is_infinity) return append_special_float(out, "inf", value.negative, s);
    // A negative precision reads as no precision, as in printf.
    if (s.precision < 0 && binary != nullptr) {
        shortest_text t;
        if (value.mantissa == 0) {
            // Zero: the generator's stream is the digit 0 at 10^0.
            t.digits[0] = '0';
            return lay_out_shortest(out, t, value.negative, s);
        }
        shortest_of(value.negative ? -*binary : *binary, t);
        const bool power_of_two_gap =
            (value.mantissa & (value.mantissa - 1)) == 0 && value.exponent > -Generator::max_exponent;
        if (generator_agrees(t, value.mantissa, value.exponent, power_of_two_gap))
            return lay_out_shortest(out, t, value.negative, s);
    }
    if (s.precision >= 0 && binary != nullptr && (s.conversion == 'f' || s.conversion == 'F') &&
        append_fixed_precision_fast(out, value, s))
        return out;
    return format_by_generator<Generator>(out, value, s);
}

}  // namespace

double_parts decompose_double(double value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t e = static_cast<uint32_t>(bits >> 52) & 0x7FF;
    const uint64_t f = bits & ((uint64_t{1} << 52) - 1);
    double_parts p{};
    p.negative = (bits >> 63) != 0;
    p.is_infinity = e == 0x7FF && f == 0;
    p.is_nan = e == 0x7FF && f != 0;
    if (e == 0 || e == 0x7FF) {
        p.exponent = static_cast<int32_t>(e) - 1074;
        p.mantissa = f;
    } else {
        p.exponent = static_cast<int32_t>(e) - 1075;
        p.mantissa = f | (uint64_t{1} << 52);
    }
    return p;
}

float_parts decompose_float(float value) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t e = (bits >> 23) & 0xFF;
    const uint32_t f = bits & ((uint32_t{1} << 23) - 1);
    float_parts p{};
    p.negative = (bits >> 31) != 0;
    p.is_infinity = e == 0xFF && f == 0;
    p.is_nan = e == 0xFF && f != 0;
    if (e == 0 || e == 0xFF) {
        p.exponent = static_cast<int32_t>(e) - 149;
        p.mantissa = f;
    } else {
        p.exponent = static_cast<int32_t>(e) - 150;
        p.mantissa = f | (uint32_t{1} << 23);
    }
    return p;
}

string& format_double(string& out, const double_parts& value, array_const_ref<char> spec) {
    double binary;
    const bool canonical = binary_of<double, uint64_t, 52, 1023>(value, binary);
    return format_parts<hidden::dragon4<1074, 64>>(out, value, spec, canonical ? &binary : nullptr);
}

string& format_float(string& out, const float_parts& value, array_const_ref<char> spec) {
    float binary;
    const bool canonical = binary_of<float, uint32_t, 23, 127>(value, binary);
    return format_parts<hidden::dragon4<149, 32>>(out, value, spec, canonical ? &binary : nullptr);
}

string& append_double(string& out, double value, array_const_ref<char> spec) {
    return format_parts<hidden::dragon4<1074, 64>>(out, decompose_double(value), spec, &value);
}

string& append_float(string& out, float value, array_const_ref<char> spec) {
    return format_parts<hidden::dragon4<149, 32>>(out, decompose_float(value), spec, &value);
}

string& append_double_by_generator(string& out, double value, array_const_ref<char> spec) {
    return format_parts<hidden::dragon4<1074, 64>, double>(out, decompose_double(value), spec, nullptr);
}

string& append_float_by_generator(string& out, float value, array_const_ref<char> spec) {
    return format_parts<hidden::dragon4<149, 32>, float>(out, decompose_float(value), spec, nullptr);
}

string& append_fixed_shortest(string& out, decimal_digit_generator& digits, bool negative, const spec& s) {
    const int32_t start = out.size();
    decimal_digit p = digits.next_digit();
    if (p.exponent < 0) {
        out += "0.";
        out.replace_fill(out.size(), 0, '0', -1 - p.exponent);
    }
    for (;;) {
        out += digit_char(p.digit);
        if (p.exponent == 0) out += '.';
        p = digits.next_digit();
        if (p.digit == -1 && p.exponent < -1) break;
    }
    const int32_t written = out.size() - start;
    return insert_sign_and_padding(out, start, s.width > written ? s.width - written : 0, negative, s);
}

string& append_fixed_with_precision(string& out, decimal_digit_generator& digits, bool negative, const spec& s) {
    const int32_t start = out.size();
    const int32_t places = s.precision;
    decimal_digit p = digits.next_digit();
    if (p.exponent < 0) {
        out += "0.";
        const int32_t zeros = -1 - p.exponent;
        out.replace_fill(out.size(), 0, '0', places < zeros ? places : zeros);
    }
    if (p.exponent >= -places) {
        for (;;) {
            out += digit_char(p.digit);
            if (p.exponent == 0) out += '.';
            p = digits.next_digit();
            if (p.exponent < -places) break;
        }
    }
    const int32_t written = out.size() - start;
    return insert_sign_and_padding(out, start, s.width > written ? s.width - written : 0, negative, s);
}

string& append_scientific_shortest(string& out, decimal_digit_generator& digits, bool negative, const spec& s) {
    const int32_t start = out.size();
    const decimal_digit first = digits.next_digit();
    out += digit_char(first.digit);
    out += '.';
    bool more = false;
    for (decimal_digit p = digits.next_digit(); p.digit != -1; p = digits.next_digit()) {
        out += digit_char(p.digit);
        more = true;
    }
    if (!more) out += '0';
    out += is_upper(s.conversion) ? 'E' : 'e';
    append_exponent(out, first.exponent, s);
    const int32_t written = out.size() - start;
    return insert_sign_and_padding(out, start, s.width > written ? s.width - written : 0, negative, s);
}

string& append_scientific_with_precision(string& out, decimal_digit_generator& digits, bool negative, const spec& s) {
    const int32_t start = out.size();
    const decimal_digit first = digits.next_digit();
    out += digit_char(first.digit);
    out += '.';
    for (int32_t i = 0; i < s.precision; ++i) out += digit_char(digits.next_digit().digit);
    out += is_upper(s.conversion) ? 'E' : 'e';
    append_exponent(out, first.exponent, s);
    const int32_t written = out.size() - start;
    return insert_sign_and_padding(out, start, s.width > written ? s.width - written : 0, negative, s);
}

string& append_special_float(string& out, array_const_ref<char> text, bool negative, const spec& s) {
    const bool sign = negative || s.show_plus || s.space_sign;
    const int32_t used = text.size() + (sign ? 1 : 0);
    const int32_t pad = s.width > used ? s.width - used : 0;
    if (!s.left_align) out.replace_fill(out.size(), 0, ' ', pad);
    if (negative) {
        out += '-';
    } else if (s.show_plus) {
        out += '+';
    } else if (s.space_sign) {
        out += ' ';
    }
    const bool upper = is_upper(s.conversion);
    for (char c : text) out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (s.left_align) out.replace_fill(out.size(), 0, ' ', pad);
    return out;
}

string& insert_sign_and_padding(string& out, int32_t start, int32_t pad, bool negative, const spec& s) {
    const bool sign = negative || s.show_plus || s.space_sign;
    if (sign) pad = pad > 0 ? pad - 1 : 0;
    if (!s.zero_pad && !s.left_align) {
        out.replace_fill(start, 0, ' ', pad);
        start += pad;
    }
    if (sign) {
        out.replace_fill(start, 0, negative ? '-' : (s.show_plus ? '+' : ' '), 1);
        ++start;
    }
    if (s.zero_pad && !s.left_align) out.replace_fill(start, 0, '0', pad);
    if (s.left_align) out.replace_fill(out.size(), 0, ' ', pad);
    return out;
}

}  // namespace zel::format
