#pragma once
// Fixed-width arithmetic under the elliptic-curve code: Montgomery arithmetic modulo an odd modulus of up to 576
// bits in 64-bit limbs, and scalar multiplication on y^2 = x^3 + ax + b over such a field.
//
// Operations named `secret` run the same instructions and touch the same memory for every value of their
// scalar and coordinates (fixed windows over a fixed scalar length, tables read whole with masks, inversion by
// Fermat's little theorem); they are what private keys and nonces go through. Operations named `public` branch
// on their data and are for values everybody knows (signature verification, the order check of a peer key).
// Values cross this interface as plain little-endian limbs; nothing here allocates after creation.

#include <cstdint>

#include "zel_auto_ptr.h"
#include "zel_math_unbounded_unsigned_integer.h"

namespace zel::public_key_cryptography::ecc::hidden::fixed {

constexpr int max_limbs = 9;

// A value in limbs, least significant first; limbs above the object's width are zero.
struct number {
    uint64_t limb[max_limbs] = {};

    // False when the value needs more than max_limbs limbs.
    bool assign(math::unbounded_unsigned_integer::const_words_ref words) noexcept;
    // The value in `limbs` limbs as words of the big integer, most significant first.
    void copy_to(math::unbounded_unsigned_integer& out, int limbs) const;
    void wipe() noexcept;
};

// Arithmetic modulo an odd m. Operands are below m and in Montgomery form where so named.
class modular {
public:
    // Null when m is even, below 3 or longer than 64 * max_limbs bits.
    // The P-256 prime gets arithmetic made for its form, any other modulus the generic arithmetic.
    static auto_ptr<modular> create(const number& m);
    // The generic arithmetic for every modulus, to check the special forms against.
    static auto_ptr<modular> create_generic(const number& m);
    virtual ~modular() = default;

    virtual int limbs() const noexcept = 0;
    virtual int bits() const noexcept = 0;
    virtual void to_montgomery(number& x) const noexcept = 0;
    virtual void from_montgomery(number& x) const noexcept = 0;
    // x := x * y (Montgomery form).
    virtual void multiply(number& x, const number& y) const noexcept = 0;
    virtual void add(number& x, const number& y) const noexcept = 0;
    // x := x^-1 by x^(m-2) (Montgomery form); 0 stays 0. Meaningful for a prime m.
    virtual void invert_secret(number& x) const noexcept = 0;
};

// The group of points of one curve, with p odd.
class curve {
public:
    struct affine {
        number x, y;
        bool infinity = true;
    };

    // Null when p is even, below 3 or too long, or when a or b is not below p.
    static auto_ptr<curve> create(const number& p, const number& a, const number& b);
    virtual ~curve() = default;

    virtual int limbs() const noexcept = 0;
    // Makes `base` the fixed point of multiply_base_secret, whose table of multiples is built on its first use
    // (once, also when several threads call at the same time). Call before the object is shared.
    virtual void set_base(const affine& base) = 0;
    virtual bool is_base(const affine& point) const noexcept = 0;
    // k * base like multiply_secret, from the table: no doublings.
    virtual void multiply_base_secret(affine& out, const number& k) const noexcept = 0;
    // k * P for 0 <= k < 2^(bit length of p + 1) and any point P on the curve, in time independent of k (P is
    // taken as public: its multiples are made with the variable-time arithmetic).
    virtual void multiply_secret(affine& out, const affine& point, const number& k) const noexcept = 0;
    // k * P for any point on the curve and any k below 2^(64 * limbs).
    virtual void multiply_public(affine& out, const affine& point, const number& k) const noexcept = 0;
    // k * P + l * Q, exact for any points on the curve.
    virtual void multiply_add_public(affine& out, const affine& point, const number& k, const affine& other,
                                     const number& l) const noexcept = 0;
};

}  // namespace zel::public_key_cryptography::ecc::hidden::fixed
