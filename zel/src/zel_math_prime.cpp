#include "zel_math_prime.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "zel_math_montgomery.h"
#include "zel_random_fortuna.h"

namespace zel::math::prime {
namespace {

// The 2048th prime is 17863: a sieve over that range finds the table cheaply at compile time.
constexpr std::uint32_t sieve_limit = 17864;

constexpr std::array<std::uint32_t, small_prime_count> make_table() {
    std::array<bool, sieve_limit> composite{};
    std::array<std::uint32_t, small_prime_count> table{};
    std::int32_t found = 0;
    for (std::uint32_t n = 2; n < sieve_limit && found < small_prime_count; ++n) {
        if (composite[n]) continue;
        table[found++] = n;
        for (std::uint32_t m = n * n; m < sieve_limit; m += n) composite[m] = true;
    }
    return table;
}

constexpr std::array<std::uint32_t, small_prime_count> table = make_table();
static_assert(table[0] == 2 && table[small_prime_count - 1] == 17863);

}  // namespace

array_const_ref<std::uint32_t> small_primes(std::int32_t count) noexcept {
    return array_const_ref<std::uint32_t>(table.data(), count);
}

namespace {

using big = unbounded_unsigned_integer;

struct well_known_prime {
    const uint32_t* words;
    int32_t count;
};

#include "zel_math_prime_well_known.inc"

bool asks_to_stop(const stop_check& stop) { return !stop.empty() && stop(); }

// One Miller-Rabin exponentiation context: n in Montgomery form with n - 1 = 2^s d.
struct witness_test {
    montgomery engine;
    int32_t limbs = 0;
    int32_t s = 0;
    array<unsigned char> d_bytes;
    montgomery::limb minus_one[montgomery::max_limbs] = {};

    ~witness_test() { explicit_bzero(minus_one, sizeof minus_one); }
};

bool equal_limbs(const montgomery::limb* a, const montgomery::limb* b, int32_t n) noexcept {
    return std::memcmp(a, b, sizeof(montgomery::limb) * static_cast<size_t>(n)) == 0;
}

// One round with a random base in [1, n - 1]: empty when stopped.
optional<bool> miller_rabin_round(witness_test& w, const big& n_minus_one, const stop_check& stop) {
    big a;
    for (;;) {
        if (asks_to_stop(stop)) return {};
        big::draw_up_to([](array_ref<unsigned char> bytes) { zel::random::fill_secure(bytes); }, a, n_minus_one);
        if (big::leading_zero_words(a.words()) != a.word_count()) break;
    }
    montgomery::limb x[montgomery::max_limbs], x_m[montgomery::max_limbs];
    montgomery::from_words(x, w.limbs, a.words());
    w.engine.to_montgomery(x_m, x, w.limbs);
    w.engine.secret_power(x, x_m, w.d_bytes, 0);
    if (equal_limbs(x, w.engine.one(), w.limbs) || equal_limbs(x, w.minus_one, w.limbs)) return true;
    for (int32_t i = 1; i < w.s; ++i) {
        if (asks_to_stop(stop)) return {};
        w.engine.square(x, x);
        if (equal_limbs(x, w.minus_one, w.limbs)) return true;
        if (equal_limbs(x, w.engine.one(), w.limbs)) return false;
    }
    return false;
}

}  // namespace

optional<bool> is_probable_prime(const unbounded_unsigned_integer& n, int32_t rounds, const stop_check& stop) {
    const auto words = n.words();
    const int32_t significant = words.size() - big::leading_zero_words(words);
    if (significant == 0 || (words[words.size() - 1] & 1) == 0) return false;
    if (significant == 1 && words[words.size() - 1] <= 2) return false;
    if (rounds <= 0) return true;
    const big::const_words_ref value(words.data() + words.size() - significant, significant);
    witness_test w;
    w.limbs = (significant + 1) / 2;
    if (w.limbs > montgomery::max_limbs) return false;
    w.engine.set_modulus_words(value, true);
    big n_minus_one;
    n_minus_one.set(value);
    big::subtract_word(n_minus_one.words(), 1);
    w.s = big::trailing_zero_bits(n_minus_one.words());
    big d(n_minus_one);
    big::shift_right(d.words(), w.s);
    w.d_bytes.resize(4 * d.word_count());
    big::to_bytes(w.d_bytes, d.words());
    montgomery::limb zero[montgomery::max_limbs] = {};
    w.engine.subtract(w.minus_one, zero, w.engine.one());
    for (int32_t round = 0; round < rounds; ++round) {
        const optional<bool> passed = miller_rabin_round(w, n_minus_one, stop);
        if (!passed || !*passed) return passed;
    }
    return true;
}

int32_t round_count(int32_t bits) noexcept {
    static constexpr int32_t thresholds[][2] = {
        {1854, 2}, {1233, 3}, {927, 4},  {747, 5},  {627, 6},  {543, 7},  {480, 8},  {431, 9},  {393, 10},
        {361, 11}, {335, 12}, {314, 13}, {295, 14}, {279, 15}, {265, 16}, {253, 17}, {242, 18}, {232, 19},
        {223, 20}, {216, 21}, {209, 22}, {202, 23}, {196, 24}, {191, 25}, {186, 26}, {182, 27}, {178, 28},
        {174, 29}, {170, 30}, {167, 31}, {164, 32}, {161, 33}, {160, 34}};
    for (const auto& row : thresholds) {
        if (bits >= row[0]) return row[1];
    }
    return 50;
}

optional<bool> sieve_candidate(unbounded_unsigned_integer::words_ref n, const stop_check& stop) {
    if ((n[n.size() - 1] & 1) == 0) big::add_word(n, 1);
    const auto primes = small_primes(small_prime_count);
    uint32_t residues[small_prime_count];
    for (int32_t i = 1; i < small_prime_count; ++i) residues[i] = big::modulo_word(n, primes[i]);
    constexpr uint32_t limit = 0xFFFFFFFFu - 17863u;
    uint32_t increment = 0;
    for (;;) {
        bool rejected = false;
        for (int32_t i = small_prime_count - 1; i >= 1; --i) {
            const uint32_t r = static_cast<uint32_t>((static_cast<uint64_t>(residues[i]) + increment) % primes[i]);
            if (r <= 1) {
                rejected = true;
                break;
            }
        }
        if (!rejected) break;
        increment += 2;
        if (increment > limit) return false;
        if (asks_to_stop(stop)) return {};
    }
    big::add_word(n, increment);
    return true;
}

bool is_well_known(unbounded_unsigned_integer::const_words_ref n) noexcept {
    for (const well_known_prime& p : well_known_primes) {
        if (big::compare(n, big::const_words_ref(p.words, p.count)) == 0) return true;
    }
    return false;
}

}  // namespace zel::math::prime

