#pragma once
// The record decryptors of one direction of one epoch, the counterparts of the encryptors: null, CBC (AES-128,
// AES-256, Triple DES) and AES-GCM. A decryptor works in place on a record that starts with its 5-byte TLS
// header. RC4 and unknown ids are refused with zel::general_exception "Unsupported TLS cipher algorithm".
//
// A CBC decryptor checks the padding without branches or indexes on secret bytes and does not remove it: it
// reports the padding length and a validity mask, so that the caller can check the MAC with the same work
// whatever the padding was (Lucky 13). GCM tags are compared in constant time. Secrets are wiped on
// destruction. One thread at a time.

#include <algorithm>
#include <cstdint>

#include "zel_aead_gcm.h"
#include "zel_auto_ptr.h"
#include "zel_block_cipher_mode_cbc.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_record2_encryptor.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls::record_protection::decryptor {

// What a decryptor leaves behind the MAC: `length` padding bytes (0 without padding or when the padding is
// bad) and `good`, all ones when the padding is well formed and leaves room for the MAC, else 0. Both are
// secret until the MAC has been checked.
struct padding_check {
    int32_t length = 0;
    uint32_t good = ~0u;
};

class abstract_decryptor {
public:
    abstract_decryptor() = default;
    abstract_decryptor(const abstract_decryptor&) = delete;
    abstract_decryptor& operator=(const abstract_decryptor&) = delete;
    virtual ~abstract_decryptor() = default;

    // Removes the protection after the 5-byte header except the MAC and the CBC padding; `mac_length` is the
    // length of the MAC the plaintext ends in. Returns decode_error for impossible lengths, bad_record_mac for
    // a wrong tag or a record too short for its padding and MAC, otherwise no alert.
    virtual alert decrypt(uint64_t sequence, byte_array& record, int32_t mac_length, padding_check& padding) = 0;
    // Draws the IV material (CBC IV or GCM salt) from the key block.
    virtual void set_iv(prf::holder& key_block) = 0;
};

class null_decryptor final : public abstract_decryptor {
public:
    alert decrypt(uint64_t, byte_array&, int32_t, padding_check&) override { return alert::none(); }
    void set_iv(prf::holder&) override {}
};

template <class Mode, int KeyBytes>
class block_decryptor_ final : public abstract_decryptor {
public:
    block_decryptor_(protocol_version record_version, array_const_ref<unsigned char> key);
    alert decrypt(uint64_t sequence, byte_array& record, int32_t mac_length, padding_check& padding) override;
    void set_iv(prf::holder& key_block) override;

private:
    static constexpr int32_t block_bytes = Mode::block_bytes;

    const bool explicit_iv_;
    Mode mode_;
};

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
class aead_decryptor_ final : public abstract_decryptor {
public:
    explicit aead_decryptor_(array_const_ref<unsigned char> key);
    ~aead_decryptor_() override;
    alert decrypt(uint64_t sequence, byte_array& record, int32_t mac_length, padding_check& padding) override;
    void set_iv(prf::holder& key_block) override;

private:
    auto_ptr<Mode> gcm_;
    unsigned char nonce_[FixedBytes + ExplicitBytes] = {};
};

// Checks TLS CBC padding over the `size` bytes at `data` (the decrypted fragment, MAC and padding) in
// constant time for a given size.
padding_check check_padding(const unsigned char* data, int32_t size, int32_t mac_length) noexcept;

// One decryptor held inline; starts as the null decryptor.
class holder {
public:
    holder() noexcept;
    ~holder() { active_->~abstract_decryptor(); }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    // Replaces the decryptor by the one for the cipher id, keyed with the next key bytes of the key block;
    // unknown ids (RC4 included) throw before anything changes.
    void make(protocol_version record_version, uint32_t cipher_id, prf::holder& key_block);

    abstract_decryptor* operator->() noexcept { return active_; }

private:
    static constexpr std::size_t storage_size =
        std::max({sizeof(null_decryptor), sizeof(block_decryptor_<aes_cbc, 32>), sizeof(block_decryptor_<tdea_cbc, 24>),
                  sizeof(aead_decryptor_<aes_gcm, 32, 16, 4, 8>)});

    abstract_decryptor* active_;
    alignas(16) unsigned char storage_[storage_size];
};

}  // namespace zel::protocol::tls::record_protection::decryptor
