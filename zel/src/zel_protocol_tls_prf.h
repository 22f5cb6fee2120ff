#pragma once
// Key derivation of TLS and DTLS: the pseudo-random function of TLS 1.0/1.1 (MD5 and SHA-1) and of TLS 1.2
// (SHA-256, SHA-384) as a byte stream, the digest of the handshake messages that Finished values and the
// extended master secret are computed from, the Finished values themselves and the keying-material
// exporter of RFC 5705.
//
// PRF ids are those of the cipher-suite table (prf_algorithm::legacy, sha256, sha384); any other id throws
// zel::general_exception "Unsupported TLS PRF algorithm". Holders keep their object inline and allocate
// nothing; every object wipes its secret state when destroyed. One thread at a time uses an object.

#include <algorithm>
#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_hash_hmac.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::hash {
class computer;
}

namespace zel::protocol::tls {

// What a handshake negotiates for a connection: the four algorithm ids of the suite (as
// cipher_suite_parameters_for gives them), the compression method, both randoms and the master secret.
// The master secret is wiped when the record is destroyed.
struct security_parameters {
    uint32_t key_exchange = 0;
    uint32_t bulk_cipher = 0;
    uint32_t mac = 0;
    uint32_t prf = 0;
    uint8_t compression_method = 0;
    random client_random;
    random server_random;
    unsigned char master_secret[48] = {};

    security_parameters() = default;
    security_parameters(const security_parameters&) = default;
    security_parameters& operator=(const security_parameters&) = default;
    ~security_parameters();

    // Copies the suite's four ids.
    void set_algorithms(const cipher_suite_parameters& p) noexcept;
    // client_random followed by server_random (the master-secret and exporter seed).
    void client_server_randoms(unsigned char (&out)[64]) const noexcept;
    // server_random followed by client_random (the key-expansion seed).
    void server_client_randoms(unsigned char (&out)[64]) const noexcept;
};

namespace prf {

// A stream of PRF output: successive calls hand out consecutive bytes of one output.
class abstract_prf {
public:
    abstract_prf() = default;
    abstract_prf(const abstract_prf&) = delete;
    abstract_prf& operator=(const abstract_prf&) = delete;
    virtual ~abstract_prf() = default;

    // Fills the range with the next bytes of the stream and returns it.
    virtual array_ref<unsigned char> generate(array_ref<unsigned char> out) = 0;
    // Draws as many bytes as `expected` holds and reports, in constant time, whether they equal it.
    bool verify(array_const_ref<unsigned char> expected);
};

// The label, seed and context ranges a stream re-reads for every block: their bytes must stay alive and
// unchanged while the stream is drawn from.
struct prf_input {
    array_const_ref<unsigned char> label;
    array_const_ref<unsigned char> seed;
    // Behind the seed, only when the list is not empty: the 16-bit big-endian sum of the lengths, then every
    // range (the context of RFC 5705).
    array_const_ref<array_const_ref<unsigned char>> context;
};

// P_hash of one HMAC hash (RFC 5246 section 5).
template <class Computer>
class p_hash {
public:
    static constexpr int32_t block_bytes = Computer::digest_bytes;

    p_hash(array_const_ref<unsigned char> secret, const prf_input& input);
    ~p_hash();
    p_hash(const p_hash&) = delete;
    p_hash& operator=(const p_hash&) = delete;

    unsigned char next() {
        if (position_ == block_bytes) refill();
        return block_[position_++];
    }

private:
    void put_text();
    void refill();

