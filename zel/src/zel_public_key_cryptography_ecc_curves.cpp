#include "zel_public_key_cryptography_ecc_curves.h"

#include <mutex>

namespace zel::public_key_cryptography::ecc {

namespace {

struct curve_constants {
    int32_t p_words;
    int32_t p_bits;
    const uint32_t* p;
    const uint32_t* a;
    const uint32_t* b;
    const uint32_t* x;
    const uint32_t* y;
    int32_t n_words;
    const uint32_t* n;
    int32_t cofactor;
};

#include "zel_public_key_cryptography_ecc_curve_constants.inc"

constexpr uint32_t oid_1[] = {1, 3, 132, 0, 6};
constexpr uint32_t oid_2[] = {1, 3, 132, 0, 7};
constexpr uint32_t oid_3[] = {1, 3, 132, 0, 28};
constexpr uint32_t oid_4[] = {1, 3, 132, 0, 29};
constexpr uint32_t oid_5[] = {1, 3, 132, 0, 9};
constexpr uint32_t oid_6[] = {1, 3, 132, 0, 8};
constexpr uint32_t oid_7[] = {1, 3, 132, 0, 30};
constexpr uint32_t oid_8[] = {1, 3, 132, 0, 31};
constexpr uint32_t oid_9[] = {1, 2, 840, 10045, 3, 1, 1};
constexpr uint32_t oid_10[] = {1, 3, 132, 0, 32};
constexpr uint32_t oid_11[] = {1, 3, 132, 0, 33};
constexpr uint32_t oid_12[] = {1, 3, 132, 0, 10};
constexpr uint32_t oid_13[] = {1, 2, 840, 10045, 3, 1, 7};
constexpr uint32_t oid_14[] = {1, 3, 132, 0, 34};
constexpr uint32_t oid_15[] = {1, 3, 132, 0, 35};
constexpr uint32_t oid_16[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 1};
constexpr uint32_t oid_17[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 3};
constexpr uint32_t oid_18[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 5};
constexpr uint32_t oid_19[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 7};
constexpr uint32_t oid_20[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 9};
constexpr uint32_t oid_21[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 11};
constexpr uint32_t oid_22[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 13};

template <int N>
array_const_ref<uint32_t> arcs(const uint32_t (&a)[N]) {
    return array_const_ref<uint32_t>(a, N);
}

named_curve entry(curve_id id, const char* name, array_const_ref<uint32_t> oid, uint16_t tls,
                  const curve_constants& c) {
    return {id, name, oid, tls, c.p_words, c.p_bits, c.p, c.a, c.b, c.x, c.y, c.n_words, c.n, c.cofactor};
}

const named_curve catalogue[] = {
    entry(1, "secp112r1", arcs(oid_1), 0, c1),           entry(2, "secp112r2", arcs(oid_2), 0, c2),
    entry(3, "secp128r1", arcs(oid_3), 0, c3),           entry(4, "secp128r2", arcs(oid_4), 0, c4),
    entry(5, "secp160k1", arcs(oid_5), 15, c5),          entry(6, "secp160r1", arcs(oid_6), 16, c6),
    entry(7, "secp160r2", arcs(oid_7), 17, c7),          entry(8, "secp192k1", arcs(oid_8), 18, c8),
    entry(9, "secp192r1", arcs(oid_9), 19, c9),          entry(10, "secp224k1", arcs(oid_10), 20, c10),
    entry(11, "secp224r1", arcs(oid_11), 21, c11),       entry(12, "secp256k1", arcs(oid_12), 22, c12),
    entry(13, "secp256r1", arcs(oid_13), 23, c13),       entry(14, "secp384r1", arcs(oid_14), 24, c14),
    entry(15, "secp521r1", arcs(oid_15), 25, c15),       entry(16, "brainpoolP160r1", arcs(oid_16), 0, c16),
    entry(17, "brainpoolP192r1", arcs(oid_17), 0, c17),  entry(18, "brainpoolP224r1", arcs(oid_18), 0, c18),
    entry(19, "brainpoolP256r1", arcs(oid_19), 26, c19), entry(20, "brainpoolP320r1", arcs(oid_20), 0, c20),
    entry(21, "brainpoolP384r1", arcs(oid_21), 27, c21), entry(22, "brainpoolP512r1", arcs(oid_22), 28, c22),
};

void load(math::unbounded_unsigned_integer& out, const uint32_t* words, int32_t count) {
    out.set(math::unbounded_unsigned_integer::const_words_ref(words, count));
}

hidden::fixed::number fixed_constant(curve_id id, curve_constant which) {
    math::unbounded_unsigned_integer value;
    load_constant(value, id, which);
    hidden::fixed::number n;
    n.assign(value.words());
    return n;
}

// The fixed-width arithmetic of each named curve, made once per process with its base point's table.
const hidden::fixed::curve& shared_engine(curve_id id) {
    static std::once_flag made[22];
    static hidden::fixed::curve* engines[22];
    std::call_once(made[id - 1], [id] {
        auto engine =
            hidden::fixed::curve::create(fixed_constant(id, curve_constant::p), fixed_constant(id, curve_constant::a),
                                         fixed_constant(id, curve_constant::b));
        hidden::fixed::curve::affine base;
        base.infinity = false;
        base.x = fixed_constant(id, curve_constant::x);
        base.y = fixed_constant(id, curve_constant::y);
        engine->set_base(base);
        engines[id - 1] = engine.release();
    });
    return *engines[id - 1];
}

}  // namespace

const named_curve* find_named_curve(curve_id id) noexcept { return id >= 1 && id <= 22 ? &catalogue[id - 1] : nullptr; }

array_const_ref<named_curve> named_curves() noexcept { return array_const_ref<named_curve>(catalogue, 22); }

curve_id curve_from_tls_code(uint32_t code) noexcept {
    for (const auto& c : catalogue)
        if (c.tls_code != 0 && c.tls_code == code) return c.id;
    return 0;
}

uint32_t tls_code_of(curve_id id) noexcept {
    const named_curve* c = find_named_curve(id);
    return c ? c->tls_code : 0;
}

void load_constant(math::unbounded_unsigned_integer& out, curve_id id, curve_constant which) {
    const named_curve& c = *find_named_curve(id);
    switch (which) {
        case curve_constant::p:
            return load(out, c.p, c.p_words);
        case curve_constant::a:
            return load(out, c.a, c.p_words);
        case curve_constant::b:
            return load(out, c.b, c.p_words);
        case curve_constant::x:
            return load(out, c.x, c.p_words);
        case curve_constant::y:
            return load(out, c.y, c.p_words);
        case curve_constant::n:
            return load(out, c.n, c.n_words);
    }
}

void make_group(auto_ptr<group_implementation>& group, curve_id id) {
    math::unbounded_unsigned_integer p, a, b;
    load_constant(p, id, curve_constant::p);
    load_constant(a, id, curve_constant::a);
    load_constant(b, id, curve_constant::b);
    group = auto_ptr<group_implementation>(new group_implementation(p, a, b, shared_engine(id)));
}

void make_order_field(auto_ptr<hidden::field::implementation>& field, curve_id id) {
    math::unbounded_unsigned_integer n;
    load_constant(n, id, curve_constant::n);
    field = create_field(n);
}

bool match_shared_prime_field(auto_ptr<hidden::field::implementation>& field,
                              const math::unbounded_unsigned_integer& modulus) {
    for (curve_id id : {1u, 3u, 5u}) {
        const named_curve& c = catalogue[id - 1];
        if (math::unbounded_unsigned_integer::compare(modulus.words(), {c.p, c.p_words}) == 0) {
            math::unbounded_unsigned_integer p;
            load(p, c.p, c.p_words);
            field = create_field(p);
            return true;
        }
    }
    return false;
}

}  // namespace zel::public_key_cryptography::ecc
