#pragma once
// The record encryptors of one direction of one epoch: null, CBC (AES-128, AES-256, Triple DES) and AES-GCM.
// An encryptor protects a record in place in its byte array: the 5-byte TLS header, the fragment and, for
// CBC, the MAC already appended. RC4 is not offered: the factory refuses it (RFC 7465) like any other id it
// does not know, with zel::general_exception "Unsupported TLS cipher algorithm".
//
// CBC records from TLS 1.1 on carry an explicit IV drawn from a private PRF stream keyed with fresh secure
// random bytes; TLS 1.0 chains from the last ciphertext block of the previous record. GCM records carry an
// 8-byte explicit nonce that counts from 1. Keys, chaining blocks, seeds and GCM tables are wiped when an
// encryptor is destroyed. One thread at a time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "zel_aead_gcm.h"
#include "zel_auto_ptr.h"
#include "zel_block_cipher_mode_cbc.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls::record_protection {

// 64 bytes from the secure random source, wiped on destruction.
struct random_block {
    unsigned char bytes[64];
    random_block();
    ~random_block();
    random_block(const random_block&) = delete;
    random_block& operator=(const random_block&) = delete;
};

// Explicit IVs apply from {3,2} on: TLS 1.1, 1.2 and both DTLS versions.
inline bool uses_explicit_iv(protocol_version record_version) noexcept { return record_version >= tls_1_1; }

using aes_cbc = block_cipher_mode_of_operation::cbc<aes_optimized2>;
using tdea_cbc = block_cipher_mode_of_operation::cbc<tdea>;
using aes_gcm = block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2>;

// Replaces the object held in `storage` (pointed to by `active`, of base class Base) by a Made keyed with the
// next KeyBytes bytes of the key block, passed after `args`. The key is wiped in every case; when Made's
// constructor throws, the holder is left with a Null.
template <class Base, class Null, class Made, int KeyBytes, typename... Args>
Base* replace_keyed(Base*& active, void* storage, prf::holder& key_block, Args... args) {
    unsigned char key[KeyBytes];
    key_block.generate({key, KeyBytes});
    active->~Base();
    Base* made = nullptr;
    try {
        made = new (storage) Made(args..., array_const_ref<unsigned char>(key, KeyBytes));
    } catch (...) {
        explicit_bzero(key, sizeof key);
        active = new (storage) Null();
        throw;
    }
    explicit_bzero(key, sizeof key);
    return made;
}

namespace encryptor {

class abstract_encryptor {
public:
    abstract_encryptor() = default;
    abstract_encryptor(const abstract_encryptor&) = delete;
    abstract_encryptor& operator=(const abstract_encryptor&) = delete;
    virtual ~abstract_encryptor() = default;

    // Protects everything after the 5-byte header; the header's length field is left to the caller.
    virtual void encrypt(uint64_t sequence, byte_array& record) = 0;
    // Draws the IV material (CBC IV or GCM salt) from the key block.
    virtual void set_iv(prf::holder& key_block) = 0;
};

class null_encryptor final : public abstract_encryptor {
public:
    void encrypt(uint64_t, byte_array&) override {}
    void set_iv(prf::holder&) override {}
};

template <class Mode, int KeyBytes>
class block_encryptor_ final : public abstract_encryptor {
public:
    block_encryptor_(protocol_version record_version, uint32_t prf_id, array_const_ref<unsigned char> key);
    void encrypt(uint64_t sequence, byte_array& record) override;
    void set_iv(prf::holder& key_block) override;

private:
    static constexpr int32_t block_bytes = Mode::block_bytes;

    const bool explicit_iv_;
    random_block seed_;
    random_block secret_;  // wiped once the IV generator is keyed
    prf::holder iv_generator_;
    Mode mode_;
};

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
class aead_encryptor_ final : public abstract_encryptor {
public:
    explicit aead_encryptor_(array_const_ref<unsigned char> key);
    ~aead_encryptor_() override;
    void encrypt(uint64_t sequence, byte_array& record) override;
    void set_iv(prf::holder& key_block) override;

private:
    auto_ptr<Mode> gcm_;
    uint64_t counter_ = 0;
    unsigned char nonce_[FixedBytes + ExplicitBytes] = {};
};

// One encryptor held inline; starts as the null encryptor.
class holder {
public:
    holder() noexcept;
    ~holder() { active_->~abstract_encryptor(); }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    // Replaces the encryptor by the one for the cipher id, keyed with the next key bytes of the key block;
    // unknown ids (RC4 included) throw before anything changes.
    void make(protocol_version record_version, uint32_t cipher_id, uint32_t prf_id, prf::holder& key_block);

    abstract_encryptor* operator->() noexcept { return active_; }

private:
    static constexpr std::size_t storage_size =
        std::max({sizeof(null_encryptor), sizeof(block_encryptor_<aes_cbc, 32>), sizeof(block_encryptor_<tdea_cbc, 24>),
                  sizeof(aead_encryptor_<aes_gcm, 32, 16, 4, 8>)});

    abstract_encryptor* active_;
    alignas(16) unsigned char storage_[storage_size];
};

}  // namespace encryptor
}  // namespace zel::protocol::tls::record_protection
