#include "zel_public_key_cryptography_ecc_field.h"

#include "zel_random_fortuna.h"

namespace zel::math {

namespace {

using U = unbounded_unsigned_integer;
using field_fp = public_key_cryptography::ecc::hidden::field::implementation_<hidden::unbounded_field_fp>;

U small(unsigned value) {
    U v;
    v.assign_word(value);
    return v;
}

bool is_zero(const U& v) { return U::bit_length(v.words()) == 0; }
bool equal(const U& a, const U& b) { return U::compare(a.words(), b.words()) == 0; }

// y^2 == g (mod p).
bool squares_to(const field_fp& f, const U& y, const U& g) {
    U s(y);
    f.multiply(s, y.words());
    return equal(s, g);
}

}  // namespace

void lucas_sequence(const U& p, U& P, U& Q, const U& k) {
    const field_fp f(p);
    U v0 = small(2), v1(P), q0 = small(1), q1 = small(1), t, u;
    for (int bit = U::bit_length(k.words()) - 1; bit >= 0; --bit) {
        const auto words = k.words();
        const bool set = (words[words.size() - 1 - bit / 32] >> (bit % 32)) & 1;
        f.multiply(q0, q1.words());
        t = P;
        f.multiply(t, q0.words());  // P * q0
        if (set) {
            q1 = q0;
            f.multiply(q1, Q.words());
            f.multiply(v0, v1.words());
            f.subtract(v0, t.words());
            u = q1;
            f.add(u, q1.words());
            f.multiply(v1, v1.words());
            f.subtract(v1, u.words());
        } else {
            q1 = q0;
            f.multiply(v1, v0.words());
            f.subtract(v1, t.words());
            u = q0;
            f.add(u, q0.words());
            f.multiply(v0, v0.words());
            f.subtract(v0, u.words());
        }
    }
    P = v0;
    Q = q0;
}

bool modular_square_root(const U& p, U& g) {
    if (is_zero(g)) return true;
    if (U::compare(p.words(), small(7).words()) < 0) return false;
    const field_fp f(p);
    const unsigned residue = U::modulo_word(p.words(), 8);
    if (residue % 4 == 3) {
        U e(p);
        e.add_small(1);
        U::shift_right(e.words(), 2);
        U y(g);
        f.power(y, e.words());
        const bool found = squares_to(f, y, g);
        g = y;
        return found;
    }
    if (residue == 5) {
        U two_g(g);
        f.add(two_g, g.words());
        U e(p);
        U::subtract_word(e.words(), 5);
        U::shift_right(e.words(), 3);
        U gamma(two_g);
        f.power(gamma, e.words());
        U i(two_g);
        f.multiply(i, gamma.words());
        f.multiply(i, gamma.words());
        f.subtract(i, small(1).words());
        U y(g);
        f.multiply(y, gamma.words());
        f.multiply(y, i.words());
        const bool found = squares_to(f, y, g);
        g = y;
        return found;
    }
    if (residue == 1) {
        U k(p);
        k.add_small(1);
        U::shift_right(k.words(), 1);
        const U& half = k;  // (p + 1) / 2 is the inverse of 2
        random::uniform::generator generator;
        U upper(p), p_minus_1(p);
        U::subtract_word(upper.words(), 2);
        U::subtract_word(p_minus_1.words(), 1);
        for (;;) {
            U P, Q(g);
            draw_uniform_up_to(generator, P, upper);
            P.add_small(1);
            lucas_sequence(p, P, Q, k);
            f.multiply(P, half.words());
            if (squares_to(f, P, g)) {
                g = P;
                return true;
            }
            if (!is_zero(Q) && !equal(Q, small(1)) && !equal(Q, p_minus_1)) return false;
        }
    }
    return false;
}

void draw_uniform_up_to(random::uniform::generator& generator, U& out, U maximum) {
    U::draw_up_to(
        [&generator](U::bytes_ref bytes) {
            for (int i = bytes.size() - 1; i >= 0; --i) bytes[i] = static_cast<unsigned char>(generator.up_to(255));
        },
        out, static_cast<U&&>(maximum));
}

}  // namespace zel::math

namespace zel::public_key_cryptography::ecc {

namespace hidden::field {

using U = math::unbounded_unsigned_integer;
using impl = implementation_<math::hidden::unbounded_field_fp>;

namespace {

// x -= m for x >= m, with x given at least m's width first.
void subtract_modulus(U& x, const U& m) {
    if (x.word_count() < m.word_count()) x.set(x.words(), 32 * m.word_count());
    U::subtract(x.words(), m.words());
}

}  // namespace

bool impl::less_than_modulus(words_view x) const noexcept { return U::compare(x, field_.modulus.words()) < 0; }

bool impl::is_nonzero_element(words_view x) const noexcept { return U::bit_length(x) != 0 && less_than_modulus(x); }

void impl::reduce(element& x) const { x.reduce(field_.modulus); }

void impl::add(element& x, words_view y) const {
    x.add(y);
    if (!less_than_modulus(x.words())) subtract_modulus(x, field_.modulus);
}

void impl::subtract(element& x, words_view y) const {
    if (U::compare(x.words(), y) < 0) x.add(field_.modulus.words());
    if (x.word_count() < y.size()) x.set(x.words(), 32 * y.size());
    U::subtract(x.words(), y);
}

void impl::negate(element& x) const {
    if (U::bit_length(x.words()) == 0) return;
    U r(field_.modulus);
    if (r.word_count() < x.word_count()) r.set(r.words(), 32 * x.word_count());
    U::subtract(r.words(), x.words());
    x.swap(r);
}

void impl::multiply(element& x, words_view y) const { field_.modulus.multiply_modulo(x, y); }

void impl::invert(element& x) const { x.invert_modulo(field_.modulus.words()); }

void impl::divide(element& x, words_view y) const {
    U inverse;
    inverse.set(y);
    invert(inverse);
    multiply(x, inverse.words());
}

void impl::power(element& x, words_view e) const { field_.modulus.power_modulo(x, e); }

void impl::random_nonzero(element& x) const {
    do {
        U::draw_up_to([](U::bytes_ref bytes) { random::fill_secure(bytes); }, x, field_.modulus);
    } while (!is_nonzero_element(x.words()));
}

}  // namespace hidden::field

auto_ptr<hidden::field::implementation> create_field(const math::unbounded_unsigned_integer& modulus) {
    return auto_ptr<hidden::field::implementation>(new hidden::field::impl(modulus));
}

}  // namespace zel::public_key_cryptography::ecc
