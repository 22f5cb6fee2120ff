#pragma once
// The public-key side of a TLS or DTLS handshake: the endpoint's own certificate chain with its private key,
// the public key taken from the peer's certificate, signing and checking digests with them, the handshake
// signatures of CertificateVerify and ServerKeyExchange, the six key exchanges (RSA, DHE and ECDHE on either
// side) and the master secret they end with.
//
// Nothing here throws for bad peer input: verification answers false, a client exchange answers fatal
// handshake_failure and a server exchange never alerts (it derives a master secret the client cannot share,
// so the handshake fails at Finished). Every function may run on any thread; a private certificate is shared
// read-only.

#include <cstdint>

#include "zel_array.h"
#include "zel_byte_block.h"
#include "zel_protected_byte_block.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_vocabulary.h"
#include "zel_public_key_cryptography_dh.h"
#include "zel_public_key_cryptography_ecc_key.h"
#include "zel_public_key_cryptography_pem.h"
#include "zel_public_key_cryptography_rsa.h"
#include "zel_public_key_cryptography_x509.h"
#include "zel_shared_ptr.h"

namespace zel::protocol::tls {

// A digitally-signed element: the version it was made for, the algorithm pair (all zero below TLS 1.2 or when
// none was chosen) and the signature bytes (empty when nothing was signed).
struct signature {
    protocol_version version;
    signature_and_hash_algorithm algorithm;
    byte_array bytes;
};

// A certificate chain with the RSA or elliptic-curve private key of its first certificate. Built once, then
// only read (also by several connections' background work at the same time).
class private_certificate {
public:
    // Empty and unusable.
    private_certificate() = default;
    // From PEM blocks in order: "CERTIFICATE" blocks form the chain; the first of "PRIVATE KEY" (PKCS #8),
    // "RSA PRIVATE KEY" or "EC PRIVATE KEY" that reads correctly is the key (labels compared ignoring case,
    // other labels ignored). The result stays empty unless the first certificate parses and the key is an EC
    // key or an RSA key of at least 47 modulus bytes. Null gives an empty certificate.
    explicit private_certificate(const array<public_key_cryptography::pem::block>* blocks);

    bool has_rsa_key() const noexcept { return has_rsa_key_; }
    bool has_ec_key() const noexcept { return has_ec_key_; }
    // A parsed first certificate and a key.
    bool is_usable() const noexcept { return certificate_valid_ && (has_rsa_key_ || has_ec_key_); }

    // The DER certificates in the order of their blocks.
    const array<byte_block>& chain() const noexcept { return chain_; }
    const public_key_cryptography::x509::certificate& certificate() const noexcept { return certificate_; }
    const public_key_cryptography::rsa::private_key& rsa_key() const noexcept { return rsa_key_; }
    const public_key_cryptography::ecc::key& ec_key() const noexcept { return ec_key_; }

    // The TLS 1.0/1.1 RSA signature: PKCS #1 v1.5 block type 1 over MD5 || SHA-1 without a DigestInfo. The
    // signature bytes stay empty without an RSA key or when the private operation fails.
    void sign_digest(signature& out, array_const_ref<unsigned char> md5, array_const_ref<unsigned char> sha1) const;
    // Signs the digest under out.algorithm: RSA PKCS #1 v1.5 with the DigestInfo of the hash byte, or ECDSA
    // as a DER SEQUENCE { r, s }. An unsupported pair, a hash byte without a hash or a missing key leaves
    // out.bytes empty.
    void sign_digest(signature& out, array_const_ref<unsigned char> digest) const;

    // The pairs this key can produce, in the system's order of preference: the five RSA pairs, the five
    // ECDSA pairs or none.
    array_const_ref<signature_and_hash_algorithm> signature_algorithms() const noexcept;
    // The system's ten signature pairs and its client certificate types {ecdsa_sign, rsa_sign}.
    static array_const_ref<signature_and_hash_algorithm> supported_signature_algorithms() noexcept;
    static array_const_ref<uint8_t> supported_certificate_types() noexcept;

private:
    array<byte_block> chain_;
    public_key_cryptography::x509::certificate certificate_;
    public_key_cryptography::rsa::private_key rsa_key_;
    public_key_cryptography::ecc::key ec_key_;
    bool certificate_valid_ = false;
    bool has_rsa_key_ = false;
    bool has_ec_key_ = false;
};

// The public key of the peer's first certificate: an RSA key, an EC key or neither.
class peer_public_key {
public:
    // Takes the certificate's key, read as RSA and else as EC; the other kind is cleared. False, nothing
    // changed, when it is neither.
    bool extract_peer_key(const public_key_cryptography::x509::certificate& certificate);

