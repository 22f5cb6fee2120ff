#include "zel_public_key_cryptography_ecc.h"

#include <string.h>

#include "zel_random_fortuna.h"

namespace zel::public_key_cryptography::ecc {

namespace {

using U = math::unbounded_unsigned_integer;
using hidden::fixed::number;

int byte_length(const U& v) { return (U::bit_length(v.words()) + 7) / 8; }

// Big-endian octets into limbs, touching every octet; false when the value needs more than the limbs hold.
bool to_number(number& out, asn1::bytes_view bytes) {
    out = number();
    uint64_t overflow = 0;
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        const uint64_t b = bytes[n - 1 - i];
        if (i < 8 * hidden::fixed::max_limbs)
            out.limb[i / 8] |= b << (8 * (i % 8));
        else
            overflow |= b;
    }
    return overflow == 0;
}

// 0 < x < m without branching on x.
bool in_range(const number& x, const number& m) {
    uint64_t borrow = 0, any = 0;
    for (int i = 0; i < hidden::fixed::max_limbs; ++i) {
        const unsigned __int128 d = static_cast<unsigned __int128>(x.limb[i]) - m.limb[i] - borrow;
        borrow = static_cast<uint64_t>(d >> 64) & 1;
        any |= x.limb[i];
    }
    const uint64_t nonzero = (any | (0 - any)) >> 63;
    return (borrow & nonzero) != 0;
}

void to_bytes(const number& x, array_ref<unsigned char> out) {
    const int n = out.size();
    for (int i = 0; i < n; ++i) out[n - 1 - i] = static_cast<unsigned char>(x.limb[i / 8] >> (8 * (i % 8)));
}

number to_number(const U& v) {
    number x;
    x.assign(v.words());
    return x;
}

// Everything the operations need from a usable domain.
struct context {
    const domain& d;
    number n;
    int n_bits;
    int n_bytes;
    int p_bytes;
    auto_ptr<hidden::fixed::modular> scalars;

    explicit context(const domain& d) : d(d) {
        n_bits = U::bit_length(d.order_field->modulus().words());
        n_bytes = (n_bits + 7) / 8;
        p_bytes = byte_length(d.group->modulus());
        if (n.assign(d.order_field->modulus().words())) scalars = hidden::fixed::modular::create(n);
    }
    bool usable() const { return scalars.get() != nullptr && d.group->can_multiply(); }

    // A uniform scalar in [1, n - 1]: rejection of fixed-length draws, so the accepted value is never branched on.
    void random_scalar(number& k) const {
        unsigned char buffer[8 * hidden::fixed::max_limbs];
        const array_ref<unsigned char> bytes(buffer, n_bytes);
        const unsigned top_bits = n_bits - 8 * (n_bytes - 1);
        do {
            random::fill_secure(bytes);
            buffer[0] &= static_cast<unsigned char>((1u << top_bits) - 1);
            to_number(k, bytes);
        } while (!in_range(k, n));
        explicit_bzero(buffer, sizeof buffer);
    }

    // The private scalar, or false when it is not in [1, n - 1].
    bool private_scalar(number& out, const protected_byte_block& key) const {
        protected_byte_block::access plain(key);
        return to_number(out, plain.view()) && in_range(out, n);
    }

    point multiply_secret(const point& p, const number& k) const {
        U scalar;
        k.copy_to(scalar, scalars->limbs());
        return d.group->multiply(p, scalar);
    }

    void write_point(byte_block& out, const point& q) const {
        if (q.at_infinity) {
            const unsigned char zero = 0;
            out.assign(asn1::bytes_view(&zero, 1));
            return;
        }
        array<unsigned char> bytes;
        bytes.resize(1 + 2 * p_bytes);
        bytes[0] = 4;
        U::to_bytes(array_ref<unsigned char>(bytes.data() + 1, p_bytes), q.x.words());
        U::to_bytes(array_ref<unsigned char>(bytes.data() + 1 + p_bytes, p_bytes), q.y.words());
        out.assign(bytes);
    }

