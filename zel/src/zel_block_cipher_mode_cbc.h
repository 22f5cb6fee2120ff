#pragma once
// Cipher block chaining (NIST SP 800-38A) in place over whole blocks, for AES and Triple DES. The object holds
// the cipher and the chaining block, which carries over from one call to the next: after a call it is the
// last ciphertext block, so consecutive calls chain as one message. Padding belongs to the caller. The
// chaining block is wiped on destruction and the cipher wipes its schedule. One thread at a time.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zel_aes.h"
#include "zel_array.h"
#include "zel_tdea.h"

namespace zel::block_cipher_mode_of_operation {

template <class Cipher>
struct cbc_block;

// Whole-message CBC over AES blocks, on AES-NI when the processor has it: `chaining` holds the IV on entry and
// the last ciphertext block on return.
void cbc_encrypt_aes(const aes_optimized2& cipher, unsigned char* chaining, unsigned char* data, int64_t blocks);
void cbc_decrypt_aes(const aes_optimized2& cipher, unsigned char* chaining, unsigned char* data, int64_t blocks);

template <>
struct cbc_block<aes_optimized2> {
    static constexpr int32_t bytes = 16;
    static void encrypt(const aes_optimized2& c, unsigned char* block) { c.encrypt_block(block); }
    static void decrypt(const aes_optimized2& c, unsigned char* block) { c.decrypt_block(block); }
};

template <>
struct cbc_block<tdea> {
    static constexpr int32_t bytes = 8;
    static void encrypt(const tdea& c, unsigned char* block) { c.encrypt_block({block, 8}); }
    static void decrypt(const tdea& c, unsigned char* block) { c.decrypt_block({block, 8}, {block, 8}); }
};

template <class Cipher>
class cbc {
public:
    static constexpr int32_t block_bytes = cbc_block<Cipher>::bytes;

    cbc() = default;
    cbc(const cbc&) = delete;
    cbc& operator=(const cbc&) = delete;
    ~cbc() { explicit_bzero(chaining_, sizeof chaining_); }

    // The cipher, to be keyed for encryption or for decryption by the owner.
    Cipher& cipher() noexcept { return cipher_; }

    // The chaining block: the IV before the first call, the last ciphertext block after each call.
    void set_chaining_block(const unsigned char* iv) noexcept { std::memcpy(chaining_, iv, block_bytes); }
    const unsigned char* chaining_block() const noexcept { return chaining_; }

    // `data` holds a whole number of blocks.
    void encrypt(array_ref<unsigned char> data) noexcept {
        if constexpr (std::is_same_v<Cipher, aes_optimized2>) {
            cbc_encrypt_aes(cipher_, chaining_, data.data(), data.size() / block_bytes);
            return;
        }
        unsigned char* p = data.data();
        for (int32_t at = 0; at < data.size(); at += block_bytes, p += block_bytes) {
            for (int32_t i = 0; i < block_bytes; ++i) chaining_[i] ^= p[i];
            cbc_block<Cipher>::encrypt(cipher_, chaining_);
            std::memcpy(p, chaining_, block_bytes);
        }
    }
    void decrypt(array_ref<unsigned char> data) noexcept {
        if constexpr (std::is_same_v<Cipher, aes_optimized2>) {
            cbc_decrypt_aes(cipher_, chaining_, data.data(), data.size() / block_bytes);
            return;
        }
        unsigned char kept[block_bytes];
        unsigned char* p = data.data();
        for (int32_t at = 0; at < data.size(); at += block_bytes, p += block_bytes) {
            std::memcpy(kept, p, block_bytes);
            cbc_block<Cipher>::decrypt(cipher_, p);
            for (int32_t i = 0; i < block_bytes; ++i) p[i] ^= chaining_[i];
            std::memcpy(chaining_, kept, block_bytes);
        }
    }

private:
    Cipher cipher_;
    unsigned char chaining_[block_bytes] = {};
};

}  // namespace zel::block_cipher_mode_of_operation
