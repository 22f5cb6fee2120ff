#include "zel_public_key_cryptography_ecc_group.h"

#include "zel_public_key_cryptography_ecc_domain.h"

namespace zel::public_key_cryptography::ecc {

namespace {

using U = math::unbounded_unsigned_integer;
namespace fixed = hidden::fixed;

fixed::curve::affine to_fixed(const point& p) {
    fixed::curve::affine a;
    a.infinity = p.at_infinity;
    if (!p.at_infinity && (!a.x.assign(p.x.words()) || !a.y.assign(p.y.words()))) a = fixed::curve::affine();
    return a;
}

point from_fixed(const fixed::curve::affine& a, int limbs) {
    point p;
    p.at_infinity = a.infinity;
    if (a.infinity) return p;
    a.x.copy_to(p.x, limbs);
    a.y.copy_to(p.y, limbs);
    return p;
}

bool is_zero(const U& v) { return U::bit_length(v.words()) == 0; }
bool equal(const U& a, const U& b) { return U::compare(a.words(), b.words()) == 0; }

}  // namespace

namespace hidden::group {

using impl = implementation_<math::elliptic_curve::hidden::group<math::hidden::unbounded_field_fp>>;

impl::implementation_(const number& p, const number& a, const number& b)
    : curve_{p, a, b}, field_(create_field(p)), bits_(U::bit_length(p.words())) {
    fixed::number fp, fa, fb;
    if (fp.assign(p.words()) && fa.assign(a.words()) && fb.assign(b.words()))
        owned_engine_ = fixed::curve::create(fp, fa, fb);
    engine_ = owned_engine_.get();
}

impl::implementation_(const number& p, const number& a, const number& b, const fixed::curve& shared)
    : curve_{p, a, b}, field_(create_field(p)), engine_(&shared), bits_(U::bit_length(p.words())) {}

bool impl::less_than_modulus(words_view x) const noexcept { return U::compare(x, curve_.p.words()) < 0; }

bool impl::is_nonzero_element(words_view x) const noexcept { return U::bit_length(x) != 0 && less_than_modulus(x); }

bool impl::is_on_curve(const point& p) const {
    if (p.at_infinity) return true;
    if (!less_than_modulus(p.x.words()) || !less_than_modulus(p.y.words())) return false;
    U left(p.y);
    field_->multiply(left, p.y.words());
    U right(p.x);
    field_->multiply(right, p.x.words());
    field_->add(right, curve_.a.words());
    field_->multiply(right, p.x.words());
    field_->add(right, curve_.b.words());
    return equal(left, right);
}

bool impl::decompress(point& p) const {
    if (!less_than_modulus(p.x.words()) || U::compare(p.y.words(), U().words()) < 0) return false;
    U one;
    one.assign_word(1);
    if (U::compare(p.y.words(), one.words()) > 0) return false;
    const bool odd = !is_zero(p.y);
    U r(p.x);
    field_->multiply(r, p.x.words());
    field_->add(r, curve_.a.words());
    field_->multiply(r, p.x.words());
    field_->add(r, curve_.b.words());
    if (!math::modular_square_root(curve_.p, r)) return false;
    const bool root_odd = (U::modulo_word(r.words(), 2) == 1);
    if (root_odd != odd) field_->negate(r);
    p.y = r;
    return true;
}

point impl::add(const point& p, const point& q) const {
    if (p.at_infinity) return q;
    if (q.at_infinity) return p;
    U lambda, t;
    if (equal(p.x, q.x)) {
        if (!equal(p.y, q.y) || is_zero(p.y)) return point();
        lambda = p.x;
        field_->multiply(lambda, p.x.words());
        t = lambda;
        field_->add(lambda, t.words());
        field_->add(lambda, t.words());
        field_->add(lambda, curve_.a.words());
        t = p.y;
        field_->add(t, p.y.words());
        field_->divide(lambda, t.words());
    } else {
        lambda = q.y;
        field_->subtract(lambda, p.y.words());
        t = q.x;
        field_->subtract(t, p.x.words());
        field_->divide(lambda, t.words());
    }
    point r;
    r.at_infinity = false;
    r.x = lambda;
    field_->multiply(r.x, lambda.words());
    field_->subtract(r.x, p.x.words());
    field_->subtract(r.x, q.x.words());
    r.y = p.x;
    field_->subtract(r.y, r.x.words());
    field_->multiply(r.y, lambda.words());
    field_->subtract(r.y, p.y.words());
    return r;
}

point impl::multiply(const point& p, const number& k) const {
    if (!engine_) return point();
    // Longer scalars than the fixed windows cover take the exact path; the test reads every limb, so the
    // length of a secret scalar is not measured.
    fixed::number scalar;
    uint64_t above = scalar.assign(k.words()) ? 0 : 1;
    for (int i = 0; i < fixed::max_limbs; ++i) {
        const int low = 64 * i, keep = bits_ + 1 - low;
        above |= scalar.limb[i] & (keep <= 0 ? ~uint64_t{0} : keep >= 64 ? 0 : ~uint64_t{0} << keep);
    }
    if (above != 0) {
        scalar.wipe();
        return multiply_public(p, k);
    }
    fixed::curve::affine out;
    const fixed::curve::affine point = to_fixed(p);
    if (engine_->is_base(point))
        engine_->multiply_base_secret(out, scalar);
    else
        engine_->multiply_secret(out, point, scalar);
    scalar.wipe();
    return from_fixed(out, engine_->limbs());
}

point impl::multiply_public(const point& p, const number& k) const {
    fixed::number scalar;
    if (!engine_ || !scalar.assign(k.words())) return point();
    fixed::curve::affine out;
    engine_->multiply_public(out, to_fixed(p), scalar);
    return from_fixed(out, engine_->limbs());
}

point impl::multiply_add_public(const point& p, const number& k, const point& q, const number& l) const {
    fixed::number s, t;
    if (!engine_ || !s.assign(k.words()) || !t.assign(l.words())) return point();
    fixed::curve::affine out;
    engine_->multiply_add_public(out, to_fixed(p), s, to_fixed(q), t);
    return from_fixed(out, engine_->limbs());
}

}  // namespace hidden::group

auto_ptr<group_implementation> create_group(const U& p, const U& a, const U& b) {
    return auto_ptr<group_implementation>(new group_implementation(p, a, b));
}

bool decode_point(point& out, array_const_ref<unsigned char> octets, const domain& d) {
    if (octets.empty() || !d.group) return false;
    const auto& group = *d.group;
    const int length = (U::bit_length(group.modulus().words()) + 7) / 8;
    const int n = octets.size();
    if (n == 1) {
        if (octets[0] != 0) return false;
        out = point();
        return true;
    }
    const int words = (length + 3) / 4;
    if (n == length + 1 && (octets[0] == 2 || octets[0] == 3)) {
        point p;
        p.at_infinity = false;
        p.x = U(words);
        U::from_bytes(p.x.words(), array_const_ref<unsigned char>(octets.data() + 1, length));
        if (!group.less_than_modulus(p.x.words())) return false;
        p.y.assign_word(octets[0] == 3 ? 1 : 0);
        if (!group.decompress(p)) return false;
        out = static_cast<point&&>(p);
        return true;
    }
    if (n == 2 * length + 1 && octets[0] == 4) {
        point p;
        p.at_infinity = false;
        p.x = U(words);
        p.y = U(words);
        U::from_bytes(p.x.words(), array_const_ref<unsigned char>(octets.data() + 1, length));
        U::from_bytes(p.y.words(), array_const_ref<unsigned char>(octets.data() + 1 + length, length));
        if (!group.less_than_modulus(p.x.words()) || !group.less_than_modulus(p.y.words())) return false;
        out = static_cast<point&&>(p);
        return true;
    }
    return false;
}

}  // namespace zel::public_key_cryptography::ecc