    // A point from outside: decodable, not at infinity, on the curve.
    bool read_point(point& q, asn1::bytes_view octets) const {
        return decode_point(q, octets, d) && !q.at_infinity && d.group->is_on_curve(q);
    }
};

bool usable(const domain* d) { return d && d->group && d->order_field; }

// One INTEGER in strict DER: minimal length octets, a non-empty minimal non-negative content.
bool read_strict_integer(byte_block& out, asn1::bytes_view& in) {
    if (in.size() < 2 || in[0] != 0x02) return false;
    int32_t length = in[1], used = 2;
    if (length >= 0x80) {
        const int count = length & 0x7F;
        if (count < 1 || count > 2 || in.size() < 2 + count || in[2] == 0) return false;
        length = 0;
        for (int i = 0; i < count; ++i) length = length << 8 | in[2 + i];
        if (length < 0x80) return false;
        used += count;
    }
    if (length < 1 || length > in.size() - used) return false;
    const unsigned char* content = in.data() + used;
    if (content[0] & 0x80) return false;
    if (length > 1 && content[0] == 0 && !(content[1] & 0x80)) return false;
    out.assign(asn1::bytes_view(content, length));
    in = asn1::bytes_view(content + length, in.size() - used - length);
    return true;
}

// What signing and agreement share once their own first checks passed: 1 for a domain the arithmetic cannot
// use, 2 for a private scalar outside [1, n - 1]; 0 with the context and the scalar.
int32_t open_private(auto_ptr<context>& c, number& key, const protected_byte_block& private_key, const domain* d) {
    if (!usable(d)) return 1;
    c.reset(new context(*d));
    if (!c->usable()) return 1;
    if (!c->private_scalar(key, private_key)) {
        key.wipe();
        return 2;
    }
    return 0;
}

}  // namespace

U digest_to_integer(int bits, asn1::bytes_view digest) {
    U e((digest.size() + 3) / 4 + 1);
    U::from_bytes(e.words(), digest);
    const int excess = 8 * digest.size() - bits;
    if (excess > 0) U::shift_right(e.words(), excess);
    return e;
}

bool signature::read(asn1::bytes_view content) {
    byte_block r_read, s_read;
    if (!read_strict_integer(r_read, content) || !read_strict_integer(s_read, content) || !content.empty())
        return false;
    r = static_cast<byte_block&&>(r_read);
    s = static_cast<byte_block&&>(s_read);
    return true;
}

bool signature::read_sequence(asn1::bytes_view der) {
    if (der.size() < 2 || der[0] != 0x30) return false;
    int32_t length = der[1], used = 2;
    if (length >= 0x80) {
        const int count = length & 0x7F;
        if (count < 1 || count > 2 || der.size() < 2 + count || der[2] == 0) return false;
        length = 0;
        for (int i = 0; i < count; ++i) length = length << 8 | der[2 + i];
        if (length < 0x80) return false;
        used += count;
    }
    if (length != der.size() - used) return false;
    return read(asn1::bytes_view(der.data() + used, length));
}

void signature::write(array<unsigned char>& out) const {
    for (const byte_block* v : {&r, &s}) {
        asn1::append_identifier(out, asn1::tag_integer);
        out.push_back(0);
        out.push_back(0);
        const int32_t start = out.size();
        asn1::append_integer_bytes(out, v->view());
        asn1::insert_length(out, start);
    }
}

void generate_key_pair(int32_t& result, protected_byte_block& private_key, byte_block& public_key, const domain* d) {
    if (!usable(d)) {
        result = 1;
        return;
    }
    const context c(*d);
    if (!c.usable()) {
        result = 1;
        return;
    }
    number k;
    c.random_scalar(k);
    const point q = c.multiply_secret(d->base_point, k);
    unsigned char buffer[8 * hidden::fixed::max_limbs];
    to_bytes(k, array_ref<unsigned char>(buffer, c.n_bytes));
    int skip = 0;
    while (skip < c.n_bytes && buffer[skip] == 0) ++skip;
    private_key.assign(asn1::bytes_view(buffer + skip, c.n_bytes - skip));
    explicit_bzero(buffer, sizeof buffer);
    k.wipe();
    c.write_point(public_key, q);
    result = 0;
}