    const prf_input input_;
    zel::hash::hmac<Computer> hmac_;
    typename zel::hash::hmac<Computer>::digest a_{};
    typename zel::hash::hmac<Computer>::digest block_{};
    int32_t position_ = 0;
};

// The TLS 1.2 PRF over one hash: P_hash(secret, label + seed [+ context]).
template <class Computer>
class prf_ final : public abstract_prf {
public:
    prf_(array_const_ref<unsigned char> secret, const prf_input& input) : stream_(secret, input) {}
    array_ref<unsigned char> generate(array_ref<unsigned char> out) override;

private:
    p_hash<Computer> stream_;
};

// The TLS 1.0/1.1 PRF: P_MD5 over the first half of the secret XOR P_SHA-1 over the second half (an odd
// middle byte belongs to both).
class prf_legacy final : public abstract_prf {
public:
    prf_legacy(array_const_ref<unsigned char> secret, const prf_input& input);
    array_ref<unsigned char> generate(array_ref<unsigned char> out) override;

private:
    p_hash<zel::hash::md5::computer_optimized> md5_;
    p_hash<zel::hash::sha1::computer_optimized> sha1_;
};

// One PRF stream of the given id, held inline. The secret is used during construction only; label, seed and
// context are referred to for the holder's life.
class holder {
public:
    holder(uint32_t prf_id, array_const_ref<unsigned char> secret, array_const_ref<unsigned char> label,
           array_const_ref<unsigned char> seed, array_const_ref<array_const_ref<unsigned char>> context = {});
    holder(uint32_t prf_id, array_const_ref<unsigned char> secret, array_const_ref<char> label,
           array_const_ref<unsigned char> seed, array_const_ref<array_const_ref<unsigned char>> context = {})
        : holder(prf_id, secret, as_bytes(label), seed, context) {}
    ~holder() { active_->~abstract_prf(); }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    array_ref<unsigned char> generate(array_ref<unsigned char> out) { return active_->generate(out); }
    bool verify(array_const_ref<unsigned char> expected) { return active_->verify(expected); }
    abstract_prf* operator->() noexcept { return active_; }

    static array_const_ref<unsigned char> as_bytes(array_const_ref<char> text) noexcept {
        return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
    }

private:
    static constexpr std::size_t storage_size =
        std::max({sizeof(prf_legacy), sizeof(prf_<zel::hash::sha256::computer_optimized>),
                  sizeof(prf_<zel::hash::sha384::computer_optimized>)});

    abstract_prf* active_ = nullptr;
    alignas(16) unsigned char storage_[storage_size];
};

}  // namespace prf

namespace finished_hash_computer {

// The digest of a handshake log: MD5 followed by SHA-1 (36 bytes) for the legacy PRF, otherwise the PRF's
// hash (32 or 48 bytes).
class abstract_computer {
public:
    abstract_computer() = default;
    abstract_computer(const abstract_computer&) = delete;
    abstract_computer& operator=(const abstract_computer&) = delete;
    virtual ~abstract_computer() = default;

    virtual void update(array_const_ref<unsigned char> bytes) = 0;
    // Completes the digest; the computer starts a new one afterwards.
    virtual void finish() = 0;
    // The digest of the last finish.
    virtual array_const_ref<unsigned char> digest() const noexcept = 0;
};

template <class Computer>
class computer_ final : public abstract_computer {
public:
    ~computer_() override;
    void update(array_const_ref<unsigned char> bytes) override { hash_.put(bytes); }
    void finish() override { hash_.finish(digest_); }
    array_const_ref<unsigned char> digest() const noexcept override { return {digest_.data(), Computer::digest_bytes}; }

private:
    Computer hash_;
    typename Computer::digest digest_{};
};

class computer_legacy final : public abstract_computer {
public:
    ~computer_legacy() override;
    void update(array_const_ref<unsigned char> bytes) override;
    void finish() override;
    array_const_ref<unsigned char> digest() const noexcept override { return {digest_, 36}; }

private:
    zel::hash::md5::computer_optimized md5_;
    zel::hash::sha1::computer_optimized sha1_;
    unsigned char digest_[36] = {};
};

class holder {
public:
    explicit holder(uint32_t prf_id);
    ~holder() { active_->~abstract_computer(); }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    abstract_computer* operator->() noexcept { return active_; }
    abstract_computer& operator*() noexcept { return *active_; }

private:
    static constexpr std::size_t storage_size =
        std::max({sizeof(computer_legacy), sizeof(computer_<zel::hash::sha256::computer_optimized>),
                  sizeof(computer_<zel::hash::sha384::computer_optimized>)});

