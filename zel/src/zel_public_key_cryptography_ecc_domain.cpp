#include "zel_public_key_cryptography_ecc_domain.h"

namespace zel::public_key_cryptography::ecc {

namespace {

using U = math::unbounded_unsigned_integer;

U from_bytes(const byte_block& bytes) {
    U v((bytes.size() + 3) / 4 + 1);
    U::from_bytes(v.words(), bytes.view());
    return v;
}

}  // namespace

void domain::assign(curve_id id) {
    make_group(group, id);
    base_point.at_infinity = false;
    load_constant(base_point.x, id, curve_constant::x);
    load_constant(base_point.y, id, curve_constant::y);
    auto_ptr<hidden::field::implementation> field;
    make_order_field(field, id);
    order_field = static_cast<auto_ptr<hidden::field::implementation>&&>(field);
    cofactor = static_cast<uint32_t>(find_named_curve(id)->cofactor);
    curve = id;
}

auto_ptr<domain> create_domain(const parameters& key) {
    if (!key.has_valid_parameters()) return {};
    auto_ptr<domain> d(new domain);
    if (key.curve != 0) {
        if (!find_named_curve(key.curve)) return {};
        d->assign(key.curve);
        return d;
    }
    const U p = from_bytes(key.prime), a = from_bytes(key.coefficient_a), b = from_bytes(key.coefficient_b);
    if (U::compare(a.words(), p.words()) >= 0 || U::compare(b.words(), p.words()) >= 0) return {};
    d->group = create_group(p, a, b);
    if (!d->group->can_multiply()) return {};
    if (!decode_point(d->base_point, key.base_point.view(), *d)) return {};
    const U n = from_bytes(key.order);
    const int n_bits = U::bit_length(n.words());
    if (n_bits < 2 || U::modulo_word(n.words(), 2) == 0 || n_bits > U::bit_length(p.words()) + 1) return {};
    d->order_field = create_field(n);
    d->cofactor = static_cast<uint32_t>(key.cofactor);
    return d;
}

void destroy_domain(auto_ptr<domain>& d) noexcept { d.reset(); }

}  // namespace zel::public_key_cryptography::ecc
