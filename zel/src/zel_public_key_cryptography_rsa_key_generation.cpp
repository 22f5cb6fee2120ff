#include "zel_public_key_cryptography_rsa_key_generation.h"

#include <utility>

#include "zel_random_fortuna.h"

namespace zel::public_key_cryptography::rsa {

namespace {

using big = math::unbounded_unsigned_integer;

void fill_secure(array_ref<unsigned char> bytes) { zel::random::fill_secure(bytes); }

big power_of_two(int32_t bits) {
    big v;
    v.assign_word(1);
    v.shift_left_growing(bits);
    return v;
}

// The value in its minimal number of bytes.
array<unsigned char> minimal_bytes(const big& v) {
    array<unsigned char> out;
    out.resize((big::bit_length(v.words()) + 7) / 8);
    big::to_bytes(out, v.words());
    return out;
}

big quotient(const big& dividend, const big& divisor) {
    big q(dividend), r(divisor);
    q.divide_in_place(r.words());
    return q;
}

big remainder(const big& dividend, const big& divisor) {
    big r(dividend);
    r.reduce(divisor);
    return r;
}

}  // namespace

bool generate_key(private_key& key, int32_t modulus_bits, uint32_t public_exponent,
                  const math::prime::stop_check& cancel) {
    const int32_t p_bits = static_cast<int32_t>((43LL * modulus_bits) / 83);
    if (p_bits <= modulus_bits - p_bits) return false;
    big e;
    e.assign_word(public_exponent);

    big p, q;
    big lower = power_of_two(p_bits - 1), upper = power_of_two(p_bits);
    big::subtract_word(upper.words(), 1);
    if (!math::prime::random::draw_in_place_with_relative_prime_constraint(fill_secure, p, lower, upper, e, cancel))
        return false;
    lower = quotient(power_of_two(modulus_bits - 1), p);
    lower.add_small(1);
    upper = quotient(power_of_two(modulus_bits), p);
    if (!math::prime::random::draw_in_place_with_relative_prime_constraint(fill_secure, q, lower, upper, e, cancel))
        return false;
    if (big::compare(p.words(), q.words()) < 0) p.swap(q);

    big n(p);
    n.multiply(q.words());
    big coefficient(q);
    coefficient.invert_modulo(p.words());
    big p_minus_one(p), q_minus_one(q);
    big::subtract_word(p_minus_one.words(), 1);
    big::subtract_word(q_minus_one.words(), 1);
    big g(p_minus_one);
    g.gcd(q_minus_one);
    big lambda = quotient(p_minus_one, g);
    lambda.multiply(q_minus_one.words());
    big d(e);
    d.invert_modulo(lambda.words());

    private_key made;
    made.modulus.assign(minimal_bytes(n).view());
    made.public_exponent.assign(minimal_bytes(e).view());
    made.private_exponent.assign(minimal_bytes(d).view());
    made.prime1.assign(minimal_bytes(p).view());
    made.prime2.assign(minimal_bytes(q).view());
    made.exponent1.assign(minimal_bytes(remainder(d, p_minus_one)).view());
    made.exponent2.assign(minimal_bytes(remainder(d, q_minus_one)).view());
    made.coefficient.assign(minimal_bytes(coefficient).view());
    key.swap(made);
    return true;
}

}  // namespace zel::public_key_cryptography::rsa