    bool has_rsa_key() const noexcept { return has_rsa_key_; }
    bool has_ec_key() const noexcept { return has_ec_key_; }
    const public_key_cryptography::rsa::public_key& rsa_key() const noexcept { return rsa_key_; }
    const public_key_cryptography::ecc::key& ec_key() const noexcept { return ec_key_; }

    // The TLS 1.0/1.1 RSA signature over MD5 || SHA-1.
    bool verify_digest(array_const_ref<unsigned char> md5, array_const_ref<unsigned char> sha1,
                       array_const_ref<unsigned char> signature) const;
    // A signature under the pair: RSA with the DigestInfo of its hash, or ECDSA whose DER SEQUENCE { r, s }
    // is strict and has nothing behind it. False for another pair or without the matching key.
    bool verify_digest(signature_and_hash_algorithm algorithm, array_const_ref<unsigned char> digest,
                       array_const_ref<unsigned char> signature) const;

private:
    public_key_cryptography::rsa::public_key rsa_key_;
    public_key_cryptography::ecc::key ec_key_;
    bool has_rsa_key_ = false;
    bool has_ec_key_ = false;
};

// The hash-computer id (zel::hash::computer) of a TLS hash byte: 1 MD5, 2 SHA-1 ... 6 SHA-512; 0 for
// any other byte.
int32_t hash_id_of(uint8_t hash) noexcept;

// A server's certificates by host name, kept sorted ignoring ASCII case.
class server_certificate_table {
public:
    struct entry {
        shared_ptr<const string> host_name;
        shared_ptr<const private_certificate> certificate;
    };

    // Adds the entry at its sorted place (after entries of an equal name).
    void insert(entry e);
    int32_t size() const noexcept { return entries_.size(); }
    const entry& operator[](int32_t i) const noexcept { return entries_[i]; }