namespace zel::math::prime::random {

bool draw_in_place(byte_source fill, unbounded_unsigned_integer& result, const unbounded_unsigned_integer& lower,
                   const unbounded_unsigned_integer& upper, const candidate_condition& condition,
                   const stop_check& cancel) {
    using big = unbounded_unsigned_integer;
    const int32_t rounds = round_count(big::bit_length(upper.words()));
    big span(upper);
    big::subtract(span.words(), lower.words());
    big x, offset;
    for (;;) {
        big::draw_up_to(fill, offset, span);
        // One spare word above the candidate for the sieve's step.
        x.set(lower.words(), 32 * (std::max(lower.word_count(), upper.word_count()) + 1));
        x.add(offset.words());
        const optional<bool> sieved = sieve_candidate(x.words(), cancel);
        if (!sieved) return false;
        if (!*sieved) continue;
        if (big::compare(x.words(), lower.words()) < 0 || big::compare(x.words(), upper.words()) > 0) continue;
        if (!condition.empty() && !condition(x)) continue;
        const optional<bool> prime = is_probable_prime(x, rounds, cancel);
        if (!prime) return false;
        if (*prime) break;
    }
    result.swap(x);
    return true;
}

bool draw_in_place_with_relative_prime_constraint(byte_source fill, unbounded_unsigned_integer& result,
                                                  const unbounded_unsigned_integer& lower,
                                                  const unbounded_unsigned_integer& upper,
                                                  const unbounded_unsigned_integer& r, const stop_check& cancel) {
    using big = unbounded_unsigned_integer;
    const candidate_condition coprime = [&r](const big& x) {
        big g(x);
        big::subtract_word(g.words(), 1);
        g.gcd(r);
        const auto w = g.words();
        return big::leading_zero_words(w) == w.size() - 1 && w[w.size() - 1] == 1;
    };
    return draw_in_place(fill, result, lower, upper, coprime, cancel);
}

}  // namespace zel::math::prime::random
