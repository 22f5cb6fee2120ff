#pragma once
// The AES block cipher (FIPS 197) with 128-, 192- and 256-bit keys, one 16-byte block at a time, in place.
// A schedule is made either for encryption or for decryption and must only be used that way; modes
// (counters, chaining, padding) belong to the callers. Owners call clear when they drop or replace a key.
// With AES-NI present the block functions run on it from the same schedule, with identical results.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class aes_optimized2 {
public:
    aes_optimized2() = default;
    // Wipes the schedule.
    ~aes_optimized2() { clear(); }
    aes_optimized2(const aes_optimized2&) = default;
    aes_optimized2& operator=(const aes_optimized2&) = default;

    // Builds an encryption schedule from a 16-, 24- or 32-byte key; returns false (and leaves the schedule
    // cleared) for any other length.
    [[nodiscard]] bool set_key_reversed(const unsigned char* key, int32_t key_size);
    // Builds a decryption schedule from the same kind of key.
    [[nodiscard]] bool set_decrypt_key(const unsigned char* key, int32_t key_size);
    [[nodiscard]] bool set_key_reversed(array_const_ref<unsigned char> key) {
        return set_key_reversed(key.data(), key.size());
    }
    [[nodiscard]] bool set_decrypt_key(array_const_ref<unsigned char> key) {
        return set_decrypt_key(key.data(), key.size());
    }

    // Enciphers (deciphers) the 16 bytes at `block` in place with an encryption (decryption) schedule.
    void encrypt_block(unsigned char* block) const;
    void decrypt_block(unsigned char* block) const;
    // Copies min(16, in_size) input bytes into the 16-byte `out` block, then transforms `out` in place.
    void encrypt(unsigned char* out, const unsigned char* in, int32_t in_size) const;
    void decrypt(unsigned char* out, const unsigned char* in, int32_t in_size) const;
    // The same on views: the first 16 bytes of `block` (of `out`) are transformed.
    void encrypt_block(array_ref<unsigned char> block) const { encrypt_block(block.data()); }
    void decrypt_block(array_ref<unsigned char> block) const { decrypt_block(block.data()); }
    void encrypt(array_ref<unsigned char> out, array_const_ref<unsigned char> in) const {
        encrypt(out.data(), in.data(), in.size() < out.size() ? in.size() : out.size());
    }
    void decrypt(array_ref<unsigned char> out, array_const_ref<unsigned char> in) const {
        decrypt(out.data(), in.data(), in.size() < out.size() ? in.size() : out.size());
    }

    // Zero-fills the round keys, the round count and the key word count.
    void clear();

    int32_t rounds() const { return rounds_; }
    int32_t key_words() const { return key_words_; }
    // Stored round-key word i (0 to 59), four key bytes read big-endian. In an encryption schedule the round
    // key applied first is stored last.
    uint32_t round_key_word(int32_t i) const { return round_keys_[i]; }

private:
    bool expand(const unsigned char* key, int32_t key_size);

    uint32_t round_keys_[60] = {};
    int32_t rounds_ = 0;
    int32_t key_words_ = 0;
};

}  // namespace zel
