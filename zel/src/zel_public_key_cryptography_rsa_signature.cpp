#include "zel_public_key_cryptography_rsa_signature.h"

#include <string.h>

#include <cstring>

#include "zel_hash_computer.h"
#include "zel_math_unbounded_unsigned_integer.h"

namespace zel::public_key_cryptography::rsa {

namespace {

using asn1::bytes_view;

struct hash_entry {
    int32_t hash_id;
    int32_t digest_bytes;
    uint32_t digest_oid[9];
    int32_t digest_oid_arcs;
    uint32_t signature_oid[7];
    unsigned char prefix[19];
    int32_t prefix_bytes;
};

// In the order in which a recovered DigestInfo is matched.
constexpr hash_entry hashes[] = {
    {8,
     64,
     {2, 16, 840, 1, 101, 3, 4, 2, 3},
     9,
     {1, 2, 840, 113549, 1, 1, 13},
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
     19},
    {7,
     48,
     {2, 16, 840, 1, 101, 3, 4, 2, 2},
     9,
     {1, 2, 840, 113549, 1, 1, 12},
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
     19},
    {6,
     32,
     {2, 16, 840, 1, 101, 3, 4, 2, 1},
     9,
     {1, 2, 840, 113549, 1, 1, 11},
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
     19},
    {5,
     28,
     {2, 16, 840, 1, 101, 3, 4, 2, 4},
     9,
     {1, 2, 840, 113549, 1, 1, 14},
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c},
     19},
    {4,
     20,
     {1, 3, 14, 3, 2, 26},
     6,
     {1, 2, 840, 113549, 1, 1, 5},
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
     15},
    {2,
     16,
     {1, 2, 840, 113549, 2, 5},
     6,
     {1, 2, 840, 113549, 1, 1, 4},
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10},
     18},
};

const hash_entry* by_id(int32_t hash_id) noexcept {
    for (const hash_entry& h : hashes) {
        if (h.hash_id == hash_id) return &h;
    }
    return nullptr;
}

const hash_entry* by_digest_oid(const array<uint32_t>& arcs) noexcept {
    for (const hash_entry& h : hashes) {
        if (oid_arcs_view::equals(arcs.view(), oid_arcs_view(h.digest_oid, h.digest_oid_arcs))) return &h;
    }
    return nullptr;
}

// A byte array that is wiped when it goes (arrays wipe what they release).
using wiped_bytes = array<unsigned char>;

bytes_view without_leading_zeros(bytes_view v) noexcept {
    int32_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return bytes_view(v.data() + i, v.size() - i);
}

// The encoding EMSA-PKCS1-v1_5 makes for k bytes; the prefix without its NULL parameter when `without_null`.
void encode(wiped_bytes& out, int32_t k, const hash_entry& h, bytes_view digest, bool without_null) {
    out.clear();
    out.push_back(0x00);
    out.push_back(0x01);
    const int32_t prefix_bytes = h.prefix_bytes - (without_null ? 2 : 0);
    const int32_t padding = k - prefix_bytes - digest.size() - 3;
    for (int32_t i = 0; i < padding; ++i) out.push_back(0xFF);
    out.push_back(0x00);
    if (without_null) {
        // SEQUENCE and AlgorithmIdentifier lengths two shorter, the NULL dropped.
        out.push_back(h.prefix[0]);
        out.push_back(static_cast<unsigned char>(h.prefix[1] - 2));
        out.push_back(h.prefix[2]);
        out.push_back(static_cast<unsigned char>(h.prefix[3] - 2));
        out.append(h.prefix + 4, h.prefix_bytes - 8);
        out.append(h.prefix + h.prefix_bytes - 2, 2);
    } else {
        out.append(h.prefix, h.prefix_bytes);
    }
    out.append(digest);
}

// The recovered encoding with its DigestInfo parsed.
struct recovered {
    wiped_bytes em;
    algorithm_identifier digest_algorithm;
    bytes_view digest;
};

verify_result recover(recovered& out, const public_key& key, bytes_view signature) {
    const bytes_view n = without_leading_zeros(key.modulus.view());
    const bytes_view s = without_leading_zeros(signature);
    if (s.size() > n.size() || (s.size() == n.size() && std::memcmp(s.data(), n.data(), s.size()) >= 0))
        return verify_result::invalid;
    out.em.assign(signature);
    public_operation(out.em, key);
    const int32_t k = n.size();
    if (out.em.size() != k || k <= 10) return verify_result::malformed;
    const unsigned char* em = out.em.data();
    if (em[0] != 0x00 || em[1] != 0x01) return verify_result::malformed;
    int32_t i = 2;
    while (i < k && em[i] == 0xFF) ++i;
    if (i - 2 < 8 || i == k || em[i] != 0x00) return verify_result::malformed;
    bytes_view t(em + i + 1, k - i - 1), content, digest;
    if (!asn1::consume_element(asn1::tag_sequence, t, content) || !t.empty() || !out.digest_algorithm.read(content) ||
        !asn1::consume_element(asn1::tag_octet_string, content, digest) || !content.empty())
        return verify_result::malformed;
    out.digest = digest;
    return verify_result::valid;
}

