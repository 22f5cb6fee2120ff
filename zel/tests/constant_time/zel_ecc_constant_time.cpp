// Run under valgrind's memcheck: the private scalars and nonces handed to the fixed-width curve arithmetic
// are marked undefined, so any branch or memory index that depends on them is reported as a use of an
// uninitialised value. Covers the secret scalar multiplications (any point, and the base point from its table) and the
// scalar-field operations of signing (nonce inversion by Fermat, r * d + e, the product with k^-1) on curves of several
// widths. Exits 1 when a result is wrong; valgrind's --error-exitcode reports the leaks.

#include <valgrind/memcheck.h>

#include <cstdio>

#include "zel_public_key_cryptography_ecc_curves.h"
#include "zel_public_key_cryptography_ecc_fixed.h"

namespace {

using namespace zel::public_key_cryptography::ecc;
using hidden::fixed::number;
using U = zel::math::unbounded_unsigned_integer;

number constant(curve_id id, curve_constant which) {
    U value;
    load_constant(value, id, which);
    number n;
    n.assign(value.words());
    return n;
}

void secret(number& n) { VALGRIND_MAKE_MEM_UNDEFINED(&n, sizeof n); }
template <typename T>
void declassify(T& v) {
    VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
}

bool same(const number& a, const number& b) {
    for (int i = 0; i < hidden::fixed::max_limbs; ++i)
        if (a.limb[i] != b.limb[i]) return false;
    return true;
}

}  // namespace

int main() {
    int failures = 0;
    // Curves of 2, 3, 4, 6 and 9 limbs (the code is one template over the limb count).
    for (curve_id id : {1u, 5u, 13u, 14u, 15u}) {
        const auto curve = hidden::fixed::curve::create(
            constant(id, curve_constant::p), constant(id, curve_constant::a), constant(id, curve_constant::b));
        const number n = constant(id, curve_constant::n);
        const auto scalars = hidden::fixed::modular::create(n);
        hidden::fixed::curve::affine g;
        g.infinity = false;
        g.x = constant(id, curve_constant::x);
        g.y = constant(id, curve_constant::y);

        // k = n - 12345 and d = n - 2 as secrets.
        number k = n, d = n;
        k.limb[0] -= 12345;
        d.limb[0] -= 2;
        const number k_public = k;
        secret(k);
        secret(d);

        curve->set_base(g);
        hidden::fixed::curve::affine r, from_table, expected;
        curve->multiply_secret(r, g, k);
        declassify(r);
        curve->multiply_base_secret(from_table, k);
        declassify(from_table);
        curve->multiply_public(expected, g, k_public);
        if (r.infinity != expected.infinity || !same(r.x, expected.x) || !same(r.y, expected.y) ||
            from_table.infinity != expected.infinity || !same(from_table.x, expected.x) ||
            !same(from_table.y, expected.y)) {
            std::printf("curve %u: secret multiplication differs\n", id);
            ++failures;
        }

        // s = k^-1 (e + r d) with r and e public.
        number t = r.x, e = g.x, kinv = k, dm = d;
        scalars->to_montgomery(t);
        scalars->to_montgomery(dm);
        scalars->multiply(t, dm);
        scalars->to_montgomery(e);
        scalars->add(t, e);
        scalars->to_montgomery(kinv);
        scalars->invert_secret(kinv);
        scalars->multiply(t, kinv);
        // s * k == e + r d, checked after the secrets are declassified.
        number check = k;
        scalars->to_montgomery(check);
        scalars->multiply(check, t);
        scalars->from_montgomery(check);
        declassify(check);
        number rd = r.x, dd = d, ee = g.x;
        scalars->to_montgomery(rd);
        scalars->to_montgomery(dd);
        scalars->multiply(rd, dd);
        scalars->to_montgomery(ee);
        scalars->add(rd, ee);
        scalars->from_montgomery(rd);
        declassify(rd);
        if (!same(check, rd)) {
            std::printf("curve %u: signing arithmetic wrong\n", id);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
