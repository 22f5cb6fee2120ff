#pragma once
// The prime fields of the elliptic-curve code (the coordinates modulo p, the scalars modulo the order n) behind
// one abstract interface over big integers, and the modular square root that point decompression needs.
// Operands are expected reduced (below the modulus) except for `reduce`; nothing here reports an error.

#include "zel_auto_ptr.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_random_uniform.h"

namespace zel::math {

namespace hidden {

// The field of integers modulo a prime; it holds nothing but the modulus, which never changes.
struct unbounded_field_fp {
    unbounded_unsigned_integer modulus;
};

}  // namespace hidden

// g := a square root of g modulo the prime p; false when there is none (g is then meaningless). The
// p = 1 (mod 8) case draws its Lucas parameter from a uniform generator seeded for the call.
bool modular_square_root(const unbounded_unsigned_integer& p, unbounded_unsigned_integer& g);
// P := V_k mod p and Q := Q^floor(k/2) mod p of the Lucas sequence with parameters P and Q, for k > 0.
void lucas_sequence(const unbounded_unsigned_integer& p, unbounded_unsigned_integer& P, unbounded_unsigned_integer& Q,
                    const unbounded_unsigned_integer& k);
// out := a uniform value from 0 to `maximum` inclusive, from bytes of the generator (one up_to(255) per byte).
void draw_uniform_up_to(random::uniform::generator& generator, unbounded_unsigned_integer& out,
                        unbounded_unsigned_integer maximum);

}  // namespace zel::math

namespace zel::public_key_cryptography::ecc {

namespace hidden::field {

// Arithmetic modulo m; the changed operand is the first, the second a read-only view of words.
class implementation {
public:
    using element = math::unbounded_unsigned_integer;
    using words_view = math::unbounded_unsigned_integer::const_words_ref;

    virtual ~implementation() = default;
    virtual const element& modulus() const noexcept = 0;
    virtual bool less_than_modulus(words_view x) const noexcept = 0;
    // 0 < x < m.
    virtual bool is_nonzero_element(words_view x) const noexcept = 0;
    virtual void reduce(element& x) const = 0;
    // x + y, less m once when the sum is not below m.
    virtual void add(element& x, words_view y) const = 0;
    // x - y, m added first when x < y.
    virtual void subtract(element& x, words_view y) const = 0;
    // 0 stays 0, any other x becomes m - x.
    virtual void negate(element& x) const = 0;
    virtual void multiply(element& x, words_view y) const = 0;
    // x^-1, or 0 when x has no inverse.
    virtual void invert(element& x) const = 0;
    // x * y^-1 (0 when y has no inverse).
    virtual void divide(element& x, words_view y) const = 0;
    virtual void power(element& x, words_view e) const = 0;
    // Uniform in [1, m - 1], from the secure random source.
    virtual void random_nonzero(element& x) const = 0;
};

template <typename Field>
class implementation_;

template <>
class implementation_<math::hidden::unbounded_field_fp> final : public implementation {
public:
    explicit implementation_(const element& modulus) : field_{modulus} {}
    const element& modulus() const noexcept override { return field_.modulus; }
    bool less_than_modulus(words_view x) const noexcept override;
    bool is_nonzero_element(words_view x) const noexcept override;
    void reduce(element& x) const override;
    void add(element& x, words_view y) const override;
    void subtract(element& x, words_view y) const override;
    void negate(element& x) const override;
    void multiply(element& x, words_view y) const override;
    void invert(element& x) const override;
    void divide(element& x, words_view y) const override;
    void power(element& x, words_view e) const override;
    void random_nonzero(element& x) const override;

private:
    math::hidden::unbounded_field_fp field_;
};

}  // namespace hidden::field

// A new field object for the modulus (not tested for primality).
auto_ptr<hidden::field::implementation> create_field(const math::unbounded_unsigned_integer& modulus);

}  // namespace zel::public_key_cryptography::ecc
