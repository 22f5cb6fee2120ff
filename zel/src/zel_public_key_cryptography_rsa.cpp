#include "zel_public_key_cryptography_rsa.h"

#include <string.h>

#include <cstring>
#include <utility>

#include "zel_constant_time.h"
#include "zel_math_montgomery.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_public_key_cryptography_private_key_info.h"
#include "zel_random_fortuna.h"

namespace zel::public_key_cryptography {

namespace {

using asn1::bytes_view;
using math::montgomery;
using limb = montgomery::limb;
constexpr int32_t max_limbs = montgomery::max_limbs;

void open_element(array<unsigned char>& out, uint32_t tag) {
    asn1::append_identifier(out, tag);
    out.push_back(0);
    out.push_back(0);
}

void write_integer(array<unsigned char>& out, bytes_view magnitude) {
    open_element(out, asn1::tag_integer);
    const int32_t start = out.size();
    asn1::append_integer_bytes(out, magnitude);
    asn1::insert_length(out, start);
}

void write_secret_integer(array<unsigned char>& out, const protected_byte_block& value) {
    const protected_byte_block::access plain(value);
    write_integer(out, plain.view());
}

bool read_secret_integer(protected_byte_block& out, bytes_view& in) {
    return asn1::read_secret(out.block(), out.guard(), asn1::tag_integer, in, &in);
}

// A number of up to max_limbs limbs, wiped when it goes.
struct number {
    limb v[max_limbs] = {};
    ~number() { explicit_bzero(v, sizeof v); }
    limb* operator()() noexcept { return v; }
};

int32_t limbs_for(int32_t bytes) noexcept { return (bytes + 7) / 8; }

// out (n limbs) := out + a (n limbs) * b (m limbs), truncated to n limbs; no branch on values.
void multiply_add(limb* out, const limb* a, const limb* b, int32_t n, int32_t m) noexcept {
    using wide = unsigned __int128;
    for (int32_t i = 0; i < m; ++i) {
        limb carry = 0;
        for (int32_t j = 0; i + j < n; ++j) {
            const wide s = static_cast<wide>(a[j]) * b[i] + out[i + j] + carry;
            out[i + j] = static_cast<limb>(s);
            carry = static_cast<limb>(s >> 64);
        }
    }
}

// out (n limbs) := a (n limbs) * b (m limbs), truncated to n limbs.
void multiply_into(limb* out, const limb* a, const limb* b, int32_t n, int32_t m) noexcept {
    std::memset(out, 0, sizeof(limb) * static_cast<size_t>(n));
    multiply_add(out, a, b, n, m);
}

}  // namespace

// ---- public key ------------------------------------------------------------------------------------------

bool public_key::read_subject_public_key_info(const x509::subject_public_key_info& info) {
    if (!info.algorithm.is(oid::rsa_encryption) || info.public_key.unused_bits != 0) return false;
    bytes_view bits = info.public_key.bytes.view(), content;
    public_key read;
    if (!asn1::consume_element(asn1::tag_sequence, bits, content) ||
        !asn1::read_bytes(read.modulus, asn1::tag_integer, content, &content) ||
        !asn1::read_bytes(read.public_exponent, asn1::tag_integer, content, &content) || !content.empty())
        return false;
    std::swap(modulus, read.modulus);
    std::swap(public_exponent, read.public_exponent);
    return true;
}

// ---- private key -----------------------------------------------------------------------------------------

private_key::~private_key() {
    while (!other_prime_infos.empty()) other_prime_infos.pop_back();
}

void private_key::swap(private_key& other) noexcept {
    std::swap(modulus, other.modulus);
    std::swap(public_exponent, other.public_exponent);
    private_exponent.swap(other.private_exponent);
    prime1.swap(other.prime1);
    prime2.swap(other.prime2);
    exponent1.swap(other.exponent1);
    exponent2.swap(other.exponent2);
    coefficient.swap(other.coefficient);
    std::swap(other_prime_infos, other.other_prime_infos);
}

bool private_key::read_der(bytes_view content) {
    private_key read;
    uint32_t version = 0;
    if (!asn1::read_uint(version, asn1::tag_integer, content, &content) ||
        !asn1::read_bytes(read.modulus, asn1::tag_integer, content, &content) ||
        !asn1::read_bytes(read.public_exponent, asn1::tag_integer, content, &content))
        return false;
    for (protected_byte_block* field :
         {&read.private_exponent, &read.prime1, &read.prime2, &read.exponent1, &read.exponent2, &read.coefficient}) {
        if (!read_secret_integer(*field, content)) return false;
    }
    if (version == 0) {
        if (!content.empty()) return false;
    } else if (!content.empty()) {
        bytes_view infos;
        if (!asn1::consume_element(asn1::tag_sequence, content, infos) || !content.empty() || infos.empty())
            return false;
        while (!infos.empty()) {
            bytes_view info;
            other_prime_info entry;
            if (!asn1::consume_element(asn1::tag_sequence, infos, info) || !read_secret_integer(entry.prime, info) ||
                !read_secret_integer(entry.exponent, info) || !read_secret_integer(entry.coefficient, info) ||
                !info.empty())
                return false;
            read.other_prime_infos.push_back(std::move(entry));
        }
    }
    swap(read);
    return true;
}

bool private_key::read_private_key_info(const private_key_info& info) {
    if (!info.algorithm.is(oid::rsa_encryption)) return false;
    const protected_byte_block::access plain(info.private_key);
    bytes_view der = plain.view(), content;
    return asn1::consume_element(asn1::tag_sequence, der, content) && read_der(content);
}

void private_key::write_der(array<unsigned char>& out) const {
    const bool multi_prime = !other_prime_infos.empty();
    open_element(out, asn1::tag_integer);
    const int32_t version_start = out.size();
    asn1::append_uint_content(out, multi_prime ? 1 : 0);
    asn1::insert_length(out, version_start);
    write_integer(out, modulus.view());
    write_integer(out, public_exponent.view());
    for (const protected_byte_block* field :
         {&private_exponent, &prime1, &prime2, &exponent1, &exponent2, &coefficient})
        write_secret_integer(out, *field);
    if (!multi_prime) return;
    open_element(out, asn1::tag_sequence);
    const int32_t infos_start = out.size();
    for (const other_prime_info& info : other_prime_infos) {
        open_element(out, asn1::tag_sequence);
        const int32_t start = out.size();
        write_secret_integer(out, info.prime);
        write_secret_integer(out, info.exponent);
        write_secret_integer(out, info.coefficient);
        asn1::insert_length(out, start);
    }
    asn1::insert_length(out, infos_start);
}

void private_key::subject_public_key_info(x509::subject_public_key_info& result) const {
    x509::subject_public_key_info made;
    made.algorithm.algorithm.assign(oid_arcs_view(oid::rsa_encryption, 7));
    const unsigned char null_parameters[] = {0x05, 0x00};
    made.algorithm.parameters.assign(bytes_view(null_parameters, 2));
    array<unsigned char> sequence;
    open_element(sequence, asn1::tag_sequence);
    const int32_t start = sequence.size();
    write_integer(sequence, modulus.view());
    write_integer(sequence, public_exponent.view());
    asn1::insert_length(sequence, start);
    made.public_key.unused_bits = 0;
    made.public_key.bytes.assign(sequence.view());
    result = std::move(made);
}

// ---- raw operations --------------------------------------------------------------------------------------

namespace rsa {

array_ref<unsigned char> public_operation(array_ref<unsigned char> data, const public_key& key) {
    montgomery n;
    const int32_t data_limbs = limbs_for(data.size());
    if (n.set_modulus(key.modulus.view(), false) && data_limbs <= max_limbs) {
        number c, c_m, s_m, s;
        montgomery::from_bytes(c(), data_limbs, data);
        n.to_montgomery(c_m(), c(), data_limbs);
        n.public_power(s_m(), c_m(), key.public_exponent.view());
        n.from_montgomery(s(), s_m());
        montgomery::to_bytes(data, s(), n.limbs());
        return data;
    }
    // A modulus the Montgomery engine does not take (even, or beyond its width): the general arithmetic.
    using big = math::unbounded_unsigned_integer;
    big m((key.modulus.size() + 3) / 4), x((data.size() + 3) / 4), e((key.public_exponent.size() + 3) / 4);
    big::from_bytes(m.words(), key.modulus.view());
    big::from_bytes(x.words(), data);
    big::from_bytes(e.words(), key.public_exponent.view());
    if (big::leading_zero_words(m.words()) == m.word_count()) {
        std::memset(data.data(), 0, static_cast<size_t>(data.size()));
        return data;
    }
    m.power_modulo(x, e.words());
    big::to_bytes(data, x.words());
    return data;
}

namespace {

// One prime of the key with its CRT exponent and the coefficient that joins it to the primes before it.
struct prime_factor {
    const protected_byte_block* prime;
    const protected_byte_block* exponent;
    const protected_byte_block* coefficient;
};

// m := c^d mod n from the factors (RFC 8017 5.1.2, Garner's form over every prime); c and m have nl limbs.
// The powers modulo the first two primes are computed side by side. False when a factor does not fit the engine.
bool chinese_remainder_power(limb* m, const limb* c, int32_t nl, const prime_factor* factors, int32_t count) {
    montgomery fields[2];
    number product, x_m[2], y_m[2], m_m, difference, t, t_m, h_m, h, scratch;
    // The accesses to the first two primes last the whole computation: the later ones only count.
    const protected_byte_block::access prime0(*factors[0].prime), exponent0(*factors[0].exponent);
    const protected_byte_block::access prime1(*factors[1].prime), exponent1(*factors[1].exponent);
    const protected_byte_block::access* const primes[2] = {&prime0, &prime1};
    for (int32_t k = 0; k < 2; ++k) {
        const bytes_view prime = primes[k]->view();
        if (limbs_for(prime.size()) > nl || !fields[k].set_modulus(prime, true)) return false;
        fields[k].to_montgomery(x_m[k](), c, nl);
    }
    montgomery::secret_power_pair(fields[0], y_m[0](), x_m[0](), exponent0.view(), 64 * fields[0].limbs(), fields[1],
                                  y_m[1](), x_m[1](), exponent1.view(), 64 * fields[1].limbs());
    for (int32_t i = 0; i < count; ++i) {
        const protected_byte_block::access prime(*factors[i].prime);
        const int32_t pl = limbs_for(prime.view().size());
        montgomery& field = fields[i < 2 ? i : 0];
        number& power = y_m[i < 2 ? i : 0];
        if (i >= 2) {
            // m_i in Montgomery form.
            const protected_byte_block::access exponent(*factors[i].exponent);
            if (pl > nl || !field.set_modulus(prime.view(), true)) return false;
            field.to_montgomery(x_m[0](), c, nl);
            field.secret_power(power(), x_m[0](), exponent.view(), 64 * field.limbs());
        }
        if (i == 0) {
            field.from_montgomery(m, power());
            std::memset(m + pl, 0, sizeof(limb) * static_cast<size_t>(nl - pl));
            montgomery::from_bytes(product(), nl, prime.view());
            continue;
        }
        // h := (m_i - m) * coefficient mod p_i; m := m + product * h; product := product * p_i.
        const protected_byte_block::access coefficient(*factors[i].coefficient);
        const int32_t tl = limbs_for(coefficient.view().size());
        if (tl > max_limbs) return false;
        field.to_montgomery(m_m(), m, nl);
        field.subtract(difference(), power(), m_m());
        montgomery::from_bytes(t(), tl, coefficient.view());
        field.to_montgomery(t_m(), t(), tl);
        field.multiply(h_m(), difference(), t_m());
        field.from_montgomery(h(), h_m());
        multiply_add(m, product(), h(), nl, pl);
        montgomery::from_bytes(scratch(), pl, prime.view());
        multiply_into(x_m[0](), product(), scratch(), nl, pl);
        std::memcpy(product(), x_m[0](), sizeof(limb) * static_cast<size_t>(nl));
    }
    return true;
}

}  // namespace

}  // namespace rsa

// Gives the key's current blinding pair and leaves its squares for the next use; a new pair on first use, after
// `renewal` uses and when the public key has changed. False when no invertible r is found (n is not a product
// of large primes).
struct blinding_access {
    static constexpr int32_t renewal = 32;