    // The index of the entry whose host name equals the key ignoring ASCII case; size() when none.
    int32_t find(const string& host_name) const noexcept;
    int32_t find(const char* host_name) const noexcept;
    int32_t find(array_const_ref<char> host_name) const noexcept;
    // Appends the host names of the entries whose certificate is not usable, last entry first, separated by
    // line feeds (one in front when the text was not empty); returns their count.
    int32_t describe_unusable(string& text) const;

private:
    array<entry> entries_;
};

// ---- Handshake signatures ----------------------------------------------------------------------------------

// The index in `ours` of the mutually preferred value, or ours.size() when the lists share none: the first of
// ours found in theirs, unless the first of theirs found in ours has a strictly smaller sum of its two ranks.
int32_t mutually_preferred(array_const_ref<uint16_t> ours, array_const_ref<uint16_t> theirs) noexcept;
int32_t mutually_preferred(array_const_ref<signature_and_hash_algorithm> ours,
                           array_const_ref<signature_and_hash_algorithm> theirs) noexcept;

// The TLS 1.2 pair the certificate signs with for a peer that offered `theirs`: the mutually preferred one of
// the key's pairs; when the peer offered no list, {sha1, rsa} or {sha1, ecdsa} for the key; none (false) when
// the peer's list shares no pair with the key or the certificate has no key.
bool choose_signature_algorithm(const private_certificate& certificate,
                                array_const_ref<signature_and_hash_algorithm> theirs,
                                signature_and_hash_algorithm& chosen) noexcept;

// Signs the handshake log up to (without) the CertificateVerify. From TLS 1.2 on the pair is chosen against the
// peer's CertificateRequest list; when none can be chosen the signature bytes stay empty and the caller fails
// the handshake with handshake_failure.
signature sign_certificate_verify(const private_certificate& certificate, protocol_version version,
                                  array_const_ref<signature_and_hash_algorithm> theirs, const handshake_messages& log);
// Signs the ranges in order (client_random, server_random, the encoded parameters), the pair chosen against
// the ClientHello's signature_algorithms list (empty when the client sent none).
signature sign_server_key_exchange(const private_certificate& certificate, protocol_version version,
                                   array_const_ref<signature_and_hash_algorithm> theirs,
                                   array_const_ref<array_const_ref<unsigned char>> signed_ranges);
bool verify_certificate_verify(const peer_public_key& key, const signature& received, const handshake_messages& log);
bool verify_server_key_exchange(const peer_public_key& key, const signature& received,
                                array_const_ref<array_const_ref<unsigned char>> signed_ranges);

// ---- Key exchanges -----------------------------------------------------------------------------------------

// Each exchange works on a copy of the connection's security parameters (PRF id and both randoms set) and,
// on success, writes its master_secret. When `premaster` is given, the pre-master secret goes there instead and
// the master secret is left to the caller (the extended master secret needs the log through ClientKeyExchange).
// The result is fatal handshake_failure or no alert.

inline constexpr int32_t rsa_premaster_secret_size = 48;

// The EncryptedPreMasterSecret (modulus length) of a fresh pre-master secret that starts with the offered
// version's wire form. handshake_failure for a modulus below 59 bytes.
alert client_rsa_exchange(security_parameters& parameters, bool datagram, protocol_version offered,
                          const public_key_cryptography::rsa::public_key& server_key, byte_array& encrypted,
                          protected_byte_block* premaster = nullptr);

// The server's ServerDHParams as received.
struct dh_parameters {
    array_const_ref<unsigned char> p;
    array_const_ref<unsigned char> g;
    array_const_ref<unsigned char> ys;
};

// dh_Yc of minimal length. handshake_failure for an even p, a p that is neither built in nor passes
// `prime_test_rounds` Miller-Rabin rounds (0: no test), g or Ys outside [2, p - 2], or when no usable Yc comes
// out of a few draws.
alert client_dhe_exchange(security_parameters& parameters, const dh_parameters& server, int32_t prime_test_rounds,
                          byte_array& yc, protected_byte_block* premaster = nullptr);

// The client's public point (uncompressed) on the server's curve; the pre-master secret is the shared point's
// x-coordinate in the field's byte length. handshake_failure for an unusable curve or point.
alert client_ecdhe_exchange(security_parameters& parameters, const public_key_cryptography::ecc::parameters& curve,
                            array_const_ref<unsigned char> server_point, byte_array& client_point,
                            protected_byte_block* premaster = nullptr);

// The same exchanges from the ServerKeyExchange parameters as read.
alert client_dhe_exchange(security_parameters& parameters, const server_dh_params& server, int32_t prime_test_rounds,
                          byte_array& yc, protected_byte_block* premaster = nullptr);
alert client_ecdhe_exchange(security_parameters& parameters, const server_ecdh_params& server, byte_array& client_point,
                            protected_byte_block* premaster = nullptr);
// The curve of received ECParameters: a named curve of the vocabulary, or explicit prime-field values. False
// for characteristic-two curves, unknown curve types and names, and a cofactor above 2^31 - 1.
bool curve_parameters_of(const ec_parameters& received, public_key_cryptography::ecc::parameters& curve);

// Decrypts the pre-master secret without revealing through result, timing or flow whether its padding, length
// or version was wrong: a random pre-master secret is drawn every time and takes the decrypted one's place
// when any check fails. Never alerts.
alert server_rsa_exchange(security_parameters& parameters, bool datagram, protocol_version negotiated,
                          array_const_ref<unsigned char> encrypted, const private_certificate& certificate);
// A Yc outside [2, p - 2] is replaced by a random power of g. Never alerts.
alert server_dhe_exchange(security_parameters& parameters, array_const_ref<unsigned char> yc,
                          const public_key_cryptography::dh::key_pair& key);
// A point that fails gives a random pre-master secret. Never alerts.
alert server_ecdhe_exchange(security_parameters& parameters, array_const_ref<unsigned char> client_point,
                            const public_key_cryptography::ecc::key& key);

// master_secret := PRF(pre-master secret, "master secret", client_random || server_random), 48 bytes.
void derive_master_secret(security_parameters& parameters, array_const_ref<unsigned char> premaster);

}  // namespace zel::protocol::tls