    abstract_computer* active_ = nullptr;
    alignas(16) unsigned char storage_[storage_size];
};

}  // namespace finished_hash_computer

// The handshake messages of one handshake in the order they were sent and received, each whole with its
// 4-byte header (type, 24-bit length). Datagram logs hash every message as if sent in one fragment.
class handshake_messages {
public:
    struct entry {
        uint16_t message_seq = 0;  // DTLS only
        byte_array bytes;
    };

    explicit handshake_messages(bool datagram = false) noexcept : datagram_(datagram) {}

    bool datagram() const noexcept { return datagram_; }
    void append(uint16_t message_seq, array_const_ref<unsigned char> message);
    void append(entry&& e) { entries_.push_back(std::move(e)); }
    void clear() noexcept { entries_.clear(); }
    array<entry>& entries() noexcept { return entries_; }
    const array<entry>& entries() const noexcept { return entries_; }

    // Feeds the whole log: TLS entries as stored; DTLS entries as the header, message_seq, fragment offset
    // 0 and fragment length equal to the message length, then the body.
    void hash_into(finished_hash_computer::abstract_computer& computer) const;
    void hash_into(zel::hash::computer& computer) const;

private:
    void feed(const callback<void(array_const_ref<unsigned char>)>& put) const;

    bool datagram_;
    array<entry> entries_;
};

inline constexpr int32_t verify_data_length = 12;

// The 12 bytes of verify_data over the log under the parameters' PRF and master secret.
void make_client_finished(const handshake_messages& log, const security_parameters& parameters,
                          array_ref<unsigned char> out);
void make_server_finished(const handshake_messages& log, const security_parameters& parameters,
                          array_ref<unsigned char> out);
// Constant-time comparison of the received verify_data with the computed one; false for any length but 12
// (an empty or short value never passes).
bool verify_client_finished(const handshake_messages& log, const security_parameters& parameters,
                            array_const_ref<unsigned char> received);
bool verify_server_finished(const handshake_messages& log, const security_parameters& parameters,
                            array_const_ref<unsigned char> received);

// The session hash of RFC 7627: the digest of the log (which holds the messages up to and including the
// ClientKeyExchange) with the finished-hash computer of the PRF, MD5 followed by SHA-1 below TLS 1.2.
// Appends 36, 32 or 48 bytes to `out`.
void session_hash(const handshake_messages& log, uint32_t prf_id, byte_array& out);
// The extended master secret: PRF(pre-master secret, "extended master secret", session hash), 48 bytes.
void derive_extended_master_secret(uint32_t prf_id, array_const_ref<unsigned char> pre_master_secret,
                                   array_const_ref<unsigned char> session_hash, unsigned char (&master_secret)[48]);

// What the keying-material exporter needs after a handshake; all zero when made. Wiped on destruction.
struct exporter_secrets {
    unsigned char randoms[64] = {};  // client_random followed by server_random
    unsigned char master_secret[48] = {};
    uint32_t prf = 0;

    exporter_secrets() = default;
    exporter_secrets(const exporter_secrets&) = default;
    exporter_secrets& operator=(const exporter_secrets&) = default;
    ~exporter_secrets() { clear(); }

    void assign(array_const_ref<unsigned char> client_server_randoms, array_const_ref<unsigned char> master,
                uint32_t prf_id) noexcept;
    void assign(const security_parameters& parameters) noexcept;
    void clear() noexcept;

    // Fills every output range in turn from one PRF stream over the master secret, the label and the seed
    // client_random + server_random, followed by the context when the list is not empty (RFC 5705).
    array_const_ref<array_ref<unsigned char>> export_keying_material(
        array_const_ref<array_ref<unsigned char>> outputs, array_const_ref<char> label,
        array_const_ref<array_const_ref<unsigned char>> context = {}) const;
};

}  // namespace zel::protocol::tls