    static bool take(const private_key& key, const montgomery& n, limb* a, limb* a_inverse) {
        private_key_blinding& state = key.blinding;
        const int32_t nl = n.limbs();
        const size_t length = sizeof(limb) * static_cast<size_t>(nl);
        const std::lock_guard<std::mutex> hold(state.lock_);
        const bool renew = state.uses_ == 0 || state.uses_ >= renewal ||
                           state.pair_.size() != static_cast<int32_t>(2 * length) || !(state.modulus_ == key.modulus) ||
                           !(state.public_exponent_ == key.public_exponent);
        if (renew) {
            if (!new_pair(n, key.public_exponent.view(), a, a_inverse)) return false;
            const number zero;
            state.pair_.assign(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(zero.v),
                                                              static_cast<int32_t>(2 * length)));
            state.modulus_ = key.modulus;
            state.public_exponent_ = key.public_exponent;
            state.uses_ = 0;
        }
        const array_ref<unsigned char> stored = state.pair_.block().mutable_view();
        state.pair_.guard().unprotect(stored);
        if (!renew) {
            std::memcpy(a, stored.data(), length);
            std::memcpy(a_inverse, stored.data() + length, length);
        }
        number square;
        n.square(square(), a);
        std::memcpy(stored.data(), square(), length);
        n.square(square(), a_inverse);
        std::memcpy(stored.data() + length, square(), length);
        state.pair_.guard().protect(stored);
        ++state.uses_;
        return true;
    }

private:
    // A := r^e and r^-1 for a random r invertible modulo n, both in Montgomery form.
    static bool new_pair(const montgomery& n, bytes_view e, limb* a, limb* a_inverse) {
        using big = math::unbounded_unsigned_integer;
        const int32_t nl = n.limbs();
        number r, r_m, inverse;
        big r_words(2 * nl), modulus_words(2 * nl);
        montgomery::to_words(modulus_words.words(), n.modulus(), nl);
        for (int attempt = 0;; ++attempt) {
            if (attempt == 8) return false;
            random::fill_secure(array_ref<unsigned char>(reinterpret_cast<unsigned char*>(r()), 8 * nl));
            n.to_montgomery(r_m(), r(), nl);
            n.from_montgomery(r(), r_m());
            montgomery::to_words(r_words.words(), r(), nl);
            r_words.invert_modulo(modulus_words.words());
            if (big::leading_zero_words(r_words.words()) != r_words.word_count()) break;
        }
        montgomery::from_words(inverse(), nl, r_words.words());
        n.to_montgomery(a_inverse, inverse(), nl);
        n.public_power(a, r_m(), e);
        return true;
    }
};