void ecdsa_sign(int32_t& result, signature& out, asn1::bytes_view digest, const protected_byte_block& private_key,
                const domain* d) {
    if (digest.empty()) {
        result = 4;
        return;
    }
    if (private_key.empty()) {
        result = 2;
        return;
    }
    auto_ptr<context> opened;
    number key;
    if ((result = open_private(opened, key, private_key, d)) != 0) return;
    const context& c = *opened;
    U e = digest_to_integer(c.n_bits, digest);
    d->order_field->reduce(e);
    const number e_fixed = to_number(e);
    const auto& scalars = *c.scalars;
    number k, r, s, t, em;
    for (;;) {
        c.random_scalar(k);
        const point big_r = c.multiply_secret(d->base_point, k);
        U x(big_r.x);
        d->order_field->reduce(x);
        if (big_r.at_infinity || U::bit_length(x.words()) == 0) continue;
        r = to_number(x);
        // s = k^-1 (e + r d) in Montgomery form throughout.
        t = r;
        scalars.to_montgomery(t);
        s = key;
        scalars.to_montgomery(s);
        scalars.multiply(t, s);
        em = e_fixed;
        scalars.to_montgomery(em);
        scalars.add(t, em);
        scalars.to_montgomery(k);
        scalars.invert_secret(k);
        scalars.multiply(t, k);
        scalars.from_montgomery(t);
        s = t;
        uint64_t any = 0;
        for (uint64_t l : s.limb) any |= l;
        if (any != 0) break;
    }
    byte_block r_bytes, s_bytes;
    array<unsigned char> buffer;
    buffer.resize(c.n_bytes);
    to_bytes(r, buffer);
    r_bytes.assign(buffer);
    to_bytes(s, buffer);
    s_bytes.assign(buffer);
    out.r = static_cast<byte_block&&>(r_bytes);
    out.s = static_cast<byte_block&&>(s_bytes);
    key.wipe();
    k.wipe();
    t.wipe();
    result = 0;
}

void ecdsa_verify(int32_t& result, const signature& sig, asn1::bytes_view digest, asn1::bytes_view public_key,
                  const domain* d) {
    result = 3;
    if (digest.empty() || public_key.empty() || !usable(d)) return;
    const context c(*d);
    point q;
    if (!c.usable() || !c.read_point(q, public_key)) return;
    result = 1;
    const auto& field = *d->order_field;
    U e = digest_to_integer(c.n_bits, digest);
    field.reduce(e);
    U r((sig.r.size() + 3) / 4 + 1), s((sig.s.size() + 3) / 4 + 1);
    U::from_bytes(r.words(), sig.r.view());
    U::from_bytes(s.words(), sig.s.view());
    if (!field.is_nonzero_element(r.words()) || !field.is_nonzero_element(s.words())) return;
    U w(s);
    field.invert(w);
    U u1(e), u2(r);
    field.multiply(u1, w.words());
    field.multiply(u2, w.words());
    const point x = d->group->multiply_add_public(d->base_point, u1, q, u2);
    if (x.at_infinity) return;
    U v(x.x);
    field.reduce(v);
    if (U::compare(v.words(), r.words()) == 0) result = 0;
}

void ecdh_shared_secret(int32_t& result, protected_byte_block& secret, const protected_byte_block& private_key,
                        asn1::bytes_view peer_public_key, const domain* d) {
    if (private_key.empty()) {
        result = 2;
        return;
    }
    if (peer_public_key.empty()) {
        result = 3;
        return;
    }
    auto_ptr<context> opened;
    number key;
    if ((result = open_private(opened, key, private_key, d)) != 0) return;
    const context& c = *opened;
    point q;
    // The order check can be left out only where the cofactor is known to be 1: a catalogue curve.
    const bool check_order = d->curve == 0 || d->cofactor != 1;
    if (!c.read_point(q, peer_public_key) ||
        (check_order && !d->group->multiply_public(q, d->order_field->modulus()).at_infinity)) {
        key.wipe();
        result = 3;
        return;
    }
    const point shared = c.multiply_secret(q, key);
    key.wipe();
    if (shared.at_infinity) {
        result = 4;
        return;
    }
    array<unsigned char> bytes;
    bytes.resize(c.p_bytes);
    U::to_bytes(bytes, shared.x.words());
    secret.assign(bytes);
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    result = 0;
}

}  // namespace zel::public_key_cryptography::ecc
