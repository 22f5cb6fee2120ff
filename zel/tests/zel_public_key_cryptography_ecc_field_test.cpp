#include "zel_public_key_cryptography_ecc_field.h"

#include <gtest/gtest.h>

#include "zel_public_key_cryptography_ecc_domain.h"

namespace {

using namespace zel::public_key_cryptography;
using U = zel::math::unbounded_unsigned_integer;

U number(unsigned v) {
    U x;
    x.assign_word(v);
    return x;
}

U constant(ecc::curve_id id, ecc::curve_constant which) {
    U x;
    ecc::load_constant(x, id, which);
    return x;
}

bool same(const U& a, const U& b) { return U::compare(a.words(), b.words()) == 0; }

TEST(EccField, EdgesOfTheArithmetic) {
    const U m = constant(13, ecc::curve_constant::p);
    auto f = ecc::create_field(m);
    U m_minus_1(m);
    U::subtract_word(m_minus_1.words(), 1);
    U x = number(0);
    f->negate(x);
    EXPECT_TRUE(same(x, number(0)));
    x = m_minus_1;
    f->add(x, number(1).words());
    EXPECT_TRUE(same(x, number(0)));
    x = number(0);
    f->subtract(x, number(1).words());
    EXPECT_TRUE(same(x, m_minus_1));
    x = number(0);
    f->invert(x);
    EXPECT_TRUE(same(x, number(0)));
    x = number(5);
    f->divide(x, number(0).words());
    EXPECT_TRUE(same(x, number(0)));
    EXPECT_FALSE(f->is_nonzero_element(number(0).words()));
    EXPECT_FALSE(f->is_nonzero_element(m.words()));
    EXPECT_TRUE(f->is_nonzero_element(number(1).words()));
    EXPECT_TRUE(f->is_nonzero_element(m_minus_1.words()));
    EXPECT_TRUE(f->less_than_modulus(number(0).words()));
    x = number(7);
    f->invert(x);
    f->multiply(x, number(7).words());
    EXPECT_TRUE(same(x, number(1)));
    // A small modulus makes zero and m likely draws: they are never returned.
    auto small = ecc::create_field(number(3));
    for (int i = 0; i < 200; ++i) {
        small->random_nonzero(x);
        EXPECT_TRUE(small->is_nonzero_element(x.words()));
    }
}

TEST(EccField, SquareRootsForEveryClassOfPrime) {
    for (unsigned p : {3u, 5u}) {
        U g = number(2);
        EXPECT_FALSE(zel::math::modular_square_root(number(p), g));
        g = number(0);
        EXPECT_TRUE(zel::math::modular_square_root(number(p), g));
    }
    // secp256r1: p = 3 (mod 4); secp224k1: p = 5 (mod 8); secp224r1: p = 1 (mod 8).
    for (ecc::curve_id id : {13u, 10u, 11u}) {
        SCOPED_TRACE(id);
        const U p = constant(id, ecc::curve_constant::p);
        auto f = ecc::create_field(p);
        U half(p);
        U::subtract_word(half.words(), 1);
        U::shift_right(half.words(), 1);
        U p_minus_1(p);
        U::subtract_word(p_minus_1.words(), 1);
        int residues = 0, non_residues = 0;
        for (unsigned v = 2; v < 40; ++v) {
            U euler = number(v);
            f->power(euler, half.words());
            const bool residue = same(euler, number(1));
            U g = number(v);
            const bool found = zel::math::modular_square_root(p, g);
            EXPECT_EQ(found, residue) << v;
            if (found) {
                f->multiply(g, g.words());
                EXPECT_TRUE(same(g, number(v))) << v;
            }
            (residue ? residues : non_residues)++;
        }
        EXPECT_GT(residues, 0);
        EXPECT_GT(non_residues, 0);
    }
    U P = number(3), Q = number(1);
    zel::math::lucas_sequence(number(11), P, Q, number(1));
    EXPECT_TRUE(same(P, number(3)));
    EXPECT_TRUE(same(Q, number(1)));
}

TEST(EccField, UniformDrawUpTo) {
    zel::random::uniform::generator g(1234), twin(1234);
    U out = number(9);
    zel::math::draw_uniform_up_to(g, out, number(0));
    EXPECT_TRUE(same(out, number(0)));
    zel::math::draw_uniform_up_to(g, out, number(255));
    EXPECT_TRUE(same(out, number(twin.up_to(255))));
    for (int i = 0; i < 200; ++i) {
        zel::math::draw_uniform_up_to(g, out, number(256));
        EXPECT_LE(U::compare(out.words(), number(256).words()), 0);
    }
}

ecc::point affine(const U& x, const U& y) {
    ecc::point p;
    p.at_infinity = false;
    p.x = x;
    p.y = y;
    return p;
}

TEST(EccGroup, AdditionAndMultiplicationEdges) {
    ecc::parameters named;
    named.curve = 12;  // secp256k1, a = 0
    auto d = ecc::create_domain(named);
    const auto& g = *d->group;
    const ecc::point& G = d->base_point;
    ecc::point minus(G);
    auto f = ecc::create_field(g.modulus());
    f->negate(minus.y);
    EXPECT_TRUE(g.add(G, minus).at_infinity);
    EXPECT_TRUE(g.multiply(ecc::point(), number(5)).at_infinity);
    EXPECT_TRUE(g.multiply(G, number(0)).at_infinity);
    const ecc::point one = g.multiply(G, number(1));
    EXPECT_TRUE(same(one.x, G.x) && same(one.y, G.y));
    // Leading zero words of the scalar change nothing.
    U padded(12);
    padded.assign_word(0, 12 * 32);
    padded.words()[11] = 77;
    const ecc::point a = g.multiply(G, padded), b = g.multiply(G, number(77));
    EXPECT_TRUE(same(a.x, b.x) && same(a.y, b.y));
    // Two points with the same y: x and beta * x, beta a cube root of unity.
    U beta = number(2);
    U e(g.modulus());
    U::subtract_word(e.words(), 1);
    U three = number(3);
    e.divide_in_place(three.words());
    f->power(beta, e.words());  // an element of order 1 or 3
    ASSERT_FALSE(same(beta, number(1)));
    U bx(G.x);
    f->multiply(bx, beta.words());
    const ecc::point Q = affine(bx, G.y);
    ASSERT_TRUE(g.is_on_curve(Q));
    const ecc::point sum = g.add(G, Q);
    const ecc::point also = g.multiply_add_public(G, number(1), Q, number(1));
    EXPECT_TRUE(g.is_on_curve(sum));
    EXPECT_TRUE(same(sum.x, also.x) && same(sum.y, also.y));
    const ecc::point doubled = g.add(G, G);
    EXPECT_FALSE(same(sum.x, doubled.x));
    // Coordinates at or above p are off the curve even when the equation holds modulo p.
    U big(G.x);
    big.add(g.modulus().words());
    EXPECT_FALSE(g.is_on_curve(affine(big, G.y)));
    EXPECT_TRUE(g.is_on_curve(ecc::point()));
    ecc::point parity = affine(G.x, number(2));
    EXPECT_FALSE(g.decompress(parity));
}

TEST(EccGroup, DecodePoint) {
    ecc::parameters named;
    named.curve = 13;
    auto d = ecc::create_domain(named);
    ecc::point p;
    const unsigned char zero = 0, one = 1;
    EXPECT_TRUE(ecc::decode_point(p, {&zero, 1}, *d));
    EXPECT_TRUE(p.at_infinity);
    EXPECT_FALSE(ecc::decode_point(p, {&one, 1}, *d));
    EXPECT_FALSE(ecc::decode_point(p, {}, *d));
    unsigned char off[65] = {4};
    off[64] = 1;
    EXPECT_TRUE(ecc::decode_point(p, {off, 65}, *d));  // not on the curve: the callers test
    EXPECT_FALSE(d->group->is_on_curve(p));
    unsigned char too_big[65];
    for (auto& b : too_big) b = 0xFF;
    too_big[0] = 4;
    EXPECT_FALSE(ecc::decode_point(p, {too_big, 65}, *d));
    unsigned char hybrid[65] = {6};
    EXPECT_FALSE(ecc::decode_point(p, {hybrid, 65}, *d));
    // x = 3 has no y on secp256r1 (3^3 - 9 + b is a non-residue); x = 1 has one.
    unsigned char compressed[33] = {2};
    int found = 0, missing = 0;
    for (unsigned char x = 1; x < 12; ++x) {
        compressed[32] = x;
        if (ecc::decode_point(p, {compressed, 33}, *d)) {
            ++found;
            EXPECT_TRUE(d->group->is_on_curve(p));
            EXPECT_EQ(U::modulo_word(p.y.words(), 2), 0u);
        } else {
            ++missing;
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(missing, 0);
}

TEST(EccDomain, CreationRules) {
    ecc::parameters k;
    k.curve = 13;
    auto d = ecc::create_domain(k);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->cofactor, 1u);
    EXPECT_TRUE(d->group->multiply_public(d->base_point, d->order_field->modulus()).at_infinity);
    k.cofactor = 1;
    EXPECT_FALSE(ecc::create_domain(k));
    k.cofactor = 0;
    k.order.assign(zel::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("\x01"), 1));
    EXPECT_FALSE(ecc::create_domain(k));
    k.curve = 23;
    k.order.release();
    EXPECT_FALSE(ecc::create_domain(k));

    // Explicit values of secp256r1.
    auto bytes_of = [](const U& v, int n) {
        std::vector<unsigned char> b(n);
        U::to_bytes({b.data(), n}, v.words());
        return b;
    };
    ecc::parameters e;
    auto set = [&](zel::byte_block& field, const std::vector<unsigned char>& b) {
        field.assign({b.data(), static_cast<int32_t>(b.size())});
    };
    set(e.prime, bytes_of(constant(13, ecc::curve_constant::p), 32));
    set(e.coefficient_a, bytes_of(constant(13, ecc::curve_constant::a), 32));
    set(e.coefficient_b, bytes_of(constant(13, ecc::curve_constant::b), 32));
    std::vector<unsigned char> base{4};
    for (auto c : {ecc::curve_constant::x, ecc::curve_constant::y}) {
        const auto b = bytes_of(constant(13, c), 32);
        base.insert(base.end(), b.begin(), b.end());
    }
    set(e.base_point, base);
    set(e.order, bytes_of(constant(13, ecc::curve_constant::n), 33));
    e.cofactor = 1;
    auto de = ecc::create_domain(e);
    ASSERT_TRUE(de);
    EXPECT_TRUE(same(de->base_point.x, d->base_point.x));
    const ecc::point a = de->group->multiply(de->base_point, number(12345));
    const ecc::point b = d->group->multiply(d->base_point, number(12345));
    EXPECT_TRUE(same(a.x, b.x) && same(a.y, b.y));
    ecc::parameters other;
    other.curve = 0;
    other.swap_parameters(e);
    EXPECT_TRUE(other.same_parameters(other));
    other.cofactor = 4;
    ecc::parameters copy;
    copy.prime = other.prime;
    copy.coefficient_a = other.coefficient_a;
    copy.coefficient_b = other.coefficient_b;
    copy.base_point = other.base_point;
    copy.order = other.order;
    EXPECT_TRUE(copy.same_parameters(other));  // the cofactor is not compared
    EXPECT_FALSE(k.same_parameters(other));

    const unsigned char infinity = 0;
    copy.base_point.assign({&infinity, 1});
    auto di = ecc::create_domain(copy);
    ASSERT_TRUE(di);
    EXPECT_TRUE(di->base_point.at_infinity);
    copy.coefficient_a = copy.prime;
    EXPECT_FALSE(ecc::create_domain(copy));
    copy.coefficient_a = other.coefficient_a;
    copy.order.release();
    EXPECT_FALSE(ecc::create_domain(copy));
}

}  // namespace

