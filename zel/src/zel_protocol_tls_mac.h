#pragma once
// The record MAC computers of TLS: none (the null suite and every GCM suite) and HMAC over MD5, SHA-1,
// SHA-256 or SHA-384, behind one interface and held inline in a holder that key expansion points at the
// MAC id of a direction. MAC ids are those of the cipher-suite table; any other id throws
// zel::general_exception "Unsupported TLS MAC algorithm" and leaves the holder as it was.
//
// An HMAC computer keeps its prepared key blocks, so each record costs one inner and one outer hash pass; it
// wipes them, and the stored MAC, when destroyed. One thread at a time uses a computer.

#include <algorithm>
#include <cstdint>

#include "zel_array.h"
#include "zel_hash_hmac.h"

namespace zel::protocol::tls::prf {
class holder;
}

namespace zel::protocol::tls::mac {

class computer {
public:
    computer(const computer&) = delete;
    computer& operator=(const computer&) = delete;
    virtual ~computer() = default;

    // Feeds bytes to the current MAC.
    virtual void update(array_const_ref<unsigned char> bytes) = 0;
    // Completes the MAC and stores it; the computer is keyed and empty afterwards.
    virtual void finish() = 0;
    // The stored MAC: mac_length bytes (none for the null computer).
    virtual array_const_ref<unsigned char> mac() const noexcept = 0;
    // Discards what was fed since the last finish; the key stays.
    virtual void restart() = 0;

    // 0, 16, 20, 32 or 48.
    int32_t mac_length = 0;
    // The hash's block and the length field of its final padding (0 for the null computer): with them a
    // caller can count the compression-function calls a MAC of a given length costs.
    int32_t hash_block_bytes = 0;
    int32_t length_field_bytes = 0;

    // Compression-function calls of the inner hash for a message of `message_bytes` after the key block.
    int32_t inner_compressions(int32_t message_bytes) const noexcept {
        return hash_block_bytes == 0 ? 0 : (message_bytes + length_field_bytes + hash_block_bytes) / hash_block_bytes;
    }

protected:
    computer() = default;
};

class computer_null final : public computer {
public:
    void update(array_const_ref<unsigned char>) override {}
    void finish() override {}
    array_const_ref<unsigned char> mac() const noexcept override { return {}; }
    void restart() override {}
};

template <class Computer>
class computer_hmac_ final : public computer {
public:
    explicit computer_hmac_(array_const_ref<unsigned char> key) : hmac_(key) {
        mac_length = Computer::digest_bytes;
        hash_block_bytes = Computer::block_bytes;
        length_field_bytes = Computer::block_bytes / 8;
    }
    ~computer_hmac_() override;

    void update(array_const_ref<unsigned char> bytes) override { hmac_.put(bytes); }
    void finish() override { hmac_.finish(mac_); }
    array_const_ref<unsigned char> mac() const noexcept override { return {mac_.data(), Computer::digest_bytes}; }
    void restart() override { hmac_.reset(); }

private:
    zel::hash::hmac<Computer> hmac_;
    typename zel::hash::hmac<Computer>::digest mac_{};
};

class holder {
public:
    // Holds the null computer.
    holder() noexcept;
    ~holder() { active_->~computer(); }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    // Replaces the computer by the one for the MAC id; HMAC computers are keyed with the next mac_length
    // bytes of the key-block stream, the null computer draws nothing.
    void select(uint32_t mac_id, prf::holder& key_block);

    computer* operator->() noexcept { return active_; }
    const computer* operator->() const noexcept { return active_; }
    computer& operator*() noexcept { return *active_; }

private:
    static constexpr std::size_t storage_size =
        std::max({sizeof(computer_null), sizeof(computer_hmac_<zel::hash::md5::computer_optimized>),
                  sizeof(computer_hmac_<zel::hash::sha1::computer_optimized>),
                  sizeof(computer_hmac_<zel::hash::sha256::computer_optimized>),
                  sizeof(computer_hmac_<zel::hash::sha384::computer_optimized>)});

    computer* active_;
    alignas(16) unsigned char storage_[storage_size];
};

}  // namespace zel::protocol::tls::mac
