#include "zel_protocol_tls_public_key_cryptography.h"

#include <cstring>

#include "zel_asn1_der.h"
#include "zel_hash_computer.h"
#include "zel_incident.h"
#include "zel_math_montgomery.h"
#include "zel_math_prime.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_curves.h"
#include "zel_public_key_cryptography_ecc_domain.h"
#include "zel_public_key_cryptography_private_key_info.h"
#include "zel_public_key_cryptography_rsa_signature.h"
#include "zel_random_fortuna.h"
#include "zel_text.h"

namespace zel::protocol::tls {

namespace pkc = public_key_cryptography;
using bytes_view = array_const_ref<unsigned char>;
// Arrays wipe the storage they release.
using wiped_bytes = array<unsigned char>;

namespace {

constexpr alert handshake_failure = alert::fatal(alert_description::handshake_failure);
constexpr int32_t minimum_certificate_modulus = 47;
constexpr int32_t minimum_rsa_exchange_modulus = rsa_premaster_secret_size + 11;
constexpr int32_t client_dh_exponent_bytes = 64;
constexpr int32_t server_dh_exponent_bytes = 32;
// A client Yc outside [2, p - 2] needs g^x to hit one of two values; the chance of one more miss is
// negligible for every group whose g passed the range check, so more misses mean a broken group.
constexpr int32_t client_dh_draws = 4;

bytes_view without_leading_zeros(bytes_view v) noexcept {
    int32_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return bytes_view(v.data() + i, v.size() - i);
}

bool label_is(const pkc::pem::block& b, const char* label) {
    return text::equals_ascii_ignore_case(b.label, array_const_ref<char>(label));
}

// a < b for big-endian magnitudes.
bool less(bytes_view a, bytes_view b) noexcept {
    a = without_leading_zeros(a);
    b = without_leading_zeros(b);
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// 1 < y < p - 1 for an odd p.
bool inside_group(bytes_view y, bytes_view p) {
    const bytes_view trimmed = without_leading_zeros(y);
    if (trimmed.empty() || (trimmed.size() == 1 && trimmed[0] == 1)) return false;
    wiped_bytes p_minus_1(without_leading_zeros(p));
    p_minus_1[p_minus_1.size() - 1] -= 1;  // p is odd: no borrow
    return less(trimmed, p_minus_1);
}

// base^exponent mod p as the modulus' byte length, big-endian.
void power(wiped_bytes& out, const math::montgomery& m, bytes_view base, bytes_view exponent) {
    using limb = math::montgomery::limb;
    const int32_t n = m.limbs();
    const int32_t base_limbs = (base.size() + 7) / 8 > 0 ? (base.size() + 7) / 8 : 1;
    array<limb> x, xm, r;
    x.resize(base_limbs);
    xm.resize(n);
    r.resize(n);
    math::montgomery::from_bytes(x.data(), base_limbs, base);
    m.to_montgomery(xm.data(), x.data(), base_limbs);
    m.secret_power(r.data(), xm.data(), exponent, 8 * exponent.size());
    m.from_montgomery(xm.data(), r.data());
    out.resize(8 * n);
    math::montgomery::to_bytes(out, xm.data(), n);
    std::memset(x.data(), 0, sizeof(limb) * x.size());
    std::memset(xm.data(), 0, sizeof(limb) * xm.size());
    std::memset(r.data(), 0, sizeof(limb) * r.size());
}

// Drops the leading zero bytes in place.
void minimise(wiped_bytes& v) {
    const int32_t zeros = v.size() - without_leading_zeros(v).size();
    if (zeros > 0) v.erase(0, zeros);
}

// All ones when a == b, else zero, without a branch on the values.
unsigned char equal_mask(unsigned a, unsigned b) noexcept {
    const unsigned d = a ^ b;
    return static_cast<unsigned char>(((d - 1u) >> 8) & 0xFFu);
}

void finish_exchange(security_parameters& parameters, bytes_view premaster, protected_byte_block* keep) {
    if (keep != nullptr)
        keep->assign(premaster);
    else
        derive_master_secret(parameters, premaster);
}

void log_signature(const private_certificate& certificate, const signature& s, bytes_view md5, bytes_view sha1,
                   bytes_view digest, bool legacy) {
    auto entry = incident::debug_general(location::current());
    if (!entry) return;
    entry.append_message("zel::protocol::tls::private_certificate::sign_digest");
    entry.set_detail("Algorithm",
                     signature_algorithm_text(legacy ? uint8_t{signature_algorithm::rsa} : s.algorithm.signature));
    if (legacy) {
        entry.set_detail_formatted("MD5", "%{encode:HEX}", md5);
        entry.set_detail_formatted("SHA1", "%{encode:HEX}", sha1);
    } else {
        entry.set_detail_formatted("Digest", "%{encode:HEX}", digest);
    }
    entry.set_detail_formatted("Signature", "%{encode:HEX}", s.bytes.view());
    if (certificate.has_rsa_key()) {
        entry.set_detail_formatted("RSA Modulus", "%{encode:HEX}",
                                   without_leading_zeros(certificate.rsa_key().modulus.view()));
    } else if (certificate.has_ec_key()) {
        const pkc::ecc::key& key = certificate.ec_key();
        if (const pkc::ecc::named_curve* c = pkc::ecc::find_named_curve(key.curve)) {
            wiped_bytes prime;
            prime.resize(4 * c->p_words);
            math::unbounded_unsigned_integer::to_bytes(prime, array_const_ref<uint32_t>(c->p, c->p_words));
            entry.set_detail_formatted("ECC Prime", "%{encode:HEX}", without_leading_zeros(prime.view()));
        } else {
            entry.set_detail_formatted("ECC Prime", "%{encode:HEX}", without_leading_zeros(key.prime.view()));
        }
    }
}

}  // namespace

// ---- Private certificate and peer key -------------------------------------------------------------------------

private_certificate::private_certificate(const array<pkc::pem::block>* blocks) {
    if (blocks == nullptr) return;
    bool key_taken = false;
    for (const pkc::pem::block& b : *blocks) {
        if (label_is(b, pkc::pem::label_certificate)) {
            chain_.push_back(byte_block(b.data.view()));
            continue;
        }
        if (key_taken) continue;
        bytes_view in = b.data.view(), content;
        if (label_is(b, pkc::pem::label_private_key)) {
            pkc::private_key_info info;
            if (!asn1::consume_element(asn1::tag_sequence, in, content) || !info.read(content)) continue;
            if (rsa_key_.read_private_key_info(info))
                has_rsa_key_ = true;
            else if (ec_key_.read_private_key_info(info))
                has_ec_key_ = true;
        } else if (label_is(b, pkc::pem::label_rsa_private_key)) {
            has_rsa_key_ = asn1::consume_element(asn1::tag_sequence, in, content) && rsa_key_.read_der(content);
        } else if (label_is(b, pkc::pem::label_ec_private_key)) {
            has_ec_key_ = asn1::consume_element(asn1::tag_sequence, in, content) && ec_key_.read_private_key(content);
        }
        key_taken = has_rsa_key_ || has_ec_key_;
    }
    if (!chain_.empty()) certificate_valid_ = certificate_.read_der(chain_[0].view());
    const bool key_fits = has_ec_key_ || (has_rsa_key_ && without_leading_zeros(rsa_key_.modulus.view()).size() >=
                                                              minimum_certificate_modulus);
    if (certificate_valid_ && key_fits) return;
    chain_.clear();
    certificate_ = pkc::x509::certificate();
    rsa_key_ = pkc::rsa::private_key();
    ec_key_ = pkc::ecc::key();
    certificate_valid_ = has_rsa_key_ = has_ec_key_ = false;
}

bool peer_public_key::extract_peer_key(const pkc::x509::certificate& certificate) {
    const pkc::x509::subject_public_key_info& info = certificate.tbs_certificate.subject_public_key_info;
    pkc::rsa::public_key rsa;
    if (rsa.read_subject_public_key_info(info)) {
        rsa_key_ = std::move(rsa);
        ec_key_ = pkc::ecc::key();
        has_rsa_key_ = true;
        has_ec_key_ = false;
        return true;
    }
    pkc::ecc::key ec;
    if (!ec.read_subject_public_key_info(info)) return false;
    ec.public_key.assign(info.public_key.bytes.view());
    ec_key_ = std::move(ec);
    rsa_key_ = pkc::rsa::public_key();
    has_ec_key_ = true;
    has_rsa_key_ = false;
    return true;
}

// ---- Signing and verifying digests ----------------------------------------------------------------------------

int32_t hash_id_of(uint8_t hash) noexcept {
    static constexpr int32_t ids[7] = {0, 2, 4, 5, 6, 7, 8};
    return hash < 7 ? ids[hash] : 0;
}

void private_certificate::sign_digest(signature& out, bytes_view md5, bytes_view sha1) const {
    out.bytes.clear();
    if (!has_rsa_key_ || md5.size() != 16 || sha1.size() != 20) return;
    wiped_bytes both;
    both.append(md5);
    both.append(sha1);
    out.bytes.append(pkc::rsa::sign(rsa_key_, {}, both));
    log_signature(*this, out, md5, sha1, {}, true);
}

void private_certificate::sign_digest(signature& out, bytes_view digest) const {
    out.bytes.clear();
    const int32_t hash_id = hash_id_of(out.algorithm.hash);
    if (out.algorithm.signature == signature_algorithm::rsa) {
        if (!has_rsa_key_ || hash_id == 0) return;
        out.bytes.append(pkc::rsa::sign_digest(digest, rsa_key_, hash_id));
    } else if (out.algorithm.signature == signature_algorithm::ecdsa) {
        if (!has_ec_key_ || hash_id == 0) return;
        auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(ec_key_);
        int32_t result = 1;
        pkc::ecc::signature rs;
        pkc::ecc::ecdsa_sign(result, rs, digest, ec_key_.private_key, d.get());
        if (result != 0) return;
        asn1::append_identifier(out.bytes, asn1::tag_sequence);
        out.bytes.push_back(0);
        out.bytes.push_back(0);
        const int32_t start = out.bytes.size();
        rs.write(out.bytes);
        asn1::insert_length(out.bytes, start);
    } else {
        return;
    }
    log_signature(*this, out, {}, {}, digest, false);
}

array_const_ref<signature_and_hash_algorithm> private_certificate::signature_algorithms() const noexcept {
    const uint8_t wanted = has_rsa_key_ ? signature_algorithm::rsa : has_ec_key_ ? signature_algorithm::ecdsa : 0xFF;
    const signature_and_hash_algorithm* first = nullptr;
    int32_t count = 0;
    for (const signature_and_hash_algorithm& a : tls::supported_signature_algorithms) {
        if (a.signature != wanted) {
            if (first != nullptr) break;
            continue;
        }
        if (first == nullptr) first = &a;
        ++count;
    }
    return {first, count};
}

array_const_ref<signature_and_hash_algorithm> private_certificate::supported_signature_algorithms() noexcept {
    return {tls::supported_signature_algorithms, 10};
}

array_const_ref<uint8_t> private_certificate::supported_certificate_types() noexcept {
    return {tls::supported_certificate_types, 2};
}

bool peer_public_key::verify_digest(bytes_view md5, bytes_view sha1, bytes_view signature) const {
    if (!has_rsa_key_ || md5.size() != 16 || sha1.size() != 20) return false;
    const bytes_view n = without_leading_zeros(rsa_key_.modulus.view());
    const int32_t k = n.size(), d = 36;
    const bytes_view s = without_leading_zeros(signature);
    if (k < d + 11 || !less(s, n)) return false;
    wiped_bytes em;
    em.resize(k);
    std::memset(em.data(), 0, k);
    std::memcpy(em.data() + k - s.size(), s.data(), s.size());
    pkc::rsa::public_operation(em, rsa_key_);
    bool ok = em[0] == 0x00 && em[1] == 0x01 && em[k - d - 1] == 0x00;
    for (int32_t i = 2; i <= k - d - 2; ++i) ok = ok && em[i] == 0xFF;
    return ok && std::memcmp(em.data() + k - d, md5.data(), 16) == 0 &&
           std::memcmp(em.data() + k - 20, sha1.data(), 20) == 0;
}

bool peer_public_key::verify_digest(signature_and_hash_algorithm algorithm, bytes_view digest,
                                    bytes_view signature) const {
    const int32_t hash_id = hash_id_of(algorithm.hash);
    if (algorithm.signature == signature_algorithm::rsa) {
        return has_rsa_key_ && hash_id != 0 &&
               pkc::rsa::verify_digest(signature, digest, rsa_key_, hash_id) == pkc::rsa::verify_result::valid;
    }
    if (algorithm.signature != signature_algorithm::ecdsa || !has_ec_key_) return false;
    pkc::ecc::signature rs;
    if (!rs.read_sequence(signature)) return false;
    auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(ec_key_);
    int32_t result = 1;
    pkc::ecc::ecdsa_verify(result, rs, digest, ec_key_.public_key.view(), d.get());
    return result == 0;
}

// ---- Server certificate table ---------------------------------------------------------------------------------

namespace {

// -1, 0 or 1 comparing bytes after ASCII lower-casing; at an equal prefix the shorter is smaller.
int compare_host_names(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    const int32_t n = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(text::ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(text::ascii_lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

void server_certificate_table::insert(entry e) {
    const array_const_ref<char> name = e.host_name ? e.host_name->view() : array_const_ref<char>();
    int32_t at = entries_.size();
    while (at > 0) {
        const entry& previous = entries_[at - 1];
        if (compare_host_names(previous.host_name ? previous.host_name->view() : array_const_ref<char>(), name) <= 0)
            break;
        --at;
    }
    entries_.insert(at, std::move(e));
}

int32_t server_certificate_table::find(array_const_ref<char> host_name) const noexcept {
    int32_t low = 0, high = entries_.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const entry& e = entries_[middle];
        if (compare_host_names(e.host_name ? e.host_name->view() : array_const_ref<char>(), host_name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < entries_.size()) {
        const entry& e = entries_[low];
        if (compare_host_names(e.host_name ? e.host_name->view() : array_const_ref<char>(), host_name) == 0) return low;
    }
    return entries_.size();
}

int32_t server_certificate_table::find(const string& host_name) const noexcept { return find(host_name.view()); }

int32_t server_certificate_table::find(const char* host_name) const noexcept {
    return find(array_const_ref<char>(host_name));
}

int32_t server_certificate_table::describe_unusable(string& text) const {
    int32_t count = 0;
    for (int32_t i = entries_.size() - 1; i >= 0; --i) {
        const entry& e = entries_[i];
        if (e.certificate && e.certificate->is_usable()) continue;
        ++count;
        if (!text.empty()) text.push_back('\n');
        if (e.host_name) text.append(e.host_name->view());
    }
    return count;
}

// ---- Handshake signatures -------------------------------------------------------------------------------------

namespace {

template <class T, class Equal>
int32_t mutually_preferred_of(array_const_ref<T> ours, array_const_ref<T> theirs, Equal equal) noexcept {
    auto rank = [&](array_const_ref<T> list, const T& v) {
        for (int32_t i = 0; i < list.size(); ++i)
            if (equal(list[i], v)) return i;
        return list.size();
    };
    int32_t a = ours.size();
    for (int32_t i = 0; i < ours.size() && a == ours.size(); ++i)
        if (rank(theirs, ours[i]) < theirs.size()) a = i;
    if (a == ours.size()) return ours.size();
    int32_t b_theirs = 0;
    while (rank(ours, theirs[b_theirs]) == ours.size()) ++b_theirs;
    const int32_t b = rank(ours, theirs[b_theirs]);
    return b + b_theirs < a + rank(theirs, ours[a]) ? b : a;
}

bool is_legacy(protocol_version version) noexcept { return version < tls_1_2; }

bool is_supported(signature_and_hash_algorithm a) noexcept {
    for (const signature_and_hash_algorithm& s : tls::supported_signature_algorithms)
        if (s == a) return true;
    return false;
}

// Hashes the content (through `feed`) and signs it for the version with the pair chosen against `theirs`.
template <class Feed>
signature sign_content(const private_certificate& certificate, protocol_version version,
                       array_const_ref<signature_and_hash_algorithm> theirs, Feed feed) {
    signature out;
    out.version = version;
    if (is_legacy(version)) {
        if (certificate.has_rsa_key()) {
            hash::computer md5(2), sha1(4);
            feed(md5);
            feed(sha1);
            const wiped_bytes md5_digest(md5.finish());
            certificate.sign_digest(out, md5_digest, sha1.finish());
        } else if (certificate.has_ec_key()) {
            out.algorithm = {hash_algorithm::sha1, signature_algorithm::ecdsa};
            hash::computer sha1(4);
            feed(sha1);
            certificate.sign_digest(out, sha1.finish());
        }
        return out;
    }
    if (!choose_signature_algorithm(certificate, theirs, out.algorithm)) return out;
    hash::computer computer(hash_id_of(out.algorithm.hash));
    feed(computer);
    certificate.sign_digest(out, computer.finish());
    return out;
}

template <class Feed>
bool verify_content(const peer_public_key& key, const signature& received, Feed feed) {
    if (is_legacy(received.version)) {
        if (key.has_rsa_key()) {
            hash::computer md5(2), sha1(4);
            feed(md5);
            feed(sha1);
            const wiped_bytes md5_digest(md5.finish());
            return key.verify_digest(md5_digest, sha1.finish(), received.bytes);
        }
        if (key.has_ec_key()) {
            hash::computer sha1(4);
            feed(sha1);
            return key.verify_digest({hash_algorithm::sha1, signature_algorithm::ecdsa}, sha1.finish(), received.bytes);
        }
        return false;
    }
    if (!is_supported(received.algorithm)) return false;
    hash::computer computer(hash_id_of(received.algorithm.hash));
    feed(computer);
    return key.verify_digest(received.algorithm, computer.finish(), received.bytes);
}

}  // namespace

int32_t mutually_preferred(array_const_ref<uint16_t> ours, array_const_ref<uint16_t> theirs) noexcept {
    return mutually_preferred_of(ours, theirs, [](uint16_t a, uint16_t b) { return a == b; });
}

int32_t mutually_preferred(array_const_ref<signature_and_hash_algorithm> ours,
                           array_const_ref<signature_and_hash_algorithm> theirs) noexcept {
    return mutually_preferred_of(ours, theirs,
                                 [](signature_and_hash_algorithm a, signature_and_hash_algorithm b) { return a == b; });
}

bool choose_signature_algorithm(const private_certificate& certificate,
                                array_const_ref<signature_and_hash_algorithm> theirs,
                                signature_and_hash_algorithm& chosen) noexcept {
    const array_const_ref<signature_and_hash_algorithm> ours = certificate.signature_algorithms();
    if (ours.empty()) return false;
    if (theirs.empty()) {
        chosen = {hash_algorithm::sha1, ours[0].signature};
        return true;
    }
    const int32_t i = mutually_preferred(ours, theirs);
    if (i == ours.size()) return false;
    chosen = ours[i];
    return true;
}

signature sign_certificate_verify(const private_certificate& certificate, protocol_version version,
                                  array_const_ref<signature_and_hash_algorithm> theirs, const handshake_messages& log) {
    return sign_content(certificate, version, theirs, [&](hash::computer& c) { log.hash_into(c); });
}

signature sign_server_key_exchange(const private_certificate& certificate, protocol_version version,
                                   array_const_ref<signature_and_hash_algorithm> theirs,
                                   array_const_ref<array_const_ref<unsigned char>> signed_ranges) {
    return sign_content(certificate, version, theirs, [&](hash::computer& c) { c.put(signed_ranges); });
}

bool verify_certificate_verify(const peer_public_key& key, const signature& received, const handshake_messages& log) {
    return verify_content(key, received, [&](hash::computer& c) { log.hash_into(c); });
}

bool verify_server_key_exchange(const peer_public_key& key, const signature& received,
                                array_const_ref<array_const_ref<unsigned char>> signed_ranges) {
    return verify_content(key, received, [&](hash::computer& c) { c.put(signed_ranges); });
}

// ---- Key exchanges --------------------------------------------------------------------------------------------

void derive_master_secret(security_parameters& parameters, bytes_view premaster) {
    unsigned char seed[64];
    parameters.client_server_randoms(seed);
    {
        prf::holder stream(parameters.prf, premaster, array_const_ref<char>("master secret"), bytes_view(seed, 64));
        stream.generate(array_ref<unsigned char>(parameters.master_secret, 48));
    }
    explicit_bzero(seed, sizeof seed);
}

alert client_rsa_exchange(security_parameters& parameters, bool datagram, protocol_version offered,
                          const pkc::rsa::public_key& server_key, byte_array& encrypted,
                          protected_byte_block* premaster) {
    const int32_t k = without_leading_zeros(server_key.modulus.view()).size();
    if (k < minimum_rsa_exchange_modulus) return handshake_failure;
    wiped_bytes block;
    block.resize(k);
    unsigned char* b = block.data();
    b[0] = 0x00;
    b[1] = 0x02;
    const int32_t padding = k - 3 - rsa_premaster_secret_size;
    zel::random::fill_secure(array_ref<unsigned char>(b + 2, padding));
    for (int32_t i = 2; i < 2 + padding; ++i)
        if (b[i] == 0) b[i] = 1;
    b[2 + padding] = 0x00;
    unsigned char* secret = b + k - rsa_premaster_secret_size;
    secret[0] = offered.major;
    secret[1] = offered.minor;
    store_protocol_version(offered, datagram, array_ref<unsigned char>(secret, 2));
    zel::random::fill_secure(array_ref<unsigned char>(secret + 2, rsa_premaster_secret_size - 2));
    finish_exchange(parameters, bytes_view(secret, rsa_premaster_secret_size), premaster);
    pkc::rsa::public_operation(block, server_key);
    encrypted.clear();
    encrypted.append(block);
    return alert::none();
}

alert client_dhe_exchange(security_parameters& parameters, const dh_parameters& server, int32_t prime_test_rounds,
                          byte_array& yc, protected_byte_block* premaster) {
    const bytes_view p = without_leading_zeros(server.p);
    math::montgomery m;
    // set_modulus refuses an even (or empty) p.
    if (p.empty() || !m.set_modulus(p, false)) return handshake_failure;
    math::unbounded_unsigned_integer prime((p.size() + 3) / 4);
    math::unbounded_unsigned_integer::from_bytes(prime.words(), p);
    if (!math::prime::is_well_known(prime.words()) && prime_test_rounds > 0) {
        const optional<bool> probable = math::prime::is_probable_prime(prime, prime_test_rounds, {});
        if (!probable || !*probable) return handshake_failure;
    }
    if (!inside_group(server.g, p) || !inside_group(server.ys, p)) return handshake_failure;
    protected_byte_block x;
    wiped_bytes exponent, public_value;
    for (int32_t draw = 0;; ++draw) {
        if (draw == client_dh_draws) return handshake_failure;
        exponent.resize(client_dh_exponent_bytes);
        zel::random::fill_secure(exponent);
        power(public_value, m, server.g, exponent);
        if (inside_group(public_value, p)) break;
    }
    wiped_bytes shared;
    power(shared, m, server.ys, exponent);
    minimise(shared);
    minimise(public_value);
    finish_exchange(parameters, shared, premaster);
    yc.clear();
    yc.append(public_value);
    return alert::none();
}

alert client_ecdhe_exchange(security_parameters& parameters, const pkc::ecc::parameters& curve, bytes_view server_point,
                            byte_array& client_point, protected_byte_block* premaster) {
    auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(curve);
    if (!d) return handshake_failure;
    int32_t result = 1;
    protected_byte_block private_key, shared;
    byte_block public_key;
    pkc::ecc::generate_key_pair(result, private_key, public_key, d.get());
    if (result != 0) return handshake_failure;
    pkc::ecc::ecdh_shared_secret(result, shared, private_key, server_point, d.get());
    if (result != 0) return handshake_failure;
    {
        const protected_byte_block::access plain(shared);
        finish_exchange(parameters, plain.view(), premaster);
    }
    client_point.clear();
    client_point.append(public_key.view());
    return alert::none();
}

alert client_dhe_exchange(security_parameters& parameters, const server_dh_params& server, int32_t prime_test_rounds,
                          byte_array& yc, protected_byte_block* premaster) {
    return client_dhe_exchange(parameters, dh_parameters{server.dh_p, server.dh_g, server.dh_Ys}, prime_test_rounds, yc,
                               premaster);
}

bool curve_parameters_of(const ec_parameters& received, pkc::ecc::parameters& curve) {
    pkc::ecc::parameters result;
    if (received.curve_type == ec_curve_type::named_curve) {
        result.curve = ecc_curve_from_named_curve(received.named_curve);
        if (result.curve == 0) return false;
    } else if (received.curve_type == ec_curve_type::explicit_prime) {
        const bytes_view cofactor = without_leading_zeros(received.cofactor);
        if (cofactor.size() > 4 || (cofactor.size() == 4 && cofactor[0] >= 0x80)) return false;
        uint32_t value = 0;
        for (unsigned char c : cofactor) value = value << 8 | c;
        result.prime.assign(received.prime_p);
        result.coefficient_a.assign(received.a);
        result.coefficient_b.assign(received.b);
        result.base_point.assign(received.base);
        result.order.assign(received.order);
        result.cofactor = static_cast<int32_t>(value);
    } else {
        return false;
    }
    curve.swap_parameters(result);
    return true;
}

alert client_ecdhe_exchange(security_parameters& parameters, const server_ecdh_params& server, byte_array& client_point,
                            protected_byte_block* premaster) {
    pkc::ecc::parameters curve;
    if (!curve_parameters_of(server.curve_params, curve)) return handshake_failure;
    return client_ecdhe_exchange(parameters, curve, server.public_point, client_point, premaster);
}

alert server_rsa_exchange(security_parameters& parameters, bool datagram, protocol_version negotiated,
                          bytes_view encrypted, const private_certificate& certificate) {
    // The replacement is drawn first and every check below runs in full, so that a bad block takes the same
    // path as a good one.
    unsigned char replacement[rsa_premaster_secret_size];
    zel::random::fill_secure(array_ref<unsigned char>(replacement, rsa_premaster_secret_size));
    const int32_t n = encrypted.size();
    const int32_t k = without_leading_zeros(certificate.rsa_key().modulus.view()).size();
    // Lengths are public: a ciphertext of the wrong length goes through the same selection with a zero block.
    const bool length_ok = certificate.has_rsa_key() && n >= minimum_rsa_exchange_modulus && n == k;
    wiped_bytes block;
    block.resize(length_ok ? n : minimum_rsa_exchange_modulus);
    std::memset(block.data(), 0, block.size());
    unsigned char good = length_ok ? 0xFF : 0x00;
    if (length_ok) {
        std::memcpy(block.data(), encrypted.data(), n);
        good &= pkc::rsa::private_operation(block, certificate.rsa_key()) ? 0xFF : 0x00;
    }
    const unsigned char* b = block.data();
    const int32_t size = block.size();
    good &= equal_mask(b[0], 0x00);
    good &= equal_mask(b[1], 0x02);
    for (int32_t i = 2; i <= size - 50; ++i) good &= static_cast<unsigned char>(~equal_mask(b[i], 0x00));
    good &= equal_mask(b[size - 49], 0x00);
    const unsigned char* candidate = b + size - rsa_premaster_secret_size;
    // The version as read with the datagram mapping: the literal bytes, or in datagram mode their wire form.
    unsigned char literal = equal_mask(candidate[0], negotiated.major) & equal_mask(candidate[1], negotiated.minor);
    unsigned char wire[2] = {0, 0};
    const bool has_wire_form = datagram &&
                               store_protocol_version(negotiated, true, array_ref<unsigned char>(wire, 2)) != nullptr &&
                               wire[0] == 0xFE;
    const unsigned char mapped =
        has_wire_form ? equal_mask(candidate[0], wire[0]) & equal_mask(candidate[1], wire[1]) : 0x00;
    good &= static_cast<unsigned char>(literal | mapped);
    unsigned char premaster[rsa_premaster_secret_size];
    for (int32_t i = 0; i < rsa_premaster_secret_size; ++i)
        premaster[i] = static_cast<unsigned char>((candidate[i] & good) | (replacement[i] & ~good));
    derive_master_secret(parameters, bytes_view(premaster, rsa_premaster_secret_size));
    explicit_bzero(premaster, sizeof premaster);
    explicit_bzero(replacement, sizeof replacement);
    return alert::none();
}

alert server_dhe_exchange(security_parameters& parameters, bytes_view yc, const pkc::dh::key_pair& key) {
    const bytes_view p = without_leading_zeros(key.p.view());
    math::montgomery m;
    if (!m.set_modulus(p, false)) {
        // Our own group is always odd; a broken key still ends in a secret the client cannot share.
        wiped_bytes random_secret;
        random_secret.resize(rsa_premaster_secret_size);
        zel::random::fill_secure(random_secret);
        derive_master_secret(parameters, random_secret);
        return alert::none();
    }
    wiped_bytes client_value(yc);
    if (!inside_group(client_value, p)) {
        wiped_bytes r;
        do {
            r.resize(server_dh_exponent_bytes);
            zel::random::fill_secure(r);
            power(client_value, m, key.g.view(), r);
        } while (!inside_group(client_value, p));
    }
    wiped_bytes shared;
    {
        const protected_byte_block::access x(key.x);
        power(shared, m, client_value, x.view());
    }
    minimise(shared);
    derive_master_secret(parameters, shared);
    return alert::none();
}

alert server_ecdhe_exchange(security_parameters& parameters, bytes_view client_point, const pkc::ecc::key& key) {
    auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(key);
    int32_t result = 1;
    protected_byte_block shared;
    pkc::ecc::ecdh_shared_secret(result, shared, key.private_key, client_point, d.get());
    if (result != 0) {
        wiped_bytes random_secret;
        random_secret.resize(rsa_premaster_secret_size);
        zel::random::fill_secure(random_secret);
        derive_master_secret(parameters, random_secret);
        return alert::none();
    }
    const protected_byte_block::access plain(shared);
    derive_master_secret(parameters, plain.view());
    return alert::none();
}

}  // namespace zel::protocol::tls