namespace {

TEST(EccCatalogue, SharedPrimesAndReassignment) {
    // secp160k1 and secp160r2 share p; a, b, G and n differ.
    ecc::domain d;
    d.assign(5);
    const U p5 = d.group->modulus(), a5 = d.group->coefficient_a(), n5 = d.order_field->modulus();
    d.assign(7);
    EXPECT_TRUE(same(d.group->modulus(), p5));
    EXPECT_FALSE(same(d.group->coefficient_a(), a5));
    EXPECT_TRUE(same(a5, number(0)));
    EXPECT_FALSE(same(d.order_field->modulus(), n5));
    EXPECT_EQ(d.curve, 7u);

    // The shared prime of secp112r1/r2 matches with leading zero words; another value leaves the pointer alone.
    const U p1 = constant(1, ecc::curve_constant::p);
    U padded(p1.word_count() + 2);
    padded.set(p1.words(), 32 * (p1.word_count() + 2));
    zel::auto_ptr<ecc::hidden::field::implementation> field;
    EXPECT_TRUE(ecc::match_shared_prime_field(field, padded));
    ASSERT_TRUE(field);
    EXPECT_TRUE(same(field->modulus(), p1));
    auto* before = field.get();
    EXPECT_FALSE(ecc::match_shared_prime_field(field, constant(13, ecc::curve_constant::p)));
    EXPECT_EQ(field.get(), before);
    // Constants have the word counts of the table: n of secp160k1 one word longer than p.
    EXPECT_EQ(constant(5, ecc::curve_constant::n).word_count(), 6);
    EXPECT_EQ(constant(5, ecc::curve_constant::a).word_count(), 5);
}

}  // namespace
