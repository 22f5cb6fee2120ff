#pragma once
// The group of points of a short Weierstrass curve y^2 = x^3 + ax + b over F_p: validation, the group law,
// scalar multiplication, decompression and the SEC 1 octet-string form of points. Points cross the interface
// in affine form.
//
// `multiply` is for secret scalars (private keys, nonces): its time and memory accesses do not depend on the
// scalar or the point, and it is exact for points of odd order (the base point, and every peer point once its
// order has been checked). `multiply_public` and `multiply_add_public` branch on their data and are exact for
// every point on the curve. Neither checks that its point is on the curve: callers test points from outside
// with `is_on_curve` first.

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_public_key_cryptography_ecc_field.h"
#include "zel_public_key_cryptography_ecc_fixed.h"

namespace zel::math::elliptic_curve::hidden {

// The curve: p, then a and b reduced modulo p.
template <typename Field>
struct group {
    unbounded_unsigned_integer p, a, b;
};

}  // namespace zel::math::elliptic_curve::hidden

namespace zel::public_key_cryptography::ecc {

struct domain;

// An affine point; the point at infinity has x = y = 0.
struct point {
    bool at_infinity = true;
    math::unbounded_unsigned_integer x, y;
};

namespace hidden::group {

class implementation {
public:
    using number = math::unbounded_unsigned_integer;
    using words_view = math::unbounded_unsigned_integer::const_words_ref;

    virtual ~implementation() = default;
    virtual const number& modulus() const noexcept = 0;
    virtual const number& coefficient_a() const noexcept = 0;
    virtual const number& coefficient_b() const noexcept = 0;
    virtual bool less_than_modulus(words_view x) const noexcept = 0;
    virtual bool is_nonzero_element(words_view x) const noexcept = 0;
    // The point at infinity, or x < p, y < p and the curve equation holds.
    virtual bool is_on_curve(const point& p) const = 0;
    // x given, y holding the wanted parity (0 or 1): true when y now holds the root of that parity.
    virtual bool decompress(point& p) const = 0;
    // Affine P + Q.
    virtual point add(const point& p, const point& q) const = 0;
    // k * P for a secret k (see above).
    virtual point multiply(const point& p, const number& k) const = 0;
    virtual point multiply_public(const point& p, const number& k) const = 0;
    // k * P + l * Q.
    virtual point multiply_add_public(const point& p, const number& k, const point& q, const number& l) const = 0;
};

template <typename Group>
class implementation_;

template <>
class implementation_<math::elliptic_curve::hidden::group<math::hidden::unbounded_field_fp>> final
    : public implementation {
public:
    implementation_(const number& p, const number& a, const number& b);
    // A group whose fixed-width arithmetic is a process-wide object (the named curves): nothing to set up.
    implementation_(const number& p, const number& a, const number& b, const fixed::curve& shared);
    const number& modulus() const noexcept override { return curve_.p; }
    const number& coefficient_a() const noexcept override { return curve_.a; }
    const number& coefficient_b() const noexcept override { return curve_.b; }
    bool less_than_modulus(words_view x) const noexcept override;
    bool is_nonzero_element(words_view x) const noexcept override;
    bool is_on_curve(const point& p) const override;
    bool decompress(point& p) const override;
    point add(const point& p, const point& q) const override;
    point multiply(const point& p, const number& k) const override;
    point multiply_public(const point& p, const number& k) const override;
    point multiply_add_public(const point& p, const number& k, const point& q, const number& l) const override;

    // False when p is even, too long for the fixed-width arithmetic, or a or b is not below p: such a group
    // can only be compared and tested, every multiplication gives the point at infinity.
    bool can_multiply() const noexcept { return engine_ != nullptr; }

private:
    math::elliptic_curve::hidden::group<math::hidden::unbounded_field_fp> curve_;
    auto_ptr<hidden::field::implementation> field_;
    auto_ptr<fixed::curve> owned_engine_;
    const fixed::curve* engine_ = nullptr;
    int bits_;
};

}  // namespace hidden::group

using group_implementation =
    hidden::group::implementation_<math::elliptic_curve::hidden::group<math::hidden::unbounded_field_fp>>;

// A new group holding copies of p, a and b; nothing is tested.
auto_ptr<group_implementation> create_group(const math::unbounded_unsigned_integer& p,
                                            const math::unbounded_unsigned_integer& a,
                                            const math::unbounded_unsigned_integer& b);

// Reads a SEC 1 point (0x00; 0x02 or 0x03 and x; 0x04, x and y, coordinates in L = bytes of p) with the
// domain's group; false, the point unchanged, for any other form, a coordinate not below p or a compressed x
// without a root. An uncompressed point is not tested against the curve equation: callers must.
bool decode_point(point& out, array_const_ref<unsigned char> octets, const domain& d);

}  // namespace zel::public_key_cryptography::ecc