namespace rsa {

bool private_operation(array_ref<unsigned char> data, const private_key& key) {
    const auto fail = [&] {
        if (data.size() > 0) explicit_bzero(data.data(), static_cast<size_t>(data.size()));
        return false;
    };
    montgomery n;
    const int32_t data_limbs = limbs_for(data.size());
    if (!n.set_modulus(key.modulus.view(), false) || data_limbs > max_limbs) return fail();
    const int32_t nl = n.limbs();
    const bytes_view e = key.public_exponent.view();

    number c, c_m;
    montgomery::from_bytes(c(), data_limbs, data);
    n.to_montgomery(c_m(), c(), data_limbs);

    // Blinding: c * A with A = r^e for a random r; the result is multiplied by r^-1.
    number a_m, inverse_m, blinded_m, blinded;
    if (!blinding_access::take(key, n, a_m(), inverse_m())) return fail();
    n.multiply(blinded_m(), c_m(), a_m());
    n.from_montgomery(blinded(), blinded_m());

    array<prime_factor> factors;
    factors.push_back({&key.prime2, &key.exponent2, nullptr});
    factors.push_back({&key.prime1, &key.exponent1, &key.coefficient});
    for (const other_prime_info& info : key.other_prime_infos)
        factors.push_back({&info.prime, &info.exponent, &info.coefficient});
    number s, s_m, check_m;
    if (!chinese_remainder_power(s(), blinded(), nl, factors.data(), factors.size())) return fail();

    // Unblind, then release the result only when s^e gives the input back.
    n.to_montgomery(s_m(), s(), nl);
    n.multiply(s_m(), s_m(), inverse_m());
    n.public_power(check_m(), s_m(), e);
    limb difference = 0;
    for (int32_t i = 0; i < nl; ++i) difference |= check_m()[i] ^ c_m()[i];
    ZEL_CONSTANT_TIME_PUBLIC(&difference, sizeof difference);
    if (difference != 0) return fail();
    n.from_montgomery(s(), s_m());
    montgomery::to_bytes(data, s(), nl);
    return true;
}

}  // namespace rsa

}  // namespace zel::public_key_cryptography