// Whether the recovered encoding is exactly what signing makes for this hash and digest.
bool canonical(const recovered& r, const hash_entry& h, bytes_view digest) {
    wiped_bytes expected;
    for (bool without_null : {false, true}) {
        encode(expected, r.em.size(), h, digest, without_null);
        if (expected == r.em) return true;
    }
    return false;
}

}  // namespace

array_const_ref<unsigned char> digest_info_prefix(int32_t hash_id) noexcept {
    const hash_entry* h = by_id(hash_id);
    return h ? array_const_ref<unsigned char>(h->prefix, h->prefix_bytes) : array_const_ref<unsigned char>();
}

array<unsigned char> sign(const private_key& key, array_const_ref<unsigned char> prefix,
                          array_const_ref<unsigned char> digest) {
    const int32_t k = without_leading_zeros(key.modulus.view()).size();
    const int32_t t_length = prefix.size() + digest.size();
    array<unsigned char> em;
    if (k < t_length + 11) return em;
    em.push_back(0x00);
    em.push_back(0x01);
    for (int32_t i = 0; i < k - t_length - 3; ++i) em.push_back(0xFF);
    em.push_back(0x00);
    em.append(prefix);
    em.append(digest);
    if (!private_operation(em, key)) em.clear();
    return em;
}

array<unsigned char> sign_digest(array_const_ref<unsigned char> digest, const private_key& key, int32_t hash_id) {
    const hash_entry* h = by_id(hash_id);
    if (h == nullptr || digest.size() != h->digest_bytes) return {};
    return sign(key, array_const_ref<unsigned char>(h->prefix, h->prefix_bytes), digest);
}

namespace {

array<unsigned char> sign_data(const private_key& key, array_const_ref<unsigned char> data, int32_t hash_id) {
    hash::computer computer(hash_id);
    wiped_bytes digest(computer.put(data).finish());
    return sign_digest(digest, key, hash_id);
}

}  // namespace

array<unsigned char> sign_sha1(const private_key& key, array_const_ref<unsigned char> data) {
    return sign_data(key, data, 4);
}

array<unsigned char> sign_sha256(const private_key& key, array_const_ref<unsigned char> data) {
    return sign_data(key, data, 6);
}

verify_result verify(const public_key& key, const array<uint32_t>* expected_signature_algorithm,
                     array_const_ref<unsigned char> signature, array_const_ref<array_const_ref<unsigned char>> data) {
    recovered r;
    const verify_result parsed = recover(r, key, signature);
    if (parsed != verify_result::valid) return parsed;
    const hash_entry* h = by_digest_oid(r.digest_algorithm.algorithm);
    if (h == nullptr) return verify_result::unsupported_algorithm;
    hash::computer computer(h->hash_id);
    wiped_bytes digest(computer.put(data).finish());
    if (!bytes_view::equals(r.digest, digest)) return verify_result::invalid;
    if (expected_signature_algorithm != nullptr &&
        !oid_arcs_view::equals(expected_signature_algorithm->view(), oid_arcs_view(h->signature_oid, 7)))
        return verify_result::invalid;
    return canonical(r, *h, digest) ? verify_result::valid : verify_result::malformed;
}

verify_result verify(const public_key& key, const array<uint32_t>* expected_signature_algorithm,
                     array_const_ref<unsigned char> signature,
                     std::initializer_list<array_const_ref<unsigned char>> data) {
    return verify(key, expected_signature_algorithm, signature,
                  array_const_ref<array_const_ref<unsigned char>>(data.begin(), static_cast<int32_t>(data.size())));
}

verify_result verify_digest(array_const_ref<unsigned char> signature, array_const_ref<unsigned char> digest,
                            const public_key& key, int32_t hash_id) {
    recovered r;
    const verify_result parsed = recover(r, key, signature);
    if (parsed != verify_result::valid) return parsed;
    if (!bytes_view::equals(r.digest, digest)) return verify_result::invalid;
    const hash_entry* h = by_id(hash_id);
    if (h == nullptr ||
        !oid_arcs_view::equals(r.digest_algorithm.algorithm.view(), oid_arcs_view(h->digest_oid, h->digest_oid_arcs)))
        return verify_result::unsupported_algorithm;
    return canonical(r, *h, digest) ? verify_result::valid : verify_result::malformed;
}

}  // namespace zel::public_key_cryptography::rsa
